// File locks: an exclusive flock on the companion file "PATH.lock", polled until a
// time-out. Works between processes and between threads (each acquire opens its own
// description) and survives the locked file being replaced by rename.
#pragma once

// 0 once the lock is held (handle >= 0 written); nonzero when it was not obtained within
// timeout_ms (0: one attempt): -11 (EAGAIN) for a busy lock, else the negated errno.
[[nodiscard]] int File_Lock_Acquire(const char *path, int timeout_ms, int *handle);

// Releases a handle from File_Lock_Acquire; handles below 0 are ignored.
void File_Lock_Release(int handle);

// Holds one file lock for a scope: taken at construction when asked (take false: nothing is
// taken and rc() is 0), released when the scope ends. Same thread only.
class File_Lock_Scope {
public:
    File_Lock_Scope(const char *path, int timeout_ms, bool take = true)
    {
        if (take)
            rc_ = File_Lock_Acquire(path, timeout_ms, &handle_);
    }
    ~File_Lock_Scope() { File_Lock_Release(handle_); }
    File_Lock_Scope(const File_Lock_Scope &) = delete;
    File_Lock_Scope &operator=(const File_Lock_Scope &) = delete;
    // 0 when held or not asked for; File_Lock_Acquire's nonzero result otherwise.
    int rc() const { return rc_; }

private:
    int handle_ = -1;
    int rc_ = 0;
};
