// Space and quota check over statvfs (free blocks, the superuser's reserve included) and the
// platform's share and quota records; the records obtained are released on every path.
#include "daemon/space_check.h"

#include <cerrno>
#include <sys/statvfs.h>

#include "daemon/daemon_state.h"
#include "platform/quota.h"
#include "platform/shares.h"
#include "platform/users.h"

int Check_Disk_Space_Quota(const _T_DOWNLOAD_CMD_ *task, bool *short_of_space)
{
    if (!task || !short_of_space)
        return -22;
    *short_of_space = false;
    int64_t size = task->size;
    if (size <= 0)
        return 0;
    // The folder's texts under the task's text lock: a worker of the task may still be ending.
    char location[VD_PATH_CAPACITY], virtual_location[VD_PATH_CAPACITY];
    {
        Task_Text_Guard hold(task);
        VD_Copy_Text(location, sizeof location, task->location);
        VD_Copy_Text(virtual_location, sizeof virtual_location, task->virtual_location);
    }
    struct statvfs vfs;
    if (statvfs(location, &vfs) != 0)
        return -errno;
    uint64_t free_bytes = (uint64_t)vfs.f_bsize * (uint64_t)vfs.f_bfree;
    if ((uint64_t)size > free_bytes) {
        *short_of_space = true;
        return 0;
    }
    char share[4096];
    if (Share_Name_From_Path(0, virtual_location, sizeof share, share) <= 0)
        return -22;
    ShareInfo *info = nullptr;
    int rc = Share_Info_Get(share, &info);
    if (rc != 0)
        return rc;
    char user[256];
    rc = User_Name_Of_Uid(g_iIID, user, sizeof user);
    if (rc != 0) {
        Share_Info_Free(info);
        return rc;
    }
    VolQuota *quotas = nullptr;
    if (User_Quota_Get(user, &quotas) >= 0) {
        for (VolQuota *q = quotas; q; q = q->next) {
            if (q->vol_id != info->vol_id)
                continue;
            if (q->limit != 0 && q->used + size > q->limit)
                *short_of_space = true;
            break;
        }
    }
    User_Quota_Free(quotas);
    Share_Info_Free(info);
    return 0;
}
