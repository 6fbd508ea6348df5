// Subscription video collection: followed channels of an account, their videos merged newest first.
// Re-entrant; may renew and save the account's token; a channel's failing feed is ignored, others are results.
#include "lib/subscription_videos.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "lib/channel_listing.h"
#include "lib/http_client.h"
#include "lib/oauth.h"
#include "lib/settings.h"
#include "lib/share_path.h"
#include "lib/subscriptions.h"
#include "lib/token_renewal.h"
#include "lib/twitch_feeds.h"
#include "lib/youtube_feeds.h"
#include "platform/guards.h"
#include "platform/json_value.h"

// Most followed channels Twitch gives in one page, and most pages walked: a cursor that never
// ends (or an account following more than 100000 channels) stops the walk there.
static const int kFollowedPerPage = 100;
static const int kFollowedMostPages = 1000;

// Appends a channel when both texts are there.
static void add_channel(std::vector<Channel> &channels, const char *name, const char *id)
{
    if (!name || !id)
        return;
    Channel channel;
    channel.name = name;
    channel.id = id;
    channels.push_back(channel);
}

// The YouTube account's subscriptions: one page of at most 50. Elements without
// "snippet"."title" or "snippet"."resourceId"."channelId" are skipped.
static int youtube_subscriptions(std::vector<Channel> &channels, const _T_VD_SUBSCRIPTION_OPTION_ *subscription)
{
    Json_Guard reply;
    int rc = VD_Get_Json_Reply(VD_Settings_Get().youtube_api +
                                   "/youtube/v3/subscriptions?part=snippet&mine=true&maxResults=50",
                               subscription, &reply);
    if (rc != 0)
        return rc;
    json_object *items = nullptr;
    if (Jdict_Get_List(reply.get(), "items", &items) != 0)
        return -EBADMSG;
    for (int i = 0; i < Jlist_Length(items); i++) {
        json_object *snippet = nullptr, *resource = nullptr;
        const char *name = nullptr, *id = nullptr;
        if (Jdict_Get_Dict(Jlist_At(items, i), "snippet", &snippet) == 0 &&
            Jdict_Get_Str(snippet, "title", &name) == 0 && Jdict_Get_Dict(snippet, "resourceId", &resource) == 0 &&
            Jdict_Get_Str(resource, "channelId", &id) == 0)
            add_channel(channels, name, id);
    }
    return 0;
}

// The channels the Twitch account follows (Get Followed Channels, scope user:read:follows),
// every page: "data" elements with "broadcaster_id" and "broadcaster_name" (others skipped),
// the next page asked "after" the reply's "pagination"."cursor". Channels of the pages before
// a failure stay appended.
static int twitch_followed(std::vector<Channel> &channels, const _T_VD_SUBSCRIPTION_OPTION_ *subscription)
{
    std::string first = VD_Settings_Get().twitch_api + "/helix/channels/followed?user_id=" +
                        VD_Url_Escape(VD_Field_Text(subscription->account_id)) +
                        "&first=" + std::to_string(kFollowedPerPage);
    std::string cursor;
    for (int page = 0; page < kFollowedMostPages; page++) {
        Json_Guard reply;
        int rc = VD_Get_Json_Reply(cursor.empty() ? first : first + "&after=" + VD_Url_Escape(cursor), subscription,
                                   &reply);
        if (rc != 0)
            return rc;
        json_object *data = nullptr;
        if (Jdict_Get_List(reply.get(), "data", &data) != 0)
            return -EBADMSG;
        for (int i = 0; i < Jlist_Length(data); i++) {
            const char *name = nullptr, *id = nullptr;
            if (Jdict_Get_Str(Jlist_At(data, i), "broadcaster_id", &id) == 0 &&
                Jdict_Get_Str(Jlist_At(data, i), "broadcaster_name", &name) == 0)
                add_channel(channels, name, id);
        }
        std::string next = VD_Twitch_Reply_Cursor(reply.get());
        if (Jlist_Length(data) == 0 || next.empty() || next == cursor)
            return 0;
        cursor = next;
    }
    return 0;
}

int Get_Subscrip_Channels(std::vector<Channel> &channels, const _T_VD_SUBSCRIPTION_OPTION_ *subscription)
{
    if (!subscription)
        return -EINVAL;
    if (subscription->account_type == OAUTH_TYPE_YOUTUBE)
        return youtube_subscriptions(channels, subscription);
    if (subscription->account_type == OAUTH_TYPE_TWITCH)
        return twitch_followed(channels, subscription);
    return -EINVAL;
}

// One JSON array per channel, owned; put with everything left in them when the scope ends.
class Channel_Arrays {
public:
    explicit Channel_Arrays(size_t count) : arrays_(count, nullptr)
    {
        for (json_object *&array : arrays_)
            array = json_object_new_array();
    }
    ~Channel_Arrays()
    {
        for (json_object *array : arrays_)
            json_object_put(array);
    }
    Channel_Arrays(const Channel_Arrays &) = delete;
    Channel_Arrays &operator=(const Channel_Arrays &) = delete;
    bool ok() const
    {
        for (json_object *array : arrays_)
            if (!array)
                return false;
        return true;
    }
    size_t size() const { return arrays_.size(); }
    json_object *at(size_t i) const { return arrays_[i]; }

private:
    std::vector<json_object *> arrays_;
};

// Moves the items of the channel arrays into `out`, newest "published" first, each stamped
// for its channel. Among equal times the one found last (channel order, then item order)
// goes first; items without a time or with a negative one stay behind.
static int merge_newest_first(const Channel_Arrays &arrays, const std::vector<Channel> &channels, json_object *out,
                              const _T_VD_SUBSCRIPTION_OPTION_ *subscription)
{
    for (;;) {
        size_t best_channel = 0;
        int best_index = -1;
        int64_t best_published = -1;
        for (size_t c = 0; c < arrays.size(); c++) {
            for (int i = 0; i < Jlist_Length(arrays.at(c)); i++) {
                int64_t published = 0;
                if (Jdict_Get_Num64(Jlist_At(arrays.at(c), i), "published", &published) != 0 || published < 0)
                    continue;
                if (published >= best_published) {
                    best_channel = c;
                    best_index = i;
                    best_published = published;
                }
            }
        }
        if (best_index < 0)
            return 0;
        Json_Guard item(json_object_get(Jlist_At(arrays.at(best_channel), best_index)));
        if (Jlist_Erase(arrays.at(best_channel), best_index) != 0)
            return -1;
        Set_Video_Subscription_Info(item.get(), subscription, channels[best_channel]);
        int rc = Jlist_Append_Dict(out, item.release());
        if (rc != 0)
            return rc;
    }
}

// A public channel's uploads, one page: from the Data API's playlist feed, newest first by
// publication time. When the installation's quota is spent, from the extractor instead (the
// same positions of the uploads playlist, in playlist order, without publication times), so
// that following public channels needs no quota. 0 (a failing feed is ignored, as for any
// channel); VD_RC_QUOTA when the quota is spent and the extractor fails too.
static int public_channel_videos(json_object *array, const _T_VD_SUBSCRIPTION_OPTION_ *subscription,
                                 const Channel &channel, int32_t page, int32_t count)
{
    Channel_Arrays feed(1);
    if (!feed.ok())
        return -ENOMEM;
    int rc = Get_Playlist_Videos_Youtube(feed.at(0), channel.playlist_id.c_str(), page, count);
    if (rc != VD_RC_QUOTA)
        return merge_newest_first(feed, {channel}, array, subscription);

    int32_t per_page = count < 0 ? 0 : count > 50 ? 50 : count;
    if (per_page == 0)
        return 0;
    int32_t first = page * per_page + 1;
    if (Get_YT_Playlist_BY_Youtube_DL(feed.at(0), channel.playlist_id.c_str(), first, first + per_page - 1) != 0)
        return VD_RC_QUOTA;
    // The listing comes in reverse playlist order: its last item is the newest.
    for (int i = Jlist_Length(feed.at(0)) - 1; i >= 0; i--) {
        json_object *item = json_object_get(Jlist_At(feed.at(0), i));
        Set_Video_Subscription_Info(item, subscription, channel);
        rc = Jlist_Append_Dict(array, item);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int Get_Subscrip_Videos(int32_t iid, json_object *array, _T_VD_SUBSCRIPTION_OPTION_ *subscription, int32_t page,
                        int32_t count, int64_t since, bool check_only)
{
    if (!subscription || !array || !json_object_is_type(array, json_type_array))
        return -EINVAL;
    OauthType kind = subscription->account_type;
    if (check_only && kind == OAUTH_TYPE_YOUTUBE)
        return 0;

    std::vector<Channel> channels;
    if (kind == OAUTH_TYPE_YOUTUBE_CHANNEL) {
        Channel channel;
        channel.name = VD_Field_Text(subscription->account);
        channel.id = VD_Field_Text(subscription->account_id);
        channel.playlist_id = VD_Field_Text(subscription->refresh_token);
        channels.push_back(channel);
    } else {
        if (VD_Token_Due(subscription)) {
            // The renewed token serves this call even when it could not be stored.
            int rc = VD_Renew_Access_Token(iid, subscription, nullptr);
            if (rc != 0)
                return rc;
        }
        int rc = Get_Subscrip_Channels(channels, subscription);
        if (rc != 0)
            return rc;
    }
    if (channels.empty())
        return 0;

    if (kind == OAUTH_TYPE_YOUTUBE_CHANNEL && !check_only)
        return public_channel_videos(array, subscription, channels[0], page, count);

    Channel_Arrays arrays(channels.size());
    if (!arrays.ok())
        return -ENOMEM;
    if (!check_only && kind == OAUTH_TYPE_TWITCH) {
        // The wanted count is shared out among the followed channels, one more each.
        uint32_t wanted = count > 0 ? (uint32_t)count : 0;
        int32_t per_channel = (int32_t)(wanted / (uint32_t)channels.size() + 1);
        int32_t since32 = since > INT32_MAX ? INT32_MAX : since < 0 ? 0 : (int32_t)since;
        // A failing feed leaves what it appended; the other channels still count.
        for (size_t c = 0; c < channels.size(); c++)
            Get_Channel_Videos_Twitch(arrays.at(c), channels[c].id.c_str(), since32, page, per_channel, subscription);
    }
    return merge_newest_first(arrays, channels, array, subscription);
}
