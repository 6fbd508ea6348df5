// lighttpd for end-to-end tests: the real web server in the foreground on a free 127.0.0.1
// port, with a configuration the caller writes for that port; stopped by its pid. Test thread
// only; a start that fails gives false, never a test failure.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

// Starts lighttpd -D with the configuration `configure(port)` writes for a free loopback port
// and names ("": give up). Another port is tried (five in all) when lighttpd exits because
// the port was taken between choosing and binding. True with *port and *pid once it accepts
// connections.
bool Lighttpd_Start(const std::function<std::string(int port)> &configure, int *port, pid_t *pid);
// Ends the server (SIGTERM) and reaps it; *pid is 0 after. Nothing when *pid is 0.
void Lighttpd_Stop(pid_t *pid);
