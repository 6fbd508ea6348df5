// Command server: framing, dispatch and reply writing for one connection at a time on the
// main thread. A request ends after 200 ms without input or at the end of the client's
// stream; oversized, unreadable, non-UTF-8 or non-JSON requests and unknown commands get no
// reply.
#include "daemon/command_server.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "daemon/add_commands.h"
#include "daemon/query_commands.h"
#include "daemon/scheduler.h"
#include "daemon/task_commands.h"
#include "platform/guards.h"
#include "platform/json_value.h"
#include "platform/utf8.h"

static const size_t kRequestBuffer = 524288;
static const size_t kReadPiece = 1024;
static const int kSilenceMs = 200;
static const int kSendTimeoutSeconds = 30;

typedef int (*Command_Fn)(json_object *request, int sock);

struct Command_Entry {
    const char *name;
    Command_Fn run;
};

static int start_download(json_object *request, int sock)
{
    return Exec_Start_Download(request, sock, Start_Video_Download);
}

// The commands this daemon serves, compared in this order.
static const Command_Entry kCommands[] = {
    {"add_download", Exec_Add_Download},
    {"add_playlist", Exec_Add_Playlist},
    {"start_download", start_download},
    {"stop_download", Exec_Stop_Download},
    {"remove_download", Exec_Remove_Download},
    {"list_download", Exec_List_Download},
    {"list_video_by_subscription", Exec_List_Video_By_Subscription},
    {"get_general_option", Exec_Get_General_Option},
};

// Reads one request into a zeroed buffer; false when it is unreadable or too large.
static bool read_request(int sock, char *buffer, size_t *total)
{
    *total = 0;
    for (;;) {
        struct pollfd p = {sock, POLLIN, 0};
        int ready = poll(&p, 1, kSilenceMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        if (ready == 0)
            return true;          // silence: the request is complete
        ssize_t n = read(sock, buffer + *total, kReadPiece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;          // the client closed its sending side
        *total += (size_t)n;
        if (kRequestBuffer - *total < kReadPiece)
            return false;
    }
}

static Command_Fn find_command(json_object *request)
{
    const char *name = nullptr;
    if (Jdict_Get_Str(request, "cmd", &name) != 0)
        return nullptr;
    for (const Command_Entry &entry : kCommands)
        if (strcasecmp(name, entry.name) == 0)
            return entry.run;
    return nullptr;
}

int Command_Handler(int sock)
{
    Fd_Guard conn(sock);
    struct timeval send_limit = {kSendTimeoutSeconds, 0};
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);

    char *buffer = (char *)calloc(1, kRequestBuffer);
    if (!buffer)
        return -1;
    size_t total = 0;
    // A request's texts end up in the task list file and in replies: only UTF-8 is read.
    bool readable = read_request(sock, buffer, &total) && Utf8_Well_Formed(buffer, total);
    Json_Guard request(readable ? json_tokener_parse(buffer) : nullptr);
    free(buffer);
    if (!request.get() || !json_object_is_type(request.get(), json_type_object))
        return -1;
    Command_Fn run = find_command(request.get());
    if (!run)
        return -1;
    return run(request.get(), sock) == 0 ? 0 : -1;
}
