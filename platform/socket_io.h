// Socket output: the whole of a buffer written to a connected socket, however the kernel
// splits it, without SIGPIPE. Stateless; any thread (one writer per socket at a time).
#pragma once

#include <cstddef>

// Sends all `length` bytes with send(MSG_NOSIGNAL), repeating partial sends and those cut by
// a signal (EINTR). 0 when done (also when a send returns 0); the negated errno of a failed
// send (-EPIPE for a peer that has gone, -EAGAIN when a send time-out expired).
[[nodiscard]] int Socket_Send_All(int fd, const char *data, size_t length);
