// Twitch feeds: a channel's stored videos (Helix cursors kept as page tokens), live streams and users.
// Any thread; every call owns its replies; failures are results, items appended before one stay.
#include "lib/twitch_feeds.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "lib/http_client.h"
#include "lib/settings.h"
#include "lib/time_text.h"
#include "lib/youtube_feeds.h"
#include "platform/guards.h"
#include "platform/json_value.h"

// The text with the first `placeholder` replaced by `value` (unchanged without one).
static std::string fill_first(std::string text, const char *placeholder, const char *value)
{
    size_t at = text.find(placeholder);
    if (at != std::string::npos)
        text.replace(at, strlen(placeholder), value);
    return text;
}

// A Twitch thumbnail address at 120x70: stored videos use "%{width}", streams "{width}".
static std::string sized_thumbnail(const char *address, bool percent)
{
    std::string text = fill_first(address, percent ? "%{width}" : "{width}", "120");
    return fill_first(text, percent ? "%{height}" : "{height}", "70");
}

std::string VD_Twitch_Reply_Cursor(json_object *reply)
{
    json_object *pagination = nullptr;
    const char *cursor = nullptr;
    if (Jdict_Get_Dict(reply, "pagination", &pagination) != 0 || Jdict_Get_Str(pagination, "cursor", &cursor) != 0)
        return std::string();
    return cursor;
}

int Get_Channel_Videos_Twitch(json_object *array, const char *user_id, int32_t since, int32_t page,
                              int32_t per_page, const _T_VD_SUBSCRIPTION_OPTION_ *subscription)
{
    if (!array || !json_object_is_type(array, json_type_array) || !user_id || page < 0)
        return -EINVAL;
    // A stored cursor reaches the wanted page at once; otherwise walk from page 0.
    std::string token = Get_Channel_Page_Token(user_id, page);
    int32_t current = token.empty() ? 0 : page;
    Json_Guard reply;
    for (;;) {
        std::string address = VD_Settings_Get().twitch_api + "/helix/videos?user_id=" + VD_Url_Escape(user_id) +
                              "&first=" + std::to_string(per_page);
        if (!token.empty())
            address += "&after=" + VD_Url_Escape(token);
        int rc = VD_Get_Json_Reply(address, subscription, &reply);
        if (rc != 0)
            return rc;
        token = VD_Twitch_Reply_Cursor(reply.get());
        if (!token.empty())
            (void)Set_Channel_Page_Token(user_id, current + 1, token.c_str());   // unkept: the walk starts over
        if (current >= page)
            break;
        if (token.empty() || per_page <= 0)
            return 0;
        current++;
    }

    json_object *data = nullptr;
    if (Jdict_Get_List(reply.get(), "data", &data) != 0)
        return -EINVAL;
    for (int i = 0; i < Jlist_Length(data); i++) {
        json_object *video = Jlist_At(data, i);
        if (!video)
            continue;
        const char *title = nullptr, *thumbnail = nullptr, *published_at = nullptr;
        if (Jdict_Get_Str(video, "title", &title) != 0)
            return -EBADMSG;
        if (Jdict_Get_Str(video, "thumbnail_url", &thumbnail) != 0 || !*thumbnail)
            continue;
        if (Jdict_Get_Str(video, "published_at", &published_at) != 0)
            continue;
        int64_t published = StringToTime(published_at);
        // Twitch lists newest first: everything from here on is older still.
        if (since != 0 && published < since)
            return 0;
        const char *id = nullptr, *url = nullptr;
        if (Jdict_Get_Str(video, "id", &id) != 0 || Jdict_Get_Str(video, "url", &url) != 0)
            return -EBADMSG;
        Json_Guard item(json_object_new_object());
        if (!item.get() || Jdict_Set_Str(item.get(), "title", title) != 0 ||
            Jdict_Set_Str(item.get(), "thumbnail", sized_thumbnail(thumbnail, true).c_str()) != 0 ||
            Jdict_Set_Int64(item.get(), "published", published) != 0 || Jdict_Set_Str(item.get(), "videoId", id) != 0 ||
            Jdict_Set_Str(item.get(), "url", url) != 0)
            return -ENOMEM;
        int rc = Jlist_Append_Dict(array, item.release());
        if (rc != 0)
            return rc;
    }
    return 0;
}

// Gives every slot whose channel id is `id` a reference of `item`, releasing what it held.
static void fill_slots(const std::vector<Channel> &channels, std::vector<json_object *> &slots, const char *id,
                       json_object *item)
{
    for (size_t i = 0; i < channels.size() && i < slots.size(); i++) {
        if (channels[i].id != id)
            continue;
        json_object_put(slots[i]);
        slots[i] = json_object_get(item);
    }
}

// One slot per channel: new slots empty, surplus slots released and dropped.
static void size_slots(std::vector<json_object *> &slots, size_t count)
{
    for (size_t i = count; i < slots.size(); i++)
        json_object_put(slots[i]);
    slots.resize(count, nullptr);
}

// The Helix address of a list asked for several channels: "<path>?<name>=<id>&..." (a "&"
// after every id, the last too).
static std::string channels_address(const char *path, const char *name, const std::vector<Channel> &channels)
{
    std::string address = VD_Settings_Get().twitch_api + path + "?";
    for (const Channel &channel : channels)
        address += std::string(name) + "=" + VD_Url_Escape(channel.id) + "&";
    return address;
}

// Builds the item of one element of a Helix "data" list and names the user id whose slots it
// fills: 0, -74 for a missing member, -12 for no memory.
typedef int (*Helix_Item_Builder)(json_object *element, Json_Guard &item, const char **user_id);

static int stream_item(json_object *stream, Json_Guard &item, const char **user_id)
{
    item.reset(json_object_new_object());
    if (!item.get() || Jdict_Set_Bool(item.get(), "is_live", true) != 0)
        return -ENOMEM;
    const char *title = nullptr, *thumbnail = nullptr, *started_at = nullptr;
    if (Jdict_Get_Str(stream, "title", &title) != 0)
        return -EBADMSG;
    if (Jdict_Set_Str(item.get(), "title", title) != 0)
        return -ENOMEM;
    if (Jdict_Get_Str(stream, "thumbnail_url", &thumbnail) == 0 && *thumbnail &&
        Jdict_Set_Str(item.get(), "thumbnail", sized_thumbnail(thumbnail, false).c_str()) != 0)
        return -ENOMEM;
    if (Jdict_Get_Str(stream, "started_at", &started_at) != 0)
        return -EBADMSG;
    if (Jdict_Set_Int64(item.get(), "published", StringToTime(started_at)) != 0)
        return -ENOMEM;
    if (Jdict_Get_Str(stream, "user_id", user_id) != 0)
        return -EBADMSG;
    return Jdict_Set_Str(item.get(), "user_id", *user_id) != 0 ? -ENOMEM : 0;
}

static int user_item(json_object *user, Json_Guard &item, const char **id)
{
    const char *login = nullptr;
    if (Jdict_Get_Str(user, "login", &login) != 0 || Jdict_Get_Str(user, "id", id) != 0)
        return -EBADMSG;
    item.reset(json_object_new_object());
    if (!item.get() || Jdict_Set_Str(item.get(), "login", login) != 0 || Jdict_Set_Str(item.get(), "id", *id) != 0)
        return -ENOMEM;
    return 0;
}

// One Helix request for all channels; each element's item fills the slots of its user id.
static int fill_channel_slots(const std::vector<Channel> &channels, std::vector<json_object *> &slots,
                              const char *path, const char *name, Helix_Item_Builder build,
                              const _T_VD_SUBSCRIPTION_OPTION_ *subscription)
{
    if (channels.empty())
        return 0;
    size_slots(slots, channels.size());
    Json_Guard reply;
    int rc = VD_Get_Json_Reply(channels_address(path, name, channels), subscription, &reply);
    if (rc != 0)
        return rc;
    json_object *data = nullptr;
    if (Jdict_Get_List(reply.get(), "data", &data) != 0)
        return -EINVAL;
    for (int i = 0; i < Jlist_Length(data); i++) {
        json_object *element = Jlist_At(data, i);
        if (!element)
            continue;
        Json_Guard item;
        const char *user_id = nullptr;
        rc = build(element, item, &user_id);
        if (rc != 0)
            return rc;
        fill_slots(channels, slots, user_id, item.get());
    }
    return 0;
}

int Get_Channel_Streams_Twitch(std::vector<Channel> channels, std::vector<json_object *> &slots,
                               const _T_VD_SUBSCRIPTION_OPTION_ *subscription)
{
    return fill_channel_slots(channels, slots, "/helix/streams", "user_id", stream_item, subscription);
}

int Get_Channel_Users_Twitch(std::vector<Channel> channels, std::vector<json_object *> &slots,
                             const _T_VD_SUBSCRIPTION_OPTION_ *subscription)
{
    return fill_channel_slots(channels, slots, "/helix/users", "id", user_item, subscription);
}

// Owns the references held by a slot list; puts them when the scope ends.
class Slots_Guard {
public:
    Slots_Guard() = default;
    ~Slots_Guard()
    {
        for (json_object *slot : slots)
            json_object_put(slot);
    }
    Slots_Guard(const Slots_Guard &) = delete;
    Slots_Guard &operator=(const Slots_Guard &) = delete;
    std::vector<json_object *> slots;
};

int Get_Live_Videos_Twitch(std::vector<Channel> channels, std::vector<json_object *> arrays,
                           const _T_VD_SUBSCRIPTION_OPTION_ *subscription, int64_t since)
{
    Slots_Guard streams, users;
    int rc = Get_Channel_Streams_Twitch(channels, streams.slots, subscription);
    if (rc != 0)
        return rc;
    rc = Get_Channel_Users_Twitch(channels, users.slots, subscription);
    if (rc != 0)
        return rc;
    const std::string &web = VD_Settings_Get().twitch_web;
    for (size_t i = 0; i < channels.size() && i < streams.slots.size() && i < users.slots.size(); i++) {
        json_object *live = streams.slots[i], *user = users.slots[i];
        if (!live || !user || i >= arrays.size() || !Jvalue_Is_List(arrays[i]))
            continue;
        int64_t published = 0;
        if (since != 0 && Jdict_Get_Num64(live, "published", &published) == 0 && published < since)
            continue;
        const char *login = nullptr;
        if (Jdict_Get_Str(user, "login", &login) != 0)
            continue;
        if (Jdict_Set_Str(live, "url", (web + "/" + login).c_str()) != 0)
            return -ENOMEM;
        if (Jlist_Append_Dict(arrays[i], json_object_get(live)) != 0)
            return -ENOMEM;
    }
    return 0;
}
