// Socket output: one send loop for the daemon's replies and the web program's requests.
// No state; errors are returned as negated errno values, never raised as SIGPIPE.
#include "platform/socket_io.h"

#include <cerrno>
#include <sys/socket.h>

int Socket_Send_All(int fd, const char *data, size_t length)
{
    while (length > 0) {
        ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        if (n == 0)
            return 0;
        data += n;
        length -= (size_t)n;
    }
    return 0;
}
