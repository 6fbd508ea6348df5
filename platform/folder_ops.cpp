// Folder work over descriptors: *at calls only, O_NOFOLLOW at every step, renameat2 with
// RENAME_NOREPLACE (a hard link where the file system lacks it), exclusive creation for copies.
// No state; the thread's file-system identity decides what each call may do.
#include "platform/folder_ops.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/file_copy.h"
#include "platform/guards.h"

static const int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The components of "" or "/a/b"; false for an empty, "." or ".." component.
static bool split_rest(const char *rest, std::vector<std::string> *parts)
{
    std::string text(rest);
    if (text.empty())
        return true;
    if (text[0] != '/')
        return false;
    size_t at = 1;
    for (;;) {
        size_t end = text.find('/', at);
        std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (part.empty() || part == "." || part == "..")
            return false;
        parts->push_back(part);
        if (end == std::string::npos)
            return true;
        at = end + 1;
    }
}

int Folder_Walk(int base, const char *rest, int *fd, int *missing)
{
    std::vector<std::string> parts;
    if (base < 0 || !rest || !fd || !missing || !split_rest(rest, &parts))
        return -EINVAL;
    Fd_Guard current(fcntl(base, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0)
        return -errno;
    for (size_t i = 0; i < parts.size(); i++) {
        int next = openat(current.get(), parts[i].c_str(), kFolderFlags);
        if (next < 0 && errno == ENOENT) {
            *missing = (int)(parts.size() - i);
            *fd = current.release();
            return 0;
        }
        if (next < 0)
            return -errno;
        current.reset(next);
    }
    *missing = 0;
    *fd = current.release();
    return 0;
}

int Folder_Open_Creating_Last(int base, const char *rest, mode_t mode, int *fd)
{
    if (!fd)
        return -EINVAL;
    int deepest = -1, missing = 0;
    int rc = Folder_Walk(base, rest, &deepest, &missing);
    if (rc != 0)
        return rc;
    Fd_Guard parent(deepest);
    if (missing == 0) {
        *fd = parent.release();
        return 0;
    }
    if (missing > 1)
        return -ENOENT;
    const char *last = strrchr(rest, '/') + 1;
    if (mkdirat(parent.get(), last, mode) != 0 && errno != EEXIST)
        return -errno;
    int opened = openat(parent.get(), last, kFolderFlags);
    if (opened < 0)
        return -errno;
    *fd = opened;
    return 0;
}

static std::string numbered(const std::string &base, const std::string &ext, int n)
{
    return n == 0 ? base + ext : base + " (" + std::to_string(n) + ")" + ext;
}

// On one file system: 0 once the file has the new name and the old one is gone; -EEXIST
// when the name is taken; -EXDEV or -EPERM (no hard links) when only a copy can move it.
static int move_without_replacing(int from, const char *from_name, int to, const char *name)
{
    if (renameat2(from, from_name, to, name, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -errno;
    // The file system cannot refuse to replace in a rename: a link can.
    if (linkat(from, from_name, to, name, 0) != 0)
        return -errno;
    unlinkat(from, from_name, 0);
    return 0;
}

// A copy into `name`, created exclusively; 0, -EEXIST when taken, or the failure's errno (the
// partial copy removed).
static int copy_exclusive(int from, const char *from_name, int to, const char *name)
{
    Fd_Guard in(openat(from, from_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (in.get() < 0 || fstat(in.get(), &st) != 0)
        return -errno;
    if (!S_ISREG(st.st_mode))
        return -EINVAL;
    mode_t mode = st.st_mode & 0777;
    Fd_Guard out(openat(to, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.get() < 0)
        return -errno;
    int err = fchmod(out.get(), mode) == 0 ? 0 : errno;   // the creation mode is cut by the umask
    if (err == 0)
        err = File_Copy_Fds(in.get(), out.get(), nullptr);
    if (err == 0 && close(out.release()) != 0)
        err = errno;
    if (err != 0) {
        unlinkat(to, name, 0);
        return -err;
    }
    return 0;
}

int Folder_Place_File(int from, const char *from_name, int to, const std::string &base, const std::string &ext,
                      int tries, std::string *placed)
{
    if (from < 0 || !from_name || to < 0 || !placed)
        return -EINVAL;
    struct stat st;
    if (fstatat(from, from_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -errno;
    if (!S_ISREG(st.st_mode))
        return -EINVAL;
    bool by_copy = false;
    for (int n = 0; n < tries; n++) {
        std::string name = numbered(base, ext, n);
        int rc = -EXDEV;
        if (!by_copy) {
            rc = move_without_replacing(from, from_name, to, name.c_str());
            if (rc == -EXDEV || rc == -EPERM)
                by_copy = true;
        }
        if (by_copy) {
            rc = copy_exclusive(from, from_name, to, name.c_str());
            if (rc == 0)
                unlinkat(from, from_name, 0);
        }
        if (rc == 0) {
            *placed = name;
            return 0;
        }
        if (rc != -EEXIST)
            return rc;
    }
    return -EEXIST;
}

int Folder_Remove_Tree(int dir, const char *name)
{
    if (dir < 0 || !name)
        return -EINVAL;
    if (unlinkat(dir, name, 0) == 0 || errno == ENOENT)
        return 0;
    if (errno != EISDIR && errno != EPERM)
        return -errno;
    int sub = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0)
        return errno == ENOENT ? 0 : -errno;
    DIR *listing = fdopendir(sub);
    if (!listing) {
        int err = errno;
        close(sub);
        return -err;
    }
    std::vector<std::string> entries;
    while (struct dirent *e = readdir(listing))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            entries.push_back(e->d_name);
    int rc = 0;
    for (const std::string &entry : entries) {
        int err = Folder_Remove_Tree(dirfd(listing), entry.c_str());
        if (rc == 0)
            rc = err;
    }
    closedir(listing);
    if (unlinkat(dir, name, AT_REMOVEDIR) != 0 && errno != ENOENT && rc == 0)
        rc = -errno;
    return rc;
}
