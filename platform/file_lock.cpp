// File locks over flock on "PATH.lock": one open file description per acquire, so two
// threads of one process exclude each other as two processes do. Polls every 10 ms on a
// monotonic deadline; a failure to create the lock file is reported, never ignored. Both it and
// a wait that timed out are lines of the debug log.
#include "platform/file_lock.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include "platform/debug_log.h"
#include "platform/process.h"

int File_Lock_Acquire(const char *path, int timeout_ms, int *handle)
{
    if (!path || !handle)
        return -EINVAL;
    *handle = -1;
    std::string lock_path = std::string(path) + ".lock";
    int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        int err = errno;
        VD_LOG("lock file %s cannot be opened: %s\n", lock_path.c_str(), strerror(err));
        return -err;
    }
    int64_t deadline = Process_Monotonic_Ms() + (timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            *handle = fd;
            return 0;
        }
        int err = errno;
        if (err != EWOULDBLOCK && err != EINTR) {
            close(fd);
            return -err;
        }
        if (Process_Monotonic_Ms() >= deadline) {
            close(fd);
            // One attempt (no time-out) is a question, not a wait: a busy answer is no failure.
            if (timeout_ms > 0)
                VD_LOG("lock on %s not obtained within %d ms\n", path, timeout_ms);
            return -EAGAIN;
        }
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

void File_Lock_Release(int handle)
{
    if (handle < 0)
        return;
    flock(handle, LOCK_UN);
    close(handle);
}
