// Quotas: a user's per-volume quotas from etc/nas/quota.json,
// {"USER": [{"volume": N, "used": BYTES, "limit": BYTES}]}. Stateless; any thread.
#pragma once

#include <cstdint>

typedef struct VolQuota {
    int32_t vol_id;
    struct VolQuota *next;
    int64_t used;        // bytes used on the volume
    int64_t limit;       // byte limit, 0 for none
} VolQuota;

// >= 0 with *list the user's quotas (nullptr when the file or the user is absent: no quota);
// negative for a bad argument or no memory. Free with User_Quota_Free.
int User_Quota_Get(const char *user, VolQuota **list);
void User_Quota_Free(VolQuota *list);
