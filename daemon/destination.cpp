// Destination checks: share access through the platform, and containment by resolving the
// longest existing part of the physical folder (symbolic links included) against the
// share's own resolved folder.
#include "daemon/destination.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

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

// Canonical form of the longest existing prefix of a path, with the rest appended; "" when
// a part exists but does not resolve (a dangling link could later lead anywhere).
static std::string resolve_existing(const std::string &path)
{
    std::string head = path, tail;
    char resolved[PATH_MAX];
    struct stat st;
    while (!head.empty()) {
        if (realpath(head.c_str(), resolved))
            return std::string(resolved) + tail;
        if (lstat(head.c_str(), &st) == 0)
            return "";
        size_t slash = head.rfind('/');
        if (slash == std::string::npos)
            break;
        tail = head.substr(slash) + tail;
        head.resize(slash);
    }
    return "";
}

int VD_Check_Destination(int32_t uid, const char *virtual_folder, const char *physical)
{
    std::string share;
    if (!physical || !writable_share(uid, virtual_folder, &share))
        return -13;
    ShareInfo *info = nullptr;
    if (Share_Info_Get(share.c_str(), &info) != 0)
        return -13;
    char share_real[PATH_MAX];
    bool ok = realpath(info->path, share_real) != nullptr;
    Share_Info_Free(info);
    if (!ok)
        return -13;
    std::string folder = resolve_existing(physical);
    std::string base = share_real;
    bool inside = !folder.empty() && (folder == base || folder.compare(0, base.size() + 1, base + "/") == 0);
    return inside ? 0 : -13;
}
