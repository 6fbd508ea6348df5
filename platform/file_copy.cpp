// Plain file copy: read/write loop, fsync, partial destination removed on failure.
#include "platform/file_copy.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/guards.h"

int File_Copy_Fds(int in, int out, int64_t *copied)
{
    int64_t ignored = 0;
    if (!copied)
        copied = &ignored;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return fsync(out) == 0 ? 0 : errno;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return errno;
            done += w;
            *copied += w;
        }
    }
}

int Fd_Write_All(int fd, const char *data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        if (n == 0)
            return -EIO;
        data += n;
        length -= (size_t)n;
    }
    return 0;
}

int File_Copy_Plain(const char *source, const char *destination, int *status, int64_t *copied)
{
    int64_t total = 0;
    int err = 0;
    if (!source || !destination) {
        err = EINVAL;
    } else {
        Fd_Guard in(open(source, O_RDONLY | O_CLOEXEC));
        struct stat st;
        if (in.get() < 0 || fstat(in.get(), &st) != 0) {
            err = errno;
        } else {
            Fd_Guard out(open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777));
            if (out.get() < 0) {
                err = errno;
            } else {
                // The creation mode is cut by the umask and ignored for an existing file.
                if (fchmod(out.get(), st.st_mode & 07777) != 0)
                    err = errno;
                if (err == 0)
                    err = File_Copy_Fds(in.get(), out.get(), &total);
                if (err == 0 && close(out.release()) != 0)
                    err = errno;
                if (err != 0)
                    unlink(destination);
            }
        }
    }
    if (status)
        *status = err;
    if (copied)
        *copied = total;
    return err ? -err : 0;
}
