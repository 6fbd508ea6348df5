// File locks: an exclusive flock on the companion file "PATH.lock", polled until a
// time-out. Works between processes and between threads (each acquire opens its own
// description) and survives the locked file being replaced by rename.
#pragma once

// 0 once the lock is held (handle >= 0 written); nonzero when it was not obtained within
// timeout_ms (0: one attempt): -11 (EAGAIN) for a busy lock, else the negated errno.
int File_Lock_Acquire(const char *path, int timeout_ms, int *handle);

// Releases a handle from File_Lock_Acquire; handles below 0 are ignored.
void File_Lock_Release(int handle);
