// Subscription store: the one writer of the user's subscriptions in etc/subscription-%d.json,
// read and changed under the file lock on that path (15000 ms) unless the caller already holds
// it (`lock` false). Listing, saving refreshed tokens and the updater's publication mark,
// removing with revocation at the provider, wiping a malformed file, adding, the user's
// choices and a new grant of a linked account, and stamping a found video with the
// destination. Any thread or process; a failure leaves the file as it was.
#pragma once

#include <cstdint>
#include <json-c/json.h>
#include <string>
#include <vector>

#include "lib/subscription_record.h"

// Appends the file's entries as records, in file order. An entry without "account_type" is
// skipped; one without "enable_auto_download", "account", "refresh_token" or "id" ends the
// listing (the records before it stay appended). 0 (also for a missing or unreadable file);
// the lock's result; -1 when stopped at a malformed entry without `lock` (0 with it).
int VD_Get_Active_Subscriptions(int32_t iid, std::vector<_T_VD_SUBSCRIPTION_OPTION_> &list, bool lock);
// Stores access_token and token_expired_time (and, for an account, a non-empty refresh_token)
// into the entries with the record's id; the file is rewritten only when one matched. 0;
// -EINVAL for a negative id; the lookup's failure (nothing written) when the file or its list
// is missing; the lock's or the write's failure (the file as it was).
[[nodiscard]] int Save_Subscription_Access_Token(int32_t iid, const _T_VD_SUBSCRIPTION_OPTION_ *record, bool lock);
// Stores "latest_published" = time into the first entry whose "id" is a JSON integer equal to
// `id`, always under the lock; the file is rewritten only then. 0; -ENOENT when the file, its
// list or such an entry is missing; the lock's or the write's failure.
[[nodiscard]] int VD_Update_Subscription_Access_Time(int32_t iid, int32_t id, int64_t time);

// Removing: the entry leaves the file, which is rewritten in every case (also when nothing
// matched); once that is saved, the refresh token of an account's entry is revoked at its
// provider ("twitch": Twitch; "youtube" or no kind: Google; a channel has none), whatever the
// provider answers. 0; -ENOMEM; the lock's or the write's failure (file and grant as they were).
// Remove_Subscription takes the first entry with the id or without any id (fetchd's clean-up
// and its removal of an account whose grant is gone).
[[nodiscard]] int Remove_Subscription(int32_t iid, int32_t id, bool lock);
// The same for the first entry whose "id" is a JSON integer equal to `id` (the user's removal:
// no other entry is ever taken for it).
[[nodiscard]] int VD_Remove_Subscription_With_Id(int32_t iid, int32_t id, bool lock);
// Deletes the whole file when it is not well formed (no list, or an entry without a string
// "account" or "refresh_token" or an integer or boolean "enable_auto_download"); a file that
// does not parse is left. The lock's result.
[[nodiscard]] int Remove_Invalid_Sub_Conf(int32_t iid);

// Adding: Add_Subscription appends the record as a new entry; a subscription is the same as an
// entry of its kind with its "account_id". -EINVAL for a missing record or unknown kind, else
// as VD_Append_Subscription_Entry.
[[nodiscard]] int Add_Subscription(int32_t iid, const _T_VD_SUBSCRIPTION_OPTION_ *record, bool lock);
// Appends a complete entry (taken over in every case) with "id" one above the highest in the
// file (1 for the first), dropping on the way the entries without "id", `same` or
// "account_type". `same` names the member that makes an entry of the same kind the same
// subscription ("account_id" for Add_Subscription; the web's add_subscription compares
// "account"). 0; -EEXIST when such an entry is there (file unchanged); -EINVAL; -ENOMEM; the
// lock's or the write's failure (file unchanged).
[[nodiscard]] int VD_Append_Subscription_Entry(int32_t iid, json_object *entry, const char *same, bool lock);

// The user's choices of a subscription.
struct VD_Subscription_Choices {
    bool enable_auto_download;
    std::string format;
    std::string virtual_location;
    bool location_by_channel;
};
// Gives every entry with the id (an integer or boolean "id") the choices, "enable_auto_download"
// and "location_by_channel" as booleans. An entry whose automatic download is switched on here
// (it was off or never set) counts as new only what is published from now on
// ("latest_published" = now). 0; -ENOENT when no entry has the id (nothing written); -ENOMEM;
// the lock's or the write's failure.
[[nodiscard]] int VD_Set_Subscription_Choices(int32_t iid, int32_t id, const VD_Subscription_Choices &choices,
                                              bool lock);
// An account linked again while it is subscribed: the first entry with the grant's
// "account_id" and "account_type" takes its "account" (the account may have been renamed),
// "refresh_token", "access_token" and "token_expired_time" (0 when absent) and keeps its
// choices and marks. 0; -ENOENT when no entry matches (nothing written); -ENOMEM; the lock's or
// the write's failure.
[[nodiscard]] int VD_Relink_Subscription(int32_t iid, json_object *grant, bool lock);
// Adds "location", "format" and "provider" of the subscription (and channel) to a video item:
// the folder, with "/" and the cleaned channel name when location_by_channel is set (empty
// when the folder is). 0; -22 for a missing argument or unknown kind.
int Set_Video_Subscription_Info(json_object *video, const _T_VD_SUBSCRIPTION_OPTION_ *record, const Channel &channel);

// Object view of one entry with owned strings.
class Subscription {
public:
    int32_t id = 0;
    std::string account;
    std::string refresh_token;
    std::string access_token;
    int64_t token_expired_time = 0;
    bool enable_auto_download = false;
    std::string format;
    std::string virtual_location;
    OauthType account_type = OAUTH_TYPE_YOUTUBE;

    // A new object of the entry (caller puts it).
    json_object *Get() const;
    // 0, or -22 at the first required member missing ("account", "refresh_token", "id").
    int Set(json_object *entry);
    // The file's valid entries in file order (read without the lock).
    static std::vector<Subscription> GetSubscriptions(int32_t iid);
};
