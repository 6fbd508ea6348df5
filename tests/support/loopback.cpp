// Loopback sockets: plain BSD sockets on 127.0.0.1 (no HTTP library: the libcurl load test
// links this and checks that libcurl stays out of the process).
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

static struct sockaddr_in loopback_address(int port)
{
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((uint16_t)port);
    return addr;
}

// Binds fd to a port the system picks on 127.0.0.1; that port, or 0 on failure.
static int bind_any_port(int fd)
{
    struct sockaddr_in addr = loopback_address(0);
    socklen_t len = sizeof addr;
    if (bind(fd, (struct sockaddr *)&addr, sizeof addr) == 0 && getsockname(fd, (struct sockaddr *)&addr, &len) == 0)
        return ntohs(addr.sin_port);
    return 0;
}

int Loopback_Free_Port()
{
    Fd_Guard fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return bind_any_port(fd.get());
}

bool Loopback_Accepts(int port)
{
    Fd_Guard fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct sockaddr_in addr = loopback_address(port);
    return connect(fd.get(), (struct sockaddr *)&addr, sizeof addr) == 0;
}

Loopback_Closed_Port::Loopback_Closed_Port() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    port_ = bind_any_port(fd_.get());
}

Loopback_Silent_Port::Loopback_Silent_Port() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
{
    port_ = bind_any_port(fd_.get());
    if (port_ && listen(fd_.get(), 16) != 0)
        port_ = 0;
}

std::string Loopback_Silent_Port::Received()
{
    Fd_Guard client(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    std::string text;
    char chunk[4096];
    struct pollfd p = {client.get(), POLLIN, 0};
    while (client.get() >= 0 && poll(&p, 1, 100) > 0) {
        ssize_t n = read(client.get(), chunk, sizeof chunk);
        if (n <= 0)
            break;
        text.append(chunk, (size_t)n);
    }
    return text;
}
