// Subscription updater: public channels are listed through the extractor and compared with
// the last queued video; accounts' followed channels are listed through the online services
// (a Twitch token validated first, at most hourly) and filtered by publication time. New videos
// go through the add path without a reply. A failing listing or renewal skips that
// subscription for this pass (a debug-log line); its mark stays and it is never removed here.
#include "daemon/subscription_updater.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "daemon/add_commands.h"
#include "daemon/daemon_state.h"
#include "lib/channel_listing.h"
#include "lib/http_client.h"
#include "lib/oauth.h"
#include "lib/options.h"
#include "lib/share_path.h"
#include "lib/subscription_videos.h"
#include "lib/subscriptions.h"
#include "lib/token_renewal.h"
#include "platform/debug_log.h"
#include "platform/guards.h"
#include "platform/json_value.h"
#include "platform/process.h"
#include "platform/usage.h"

static const uint32_t kPassEverySeconds = 43200;
static const int32_t kListedVideos = 50;
static const std::chrono::hours kValidateEvery(1);

// The debug log's line for a subscription skipped in this pass: its id, the step and the
// result, never its tokens.
static void log_skipped(const _T_VD_SUBSCRIPTION_OPTION_ &s, const char *step, int rc)
{
    VD_LOG("subscription %d skipped: %s failed (%d)\n", (int)s.id, step, rc);
}

// Public channel: the items after the marked video are new; the first pass only sets the mark.
static int queue_channel_videos(_T_VD_SUBSCRIPTION_OPTION_ &s, json_object *items)
{
    int rc = Get_YT_Playlist_BY_Youtube_DL(items, s.refresh_token, 1, kListedVideos);
    if (rc != 0) {
        log_skipped(s, "listing the channel", rc);
        return 0;
    }
    Channel channel;
    channel.name = s.account;
    channel.id = s.account_id;
    channel.playlist_id = s.refresh_token;
    int n = Jlist_Length(items);
    int first_new = 0;
    const char *id = nullptr;
    if (s.access_token[0]) {
        for (int i = 0; i < n; i++)
            if (Jdict_Get_Str(Jlist_At(items, i), "id", &id) == 0 && strcmp(id, s.access_token) == 0) {
                first_new = i + 1;
                break;
            }
    } else if (n > 0 && Jdict_Get_Str(Jlist_At(items, n - 1), "id", &id) == 0) {
        // A channel's first pass: what it already holds is not new.
        VD_Copy_Text(s.access_token, sizeof s.access_token, id);
        (void)Save_Subscription_Access_Token(g_iIID, &s, true);   // unsaved: the next pass marks it again
        first_new = n;
    }
    int queued = 0;
    for (int i = first_new; i < n; i++) {
        json_object *item = Jlist_At(items, i);
        if (Jdict_Get_Str(item, "id", &id) != 0)
            continue;
        Set_Video_Subscription_Info(item, &s, channel);
        if (Exec_Add_Download(item, -1) == 0) {
            VD_Copy_Text(s.access_token, sizeof s.access_token, id);
            // Unsaved (the writer logs why), the next pass finds the video queued already.
            (void)Save_Subscription_Access_Token(g_iIID, &s, true);
            queued++;
        }
    }
    return queued;
}

// When each Twitch account's access token was last confirmed by Twitch, and which token that
// was. The updater thread alone touches it.
struct Validated {
    std::string token;
    std::chrono::steady_clock::time_point at;
};
static std::map<int32_t, Validated> g_validated;

// Twitch asks applications to validate a user's token when they start using it and hourly
// after: done before a Twitch account's pass, at most once an hour for the same token. A token
// Twitch no longer accepts is renewed (and stored); a renewal that is refused fails the pass of
// this account and leaves the subscription as it is. 0, or the failure.
static int validate_twitch_token(_T_VD_SUBSCRIPTION_OPTION_ &s)
{
    std::map<int32_t, Validated>::iterator seen = g_validated.find(s.id);
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (seen != g_validated.end() && seen->second.token == s.access_token && now - seen->second.at < kValidateEvery)
        return 0;
    int rc = VD_Token_Due(&s) ? VD_RC_TOKEN_REFUSED : VD_Validate_Twitch_Token(&s);
    if (rc == VD_RC_TOKEN_REFUSED)
        rc = VD_Renew_Access_Token(g_iIID, &s, nullptr);
    if (rc != 0)
        return rc;
    g_validated[s.id] = Validated{s.access_token, now};
    return 0;
}

// Account: videos published at or after latest_published (or without a time) are new.
static int queue_account_videos(_T_VD_SUBSCRIPTION_OPTION_ &s, json_object *items)
{
    int rc = s.account_type == OAUTH_TYPE_TWITCH ? validate_twitch_token(s) : 0;
    if (rc != 0) {
        log_skipped(s, "validating or renewing the account's token", rc);
        return 0;
    }
    rc = Get_Subscrip_Videos(g_iIID, items, &s, 0, kListedVideos, s.latest_published, false);
    if (rc != 0) {
        log_skipped(s, "listing the account's videos", rc);
        return 0;
    }
    int64_t newest = 0;
    int queued = 0;
    for (int i = 0; i < Jlist_Length(items); i++) {
        json_object *item = Jlist_At(items, i);
        int64_t published = 0;
        bool dated = Jdict_Get_Int64(item, "published", &published) == 0;
        if (dated && published < s.latest_published)
            continue;
        if (Exec_Add_Download(item, -1) == 0) {
            newest = std::max(newest, dated ? published : (int64_t)0);
            queued++;
        }
    }
    if (newest != 0)
        (void)VD_Update_Subscription_Access_Time(g_iIID, s.id, newest + 1);   // unsaved: re-added videos are duplicates
    return queued;
}

int Download_Subscription(bool)
{
    _T_VD_GENERAL_OPTION_ options;
    int rc = VD_Get_General_Option(g_iIID, &options);
    if (rc != 0)
        return rc;
    std::vector<_T_VD_SUBSCRIPTION_OPTION_> subscriptions;
    rc = VD_Get_Active_Subscriptions(g_iIID, subscriptions, true);
    if (rc != 0 || subscriptions.empty())
        return rc;
    bool queued_any = false;
    for (_T_VD_SUBSCRIPTION_OPTION_ &s : subscriptions) {
        if (!s.enable_auto_download || !g_iKeepGoing)
            continue;
        Json_Guard items(json_object_new_array());
        int queued = s.account_type == OAUTH_TYPE_YOUTUBE_CHANNEL ? queue_channel_videos(s, items.get())
                                                                   : queue_account_videos(s, items.get());
        if (queued > 0)
            queued_any = true;
    }
    if (queued_any)
        Usage_Counter_Add("morvane_sub");
    return rc;
}

void *Video_Download_Subscription_Updater(void *)
{
    uint32_t turn = 0;
    do {
        if (turn % kPassEverySeconds == 0)
            Download_Subscription(false);
        Sleep_Millis(1000);
        turn++;
    } while (g_iKeepGoing);
    return nullptr;
}
