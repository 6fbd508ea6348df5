// Plain file copy: by paths, and the descriptor loop the folder placement uses when a rename
// crosses file systems; writing a whole buffer to a descriptor. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes all `length` bytes to `fd`, again after short writes and interruptions. 0, or the
// negated errno of the failed write (-EIO when the descriptor takes nothing).
[[nodiscard]] int Fd_Write_All(int fd, const char *data, size_t length);

// Copies everything from `in` (read to its end) to `out`, then flushes `out` to disk. 0 with
// *copied bytes (counted also on failure), or the errno of the failure.
int File_Copy_Fds(int in, int out, int64_t *copied);

// Copies source to destination (created or truncated, the source's permission bits),
// flushed to disk. >= 0 with *copied bytes; negative errno otherwise, and a partial
// destination is removed. *status receives 0 or the errno of the failure.
[[nodiscard]] int File_Copy_Plain(const char *source, const char *destination, int *status, int64_t *copied);
