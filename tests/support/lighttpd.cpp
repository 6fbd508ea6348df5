// lighttpd started on a free loopback port (the one spawn helper), polled until it accepts.
#include "tests/support/lighttpd.h"

#include <csignal>
#include <sys/wait.h>

#include "platform/process.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback.h"

bool Lighttpd_Start(const std::function<std::string(int port)> &configure, int *port, pid_t *pid)
{
    for (int attempt = 0; attempt < 5; attempt++) {
        *port = Loopback_Free_Port();
        std::string conf = configure(*port);
        if (conf.empty())
            return false;
        char *argv[] = {(char *)"lighttpd", (char *)"-D", (char *)"-f", &conf[0], nullptr};
        if (Process_Spawn("/usr/sbin/lighttpd", argv, nullptr, PROCESS_FD_NULL, PROCESS_FD_NULL, PROCESS_FD_NULL,
                          pid) != 0)
            return false;
        bool ended = false;
        bool up = Eventually([&] {
            if (Loopback_Accepts(*port))
                return true;
            ended = waitpid(*pid, nullptr, WNOHANG) == *pid;   // the port was taken meanwhile
            return ended;
        }, 5000, 20);
        if (up && !ended)
            return true;
        if (ended)
            *pid = 0;   // reaped: nothing to stop
        Lighttpd_Stop(pid);
    }
    return false;
}

void Lighttpd_Stop(pid_t *pid)
{
    if (*pid > 0) {
        kill(*pid, SIGTERM);
        Process_Wait(*pid, nullptr);
    }
    *pid = 0;
}
