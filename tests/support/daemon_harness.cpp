// Daemon harness: process control and socket client for fetchd integration tests.
#include "tests/support/daemon_harness.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/guards.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/socket_io.h"
#include "tests/support/eventually.h"

#ifndef FETCHD_PATH
#error "FETCHD_PATH must name the built fetchd"
#endif

void DaemonTest::SetUp()
{
    SandboxTest::SetUp();
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    MakeDir("/volume1/Download", 0777);
    // The extractor's daily self-update asks its project's servers first: a fresh stamp keeps
    // every daemon of the tests from starting it, so nothing but 127.0.0.1 is contacted.
    WriteFile("/var/run/yt_check_date", "");
}

void DaemonTest::TearDown()
{
    Stop();
    // Any other daemon still running from this test is stopped before its root goes away.
    std::string pid_text = ReadFile("/var/run/video-downloader/video-downloader_" + std::to_string(iid_) + ".pid");
    if (!pid_text.empty())
        StopDaemon((pid_t)atoi(pid_text.c_str()), SIGKILL);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    SandboxTest::TearDown();
}

int DaemonTest::RunFetchd(const std::vector<std::string> &args, std::string *out)
{
    std::vector<char *> argv;
    argv.push_back((char *)"fetchd");
    for (const std::string &a : args)
        argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return -1000;
    pid_t pid;
    int rc = Process_Spawn(fetchd_.c_str(), argv.data(), nullptr, PROCESS_FD_NULL, pipe_fds[1], PROCESS_FD_INHERIT, &pid);
    close(pipe_fds[1]);
    if (rc != 0) {
        close(pipe_fds[0]);
        return -1000;
    }
    std::string text = Sandbox_Read_Fd(pipe_fds[0]);
    close(pipe_fds[0]);
    int status = 0;
    Process_Wait(pid, &status);
    if (out)
        *out = text;
    return Process_Exit_Code(status);
}

pid_t DaemonTest::StartDaemon()
{
    if (RunFetchd({"iid=" + std::to_string(iid_)}) != 0)
        return 0;
    std::string pid_file = VD_Path_Pid_File(iid_);
    std::string sock_path = VD_Path_Socket(iid_);
    pid_t pid = 0;
    Eventually([&] {
        std::string text = ReadFile(pid_file.substr(root_.size()));
        if (text.empty() || access(sock_path.c_str(), F_OK) != 0)
            return false;
        // Serving once a connection is accepted.
        Fd_Guard fd(Connect());
        pid = fd.get() >= 0 ? (pid_t)atoi(text.c_str()) : 0;
        return pid > 0;
    }, 10000, 20);
    return pid;
}

void DaemonTest::Start(const std::string &options_json)
{
    if (!options_json.empty())
        WriteFile(VD_Path_General_Option(iid_).substr(root_.size()), options_json);
    pid_ = StartDaemon();
    ASSERT_GT(pid_, 0) << "fetchd did not start serving";
}

void DaemonTest::Stop(int sig)
{
    if (pid_ > 0)
        StopDaemon(pid_, sig);
    pid_ = 0;
}

int DaemonTest::StopDaemon(pid_t pid, int sig)
{
    if (pid <= 0 || kill(pid, sig) != 0)
        return -1;
    int code = -1;
    Eventually([&] {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        // Not (or no longer) this process's child: it has ended once it is gone.
        bool not_ours = r < 0 && errno == ECHILD;
        if (r == pid)
            code = Process_Exit_Code(status);
        else if (not_ours)
            code = Process_Alive(pid) ? -1 : 0;
        return r == pid || not_ours;
    }, 20000, 20);
    return code;
}

int DaemonTest::WaitAnyChild(pid_t *who)
{
    int code = -1000;
    Eventually([&] {
        int status = 0;
        pid_t r = waitpid(-1, &status, WNOHANG);
        if (r > 0) {
            if (who)
                *who = r;
            code = Process_Exit_Code(status);
        }
        return r > 0;
    }, 10000, 20);
    return code;
}

int DaemonTest::Connect() const
{
    Fd_Guard fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, VD_Path_Socket(iid_).c_str(), sizeof addr.sun_path - 1);
    if (fd.get() < 0 || connect(fd.get(), (struct sockaddr *)&addr, sizeof addr) != 0)
        return -1;
    return fd.release();
}

std::string DaemonTest::Request(const std::string &text, bool half_close, int deadline_ms)
{
    Fd_Guard fd(Connect());
    if (fd.get() < 0)
        return "<no connection>";
    (void)Socket_Send_All(fd.get(), text.data(), text.size());   // a daemon that hung up gives no reply
    if (half_close)
        shutdown(fd.get(), SHUT_WR);
    std::string reply;
    char buf[65536];
    for (int64_t deadline = Process_Monotonic_Ms() + deadline_ms;;) {
        int64_t left = deadline - Process_Monotonic_Ms();
        struct pollfd p = {fd.get(), POLLIN, 0};
        int ready = left > 0 ? poll(&p, 1, (int)left) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        ssize_t n = ready > 0 ? read(fd.get(), buf, sizeof buf) : 0;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        reply.append(buf, (size_t)n);
    }
    return reply;
}

json_object *DaemonTest::RequestJson(const std::string &text)
{
    std::string reply = Request(text);
    return reply.empty() ? nullptr : json_tokener_parse(reply.c_str());
}

std::string DaemonTest::TaskListPath() const
{
    return VD_Path_Task_List(iid_);
}
