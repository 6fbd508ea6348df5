// Extractor self-update on a private copy: copy, bounded "-U" run, "--version" check, rename.
// Single thread (the detached updater); every failure leaves the installed file and removes the copy.
#include "lib/extractor_update.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process_pipe.h"
#include "platform/debug_log.h"
#include "platform/file_copy.h"
#include "platform/guards.h"
#include "platform/paths.h"
#include "platform/process.h"

// Output kept of a run (the "--version" answer is one short line).
static const size_t kMaxOutputBytes = 4096;

// Copies the installed extractor (links followed) to a new hidden name beside it, mode 0755,
// flushed: 0 with *copy named, or the negated errno (nothing left behind).
static int make_copy(const std::string &installed, std::string *copy)
{
    std::string name = installed.substr(0, installed.rfind('/') + 1) + ".youtube-dl.update.XXXXXX";
    int fd = mkostemp(&name[0], O_CLOEXEC);
    if (fd < 0)
        return -errno;
    close(fd);
    unlink(name.c_str());   // the name is ours (the folder is root's); the copy creates it anew
    int status = 0;
    if (File_Copy_Plain(installed.c_str(), name.c_str(), &status, nullptr) != 0)
        return -status;
    if (chmod(name.c_str(), 0755) != 0) {
        int err = errno;
        unlink(name.c_str());
        return -err;
    }
    *copy = name;
    return 0;
}

// Whether the file at `path` is no longer the one `before` describes (size or modification
// time): the update run rewrote it. An empty file never counts.
static bool rewritten(const std::string &path, const struct stat &before)
{
    struct stat now;
    return stat(path.c_str(), &now) == 0 && now.st_size > 0 &&
           (now.st_size != before.st_size || now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != before.st_mtim.tv_nsec);
}

// Runs the interpreter with `script` and one option, reading its standard output (the first
// kMaxOutputBytes kept) until it ends or `limit_ms` passes; then it is killed. 0 with
// *exit_code, -ETIMEDOUT when killed at the limit, or the runner's negative result.
static int run_bounded(const std::string &script, const char *option, int limit_ms, std::string *output,
                       int *exit_code)
{
    std::string python = VD_Path_Python();
    std::string arg1 = script, arg2 = option;
    char *argv[] = {(char *)"python", &arg1[0], &arg2[0], nullptr};
    int fd = -1;
    int32_t pid = -1;
    int rc = VD_Popen(python.c_str(), argv, &fd, &pid);
    if (rc != 0)
        return rc;
    Fd_Guard out(fd);
    int64_t deadline = Process_Monotonic_Ms() + limit_ms;
    for (int64_t left; (left = deadline - Process_Monotonic_Ms()) > 0;) {
        struct pollfd p = {out.get(), POLLIN, 0};
        int ready = poll(&p, 1, (int)(left < 1000 ? left : 1000));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char chunk[4096];
        ssize_t n = read(out.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;   // its output ended: it is ending too
        if (output->size() < kMaxOutputBytes)
            output->append(chunk, std::min((size_t)n, kMaxOutputBytes - output->size()));
    }
    out.reset();
    int status = 0;
    rc = Process_Wait_Until(pid, deadline, &status);
    if (rc == 0)
        *exit_code = Process_Exit_Code(status);
    return rc;
}

// Flushes the folder that holds `path`, so that a rename in it survives a crash.
static void sync_folder_of(const std::string &path)
{
    Fd_Guard folder(open(path.substr(0, path.rfind('/') + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        fsync(folder.get());
}

int VD_Extractor_Update(int limit_ms, bool *replaced)
{
    if (replaced)
        *replaced = false;
    std::string installed = VD_Path_Youtube_DL();
    std::string copy;
    int rc = make_copy(installed, &copy);
    if (rc != 0) {
        VD_LOG("copying %s for its update failed: %s\n", installed.c_str(), strerror(-rc));
        return rc;
    }
    struct stat before;
    if (stat(copy.c_str(), &before) != 0) {
        rc = -errno;
        unlink(copy.c_str());
        return rc;
    }

    std::string ignored;
    int exit_code = 0;
    rc = run_bounded(copy, "-U", limit_ms, &ignored, &exit_code);
    // A new file must run on this interpreter before it may take the installed one's place.
    std::string version;
    int version_exit = -1;
    bool changed = rc == 0 && rewritten(copy, before);
    bool runs = changed && run_bounded(copy, "--version", VD_EXTRACTOR_VERIFY_MS, &version, &version_exit) == 0 &&
                version_exit == 0 && !version.empty();
    if (changed && !runs)
        VD_LOG("the updated extractor does not answer --version: %s stays\n", installed.c_str());
    if (runs) {
        Fd_Guard fd(open(copy.c_str(), O_RDONLY | O_CLOEXEC));
        runs = fd.get() >= 0 && fsync(fd.get()) == 0 && rename(copy.c_str(), installed.c_str()) == 0;
    }
    if (runs) {
        sync_folder_of(installed);
        if (replaced)
            *replaced = true;
    } else {
        unlink(copy.c_str());
    }
    return rc;
}
