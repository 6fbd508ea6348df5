// Channel listing: who a public YouTube channel is and the newest entries of a playlist, each one extractor run.
// Any thread, re-entrant (only the title cache files are shared). Failures are results; outputs untouched on failure.
#include "lib/channel_listing.h"

#include <cerrno>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "lib/extractor.h"
#include "lib/http_client.h"
#include "lib/settings.h"
#include "platform/cgi.h"
#include "platform/guards.h"

// Runs the extractor with `options` and then the address; *document gets the answer when it
// is one JSON object (else nullptr). 0 once the child ran and was waited for; -22 for an
// address that would read as an option; the start's failure.
static int run_json(std::vector<std::string> options, const std::string &address, json_object **document)
{
    *document = nullptr;
    if (address.empty() || address[0] == '-')   // never read as an option
        return -EINVAL;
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
    return VD_Youtube_Channel_Info_At(address, channel);
}

int VD_Youtube_Channel_Info_At(const std::string &address, Channel &channel)
{
    json_object *answer = nullptr;
    int rc = run_json({"--flat-playlist", "--playlist-items", "1", "-J"}, address, &answer);
    if (rc != 0)
        return rc;
    Json_Guard document(answer);
    if (!answer)
        return -EINVAL;

    const char *extractor = member_text(answer, "extractor");
    if (!extractor)
        return -EINVAL;
    Channel found;
    if (strcmp(extractor, "youtube:playlist") == 0) {
        const char *name = member_text(answer, "uploader");
        const char *id = member_text(answer, "uploader_id");
        const char *playlist = member_text(answer, "id");
        if (!name || !id || !playlist)
            return -EINVAL;
        found.name = name;
        found.id = id;
        found.playlist_id = playlist;
    } else if (strcmp(extractor, "youtube:tab") == 0) {
        const char *name = member_text(answer, "uploader");
        if (!name)
            name = member_text(answer, "channel");
        const char *id = channel_id_member(answer);
        if (!name || !id)
            return -EINVAL;
        found.name = name;
        found.id = id;
        found.playlist_id = std::string("UU") + (id + 2);
    } else {
        return -EINVAL;
    }
    channel.name = found.name;
    channel.id = found.id;
    channel.playlist_id = found.playlist_id;
    return 0;
}

// The host of an address without "www." or "m." in front, in lower case.
static std::string bare_host(std::string host)
{
    for (char &c : host)
        c = (char)tolower((unsigned char)c);
    for (const char *prefix : {"www.", "m."})
        if (host.compare(0, strlen(prefix), prefix) == 0)
            return host.substr(strlen(prefix));
    return host;
}

// True when the text begins with `prefix`, ASCII letter case ignored.
static bool starts_with_nocase(const std::string &text, const char *prefix)
{
    return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

// The first path segment of `rest` (up to "/", "?" or "#"), percent-decoded; false when it is
// empty or holds a control character (nothing a channel name can be).
static bool name_segment(const std::string &rest, std::string *name)
{
    *name = Cgi_Url_Decode(rest.substr(0, rest.find_first_of("/?#")));
    if (name->empty())
        return false;
    for (unsigned char c : *name)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

// A channel id: "UC" and letters, digits, "-" or "_".
static bool channel_id_text(const std::string &id)
{
    if (id.size() < 3 || id.compare(0, 2, "UC") != 0)
        return false;
    for (char c : id)
        if (!isalnum((unsigned char)c) && c != '-' && c != '_')
            return false;
    return true;
}

int VD_Youtube_Channel_Page(const char *pasted, std::string *page)
{
    if (!pasted || !page)
        return -EINVAL;
    std::string text = pasted;
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return -ENOENT;
    text = text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
    const std::string &web = VD_Settings_Get().youtube_web;
    std::string name;

    // "@handle" and a bare channel id.
    if (text[0] == '@')
        return name_segment(text.substr(1), &name) ? (*page = web + "@" + VD_Url_Escape(name), 0) : -ENOENT;
    if (name_segment(text, &name) && channel_id_text(name))
        return (*page = web + "channel/" + name, 0);

    // An address on the YouTube site: any scheme of http, with or without "www." or "m.".
    for (const char *scheme : {"https://", "http://"})
        if (starts_with_nocase(text, scheme))
            text = text.substr(strlen(scheme));
    size_t path = text.find_first_of("/?#");
    if (path == std::string::npos || text[path] != '/' ||
        bare_host(text.substr(0, path)) != bare_host(VD_Settings_Youtube_Host()))
        return -ENOENT;
    std::string rest = text.substr(path + 1);
    if (rest[0] == '@')
        return name_segment(rest.substr(1), &name) ? (*page = web + "@" + VD_Url_Escape(name), 0) : -ENOENT;
    for (const char *form : {"channel/", "c/", "user/"}) {
        if (rest.compare(0, strlen(form), form) != 0 || !name_segment(rest.substr(strlen(form)), &name))
            continue;
        if (strcmp(form, "channel/") == 0 && !channel_id_text(name))
            return -ENOENT;
        *page = web + form + VD_Url_Escape(name);
        return 0;
    }
    return -ENOENT;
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
        return -EINVAL;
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
        return -EINVAL;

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
            (void)Set_Title_To_Cache(json_object_get_string(url), item);
        }
        json_object_array_add(array, item);
    }
    return 0;
}
