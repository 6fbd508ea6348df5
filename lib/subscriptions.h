// Subscription store: the user's subscriptions in etc/subscription-%d.json, read and changed
// under the file lock on that path (15000 ms) unless the caller already holds it (`lock`
// false). Listing, saving refreshed tokens and the updater's publication mark, removing with
// revocation at the provider, wiping a malformed file, adding, and stamping a found video
// with the destination. Any thread or process; a failure leaves the file as it was.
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
// into the entries with the record's id; the file is rewritten only when one matched. -22 for a negative id; the lookup's failure (nothing
// written) when the file or its list is missing.
int Save_Subscription_Access_Token(int32_t iid, const _T_VD_SUBSCRIPTION_OPTION_ *record, bool lock);
// Position in a subscription list of the first entry whose "id" is a JSON integer equal to
// `id` (no boolean or text counts); -1 when there is none.
int VD_Subscription_Index_Of_Int_Id(json_object *entries, int32_t id);
// Stores "latest_published" = time into the first entry whose "id" is a JSON integer equal to
// `id`, always under the lock; the file is rewritten only then. 0; -2 when the file, its list
// or such an entry is missing; the lock's failure.
int VD_Update_Subscription_Access_Time(int32_t iid, int32_t id, int64_t time);
// Asks the provider to revoke the refresh token of a file entry of an account ("twitch": Twitch;
// "youtube" or no kind: Google). A "youtube-channel" entry has no token (its refresh_token is
// its uploads playlist) and an empty token is nothing to revoke: no request for either. The
// outcome is not reported.
void VD_Revoke_Entry_Token(json_object *entry);
// Removes the first entry with the id (or without any id), revoking its refresh token first
// (accounts only; the revocation's outcome is ignored). Rewrites the file in every case.
int Remove_Subscription(int32_t iid, int32_t id, bool lock);
// Deletes the whole file when it is not well formed (no list, or an entry without a string
// "account" or "refresh_token" or an integer or boolean "enable_auto_download"); a file that
// does not parse is left. The lock's result.
int Remove_Invalid_Sub_Conf(int32_t iid);
// Appends a new entry (id = highest + 1; the record's own id is not used), dropping entries
// without "id", "account_id" or "account_type" on the way. -17 when the same account_id and
// kind is already subscribed (file unchanged); -22 for a missing record or unknown kind.
int Add_Subscription(int32_t iid, const _T_VD_SUBSCRIPTION_OPTION_ *record, bool lock);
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
