// YouTube feeds: the videos of a playlist or channel through the YouTube Data API, one page
// at a time, as video items {"title", "thumbnail", "published", "videoId", "url"}; the page
// tokens and the playlist page cache (600 s, in the shared cache directory), and the API
// keys in turn. Any thread; the key counter is process-wide, advanced without a lock.
// Failures are results; items appended before a failure stay in the caller's array.
#pragma once

#include <cstdint>
#include <json-c/json.h>
#include <string>
#include <vector>

#include "lib/subscription_record.h"

// API keys of the activities feed, filled from the settings' youtube_activity_keys (in their
// order) on first use unless already set; every request takes the key at iIndex modulo the
// count and advances iIndex (atomically, so concurrent requests take different turns).
class YoutubeApiKey {
public:
    static std::vector<std::string> vYoutubeApiKeys;
    static unsigned iIndex;
    // The next key in turn ("" when there are none).
    static std::string Next();
};

// The feeds append up to min(count, 50) items (search: up to count) of one page, numbered from
// 0, and return 0; -22 for a missing array, id or a negative page, or a reply without
// "items"; the request's code from GetJsonResponse; -126 for status 401 (playlist and
// activities); VD_RC_QUOTA for a 403 that says the installation's quota is spent (all three);
// -74 for any other status but 200 or an element without a required member.
// Playlist page n > 0 needs the token stored when page n - 1 was fetched (else 0, nothing
// appended, no request); once the API said the quota is spent, the playlist feed answers
// VD_RC_QUOTA without asking for 600 s (pages in its cache are still served); channel feeds walk from page 0 without one. The activities feed
// sends no account headers (the subscription is unused); the search feed sends the
// subscription's and no key. Ids and tokens are percent-encoded in the address; an id that
// is not VD_Cache_Safe_Id is fetched without touching the cache.
int Get_Playlist_Videos_Youtube(json_object *array, const char *playlist_id, int32_t page, int32_t count);
int Get_Channel_Activities_Youtube(json_object *array, const char *channel_id, int64_t after, int64_t before,
                                   int32_t page, int32_t count, const _T_VD_SUBSCRIPTION_OPTION_ *subscription);
int Get_Channel_Videos_Youtube(json_object *array, const char *channel_id, int64_t after, int64_t before,
                               int32_t page, int32_t count, const _T_VD_SUBSCRIPTION_OPTION_ *subscription);

// Page tokens: "<cache>/<id>_<page>.page_token.json" holding one JSON string, valid 600 s
// (a stale or foreign entry is deleted). "" / -22 for an id that is not VD_Cache_Safe_Id;
// the set returns Jfile_Write's result, -12 without memory.
std::string Get_Channel_Page_Token(const char *id, int32_t page);
[[nodiscard]] int Set_Channel_Page_Token(const char *id, int32_t page, const char *token);

// Playlist pages: "<cache>/youtube_playlist_<id>_<page>.info.json", the reply whole, 600 s;
// nullptr / -22 for an id that is not VD_Cache_Safe_Id. The caller puts what it gets.
[[nodiscard]] int Set_Youtube_Playlist_To_Cache(const char *id, int32_t page, json_object *reply);
json_object *Get_Youtube_Playlist_From_Cache(const char *id, int32_t page);

// True when an id may name a cache file: 1 or more ASCII letters, digits, "-" and "_".
bool VD_Cache_Safe_Id(const char *id);
