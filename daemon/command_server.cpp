// Command server: the framing of one request (a record any reader feeds), the dispatch table
// and reply writing. A request ends after 200 ms without input or at the end of the client's
// stream, and must be whole within 2 s of the connection; oversized, unreadable, slow,
// non-UTF-8 or non-JSON requests and unknown commands get no reply.
#include "daemon/command_server.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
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
#include "platform/process.h"
#include "platform/utf8.h"

static const size_t kRequestBuffer = 524288;
static const size_t kReadPiece = 1024;   // a request leaves at least this much of the buffer free
static const int kSilenceMs = 200;
// The longest a request may take to arrive: a client trickling it cannot hold a reader longer.
static const int kArrivalMs = 2000;
static const int kSendTimeoutSeconds = 30;

struct Command_Entry {
    const char *name;
    Command_Fn run;
    bool off_loop;   // may wait for the extractor (a lookup) or long saves: not on the command loop
};

static int start_download(json_object *request, int sock)
{
    return Exec_Start_Download(request, sock, Start_Video_Download);
}

// The commands this daemon serves, compared in this order.
static const Command_Entry kCommands[] = {
    {"add_download", Exec_Add_Download, true},
    {"add_playlist", Exec_Add_Playlist, true},
    {"start_download", start_download, false},
    {"stop_download", Exec_Stop_Download, false},
    {"remove_download", Exec_Remove_Download, false},
    {"list_download", Exec_List_Download, false},
    {"list_video_by_subscription", Exec_List_Video_By_Subscription, false},
    {"get_general_option", Exec_Get_General_Option, false},
};

int Command_Arrival_Read(int sock, Command_Arrival *in, int64_t now_ms)
{
    char piece[65536];
    ssize_t n = read(sock, piece, sizeof piece);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return COMMAND_ARRIVING;
    if (n < 0)
        return COMMAND_DROPPED;
    if (n == 0)
        return COMMAND_ARRIVED;   // the client closed its sending side
    in->text.append(piece, (size_t)n);
    in->last_ms = now_ms;
    return in->text.size() > kRequestBuffer - kReadPiece ? COMMAND_DROPPED : COMMAND_ARRIVING;
}

int Command_Arrival_Due(const Command_Arrival *in, int64_t now_ms, int *wait_ms)
{
    int64_t silent_at = std::max(in->opened_ms, in->last_ms) + kSilenceMs;
    int64_t late_at = in->opened_ms + kArrivalMs;
    if (now_ms >= late_at)
        return COMMAND_DROPPED;
    if (now_ms >= silent_at)
        return COMMAND_ARRIVED;
    if (wait_ms)
        *wait_ms = (int)(std::min(silent_at, late_at) - now_ms);
    return COMMAND_ARRIVING;
}

Command_Fn Command_Dispatch(const std::string &text, json_object **request, bool *off_loop)
{
    *request = nullptr;
    // A request's texts end up in the task list file and in replies: only UTF-8 is read.
    if (!Utf8_Well_Formed(text.data(), text.size()))
        return nullptr;
    Json_Guard parsed(json_tokener_parse(text.c_str()));
    const char *name = nullptr;
    if (!json_object_is_type(parsed.get(), json_type_object) || Jdict_Get_Str(parsed.get(), "cmd", &name) != 0)
        return nullptr;
    for (const Command_Entry &entry : kCommands) {
        if (strcasecmp(name, entry.name) == 0) {
            if (off_loop)
                *off_loop = entry.off_loop;
            *request = parsed.release();
            return entry.run;
        }
    }
    return nullptr;
}

void Command_Prepare_Reply_Socket(int sock)
{
    int flags = fcntl(sock, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK))
        fcntl(sock, F_SETFL, flags & ~O_NONBLOCK);
    struct timeval send_limit = {kSendTimeoutSeconds, 0};
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
}

// Reads one whole request on this thread, polling the socket against the framing's clocks.
static bool read_request(int sock, Command_Arrival *in)
{
    in->opened_ms = Process_Monotonic_Ms();
    for (;;) {
        int wait_ms = 0;
        int due = Command_Arrival_Due(in, Process_Monotonic_Ms(), &wait_ms);
        if (due != COMMAND_ARRIVING)
            return due == COMMAND_ARRIVED;
        struct pollfd p = {sock, POLLIN, 0};
        int ready = poll(&p, 1, wait_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;   // the clocks decide
        int got = Command_Arrival_Read(sock, in, Process_Monotonic_Ms());
        if (got != COMMAND_ARRIVING)
            return got == COMMAND_ARRIVED;
    }
}

int Command_Handler(int sock)
{
    Fd_Guard conn(sock);
    Command_Arrival in;
    json_object *request = nullptr;
    Command_Fn run = read_request(sock, &in) ? Command_Dispatch(in.text, &request, nullptr) : nullptr;
    Json_Guard owned(request);
    if (!run)
        return -1;
    Command_Prepare_Reply_Socket(sock);
    return run(request, sock) == 0 ? 0 : -1;
}
