// Pending subscription: the one linked account or public channel waiting for the user's
// confirmation, in etc/new-subscription-%d.json. This file is its only writer: the OAuth
// callback and add_youtube_channel save it (under its file lock), check_new_subscription and
// add_subscription read and remove it. Single-threaded (one CGI request).
#pragma once

#include <cstdint>
#include <json-c/json.h>

// Saves a new pending entry in place of any other, members in the order of the pending file
// ("account", "refresh_token", "access_token", "token_expired_time", "account_type" (the name
// of the kind, aOauthTypeName), "account_id"), under the file lock on its path (15000 ms).
// 0; -ENOMEM; the lock's or the write's failure (the old file stays).
[[nodiscard]] int Web_Pending_Save(int32_t iid, const char *account, int account_type, const char *account_id,
                                   const char *refresh_token, const char *access_token,
                                   int64_t token_expired_time);

// The parsed pending file, or nullptr when it is missing or not JSON. Caller puts it.
json_object *Web_Pending_Read(int32_t iid);
// True when a pending object holds every member a pending entry has.
bool Web_Pending_Complete(json_object *pending);
// Removes the pending file (a missing one is nothing to remove).
void Web_Pending_Remove(int32_t iid);
