// Subscription video collection: the channels an account follows, and the newest videos of
// a subscription's channels merged newest first and stamped with destination, format and
// provider. May renew and save the account's tokens; may run the extractor for a public
// channel when the YouTube quota is spent. Re-entrant.
#pragma once

#include <cstdint>
#include <json-c/json.h>
#include <vector>

#include "lib/subscription_record.h"

// Appends the channels the account follows: YouTube subscriptions (one page of at most 50,
// "items": snippet title and resourceId channelId) or every page of the Twitch account's
// followed channels (Helix channels/followed, 100 a page, "data": broadcaster_name and
// broadcaster_id); incomplete elements are skipped. 0; -22 for no subscription or a kind
// without an account; a refusal as VD_Reply_Refusal reads it (-126 token refused,
// VD_RC_LINK_AGAIN for a grant without the scope, VD_RC_QUOTA); -74 for another status or a
// reply without the list; a transfer code.
int Get_Subscrip_Channels(std::vector<Channel> &channels, const _T_VD_SUBSCRIPTION_OPTION_ *subscription);
// Appends stamped video items to `array`, newest "published" first (equal times: the one
// found last first; items without a time are dropped). A public channel lists the playlist
// named by its refresh_token through the Data API, or through the extractor when the API's
// quota is spent (then in playlist order, without times); a Twitch account renews its token
// when due (VD_Renew_Access_Token: saved to the file, the save's result ignored), lists its
// followed channels and asks each for count / n + 1 videos of `page`, stopping at `since`
// (0: none); a YouTube account collects nothing. `check_only` renews and lists channels but
// collects nothing (a YouTube account returns at once). 0 (a channel's failing feed is
// ignored); -22; the renewal's or channel list's failure; VD_RC_QUOTA when a public channel
// can be listed neither way.
int Get_Subscrip_Videos(int32_t iid, json_object *array, _T_VD_SUBSCRIPTION_OPTION_ *subscription, int32_t page,
                        int32_t count, int64_t since, bool check_only);
