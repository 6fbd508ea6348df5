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
#include <time.h>
#include <unistd.h>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"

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
    // Any daemon still running from this test is stopped before its root goes away.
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
    int rc = Process_Spawn(FETCHD_PATH, argv.data(), nullptr, PROCESS_FD_NULL, pipe_fds[1], PROCESS_FD_INHERIT, &pid);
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
    for (int64_t deadline = Process_Monotonic_Ms() + 10000; Process_Monotonic_Ms() < deadline;) {
        std::string text = ReadFile(pid_file.substr(root_.size()));
        if (!text.empty() && access(sock_path.c_str(), F_OK) == 0) {
            // Serving once a connection is accepted.
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            struct sockaddr_un addr;
            memset(&addr, 0, sizeof addr);
            addr.sun_family = AF_UNIX;
            strncpy(addr.sun_path, sock_path.c_str(), sizeof addr.sun_path - 1);
            bool ok = connect(fd, (struct sockaddr *)&addr, sizeof addr) == 0;
            close(fd);
            if (ok)
                return (pid_t)atoi(text.c_str());
        }
        usleep(20000);
    }
    return 0;
}

int DaemonTest::StopDaemon(pid_t pid, int sig)
{
    if (pid <= 0 || kill(pid, sig) != 0)
        return -1;
    for (int64_t deadline = Process_Monotonic_Ms() + 20000; Process_Monotonic_Ms() < deadline;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return Process_Exit_Code(status);
        if (r < 0 && errno == ECHILD)
            return Process_Alive(pid) ? -1 : 0;
        usleep(20000);
    }
    return -1;
}

int DaemonTest::WaitAnyChild(pid_t *who)
{
    for (int64_t deadline = Process_Monotonic_Ms() + 10000; Process_Monotonic_Ms() < deadline;) {
        int status = 0;
        pid_t r = waitpid(-1, &status, WNOHANG);
        if (r > 0) {
            if (who)
                *who = r;
            return Process_Exit_Code(status);
        }
        usleep(20000);
    }
    return -1000;
}

std::string DaemonTest::Request(const std::string &text, bool half_close)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, VD_Path_Socket(iid_).c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
        close(fd);
        return "<no connection>";
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    if (half_close)
        shutdown(fd, SHUT_WR);
    std::string reply;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        reply.append(buf, (size_t)n);
    close(fd);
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
