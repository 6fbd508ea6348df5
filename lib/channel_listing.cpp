// Channel listing: who a public YouTube channel is and the newest entries of a playlist, each one extractor run.
// Any thread, re-entrant (only the title cache files are shared). Failures are results; outputs untouched on failure.
#include "lib/channel_listing.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/extractor.h"
#include "lib/http_client.h"
#include "lib/settings.h"
#include "platform/guards.h"
#include "platform/paths.h"
#include "platform/process.h"

// Extractor output beyond this is drained and counts as no JSON.
static const size_t kMaxAnswerBytes = 128u << 20;

// An id as it goes into an address: unchanged when it holds only ASCII letters, digits, "-"
// and "_" (every honest YouTube id), else percent-encoded. False when encoding failed.
static bool address_part(const char *id, std::string *part)
{
    bool plain = true;
    for (const char *p = id; *p && plain; p++)
        plain = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
                *p == '-' || *p == '_';
    *part = plain ? std::string(id) : VD_Url_Escape(id);
    return plain || !part->empty();
}

// Runs the extractor with `options` and the address; *document gets the answer when it is one
// JSON object (else nullptr). 0 once the child ran and was waited for; the start's failure.
static int run_json(const char *const *options, size_t count, const std::string &address,
                    json_object **document)
{
    *document = nullptr;
    if (address.empty() || address[0] == '-')   // never read as an option
        return -22;
    std::string python = VD_Path_Python();
    std::string script = VD_Path_Youtube_DL();
    std::string url = address;
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("python"));
    argv.push_back(&script[0]);
    for (size_t i = 0; i < count; i++)
        argv.push_back(const_cast<char *>(options[i]));
    argv.push_back(&url[0]);
    argv.push_back(nullptr);

    int fd = -1;
    int32_t pid = -1;
    int rc = VD_Popen(python.c_str(), argv.data(), &fd, &pid);
    if (rc != 0)
        return rc;
    Fd_Guard out(fd);
    std::string text;
    bool fits = true;
    char chunk[65536];
    for (;;) {
        ssize_t got = read(out.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (fits && text.size() + (size_t)got <= kMaxAnswerBytes)
            text.append(chunk, (size_t)got);
        else
            fits = false;
    }
    out.reset();
    Process_Wait(pid, nullptr);
    if (!fits || text.empty())
        return 0;

    json_tokener *tok = json_tokener_new();
    if (!tok)
        return 0;
    Json_Guard value(json_tokener_parse_ex(tok, text.c_str(), (int)text.size() + 1));
    bool whole = json_tokener_get_error(tok) == json_tokener_success;
    json_tokener_free(tok);
    if (whole && json_object_is_type(value.get(), json_type_object))
        *document = value.release();
    return 0;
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
    std::string address = web, part;
    if (channel_id && *channel_id) {
        if (!address_part(channel_id, &part))
            return -22;
        address += "channel/" + part;
    } else if (user_name && *user_name) {
        if (!address_part(user_name, &part))
            return -22;
        address += "user/" + part;
    }

    static const char *const options[] = {"--flat-playlist", "--playlist-items", "1", "-J"};
    json_object *answer = nullptr;
    int rc = run_json(options, sizeof options / sizeof options[0], address, &answer);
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

// The playlist item of one entry (a new object), or nullptr when the entry has no "id" or an
// address part cannot be encoded. *titled tells whether it carries a "title".
static json_object *playlist_item(json_object *entry, const VD_Settings &settings, bool *titled)
{
    const char *id = member_text(entry, "id");
    std::string part;
    if (!id || !address_part(id, &part))
        return nullptr;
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
    std::string part;
    if (!address_part(playlist_id, &part))
        return -22;
    std::string start = std::to_string(first), end = std::to_string(last);
    const char *const options[] = {"-i", "--playlist-start", start.c_str(), "--playlist-end", end.c_str(),
                                   "--flat-playlist", "-J"};
    json_object *answer = nullptr;
    int rc = run_json(options, sizeof options / sizeof options[0], settings.youtube_web + "playlist?list=" + part,
                      &answer);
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
