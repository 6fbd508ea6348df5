// YouTube feeds: playlist, activities and search pages as video items, page tokens, playlist pages
// and a spent quota cached 600 s. Any thread; the key counter is shared unlocked; failures are
// results, a bad cache file a miss.
#include "lib/youtube_feeds.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "lib/extractor.h"
#include "lib/http_client.h"
#include "lib/settings.h"
#include "lib/time_text.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/paths.h"

// Most results the Data API gives for one page of a playlist or activity list.
static const int32_t kMaxPageResults = 50;

// The cache file that says the Data API found the installation's quota spent: while it is
// fresh (600 s, as every cache file) the playlist feed does not ask. Shared by every process
// and user, as the quota is.
static std::string quota_mark_path()
{
    return VD_Path_Cache_Dir() + "/youtube_quota_spent.json";
}

std::vector<std::string> YoutubeApiKey::vYoutubeApiKeys;
unsigned YoutubeApiKey::iIndex = 0;

std::string YoutubeApiKey::Next()
{
    // Filled on first use rather than at load: the settings are the process's, read once.
    static std::once_flag filled;
    std::call_once(filled, [] {
        if (vYoutubeApiKeys.empty())
            vYoutubeApiKeys = VD_Settings_Get().youtube_activity_keys;
    });
    if (vYoutubeApiKeys.empty())
        return std::string();
    unsigned turn = __atomic_fetch_add(&iIndex, 1u, __ATOMIC_RELAXED);
    return vYoutubeApiKeys[turn % vYoutubeApiKeys.size()];
}

bool VD_Cache_Safe_Id(const char *id)
{
    if (!id || !*id)
        return false;
    for (const char *c = id; *c; c++) {
        bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                  *c == '-' || *c == '_';
        if (!ok)
            return false;
    }
    return true;
}

static std::string page_token_path(const char *id, int32_t page)
{
    return VD_Path_Cache_Dir() + "/" + id + "_" + std::to_string(page) + ".page_token.json";
}

static std::string playlist_page_path(const char *id, int32_t page)
{
    return VD_Path_Cache_Dir() + "/youtube_playlist_" + id + "_" + std::to_string(page) + ".info.json";
}


std::string Get_Channel_Page_Token(const char *id, int32_t page)
{
    if (!VD_Cache_Safe_Id(id))
        return std::string();
    std::string path = page_token_path(id, page);
    Json_Guard value(VD_Cache_Read_Fresh(path, json_type_string));
    if (!value.get())
        return std::string();
    return json_object_get_string(value.get());
}

int Set_Channel_Page_Token(const char *id, int32_t page, const char *token)
{
    if (!token || !VD_Cache_Safe_Id(id))
        return -EINVAL;
    Json_Guard value(json_object_new_string(token));
    if (!value.get())
        return -ENOMEM;
    return Jfile_Write(page_token_path(id, page).c_str(), value.get());
}

int Set_Youtube_Playlist_To_Cache(const char *id, int32_t page, json_object *reply)
{
    if (!reply || !VD_Cache_Safe_Id(id))
        return -EINVAL;
    return Jfile_Write(playlist_page_path(id, page).c_str(), reply);
}

json_object *Get_Youtube_Playlist_From_Cache(const char *id, int32_t page)
{
    if (!VD_Cache_Safe_Id(id))
        return nullptr;
    return VD_Cache_Read_Fresh(playlist_page_path(id, page));
}

// A text member of a member ("snippet"."title"), or nullptr.
static const char *path_str(json_object *obj, const char *first, const char *second)
{
    json_object *inner = nullptr;
    const char *text = nullptr;
    if (Jdict_Get_Dict(obj, first, &inner) != 0 || Jdict_Get_Str(inner, second, &text) != 0)
        return nullptr;
    return text;
}

// The thumbnail of a snippet: the "medium" picture, or the "default" one when there is no
// "medium" entry; nullptr when neither gives an address.
static const char *snippet_thumbnail(json_object *snippet)
{
    json_object *thumbnails = nullptr;
    if (Jdict_Get_Dict(snippet, "thumbnails", &thumbnails) != 0)
        return nullptr;
    json_object *medium = nullptr;
    if (json_object_object_get_ex(thumbnails, "medium", &medium))
        return path_str(thumbnails, "medium", "url");
    return path_str(thumbnails, "default", "url");
}

static std::string watch_url(const char *video_id)
{
    return VD_Settings_Get().youtube_web + "watch?v=" + video_id;
}

// The elements of a reply's "items" (borrowed), or nullptr.
static json_object *reply_items(json_object *reply)
{
    json_object *items = nullptr;
    return Jdict_Get_List(reply, "items", &items) == 0 ? items : nullptr;
}

// The element's "snippet" when it is an object with one; nullptr for elements to skip.
static json_object *element_snippet(json_object *element)
{
    json_object *snippet = nullptr;
    if (!element || Jdict_Get_Dict(element, "snippet", &snippet) != 0)
        return nullptr;
    return snippet;
}

static int32_t page_results(int32_t count)
{
    return count < 0 ? 0 : (count > kMaxPageResults ? kMaxPageResults : count);
}

// Playlist items of one reply, in the playlist order of members, each recorded in the
// title cache. 0, -22 without "items", -74 at an element without a required member.
static int append_playlist_items(json_object *array, json_object *reply, int32_t wanted)
{
    json_object *items = reply_items(reply);
    if (!items)
        return -EINVAL;
    int32_t appended = 0;
    for (int i = 0; i < Jlist_Length(items) && appended < wanted; i++) {
        json_object *snippet = element_snippet(Jlist_At(items, i));
        if (!snippet)
            continue;
        const char *published = nullptr, *title = nullptr;
        if (Jdict_Get_Str(snippet, "publishedAt", &published) != 0)
            return -EBADMSG;
        if (Jdict_Get_Str(snippet, "title", &title) != 0)
            return -EBADMSG;
        const char *video_id = path_str(snippet, "resourceId", "videoId");
        if (!video_id)
            continue;
        const char *thumbnail = snippet_thumbnail(snippet);
        Json_Guard item(json_object_new_object());
        std::string url = watch_url(video_id);
        if (!item.get() || Jdict_Set_Int64(item.get(), "published", StringToTime(published)) != 0 ||
            Jdict_Set_Str(item.get(), "title", title) != 0 ||
            (thumbnail && Jdict_Set_Str(item.get(), "thumbnail", thumbnail) != 0) ||
            Jdict_Set_Str(item.get(), "videoId", video_id) != 0 || Jdict_Set_Str(item.get(), "url", url.c_str()) != 0)
            return -ENOMEM;
        (void)Set_Title_To_Cache(url.c_str(), item.get());   // not cached: a later add looks the title up
        int rc = Jlist_Append_Dict(array, item.release());
        if (rc != 0)
            return rc;
        appended++;
    }
    return 0;
}

int Get_Playlist_Videos_Youtube(json_object *array, const char *playlist_id, int32_t page, int32_t count)
{
    if (!array || !json_object_is_type(array, json_type_array) || !playlist_id || page < 0)
        return -EINVAL;
    int32_t wanted = page_results(count);
    Json_Guard reply(Get_Youtube_Playlist_From_Cache(playlist_id, page));
    if (!reply.get()) {
        Json_Guard quota_spent(VD_Cache_Read_Fresh(quota_mark_path()));
        if (quota_spent.get())
            return VD_RC_QUOTA;
        std::string token;
        if (page > 0) {
            token = Get_Channel_Page_Token(playlist_id, page);
            if (token.empty())
                return 0;
        }
        const VD_Settings &settings = VD_Settings_Get();
        std::string address = settings.youtube_api + "/youtube/v3/playlistItems?part=snippet&maxResults=" +
                              std::to_string(wanted) + "&playlistId=" + VD_Url_Escape(playlist_id) +
                              "&key=" + VD_Url_Escape(settings.youtube_playlist_key);
        if (!token.empty())
            address += "&pageToken=" + VD_Url_Escape(token);
        int rc = VD_Get_Json_Reply(address, nullptr, &reply);
        if (rc == VD_RC_QUOTA)
            (void)Jfile_Write(quota_mark_path().c_str(), reply.get());   // a failed write only costs a request
        if (rc != 0)
            return rc;
        const char *next = nullptr;
        if (Jdict_Get_Str(reply.get(), "nextPageToken", &next) == 0)
            (void)Set_Channel_Page_Token(playlist_id, page + 1, next);   // unkept: the next page is not served
        (void)Set_Youtube_Playlist_To_Cache(playlist_id, page, reply.get());   // uncached: asked again
    }
    return append_playlist_items(array, reply.get(), wanted);
}

// What tells the two channel feeds apart.
struct Channel_Feed {
    const char *path;        // "/youtube/v3/activities" or "/youtube/v3/search"
    const char *query;       // fixed part of the query before "maxResults"
    bool keyed;              // the activities feed sends the next API key, the search feed none
    bool refused_is_401;     // 401 gives -126 (activities); otherwise a 401 gives -74 like any refusal
                             // that is not about the quota or a missing permission
};

static const Channel_Feed kActivitiesFeed = {"/youtube/v3/activities", "?part=snippet%2CcontentDetails", true,
                                             true};
static const Channel_Feed kSearchFeed = {"/youtube/v3/search", "?part=snippet,id", false, false};

static std::string channel_address(const Channel_Feed &feed, const char *channel_id, int32_t results,
                                   const std::string &token, int64_t after, int64_t before)
{
    std::string address = VD_Settings_Get().youtube_api + feed.path + feed.query +
                          "&maxResults=" + std::to_string(results) + "&channelId=" + VD_Url_Escape(channel_id);
    if (feed.keyed)
        address += "&key=" + VD_Url_Escape(YoutubeApiKey::Next());
    else
        address += "&type=video&order=date";
    if (!token.empty())
        address += "&pageToken=" + VD_Url_Escape(token);
    if (after > 0)
        address += "&publishedAfter=" + VD_Url_Escape(TimeToString(after));
    if (before > 0)
        address += "&publishedBefore=" + VD_Url_Escape(TimeToString(before));
    return address;
}

// The reply for the wanted page of a channel feed: from its stored token when there is one
// (and no `after`), otherwise walked from page 0 following "nextPageToken". 0 with *reply
// set, 0 with *reply null when the list ends before that page, or the failure.
static int fetch_channel_page(const Channel_Feed &feed, const char *channel_id, int64_t after, int64_t before,
                              int32_t page, int32_t results, const _T_VD_SUBSCRIPTION_OPTION_ *subscription,
                              Json_Guard *reply)
{
    bool use_tokens = after <= 0;
    int32_t current = 0;
    std::string token;
    if (use_tokens) {
        token = Get_Channel_Page_Token(channel_id, page);
        if (!token.empty())
            current = page;
    }
    for (;;) {
        std::string address = channel_address(feed, channel_id, results, token, after, before);
        json_object *fetched = nullptr;
        int32_t status = 0;
        int rc = GetJsonResponse(&fetched, &status, address.c_str(), nullptr, subscription);
        if (rc != 0)
            return rc;
        reply->reset(fetched);
        if (status != 200) {
            int refused = VD_Reply_Refusal(status, fetched);
            return refused == VD_RC_TOKEN_REFUSED && !feed.refused_is_401 ? -EBADMSG : refused;
        }
        const char *next = nullptr;
        token = Jdict_Get_Str(reply->get(), "nextPageToken", &next) == 0 ? next : "";
        if (use_tokens && !token.empty())
            (void)Set_Channel_Page_Token(channel_id, current + 1, token.c_str());   // unkept: the walk starts over
        if (current >= page)
            return 0;
        if (token.empty() || results <= 0) {
            reply->reset();
            return 0;
        }
        current++;
    }
}

static int channel_videos(const Channel_Feed &feed, json_object *array, const char *channel_id, int64_t after,
                          int64_t before, int32_t page, int32_t results,
                          const _T_VD_SUBSCRIPTION_OPTION_ *subscription)
{
    if (!array || !json_object_is_type(array, json_type_array) || !channel_id || page < 0)
        return -EINVAL;
    Json_Guard reply;
    int rc = fetch_channel_page(feed, channel_id, after, before, page, results, subscription, &reply);
    if (rc != 0 || !reply.get())
        return rc;
    json_object *items = reply_items(reply.get());
    if (!items)
        return -EINVAL;
    int32_t appended = 0;
    for (int i = 0; i < Jlist_Length(items) && appended < results; i++) {
        json_object *element = Jlist_At(items, i);
        json_object *snippet = element_snippet(element);
        if (!snippet)
            continue;
        if (feed.keyed) {
            const char *type = nullptr;
            if (Jdict_Get_Str(snippet, "type", &type) != 0)
                return -EBADMSG;
            if (strcmp(type, "upload") != 0)
                continue;
        } else {
            const char *live = nullptr;
            if (Jdict_Get_Str(snippet, "liveBroadcastContent", &live) == 0 && strcmp(live, "upcoming") == 0)
                continue;
        }
        const char *title = nullptr, *published = nullptr;
        if (Jdict_Get_Str(snippet, "title", &title) != 0)
            return -EBADMSG;
        const char *thumbnail = snippet_thumbnail(snippet);
        if (Jdict_Get_Str(snippet, "publishedAt", &published) != 0)
            return -EBADMSG;
        json_object *details = nullptr;
        const char *video_id = nullptr;
        if (!feed.keyed)
            video_id = path_str(element, "id", "videoId");
        else if (Jdict_Get_Dict(element, "contentDetails", &details) == 0)
            video_id = path_str(details, "upload", "videoId");
        if (!video_id)
            return -EBADMSG;
        Json_Guard item(json_object_new_object());
        std::string url = watch_url(video_id);
        if (!item.get() || Jdict_Set_Str(item.get(), "title", title) != 0 ||
            (thumbnail && Jdict_Set_Str(item.get(), "thumbnail", thumbnail) != 0) ||
            Jdict_Set_Int64(item.get(), "published", StringToTime(published)) != 0 ||
            Jdict_Set_Str(item.get(), "videoId", video_id) != 0 || Jdict_Set_Str(item.get(), "url", url.c_str()) != 0)
            return -ENOMEM;
        rc = Jlist_Append_Dict(array, item.release());
        if (rc != 0)
            return rc;
        appended++;
    }
    return 0;
}

int Get_Channel_Activities_Youtube(json_object *array, const char *channel_id, int64_t after, int64_t before,
                                   int32_t page, int32_t count, const _T_VD_SUBSCRIPTION_OPTION_ *subscription)
{
    // The activity list is public: the subscription's account is not used.
    (void)subscription;
    return channel_videos(kActivitiesFeed, array, channel_id, after, before, page, page_results(count), nullptr);
}

int Get_Channel_Videos_Youtube(json_object *array, const char *channel_id, int64_t after, int64_t before,
                               int32_t page, int32_t count, const _T_VD_SUBSCRIPTION_OPTION_ *subscription)
{
    return channel_videos(kSearchFeed, array, channel_id, after, before, page, count < 0 ? 0 : count,
                          subscription);
}
