// Daemon client: pid-file liveness, the background start through the shell, and the socket
// forward (connect retried for about 20 s, request ended by shutting down our sending side,
// reply streamed in chunks of up to 512 KiB).
#include "web/daemon_client.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/debug_log.h"
#include "platform/guards.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/socket_io.h"

static const int kConnectAttempts = 201;
static const int kConnectPauseMs = 100;
static const size_t kReplyChunk = 524288;

// Positive when the process named by the user's pid file exists, 0 when not, -1 for iid <= 0
// or an unreadable pid file.
static int Check_Fetchd(int32_t iid)
{
    if (iid <= 0)
        return -1;
    File_Guard pid_file(fopen(VD_Path_Pid_File(iid).c_str(), "re"));
    if (!pid_file.get())
        return -1;
    char text[33] = "";
    size_t n = fread(text, 1, 32, pid_file.get());
    text[n] = '\0';
    return Process_Alive((int32_t)strtol(text, nullptr, 10));
}

void Web_Ensure_Fetchd(int32_t iid)
{
    if (iid <= 0 || Check_Fetchd(iid) > 0)
        return;
    int status = 0;
    if (Shell_Run(&status, "'%s' iid=%d&", VD_Path_Daemon_Program().c_str(), iid) >= 0)
        Sleep_Millis(200);
}

// Where the reply goes, chunk by chunk as it arrives.
typedef void (*Reply_Sink)(const char *data, size_t length, void *context);

static void to_stdout(const char *data, size_t length, void *)
{
    fwrite(data, 1, length, stdout);
    fflush(stdout);
}

static void to_string(const char *data, size_t length, void *context)
{
    static_cast<std::string *>(context)->append(data, length);
}

// The result callers know for "no socket could be made" (whatever errno socket() left).
static const int kNoSocket = -2;

// One exchange with the daemon: Send_Explorer_Command's results, the reply handed to `sink`.
static int talk(int32_t iid, const char *request, Reply_Sink sink, void *context)
{
    if (iid <= 0)
        return -1;
    std::string path = VD_Path_Socket(iid).substr(0, 4095);
    Fd_Guard sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0)
        return kNoSocket;
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    int rc = -1;
    for (int attempt = 0; attempt < kConnectAttempts; attempt++) {
        if (attempt > 0)
            Sleep_Millis(kConnectPauseMs);
        if (connect(sock.get(), (struct sockaddr *)&addr, sizeof addr) == 0) {
            rc = 0;
            break;
        }
        rc = -errno;
    }
    if (rc != 0)
        return rc;
    if (!request)
        return 0;
    rc = Socket_Send_All(sock.get(), request, strlen(request));
    if (rc != 0)
        return rc;
    // The end of our stream ends the request: the daemon answers at once instead of after
    // its 200 ms of silence.
    shutdown(sock.get(), SHUT_WR);
    // Left uninitialised: only the pages a reply fills are ever touched.
    std::unique_ptr<char[]> chunk(new char[kReplyChunk]);
    for (;;) {
        ssize_t n = read(sock.get(), chunk.get(), kReplyChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        if (n == 0)
            break;
        sink(chunk.get(), (size_t)n, context);
    }
    return 0;
}

// talk with the log line of a daemon that could not be asked.
static int exchange(int32_t iid, const char *request, Reply_Sink sink, void *context)
{
    int rc = talk(iid, request, sink, context);
    if (rc != 0 && iid > 0)
        VD_LOG("fetchd of uid %d not reached: %s\n", (int)iid, rc == kNoSocket ? "no socket" : strerror(-rc));
    return rc;
}

int Send_Explorer_Command(int32_t iid, const char *request)
{
    int rc = exchange(iid, request, to_stdout, nullptr);
    if (rc == 0 && request)
        fputs("\n", stdout);
    return rc;
}

int Send_Explorer_Query(int32_t iid, const char *request, std::string *reply)
{
    if (!reply)
        return -EINVAL;
    reply->clear();
    return exchange(iid, request, to_string, reply);
}
