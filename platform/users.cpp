// Users: thin reentrant wrappers over the system user database.
// Any thread; failures are negative results (-2 unknown user, negated errno), never thrown.
#include "platform/users.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

int User_Ids_Lookup(const char *user, int32_t *uid, int32_t *gid)
{
    if (!user || !*user || !uid || !gid)
        return -EINVAL;
    std::vector<char> buf(16384);
    struct passwd pw, *found = nullptr;
    int rc = getpwnam_r(user, &pw, buf.data(), buf.size(), &found);
    if (rc != 0)
        return -rc;
    if (!found)
        return -ENOENT;
    *uid = (int32_t)pw.pw_uid;
    *gid = (int32_t)pw.pw_gid;
    return 0;
}

namespace {

// The record of the user with a uid, its texts held in buf; rc 0, the negated error of the
// lookup, or -2 when there is none.
struct Uid_Record {
    explicit Uid_Record(int32_t uid) : buf(16384)
    {
        struct passwd *found = nullptr;
        int err = getpwuid_r((uid_t)uid, &pw, buf.data(), buf.size(), &found);
        rc = err != 0 ? -err : found ? 0 : -ENOENT;
    }
    std::vector<char> buf;
    struct passwd pw;
    int rc;
};

}  // namespace

int User_Name_Of_Uid(int32_t uid, char *buffer, size_t capacity)
{
    if (!buffer || capacity == 0)
        return -EINVAL;
    Uid_Record user(uid);
    if (user.rc != 0)
        return user.rc;
    size_t n = strlen(user.pw.pw_name);
    if (n + 1 > capacity)
        return -ERANGE;
    memcpy(buffer, user.pw.pw_name, n + 1);
    return 0;
}

int User_Group_List(const char *user, gid_t primary, std::vector<gid_t> *groups)
{
    int count = 64;
    groups->assign((size_t)count, 0);
    if (getgrouplist(user, primary, groups->data(), &count) < 0) {
        groups->resize((size_t)count);   // count is now the number needed
        if (getgrouplist(user, primary, groups->data(), &count) < 0) {
            groups->clear();
            return -ENOMEM;
        }
    }
    groups->resize((size_t)count);
    return 0;
}
