// Files removed with a user's identity: a short-lived child takes the user's uid, primary
// group and supplementary groups and removes the file, so the caller's own identity (and
// that of its other threads) never changes. Any thread.
#pragma once

#include <cstdint>

// 0 when the file was removed as that user; -2 for an unknown user; the negated errno of
// the removal (EACCES, ENOENT, ...) or of the fork otherwise.
int User_Remove_File(int32_t uid, const char *path);
