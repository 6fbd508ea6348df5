// Daemon command cost: starts the real fetchd under a temporary root with 200 tasks and
// times list_download (all 200 items) and get_general_option with a client that shuts down
// its sending side, so the figures are the daemon's own work; also fetchd's resident memory.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/paths.h"
#include "platform/process.h"

static const int kTasks = 200;
static const int kRounds = 500;

static std::string request(const std::string &text)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, VD_Path_Socket(65534).c_str(), sizeof addr.sun_path - 1);
    std::string reply;
    if (connect(fd, (struct sockaddr *)&addr, sizeof addr) == 0 &&
        send(fd, text.data(), text.size(), MSG_NOSIGNAL) == (ssize_t)text.size()) {
        shutdown(fd, SHUT_WR);
        char buf[65536];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            reply.append(buf, (size_t)n);
    }
    close(fd);
    return reply;
}

static void time_command(const char *name, const std::string &text, size_t *reply_size)
{
    std::vector<double> ms;
    for (int i = 0; i < kRounds; i++) {
        auto t0 = std::chrono::steady_clock::now();
        std::string reply = request(text);
        auto t1 = std::chrono::steady_clock::now();
        if (reply.empty()) {
            fprintf(stderr, "%s: no reply\n", name);
            exit(1);
        }
        *reply_size = reply.size();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    printf("%-34s median %7.3f ms   p99 %7.3f ms   (%d runs, reply %zu bytes)\n", name, ms[ms.size() / 2],
           ms[ms.size() * 99 / 100], kRounds, *reply_size);
}

static long resident_kb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return atol(line.c_str() + 6);
    return -1;
}

int main()
{
    char tmpl[] = "/tmp/morvane-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    std::string root = tmpl;
    setenv("MORVANE_ROOT", root.c_str(), 1);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (const char *dir : {"/volume1", "/volume1/Download", "/volume1/.@tmp", "/volume1/.@tmp/morvane", "/etc",
                            "/etc/nas", "/var", "/var/run", "/usr", "/usr/local", "/usr/local/AppYard",
                            "/usr/local/AppYard/morvane", "/usr/local/AppYard/morvane/etc"})
        mkdir((root + dir).c_str(), 0777);

    Json_Guard list(json_object_new_array());
    for (int i = 0; i < kTasks; i++) {
        json_object *t = json_object_new_object();
        std::string n = std::to_string(i);
        Jdict_Set_Str(t, "virtual_location", "/Download");
        Jdict_Set_Str(t, "url", ("https://www.youtube.com/watch?v=video" + n).c_str());
        Jdict_Set_Str(t, "title", ("A reasonably long video title number " + n).c_str());
        Jdict_Set_Str(t, "thumbnail", ("https://i.ytimg.com/vi/video" + n + "/maxresdefault.jpg").c_str());
        Jdict_Set_Str(t, "format", "137+140 - 1920x1080");
        Jdict_Set_Str(t, "provider", "youtube");
        Jdict_Set_Int(t, "state", i % 5 == 1 ? 0 : i % 5);
        Jdict_Set_Int64(t, "size", 123456789);
        Jlist_Append_Dict(list.get(), t);
    }
    Jfile_Write(VD_Path_Task_List(65534).c_str(), list.get());

    char *argv[] = {(char *)"fetchd", (char *)"iid=65534", nullptr};
    pid_t starter;
    int status = 0;
    if (Process_Spawn(FETCHD_PATH, argv, nullptr, PROCESS_FD_NULL, PROCESS_FD_NULL, PROCESS_FD_INHERIT, &starter) != 0)
        return 1;
    Process_Wait(starter, &status);
    pid_t daemon_pid = 0;
    for (int i = 0; i < 500 && !daemon_pid; i++) {
        std::ifstream pid_file(VD_Path_Pid_File(65534));
        if (pid_file >> daemon_pid && !request(R"({"cmd":"get_general_option"})").empty())
            break;
        daemon_pid = 0;
        usleep(20000);
    }
    if (!daemon_pid) {
        fprintf(stderr, "fetchd did not start\n");
        return 1;
    }

    printf("fetchd command cost, %d tasks in the list (client half-closes its sending side)\n", kTasks);
    size_t size = 0;
    long idle_kb = resident_kb(daemon_pid);
    time_command("list_download (all 200 items)", R"({"cmd":"list_download","list_type":-1,"start":0,"limit":0})", &size);
    time_command("get_general_option", R"({"cmd":"get_general_option"})", &size);
    printf("%-34s %ld kB after start, %ld kB after the runs\n", "fetchd resident memory", idle_kb,
           resident_kb(daemon_pid));

    kill(daemon_pid, SIGTERM);
    waitpid(daemon_pid, &status, 0);
    std::string cleanup = "rm -rf '" + root + "'";
    int ignored = system(cleanup.c_str());
    (void)ignored;
    return 0;
}
