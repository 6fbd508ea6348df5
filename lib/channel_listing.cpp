// Channel listing: who a public YouTube channel is and the newest entries of a playlist, each one extractor run.
// Any thread, re-entrant (only the title cache files are shared). Failures are results; outputs untouched on failure.
#include "lib/channel_listing.h"

#include <cstring>
#include <string>
#include <vector>

#include "lib/extractor.h"
#include "lib/http_client.h"
#include "lib/settings.h"
#include "platform/guards.h"

// Runs the extractor with `options` and then the address; *document gets the answer when it
// is one JSON object (else nullptr). 0 once the child ran and was waited for; -22 for an
// address that would read as an option; the start's failure.
static int run_json(std::vector<std::string> options, const std::string &address, json_object **document)
{
    *document = nullptr;
    if (address.empty() || address[0] == '-')   // never read as an option
        return -22;
    options.push_back(address);
    return VD_Extractor_Run_Json(options, document);
}

// A member's text when it is present and not null, else nullptr (borrowed from `object`).
static const char *member_text(json_object *object, const char *key)
{
    json_object *value = nullptr;
    if (!json_object_object_get_ex(object, key, &value) || !value)
        return nullptr;
    return json_object_get_string(value);
}

// The first of the members holding a text that begins with "UC", or nullptr.
static const char *channel_id_member(json_object *document)
{
    for (const char *key : {"uploader_id", "channel_id"}) {
        const char *text = member_text(document, key);
        if (text && strncmp(text, "UC", 2) == 0 && text[2])
            return text;
    }
    return nullptr;
}

// Two answers are accepted. "youtube:playlist" (the uploads playlist itself): name "uploader",
// id "uploader_id", uploads playlist "id". "youtube:tab" (what yt-dlp answers for a channel
// page: "id" is the channel id, or the user name when several tabs are merged, and
// "uploader"/"channel" the name, "uploader_id"/"channel_id" the channel id): name "uploader"
// (else "channel"), id the first of "uploader_id", "channel_id" that starts with "UC" (newer
// yt-dlp put the "@handle" in "uploader_id"), uploads playlist "UU" + the id after "UC".
int Get_Youtube_Channel_Info(const char *channel_id, const char *user_name, Channel &channel)
{
    const std::string &web = VD_Settings_Get().youtube_web;
    std::string address = web;
    if (channel_id && *channel_id)
        address += "channel/" + VD_Url_Escape(channel_id);
    else if (user_name && *user_name)
        address += "user/" + VD_Url_Escape(user_name);

    json_object *answer = nullptr;
    int rc = run_json({"--flat-playlist", "--playlist-items", "1", "-J"}, address, &answer);
    if (rc != 0)
        return rc;
    Json_Guard document(answer);
    if (!answer)
        return -22;

    const char *extractor = member_text(answer, "extractor");
    if (!extractor)
        return -22;
    Channel found;
    if (strcmp(extractor, "youtube:playlist") == 0) {
        const char *name = member_text(answer, "uploader");
        const char *id = member_text(answer, "uploader_id");
        const char *playlist = member_text(answer, "id");
        if (!name || !id || !playlist)
            return -22;
        found.name = name;
        found.id = id;
        found.playlist_id = playlist;
    } else if (strcmp(extractor, "youtube:tab") == 0) {
        const char *name = member_text(answer, "uploader");
        if (!name)
            name = member_text(answer, "channel");
        const char *id = channel_id_member(answer);
        if (!name || !id)
            return -22;
        found.name = name;
        found.id = id;
        found.playlist_id = std::string("UU") + (id + 2);
    } else {
        return -22;
    }
    channel.name = found.name;
    channel.id = found.id;
    channel.playlist_id = found.playlist_id;
    return 0;
}

// The playlist item of one entry (a new object), or nullptr when the entry has no "id".
// *titled tells whether it carries a "title".
static json_object *playlist_item(json_object *entry, const VD_Settings &settings, bool *titled)
{
    const char *id = member_text(entry, "id");
    if (!id)
        return nullptr;
    std::string part = VD_Url_Escape(id);
    const char *title = member_text(entry, "title");
    *titled = title != nullptr;
    json_object *item = json_object_new_object();
    if (!item)
        return nullptr;
    std::string url = settings.youtube_web + "watch?v=" + part;
    std::string thumbnail = "https://" + settings.youtube_thumbnail_host + "/vi/" + part + "/maxresdefault.jpg";
    json_object_object_add(item, "id", json_object_new_string(id));
    json_object_object_add(item, "url", json_object_new_string(url.c_str()));
    json_object_object_add(item, "provider", json_object_new_string(aOauthTypeName[OAUTH_TYPE_YOUTUBE]));
    if (title)
        json_object_object_add(item, "title", json_object_new_string(title));
    json_object_object_add(item, "thumbnail", json_object_new_string(thumbnail.c_str()));
    return item;
}

int Get_YT_Playlist_BY_Youtube_DL(json_object *array, const char *playlist_id, int32_t first, int32_t last)
{
    if (!json_object_is_type(array, json_type_array) || !playlist_id)
        return -22;
    const VD_Settings &settings = VD_Settings_Get();
    json_object *answer = nullptr;
    int rc = run_json({"-i", "--playlist-start", std::to_string(first), "--playlist-end", std::to_string(last),
                       "--flat-playlist", "-J"},
                      settings.youtube_web + "playlist?list=" + VD_Url_Escape(playlist_id), &answer);
    if (rc != 0)
        return rc;
    Json_Guard document(answer);
    json_object *entries = nullptr;
    if (!answer || !json_object_object_get_ex(answer, "entries", &entries) ||
        !json_object_is_type(entries, json_type_array))
        return -22;

    // Newest last in the caller's array: the entry at `first` is appended last.
    for (size_t i = json_object_array_length(entries); i-- > 0;) {
        bool titled = false;
        json_object *item = playlist_item(json_object_array_get_idx(entries, i), settings, &titled);
        if (!item)
            continue;
        if (titled) {
            // A later add of the video page without a title finds it here; a failed store is ignored.
            json_object *url = nullptr;
            json_object_object_get_ex(item, "url", &url);
            Set_Title_To_Cache(json_object_get_string(url), item);
        }
        json_object_array_add(array, item);
    }
    return 0;
}
