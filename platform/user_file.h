// Files removed or opened with a user's identity: a short-lived child takes the user's uid,
// primary group and supplementary groups and removes the file, or opens it and hands the
// descriptor back, so the caller's own identity (and that of its other threads) never
// changes and the kernel checks every folder and the file as it would for the user. Any thread.
#pragma once

#include <cstdint>

// 0 when the file was removed as that user; -2 for an unknown user; the negated errno of
// the removal (EACCES, ENOENT, ...) or of the fork otherwise.
[[nodiscard]] int User_Remove_File(int32_t uid, const char *path);

// Opens a file for reading as that user (links followed, as the user may follow them): 0 with
// *fd a close-on-exec descriptor the caller closes; -2 for an unknown user; the negated errno
// of the open (EACCES, ENOENT, ...) or of the fork or hand-over otherwise. A FIFO or device
// does not block the open (O_NONBLOCK, cleared again on the descriptor handed back).
[[nodiscard]] int User_Open_File(int32_t uid, const char *path, int *fd);
