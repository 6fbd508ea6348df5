// Pending subscription file: built, saved under its lock, read, checked and removed here only.
// Single-threaded; failures are results, the old file stays.
#include "web/pending_subscription.h"

#include <cerrno>
#include <unistd.h>

#include "lib/subscription_record.h"
#include "platform/file_lock.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/paths.h"

static const int kLockTimeoutMs = 15000;
// Every member of a pending entry.
static const char *const kPendingMembers[] = {"account", "account_type", "account_id",
                                              "refresh_token", "access_token", "token_expired_time"};

int Web_Pending_Save(int32_t iid, const char *account, int account_type, const char *account_id,
                     const char *refresh_token, const char *access_token, int64_t token_expired_time)
{
    if (account_type < 0 || account_type > OAUTH_TYPE_YOUTUBE_CHANNEL)
        return -EINVAL;
    Json_Guard pending(json_object_new_object());
    int rc = pending.get() ? 0 : -ENOMEM;
    rc |= Jdict_Set_Str(pending.get(), "account", account);
    rc |= Jdict_Set_Str(pending.get(), "refresh_token", refresh_token);
    rc |= Jdict_Set_Str(pending.get(), "access_token", access_token);
    rc |= Jdict_Set_Int64(pending.get(), "token_expired_time", token_expired_time);
    rc |= Jdict_Set_Str(pending.get(), "account_type", aOauthTypeName[account_type]);
    rc |= Jdict_Set_Str(pending.get(), "account_id", account_id);
    if (rc != 0)
        return -ENOMEM;
    std::string path = VD_Path_New_Subscription(iid);
    File_Lock_Scope lock(path.c_str(), kLockTimeoutMs);
    if (lock.rc() != 0)
        return lock.rc();
    return Jfile_Write(path.c_str(), pending.get());
}

json_object *Web_Pending_Read(int32_t iid)
{
    return Jfile_Read(VD_Path_New_Subscription(iid).c_str());
}

bool Web_Pending_Complete(json_object *pending)
{
    if (!pending)
        return false;
    for (const char *key : kPendingMembers)
        if (!json_object_object_get_ex(pending, key, nullptr))
            return false;
    return true;
}

void Web_Pending_Remove(int32_t iid)
{
    unlink(VD_Path_New_Subscription(iid).c_str());
}
