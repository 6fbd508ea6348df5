// User-identity file removal: the groups are looked up before fork (the child runs only
// raw system calls), the child drops to the user and unlinks, its exit code carries errno.
#include "platform/user_file.h"

#include <cerrno>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "platform/process.h"
#include "platform/shares.h"

int User_Remove_File(int32_t uid, const char *path)
{
    if (!path || uid < 0)
        return -22;
    std::vector<char> buf(16384);
    struct passwd pw, *found = nullptr;
    if (getpwuid_r((uid_t)uid, &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return -2;
    std::vector<gid_t> groups;
    if (Share_User_Groups(pw.pw_name, pw.pw_gid, &groups) != 0)
        groups.clear();   // unreadable: the child keeps no supplementary group
    gid_t gid = pw.pw_gid;
    pid_t child = fork();
    if (child < 0)
        return -errno;
    if (child == 0) {
        // Raw calls: the child of a threaded parent must not take libc's locks.
        if (syscall(SYS_setgroups, groups.size(), groups.data()) != 0 ||
            syscall(SYS_setresgid, gid, gid, gid) != 0 || syscall(SYS_setresuid, (uid_t)uid, (uid_t)uid, (uid_t)uid) != 0)
            _exit(EPERM);
        _exit(unlink(path) == 0 ? 0 : (errno & 0xff));
    }
    int status = 0;
    int rc = Process_Wait(child, &status);
    if (rc != 0)
        return rc;
    int code = Process_Exit_Code(status);
    return code == 0 ? 0 : -code;
}
