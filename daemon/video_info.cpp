// Video information from the extractor's document: format resolution through the document's
// format list, then provider, count, title, thumbnail, duration and size (summed over a playlist's
// matching entries). Numbers the extractor writes as reals are read cut toward zero.
#include "daemon/video_info.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <json-c/json.h>
#include <string>

#include "lib/extractor.h"
#include "lib/formats.h"
#include "lib/url_param.h"
#include "platform/cgi.h"
#include "platform/guards.h"
#include "platform/json_value.h"

void VD_Set_Safe_Ext(_T_DOWNLOAD_CMD_ *task, const char *ext)
{
    size_t n = ext ? strlen(ext) : 0;
    bool safe = n >= 1 && n <= 16;
    for (size_t i = 0; safe && i < n; i++)
        safe = isascii((unsigned char)ext[i]) && isalnum((unsigned char)ext[i]);
    DOWNLOAD_CMD_UPDATE(task, ext, safe ? ext : "");
}

// The codec name of an "acodec" text: its first 7 characters, and when longer than 4, cut
// at the first "-", "." or space and then to 4 characters (mp4a.40.2 -> mp4a, vorbis -> vorb).
static std::string short_codec(const char *acodec)
{
    std::string name = std::string(acodec).substr(0, 7);
    if (name.size() > 4) {
        size_t cut = name.find_first_of("-. ");
        if (cut != std::string::npos)
            name.resize(cut);
        if (name.size() > 4)
            name.resize(4);
    }
    return name;
}

// Extension, description and size from one format object, entry or document.
static void ext_from_object(json_object *object, _T_DOWNLOAD_CMD_ *task)
{
    if (!object || !task)
        return;
    // The object's own id labels the description only for the generic pair selector.
    const char *label = "";
    if (strcmp(task->format_id, VD_PAIR_SELECTOR) != 0 || Jdict_Get_Str(object, "format_id", &label) != 0)
        label = "";
    const char *ext = nullptr;
    if (Jdict_Get_Str(object, "ext", &ext) == 0)
        VD_Set_Safe_Ext(task, ext);

    int32_t width = 0, height = 0, abr = 0;
    const char *acodec = nullptr, *format = nullptr;
    char text[VD_TEXT_CAPACITY];
    if (Jdict_Get_Num(object, "height", &height) == 0 && Jdict_Get_Num(object, "width", &width) == 0) {
        snprintf(text, sizeof text, "%s - %dx%d", label, width, height);
        DOWNLOAD_CMD_UPDATE(task, format, text);
    } else if (Jdict_Get_Str(object, "acodec", &acodec) == 0 && Jdict_Get_Num(object, "abr", &abr) == 0) {
        snprintf(text, sizeof text, "%s - %s@%d", label, short_codec(acodec).c_str(), abr);
        DOWNLOAD_CMD_UPDATE(task, format, text);
    } else if (Jdict_Get_Str(object, "format", &format) == 0) {
        DOWNLOAD_CMD_UPDATE(task, format, format);
    }
    int64_t filesize = 0;
    if (Jdict_Get_Num64(object, "filesize", &filesize) == 0)
        task->size += filesize;
}

// Searches a "formats" array from its end for the key; true when found and copied.
static bool ext_from_formats(json_object *formats, const char *key, _T_DOWNLOAD_CMD_ *task)
{
    if (!key || !task)
        return false;
    for (int i = Jlist_Length(formats) - 1; i >= 0; i--) {
        json_object *format = Jlist_At(formats, i);
        const char *id = nullptr;
        if (Jdict_Get_Str(format, "format_id", &id) == 0 && strcmp(id, key) == 0) {
            ext_from_object(format, task);
            return true;
        }
    }
    return false;
}

// "thumbnail", else the first "thumbnails" element with a "url"; borrowed, or nullptr.
static const char *thumbnail_of(json_object *object)
{
    const char *url = nullptr;
    if (Jdict_Get_Str(object, "thumbnail", &url) == 0)
        return url;
    json_object *thumbnails = nullptr;
    if (Jdict_Get_List(object, "thumbnails", &thumbnails) != 0)
        return nullptr;
    for (int i = 0; i < Jlist_Length(thumbnails); i++)
        if (Jdict_Get_Str(Jlist_At(thumbnails, i), "url", &url) == 0)
            return url;
    return nullptr;
}

// Turns a preference ("", "-1" and "morvane__..." forms) into a concrete selector, choosing
// from the formats of the url's document.
static void resolve_format(_T_DOWNLOAD_CMD_ *task, json_object *doc)
{
    std::string request;
    if (task->format_id[0] == '\0' || strcmp(task->format_id, "-1") == 0)
        request = "morvane__best";
    else if (strncmp(task->format_id, "morvane__", 9) == 0)
        request = task->format_id;
    else
        return;
    _T_VD_FORMAT_ *list[VD_FORMAT_SLOTS] = {};
    int n = Get_YDL_Format_List_From_Doc(list, VD_FORMAT_SLOTS, doc);
    _T_VD_FORMAT_ chosen;
    if (n > 0 && Find_User_Prefer_Format(&chosen, request.c_str(), list, n) == 0)
        DOWNLOAD_CMD_UPDATE(task, format_id, chosen.format_id);
    else
        DOWNLOAD_CMD_UPDATE(task, format_id, VD_PAIR_SELECTOR);
    VD_Format_List_Free(list, VD_FORMAT_SLOTS);
}

// The text percent-decoded as a path is ("%XX" a byte; a "+" stays a "+").
static std::string path_decoded(const std::string &text)
{
    std::string plus_kept;
    for (char c : text)
        plus_kept += c == '+' ? std::string("%2B") : std::string(1, c);
    return Cgi_Url_Decode(plus_kept);
}

bool VD_Title_Is_Only_A_Name(const char *title, json_object *doc, const char *url)
{
    if (!title || !*title)
        return true;
    const char *id = nullptr;
    if (Jdict_Get_Str(doc, "id", &id) == 0 && strcmp(id, title) == 0)
        return true;
    std::string name = VD_Url_Last_Name(url ? url : "");
    for (const std::string &form : {name, path_decoded(name)})
        if (form == title || form.substr(0, form.rfind('.')) == title)
            return true;
    return false;
}

int Get_Video_Info_By_Youtube_DL(_T_DOWNLOAD_CMD_ *task, VD_Run_Bounds *bounds, json_object **cached_document)
{
    if (cached_document)
        *cached_document = nullptr;
    if (!task)
        return -EINVAL;
    Json_Guard doc(Get_JsonInfo_From_Cache(task->url, true));
    bool from_cache = doc.get() != nullptr;
    if (!from_cache)
        doc.reset(Get_JsonInfo_Fresh(task->url, true, nullptr, bounds));
    if (!doc.get())
        return bounds ? bounds->ended : 0;
    if (from_cache && cached_document)
        *cached_document = json_object_get(doc.get());
    VD_Video_Info_From_Document(task, doc.get());
    return 0;
}

void VD_Video_Info_From_Document(_T_DOWNLOAD_CMD_ *task, json_object *d)
{
    resolve_format(task, d);
    std::string key = task->format_id;
    key = key.substr(0, key.find('+'));

    const char *extractor = nullptr;
    if (Jdict_Get_Str(d, "extractor", &extractor) == 0) {
        std::string provider = extractor;
        DOWNLOAD_CMD_UPDATE(task, provider, provider.substr(0, provider.find(':')).c_str());
    }
    bool proxy = false;
    if (Jdict_Get_Bool(d, "cn-verification-proxy", &proxy) == 0)
        task->verification_proxy = proxy ? 1 : 0;
    json_object *entries = nullptr;
    bool has_entries = Jdict_Get_List(d, "entries", &entries) == 0;
    task->video_count = has_entries ? Jlist_Length(entries) : 1;

    const char *title = nullptr;
    if (Jdict_Get_Str(d, "title", &title) == 0 || Jdict_Get_Str(d, "fulltitle", &title) == 0 ||
        Jdict_Get_Str(d, "id", &title) == 0) {
        // A title the task came with (its playlist's listing, a feed) says more than a name
        // that only repeats the file's.
        bool keep_own = task->title[0] && VD_Title_Is_Only_A_Name(title, d, task->url);
        if (!keep_own && *title) {
            DOWNLOAD_CMD_UPDATE(task, title, title);
        } else if (!keep_own) {
            char unknown[64];
            snprintf(unknown, sizeof unknown, "Unknow Video %d", task->cid);
            DOWNLOAD_CMD_UPDATE(task, title, unknown);
        }
    }
    if (const char *thumbnail = thumbnail_of(d))
        DOWNLOAD_CMD_UPDATE(task, thumbnail, thumbnail);
    int32_t duration = 0;
    if (Jdict_Get_Num(d, "duration", &duration) == 0)
        task->duration = duration;
    task->size = 0;

    bool pair = strcmp(task->format_id, VD_PAIR_SELECTOR) == 0;
    if (has_entries && Jlist_Length(entries) > 0) {
        task->duration = 0;
        int32_t matched = 0;
        for (int i = 0; i < Jlist_Length(entries); i++) {
            json_object *entry = Jlist_At(entries, i);
            json_object *formats = nullptr;
            if (Jdict_Get_List(entry, "formats", &formats) == 0) {
                if (pair)
                    ext_from_object(entry, task);
                else if (!ext_from_formats(formats, key.c_str(), task))
                    break;   // entries stop carrying the key: count only those before
                matched++;
            } else {
                ext_from_object(entry, task);
            }
            if (task->thumbnail[0] == '\0')
                if (const char *thumbnail = thumbnail_of(entry))
                    DOWNLOAD_CMD_UPDATE(task, thumbnail, thumbnail);
        }
        if (matched != 0)
            task->video_count = matched;
    } else {
        json_object *formats = nullptr;
        if (Jdict_Get_List(d, "formats", &formats) != 0 || pair)
            ext_from_object(d, task);
        else
            ext_from_formats(formats, key.c_str(), task);
    }
}

int Update_Title_From_Cache(_T_DOWNLOAD_CMD_ *task)
{
    if (!task || task->url[0] == '\0')
        return -EINVAL;
    Json_Guard entry(Get_Title_From_Cache(task->url));
    if (!entry.get())
        return -EINVAL;
    const char *text = nullptr;
    if (Jdict_Get_Str(entry.get(), "title", &text) == 0)
        DOWNLOAD_CMD_UPDATE(task, title, text);
    if (Jdict_Get_Str(entry.get(), "thumbnail", &text) == 0)
        DOWNLOAD_CMD_UPDATE(task, thumbnail, text);
    return 0;
}
