// Subscription video collection: followed channels of an account, their videos merged newest first.
// Re-entrant; may renew and save the account's token; a channel's failing feed is ignored, others are results.
#include "lib/subscription_videos.h"

#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "lib/http_client.h"
#include "lib/oauth.h"
#include "lib/settings.h"
#include "lib/share_path.h"
#include "lib/subscriptions.h"
#include "lib/twitch_feeds.h"
#include "lib/youtube_feeds.h"
#include "platform/guards.h"
#include "platform/json_value.h"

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

int Get_Subscrip_Channels(std::vector<Channel> &channels, const _T_VD_SUBSCRIPTION_OPTION_ *subscription)
{
    if (!subscription)
        return -22;
    const VD_Settings &s = VD_Settings_Get();
    std::string address;
    if (subscription->account_type == OAUTH_TYPE_YOUTUBE)
        address = s.youtube_api + "/youtube/v3/subscriptions?part=snippet&mine=true&maxResults=50";
    else if (subscription->account_type == OAUTH_TYPE_TWITCH)
        address = s.twitch_api + "/helix/users/follows?from_id=" +
                  VD_Url_Escape(VD_Field_Text(subscription->account_id)) + "&first=50";
    else
        return -22;

    Json_Guard reply;
    int rc = VD_Get_Json_Reply(address, subscription, &reply);
    if (rc != 0)
        return rc;

    json_object *list = nullptr;
    bool youtube = subscription->account_type == OAUTH_TYPE_YOUTUBE;
    if (Jdict_Get_List(reply.get(), youtube ? "items" : "data", &list) != 0)
        return -74;
    for (int i = 0; i < Jlist_Length(list); i++) {
        json_object *element = Jlist_At(list, i);
        const char *name = nullptr, *id = nullptr;
        if (youtube) {
            json_object *snippet = nullptr, *resource = nullptr;
            if (Jdict_Get_Dict(element, "snippet", &snippet) != 0 || Jdict_Get_Str(snippet, "title", &name) != 0 ||
                Jdict_Get_Dict(snippet, "resourceId", &resource) != 0 ||
                Jdict_Get_Str(resource, "channelId", &id) != 0)
                continue;
        } else if (Jdict_Get_Str(element, "to_id", &id) != 0 || Jdict_Get_Str(element, "to_name", &name) != 0) {
            continue;
        }
        add_channel(channels, name, id);
    }
    return 0;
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

// True when the account's access token has to be renewed before it is used.
static bool token_due(const _T_VD_SUBSCRIPTION_OPTION_ *subscription)
{
    return subscription->token_expired_time == 0 || (int64_t)time(nullptr) >= subscription->token_expired_time ||
           subscription->access_token[0] == '\0';
}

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

int Get_Subscrip_Videos(int32_t iid, json_object *array, _T_VD_SUBSCRIPTION_OPTION_ *subscription, int32_t page,
                        int32_t count, int64_t since, bool check_only)
{
    if (!subscription || !array || !json_object_is_type(array, json_type_array))
        return -22;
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
        if (token_due(subscription)) {
            int rc = Get_Access_Token(subscription);
            if (rc != 0)
                return rc;
            // The renewed token serves this call even when it could not be stored.
            Save_Subscription_Access_Token(iid, subscription, true);
        }
        int rc = Get_Subscrip_Channels(channels, subscription);
        if (rc != 0)
            return rc;
    }
    if (channels.empty())
        return 0;

    Channel_Arrays arrays(channels.size());
    if (!arrays.ok())
        return -12;
    if (!check_only) {
        // The wanted count is shared out among the followed channels, one more each.
        uint32_t wanted = count > 0 ? (uint32_t)count : 0;
        int32_t per_channel = (int32_t)(wanted / (uint32_t)channels.size() + 1);
        int32_t since32 = since > INT32_MAX ? INT32_MAX : since < 0 ? 0 : (int32_t)since;
        for (size_t c = 0; c < channels.size(); c++) {
            // A failing feed leaves what it appended; the other channels still count.
            if (kind == OAUTH_TYPE_YOUTUBE_CHANNEL)
                Get_Playlist_Videos_Youtube(arrays.at(c), channels[c].playlist_id.c_str(), page, count);
            else if (kind == OAUTH_TYPE_TWITCH)
                Get_Channel_Videos_Twitch(arrays.at(c), channels[c].id.c_str(), since32, page, per_channel,
                                          subscription);
        }
    }
    return merge_newest_first(arrays, channels, array, subscription);
}
