// Destination checks: share access through the platform, then a walk with the user's identity
// from the share's folder (Folder_Walk: O_NOFOLLOW at each component).
#include "daemon/destination.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/share_path.h"
#include "platform/folder_ops.h"
#include "platform/guards.h"
#include "platform/shares.h"
#include "platform/users.h"

int VD_Destination_Resolve(const char *virtual_folder, VD_Destination *out)
{
    if (!virtual_folder || !out)
        return -EINVAL;
    int rc = Share_Resolve(virtual_folder, &out->share, &out->rest);
    if (rc != 0)
        return rc;
    out->virtual_folder = virtual_folder;
    out->folder = std::string(out->share.path) + out->rest;
    return 0;
}

int VD_Destination_Of_Task(const _T_DOWNLOAD_CMD_ *task, VD_Destination *out)
{
    if (!task)
        return -EINVAL;
    char folder[VD_PATH_CAPACITY];
    {
        Task_Text_Guard hold(task);
        VD_Copy_Text(folder, sizeof folder, task->virtual_location);
    }
    return VD_Destination_Resolve(folder, out);
}

// True when the user (uid) has privilege 2 on the destination's share.
static bool writable_share(int32_t uid, const VD_Destination *destination)
{
    char user[256];
    if (!destination || User_Name_Of_Uid(uid, user, sizeof user) != 0)
        return false;
    int32_t privilege = 0;
    int rc = Share_Access_Of_User_In(&destination->share, user, &privilege);
    return rc == 0 && privilege == 2;
}

bool VD_User_May_Write(int32_t uid, const char *virtual_folder)
{
    VD_Destination destination;
    return VD_Destination_Resolve(virtual_folder, &destination) == 0 && writable_share(uid, &destination);
}

// The share's folder opened with the caller's identity (the platform's path up to the share
// is root's; the share itself must not be a link).
static int open_share(const VD_Destination *destination, int *fd)
{
    int opened = open(destination->share.path, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0)
        return -errno;
    *fd = opened;
    return 0;
}

// True when the open folder grants the user write and search by its mode bits (the rule the
// platform applies to shares); the kernel checks again at every step that writes.
static bool user_may_write_folder(int fd, const User_Identity &user)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    std::vector<uint32_t> groups(user.groups.begin(), user.groups.end());
    groups.push_back(user.gid);
    return Share_Access_From_Mode(st.st_mode, st.st_uid, st.st_gid, user.uid, groups.data(), (int)groups.size()) == 2;
}

int VD_Check_Destination(int32_t uid, const VD_Destination *destination)
{
    User_Identity user;
    if (!writable_share(uid, destination) || User_Identity_Lookup(uid, &user) != 0)
        return -EACCES;
    User_Fs_Scope scope(&user);
    int share_fd = -1, deepest = -1, missing = 0;
    if (!scope.ok() || open_share(destination, &share_fd) != 0)
        return -EACCES;
    Fd_Guard share_guard(share_fd);
    if (Folder_Walk(share_fd, destination->rest.c_str(), &deepest, &missing) != 0)
        return -EACCES;
    Fd_Guard folder(deepest);
    return user_may_write_folder(folder.get(), user) ? 0 : -EACCES;
}

int VD_Open_Destination(const User_Identity *user, const VD_Destination *destination, int *fd)
{
    if (!user || !fd || !writable_share((int32_t)user->uid, destination))
        return -EACCES;
    User_Fs_Scope scope(user);
    if (!scope.ok())
        return -EACCES;
    int share_fd = -1;
    int rc = open_share(destination, &share_fd);
    if (rc != 0)
        return rc;
    Fd_Guard share_guard(share_fd);
    int opened = -1;
    rc = Folder_Open_Creating_Last(share_fd, destination->rest.c_str(), 0755, &opened);
    if (rc != 0)
        return rc;
    Fd_Guard folder(opened);
    if (!user_may_write_folder(folder.get(), *user))
        return -EACCES;
    *fd = folder.release();
    return 0;
}
