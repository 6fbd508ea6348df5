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

#include "platform/folder_ops.h"
#include "platform/guards.h"
#include "platform/shares.h"
#include "platform/users.h"

// The name of the folder's existing share into *share when the user (uid) has privilege 2
// on it; false for a malformed folder, a missing share or user, or less privilege.
static bool writable_share(int32_t uid, const char *virtual_folder, std::string *share)
{
    char user[256];
    if (!virtual_folder || User_Name_Of_Uid(uid, user, sizeof user) != 0)
        return false;
    char *name = nullptr;
    if (Share_Name_From_Path(0, virtual_folder, &name) != 0)
        return false;
    *share = name;
    free(name);
    int32_t privilege = 0;
    int rc = Share_Access_Of_User(0, -1, user, share->c_str(), &privilege);
    return rc == 0 && privilege == 2;
}

bool VD_User_May_Write(int32_t uid, const char *virtual_folder)
{
    std::string share;
    return writable_share(uid, virtual_folder, &share);
}

// The share's folder opened with the caller's identity (the platform's path up to the share
// is root's; the share itself must not be a link), and the rest of the share-relative folder.
static int open_share(const char *virtual_folder, const std::string &share, int *fd, std::string *rest)
{
    ShareInfo *info = nullptr;
    if (Share_Info_Get(share.c_str(), &info) != 0)
        return -EACCES;
    int opened = open(info->path, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    Share_Info_Free(info);
    if (opened < 0)
        return -err;
    *fd = opened;
    *rest = std::string(virtual_folder).substr(1 + share.size());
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

int VD_Check_Destination(int32_t uid, const char *virtual_folder)
{
    std::string share, rest;
    User_Identity user;
    if (!writable_share(uid, virtual_folder, &share) || User_Identity_Lookup(uid, &user) != 0)
        return -EACCES;
    User_Fs_Scope scope(&user);
    int share_fd = -1, deepest = -1, missing = 0;
    if (!scope.ok() || open_share(virtual_folder, share, &share_fd, &rest) != 0)
        return -EACCES;
    Fd_Guard share_guard(share_fd);
    if (Folder_Walk(share_fd, rest.c_str(), &deepest, &missing) != 0)
        return -EACCES;
    Fd_Guard folder(deepest);
    return user_may_write_folder(folder.get(), user) ? 0 : -EACCES;
}

int VD_Open_Destination(const User_Identity *user, const char *virtual_folder, int *fd)
{
    std::string share, rest;
    if (!user || !fd || !writable_share((int32_t)user->uid, virtual_folder, &share))
        return -EACCES;
    User_Fs_Scope scope(user);
    if (!scope.ok())
        return -EACCES;
    int share_fd = -1;
    int rc = open_share(virtual_folder, share, &share_fd, &rest);
    if (rc != 0)
        return rc;
    Fd_Guard share_guard(share_fd);
    int opened = -1;
    rc = Folder_Open_Creating_Last(share_fd, rest.c_str(), 0755, &opened);
    if (rc != 0)
        return rc;
    Fd_Guard folder(opened);
    if (!user_may_write_folder(folder.get(), *user))
        return -EACCES;
    *fd = folder.release();
    return 0;
}
