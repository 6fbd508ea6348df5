// Identities: the lookup (getpwuid_r, getgrouplist through User_Group_List), the child-side
// switch of every id, and the per-thread switch of the file-system ids and groups. The raw
// system calls change only the calling thread (glibc's wrappers would change every thread of
// the process); on 32-bit x86 the 32-bit id variants are the ones that take full ids.
#include "platform/identity.h"

#include <cerrno>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/users.h"

#ifdef SYS_setgroups32
#define ID_SYS_SETGROUPS SYS_setgroups32
#define ID_SYS_GETGROUPS SYS_getgroups32
#define ID_SYS_SETRESGID SYS_setresgid32
#define ID_SYS_SETRESUID SYS_setresuid32
#define ID_SYS_SETFSGID SYS_setfsgid32
#define ID_SYS_SETFSUID SYS_setfsuid32
#else
#define ID_SYS_SETGROUPS SYS_setgroups
#define ID_SYS_GETGROUPS SYS_getgroups
#define ID_SYS_SETRESGID SYS_setresgid
#define ID_SYS_SETRESUID SYS_setresuid
#define ID_SYS_SETFSGID SYS_setfsgid
#define ID_SYS_SETFSUID SYS_setfsuid
#endif

int User_Identity_Lookup(int32_t uid, User_Identity *out)
{
    if (!out || uid < 0)
        return -EINVAL;
    std::vector<char> buf(16384);
    struct passwd pw, *found = nullptr;
    if (getpwuid_r((uid_t)uid, &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return -ENOENT;
    out->uid = pw.pw_uid;
    out->gid = pw.pw_gid;
    if (User_Group_List(pw.pw_name, pw.pw_gid, &out->groups) != 0)
        return -ENOMEM;
    return 0;
}

int User_Identity_Become(const User_Identity *identity)
{
    if (!identity)
        return -EINVAL;
    // A daemon that is not root can only act as itself.
    if (geteuid() != 0)
        return identity->uid == geteuid() && identity->gid == getegid() ? 0 : -EPERM;
    if (syscall(ID_SYS_SETGROUPS, identity->groups.size(), identity->groups.data()) != 0 ||
        syscall(ID_SYS_SETRESGID, identity->gid, identity->gid, identity->gid) != 0 ||
        syscall(ID_SYS_SETRESUID, identity->uid, identity->uid, identity->uid) != 0)
        return -errno;
    return 0;
}

// The thread's file-system id after asking to change it to `id` (an invalid id, -1, only reads it).
static long fs_id(long call, long id)
{
    return syscall(call, id);
}

User_Fs_Scope::User_Fs_Scope(const User_Identity *identity)
{
    if (!identity)
        return;
    if (geteuid() != 0) {
        ok_ = identity->uid == geteuid();   // already that user
        return;
    }
    long count = syscall(ID_SYS_GETGROUPS, 0, nullptr);
    if (count < 0)
        return;
    saved_groups_.resize((size_t)count);
    if (count > 0 && syscall(ID_SYS_GETGROUPS, count, saved_groups_.data()) != count)
        return;
    if (syscall(ID_SYS_SETGROUPS, identity->groups.size(), identity->groups.data()) != 0)
        return;
    switched_ = true;
    saved_gid_ = (gid_t)fs_id(ID_SYS_SETFSGID, identity->gid);
    saved_uid_ = (uid_t)fs_id(ID_SYS_SETFSUID, identity->uid);
    // The calls report no failure: read the ids back.
    ok_ = (gid_t)fs_id(ID_SYS_SETFSGID, -1) == identity->gid && (uid_t)fs_id(ID_SYS_SETFSUID, -1) == identity->uid;
    if (!ok_)
        restore();
}

void User_Fs_Scope::restore()
{
    if (!switched_)
        return;
    // The uid first: it gives back the file capabilities the other calls do not need but the
    // rest of the thread's life does.
    fs_id(ID_SYS_SETFSUID, saved_uid_);
    fs_id(ID_SYS_SETFSGID, saved_gid_);
    syscall(ID_SYS_SETGROUPS, saved_groups_.size(), saved_groups_.data());
    switched_ = false;
}

User_Fs_Scope::~User_Fs_Scope()
{
    restore();
}
