// CGI harness: fetchweb runs with a CGI environment of its own; the stand-in daemon is a
// thread accepting on the user's socket path. Reply texts are built on the test thread.
#include "tests/support/cgi_harness.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/process.h"

#ifndef FETCHWEB_PATH
#error "FETCHWEB_PATH must name the built fetchweb"
#endif

std::string Cgi_Failed_Page(const std::string &literal)
{
    return "<html><head><script language=\"JavaScript\" type=\"text/javascript\">var errMsg = " + literal +
           ";alert(\"Please try again later.\\n\"+errMsg);window.close();</script></head></html>";
}

std::string Cgi_Code_Line(int code)
{
    return "{ \"success\": false, \"error_code\": " + std::to_string(code) + " }\n";
}

std::string Cgi_Message_Line(int code, const std::string &message)
{
    return "{ \"success\": false, \"error_code\": " + std::to_string(code) + ", \"error_msg\": \"" + message +
           "\" }\n";
}

std::string Cgi_Encode(const std::string &text)
{
    std::string out;
    char hex[4];
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += (char)c;
        } else {
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

CgiTest::CgiTest() : fetchweb_(FETCHWEB_PATH) {}

void CgiTest::SetUp()
{
    DaemonTest::SetUp();
    WriteFile("/var/run/login.log", "0000aaaa admin 10.0.0.9 1700000000\n" + sid_ + " nobody 127.0.0.1 1700000001\n");
    Sandbox_Install_Daemon(root_);
}

void CgiTest::TearDown()
{
    if (fake_listener_ >= 0) {
        shutdown(fake_listener_, SHUT_RDWR);
        fake_thread_.join();
        close(fake_listener_);
        // The pid file names this process: it is no daemon for the base class to stop.
        unlink(VD_Path_Pid_File(iid_).c_str());
    }
    DaemonTest::TearDown();
}

// Starts fetchweb with the CGI environment of a request (`extra_env` added); standard streams
// as given.
static int spawn_fetchweb(const std::string &program, const std::string &root, const std::string &query,
                          const std::string *post_body,
                          const std::vector<std::string> &extra_env, int stdin_fd, int stdout_fd, pid_t *pid)
{
    std::vector<std::string> env = {"MORVANE_ROOT=" + root, "PATH=/usr/bin:/bin", "GATEWAY_INTERFACE=CGI/1.1",
                                    "QUERY_STRING=" + query};
    if (post_body) {
        env.push_back("REQUEST_METHOD=POST");
        env.push_back("CONTENT_TYPE=application/x-www-form-urlencoded");
        env.push_back("CONTENT_LENGTH=" + std::to_string(post_body->size()));
    } else if (std::none_of(extra_env.begin(), extra_env.end(),
                            [](const std::string &e) { return e.rfind("REQUEST_METHOD=", 0) == 0; })) {
        env.push_back("REQUEST_METHOD=GET");
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    char *argv[] = {(char *)"fetchweb", nullptr};
    return Process_Spawn(program.c_str(), argv, envp.data(), stdin_fd, stdout_fd, PROCESS_FD_INHERIT, pid);
}

pid_t CgiTest::StartAs(const std::string &query)
{
    pid_t pid = 0;
    return spawn_fetchweb(fetchweb_, root_, "sid=" + sid_ + "&" + query, nullptr, {}, PROCESS_FD_NULL, PROCESS_FD_NULL,
                          &pid) == 0
               ? pid
               : 0;
}

Cgi_Result CgiTest::Run(const std::string &query, const std::string *post_body, const std::vector<std::string> &extra_env)
{
    int in[2], out[2];
    pipe2(in, O_CLOEXEC);
    pipe2(out, O_CLOEXEC);
    pid_t pid;
    Cgi_Result result;
    int rc = spawn_fetchweb(fetchweb_, root_, query, post_body, extra_env, in[0], out[1], &pid);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return result;
    }
    if (post_body)
        write(in[1], post_body->data(), post_body->size());
    close(in[1]);
    std::string text = Sandbox_Read_Fd(out[0]);
    close(out[0]);
    int status = 0;
    Process_Wait(pid, &status);
    result.status = Process_Exit_Code(status);
    size_t split = text.find("\n\n");
    result.header = split == std::string::npos ? text : text.substr(0, split + 2);
    result.body = split == std::string::npos ? "" : text.substr(split + 2);
    return result;
}

void CgiTest::FakeDaemon(const std::string &reply, int silence_ms)
{
    fake_reply_ = reply;
    fake_silence_ms_ = silence_ms;
    MakeDir("/var/run/video-downloader", 0770);
    WriteFile("/var/run/video-downloader/video-downloader_" + std::to_string(iid_) + ".pid", std::to_string(getpid()));
    std::string path = VD_Path_Socket(iid_);
    unlink(path.c_str());
    fake_listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    bind(fake_listener_, (struct sockaddr *)&addr, sizeof addr);
    listen(fake_listener_, 5);
    fake_thread_ = std::thread([this] {
        for (;;) {
            int conn = accept4(fake_listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0)
                return;
            std::string text;
            char buf[4096];
            bool ended_by_client = false;
            for (;;) {
                struct pollfd p = {conn, POLLIN, 0};
                // A request ends at the client's end of stream or after the silence; the first
                // byte may take longer on a loaded machine (fetchweb connects, then writes).
                if (poll(&p, 1, text.empty() ? std::max(fake_silence_ms_, 5000) : fake_silence_ms_) <= 0)
                    break;
                ssize_t n = read(conn, buf, sizeof buf);
                ended_by_client = n == 0;
                if (n <= 0)
                    break;
                text.append(buf, (size_t)n);
            }
            {
                std::lock_guard<std::mutex> hold(fake_lock_);
                fake_requests_.push_back(text);
                fake_ended_by_client_.push_back(ended_by_client);
            }
            send(conn, fake_reply_.data(), fake_reply_.size(), MSG_NOSIGNAL);
            close(conn);
        }
    });
}

std::vector<std::string> CgiTest::FakeDaemonRequests()
{
    std::lock_guard<std::mutex> hold(fake_lock_);
    return fake_requests_;
}

std::vector<bool> CgiTest::FakeDaemonEndedByClient()
{
    std::lock_guard<std::mutex> hold(fake_lock_);
    return fake_ended_by_client_;
}
