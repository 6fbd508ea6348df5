// Space and quota check over statvfs (the blocks free to ordinary users: the run writes as the
// user), statx (whether the destination and the temporary folder share a mount), the sizes in
// the task's run folder, the resolved destination's volume and the platform's quota records;
// the records obtained are released on every path.
#include "daemon/space_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "daemon/daemon_state.h"
#include "lib/temp_files.h"
#include "platform/guards.h"
#include "platform/paths.h"
#include "platform/quota.h"
#include "platform/shares.h"
#include "platform/users.h"

// Sizes beyond 1 EiB are read as 1 EiB (still refused everywhere): the sums below stay far
// from overflowing.
static const int64_t kSizeCap = (int64_t)1 << 60;

// What a run still has to write, in bytes.
struct Space_Need {
    int64_t size;          // the expected size (capped)
    int64_t temp;          // in the temporary folder at the run's peak, less what is there already
    int64_t margin;
};

// Bytes the task's run folder already holds: its regular files, each counted by what it
// occupies, and only while the folder is the user's private one (the one the run will use).
// Read as root, never through a link; 0 when there is none.
static int64_t held_in_run_folder(const _T_DOWNLOAD_CMD_ *task)
{
    int64_t key = task->temp_key.load();
    if (key < 0)
        return 0;
    Fd_Guard temp(open(VD_Path_Cache_Dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (temp.get() < 0)
        return 0;
    Fd_Guard folder(openat(temp.get(), VD_Temp_Run_Folder_Name(g_iIID, key).c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (folder.get() < 0 || fstat(folder.get(), &st) != 0 || st.st_uid != (uid_t)g_iIID || (st.st_mode & 077) != 0)
        return 0;
    DIR *listing = fdopendir(folder.get());
    if (!listing)
        return 0;
    folder.release();   // the listing owns the descriptor now
    int64_t held = 0;
    while (struct dirent *e = readdir(listing))
        if (fstatat(dirfd(listing), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            held += std::min<int64_t>(st.st_size, (int64_t)st.st_blocks * 512);
    closedir(listing);
    return held;
}

static Space_Need need_of(const _T_DOWNLOAD_CMD_ *task)
{
    Space_Need need;
    need.size = std::min<int64_t>(task->size.load(), kSizeCap);
    // A merge ("+" format) or a join of parts writes the whole result once more while its
    // pieces are still there.
    bool merged;
    {
        Task_Text_Guard hold(task);   // an ending worker of the task may still be setting it
        merged = strchr(task->format_id, '+') != nullptr;
    }
    bool rewritten = merged || task->video_count > 1;
    int64_t peak = rewritten ? 2 * need.size : need.size;
    need.temp = std::max<int64_t>(peak - held_in_run_folder(task), 0);
    need.margin = VD_SPACE_MARGIN_FIXED + need.size / VD_SPACE_MARGIN_PART;
    return need;
}

// True when both paths lie on one mount, so a rename between them works: the same device and,
// where the kernel names mounts, the same mount (a bind mount of the same file system is
// another). False when either cannot be examined.
static bool same_mount(const char *a, const char *b)
{
    struct statx x, y;
    if (statx(AT_FDCWD, a, 0, STATX_MNT_ID, &x) != 0 || statx(AT_FDCWD, b, 0, STATX_MNT_ID, &y) != 0)
        return false;
    if (x.stx_dev_major != y.stx_dev_major || x.stx_dev_minor != y.stx_dev_minor)
        return false;
    if ((x.stx_mask & STATX_MNT_ID) && (y.stx_mask & STATX_MNT_ID))
        return x.stx_mnt_id == y.stx_mnt_id;
    return true;
}

// Bytes an ordinary user may still write on the file system of `path` (the superuser's reserve
// is not the user's). 0 with *free, or the negated errno.
static int free_bytes(const char *path, uint64_t *free)
{
    struct statvfs vfs;
    if (statvfs(path, &vfs) != 0)
        return -errno;
    *free = (uint64_t)vfs.f_frsize * (uint64_t)vfs.f_bavail;
    return 0;
}

static std::string mib(uint64_t bytes)
{
    char text[64];
    snprintf(text, sizeof text, "%.1f MiB", (double)bytes / 1048576.0);
    return text;
}

// Sets the finding: the flag, and the reason when one is asked for.
static void short_by(bool *short_of_space, std::string *reason, const std::string &what, uint64_t needed,
                     uint64_t free, const char *free_word = "free")
{
    *short_of_space = true;
    if (reason)
        *reason = what + ": " + mib(needed) + " needed, " + mib(free) + " " + free_word;
}

// The user's quota on the destination's volume. 0 (the flag set when the whole size goes
// beyond the limit), or the failed lookup's result.
static int check_quota(int32_t volume, int64_t size, bool *short_of_space, std::string *reason)
{
    char user[256];
    int rc = User_Name_Of_Uid(g_iIID, user, sizeof user);
    if (rc != 0)
        return rc;
    VolQuota *quotas = nullptr;
    if (User_Quota_Get(user, &quotas) >= 0) {
        for (VolQuota *q = quotas; q; q = q->next) {
            if (q->vol_id != volume)
                continue;
            if (q->limit != 0 && q->used + size > q->limit)
                short_by(short_of_space, reason, "Not enough quota left on volume " + std::to_string(volume),
                         (uint64_t)size, (uint64_t)std::max<int64_t>(q->limit - q->used, 0), "left");
            break;
        }
    }
    User_Quota_Free(quotas);
    return 0;
}

static int check_space(const _T_DOWNLOAD_CMD_ *task, bool with_temp, bool *short_of_space, std::string *reason,
                       const VD_Destination *given)
{
    if (!task || !short_of_space)
        return -EINVAL;
    *short_of_space = false;
    if (reason)
        reason->clear();
    if (task->size <= 0)
        return 0;
    // Without the caller's, the task's folder is resolved here (its text read under the task's
    // text lock: a worker of the task may still be ending).
    VD_Destination own;
    if (!given) {
        int rc = VD_Destination_Of_Task(task, &own);
        if (rc != 0)
            return rc;
        given = &own;
    }
    const char *location = given->folder.c_str();
    const char *virtual_location = given->virtual_folder.c_str();
    Space_Need need = need_of(task);
    std::string temp = VD_Path_Cache_Dir();
    bool shared = same_mount(location, temp.c_str());
    uint64_t free = 0;
    int rc = free_bytes(location, &free);
    if (rc != 0)
        return rc;
    // Sharing a mount, the result is renamed into place: the destination's volume needs only
    // what the run writes in the temporary folder, never that and the file once more.
    uint64_t wanted = (uint64_t)((shared ? need.temp : need.size) + need.margin);
    if (wanted > free) {
        std::string where = std::string("Not enough free space in the destination folder ") + virtual_location;
        short_by(short_of_space, reason, shared ? where + " and the temporary folder " + temp : where, wanted, free);
        return 0;
    }
    rc = check_quota(given->share.vol_id, need.size, short_of_space, reason);
    if (rc != 0 || *short_of_space || !with_temp || shared)
        return rc;
    rc = free_bytes(temp.c_str(), &free);
    if (rc != 0)
        return rc;
    wanted = (uint64_t)(need.temp + need.margin);
    if (wanted > free)
        short_by(short_of_space, reason, "Not enough free space in the temporary folder " + temp, wanted, free);
    return 0;
}

int Check_Disk_Space_Quota(const _T_DOWNLOAD_CMD_ *task, bool *short_of_space, const VD_Destination *destination)
{
    return check_space(task, false, short_of_space, nullptr, destination);
}

int VD_Check_Run_Space(const _T_DOWNLOAD_CMD_ *task, bool *short_of_space, std::string *reason,
                       const VD_Destination *destination)
{
    return check_space(task, true, short_of_space, reason, destination);
}
