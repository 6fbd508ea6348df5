// Users: thin reentrant wrappers over the system user database.
#include "platform/users.h"

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <vector>

int User_Ids_Lookup(const char *user, int32_t *uid, int32_t *gid)
{
    if (!user || !*user || !uid || !gid)
        return -22;
    std::vector<char> buf(16384);
    struct passwd pw, *found = nullptr;
    int rc = getpwnam_r(user, &pw, buf.data(), buf.size(), &found);
    if (rc != 0)
        return -rc;
    if (!found)
        return -2;
    *uid = (int32_t)pw.pw_uid;
    *gid = (int32_t)pw.pw_gid;
    return 0;
}

int User_Name_Of_Uid(int32_t uid, char *buffer, size_t capacity)
{
    if (!buffer || capacity == 0)
        return -22;
    std::vector<char> buf(16384);
    struct passwd pw, *found = nullptr;
    int rc = getpwuid_r((uid_t)uid, &pw, buf.data(), buf.size(), &found);
    if (rc != 0)
        return -rc;
    if (!found)
        return -2;
    size_t n = strlen(pw.pw_name);
    if (n + 1 > capacity)
        return -34;
    memcpy(buffer, pw.pw_name, n + 1);
    return 0;
}
