// Address actions: lookups on worker threads that the request's thread waits for with a
// time-out (check_url and get_format end a late lookup's extractor and wait for their worker
// before the process ends; list_playlist ends the lookups and the process at its deadline).
// Workers share nothing but their own result, handed over through a mutex and condition variable.
#include "web/url_actions.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lib/extractor.h"
#include "lib/formats.h"
#include "lib/settings.h"
#include "lib/url_param.h"
#include "lib/youtube_feeds.h"
#include "platform/cgi.h"
#include "platform/guards.h"
#include "platform/json_value.h"
#include "platform/usage.h"
#include "platform/utf8.h"
#include "web/replies.h"
#include "web/task_actions.h"
#include "web/web_util.h"

static const int kLookupSeconds = 25;
// list_playlist's gap between the starts of two entry lookups: bounds how fast it starts
// extractor processes.
static const int kLookupGapMs = 300;
static const int I_PREFER_FORMATS[] = {2160, 1440, 1080, 720, 480, 360, 240};

// A result filled by one worker thread and read by the request's thread once it is done.
template <typename T> struct Handoff {
    std::mutex lock;
    std::condition_variable done_signal;
    bool done = false;
    T value{};

    void Finish(T v)
    {
        std::lock_guard<std::mutex> hold(lock);
        value = std::move(v);
        done = true;
        done_signal.notify_all();
    }
    // True when finished before the deadline.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock<std::mutex> hold(lock);
        return done_signal.wait_until(hold, deadline, [this] { return done; });
    }
};

// True with `value` set when the address's query has a non-empty value of `name`.
static bool has_param(const std::string &url, const char *name, std::string *value)
{
    return Get_Para_From_Url(name, *value, url) == 0;
}

// What a check learnt of the address besides the two flags: the document's description for
// the page, or the extractor's own reason when there was no document.
struct Address_Facts {
    std::string title;
    std::string thumbnail;
    std::string provider;       // the extractor's name for the site ("generic", "youtube", ...)
    int32_t duration = 0;       // seconds; 0 unknown
    int32_t height = 0;         // the tallest picture among the formats; 0 unknown
    std::string error_detail;   // the extractor's "ERROR:" line when it described nothing
};

// The tallest "height" of the document and its formats (0 when none says).
static int32_t source_height(json_object *doc)
{
    int32_t tallest = 0, height = 0;
    if (Jdict_Get_Int(doc, "height", &height) == 0)
        tallest = height;
    json_object *formats = nullptr;
    Jdict_Get_List(doc, "formats", &formats);
    for (int i = 0; i < Jlist_Length(formats); i++)
        if (Jdict_Get_Int(Jlist_At(formats, i), "height", &height) == 0 && height > tallest)
            tallest = height;
    return tallest;
}

static void read_facts(json_object *doc, Address_Facts *facts)
{
    const char *text = nullptr;
    if (Jdict_Get_Str(doc, "title", &text) == 0)
        facts->title = text;
    if (Jdict_Get_Str(doc, "thumbnail", &text) == 0)
        facts->thumbnail = text;
    if (Jdict_Get_Str(doc, "extractor", &text) == 0)
        facts->provider = std::string(text).substr(0, std::string(text).find(':'));
    json_object *duration = nullptr;
    if (json_object_object_get_ex(doc, "duration", &duration) &&
        (json_object_is_type(duration, json_type_int) || json_object_is_type(duration, json_type_double))) {
        double seconds = json_object_get_double(duration);
        if (seconds > 0 && seconds < 2147483647.0)   // a length, not whatever a page may claim
            facts->duration = (int32_t)seconds;
    }
    facts->height = source_height(doc);
}

// 0 with both flags set (a YouTube address with "list" is a playlist without a lookup); -22
// for a missing argument. `facts`, when given, gets what the lookup found or why it failed.
static int Is_Playlist(const char *url, bool *supported, bool *playlist, Address_Facts *facts = nullptr)
{
    if (!url || !supported || !playlist)
        return -EINVAL;
    std::string list;
    const std::string &web = VD_Settings_Get().youtube_web;
    if (strncmp(url, web.c_str(), web.size()) == 0 && has_param(url, "list", &list)) {
        *supported = *playlist = true;
        return 0;
    }
    *supported = *playlist = false;
    Json_Guard doc(Get_JsonInfo_From_URL(url, true, facts ? &facts->error_detail : nullptr));
    if (doc.get()) {
        *supported = true;
        const char *type = nullptr;
        *playlist = Jdict_Get_Str(doc.get(), "_type", &type) == 0 && strcmp(type, "playlist") == 0;
        if (facts)
            read_facts(doc.get(), facts);
    }
    return 0;
}

// Ends the reply for the web server while a worker may still run: standard output is
// pointed at the null device, so the server sees the end of the reply and later writes
// (there should be none) go nowhere.
static void close_reply()
{
    fflush(stdout);
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
}

struct Check_Result {
    int rc = 0;
    bool supported = false;
    bool playlist = false;
    Address_Facts facts;
};

int Video_Downloader_Check_Url()
{
    const char *param = Web_Param_Required("url");
    if (!param)
        return -1;
    std::string url = param;
    auto handoff = std::make_shared<Handoff<Check_Result>>();
    std::thread worker([handoff, url] {
        Check_Result r;
        r.rc = Is_Playlist(url.c_str(), &r.supported, &r.playlist, &r.facts);
        handoff->Finish(r);
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLookupSeconds);
    if (!handoff->WaitUntil(deadline)) {
        Web_Reply_Message(WEB_ERR_TIMEOUT, "Time Out!");
        close_reply();
        VD_Extractor_End_Runs();
        worker.join();
        return -1;
    }
    worker.join();
    Check_Result r = handoff->value;
    if (r.rc < 0) {
        Web_Reply_Message(WEB_ERR_FAILED, "Failed to Is_Playlist()!");
        return -1;
    }
    if (!r.supported) {
        // The extractor's own words let the page tell a missing page from an unreachable server.
        Web_Reply_Message_Detail(WEB_ERR_UNSUPPORTED, "Unsupported URL", r.facts.error_detail.c_str());
        return -1;
    }
    Json_Guard reply(json_object_new_object());
    Jdict_Set_Bool(reply.get(), "success", true);
    Jdict_Set_Bool(reply.get(), "playlist", r.playlist);
    Jdict_Set_Bool(reply.get(), "flvcd", false);
    // What the page shows of the address, each only when the extractor said it.
    const Address_Facts &f = r.facts;
    for (const auto &text : {std::make_pair("title", &f.title), std::make_pair("thumbnail", &f.thumbnail),
                             std::make_pair("provider", &f.provider)})
        if (!text.second->empty())
            Jdict_Set_Str(reply.get(), text.first, text.second->c_str());
    if (f.duration > 0)
        Jdict_Set_Int(reply.get(), "duration", f.duration);
    if (f.height > 0)
        Jdict_Set_Int(reply.get(), "height", f.height);
    Web_Reply_Json(reply.get());
    return 0;
}

// What the format lookup found: the number of records (negative: none could be read from the
// document), or that there was no document, with the extractor's reason.
struct Format_Result {
    int n = 0;
    bool described = false;
    std::string error_detail;
};

static json_object *format_entry(const char *format, const char *ext, const std::string &dimension)
{
    json_object *entry = json_object_new_object();
    Jdict_Set_Str(entry, "format", format);
    Jdict_Set_Str(entry, "ext", ext);
    Jdict_Set_Str(entry, "dimension", dimension.c_str());
    return entry;
}

int Video_Downloader_Get_Format()
{
    const char *param = Web_Param_Required("url");
    if (!param) {
        close_reply();
        return -1;
    }
    std::string url = param;
    // The list belongs to this request; the worker fills it, so it lives until both are done.
    auto list = std::make_shared<std::vector<_T_VD_FORMAT_ *>>(VD_FORMAT_SLOTS, nullptr);
    auto handoff = std::make_shared<Handoff<Format_Result>>();
    std::thread worker([list, handoff, url] {
        Format_Result r;
        Json_Guard doc(Get_JsonInfo_For_Formats(url.c_str(), &r.error_detail));
        r.described = doc.get() != nullptr;
        r.n = r.described ? Get_YDL_Format_List_From_Doc(list->data(), VD_FORMAT_SLOTS, doc.get()) : 0;
        handoff->Finish(r);
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLookupSeconds);
    bool finished = handoff->WaitUntil(deadline);
    int n = finished ? handoff->value.n : 0;

    Json_Guard reply(json_object_new_object());
    Jdict_Set_Bool(reply.get(), "success", true);
    json_object *formats = json_object_new_array();
    json_object_object_add(reply.get(), "formats", formats);
    _T_VD_FORMAT_ choice;
    if (n > 0 && Find_User_Prefer_Format(&choice, "morvane__best", list->data(), n) == 0)
        Jlist_Append_Dict(formats, format_entry(choice.format_id, choice.ext, std::string("Best ") + choice.note));
    else if (n > 0 && (*list)[0] && (*list)[0]->best)
        Jlist_Append_Dict(formats, format_entry((*list)[0]->format_id, (*list)[0]->ext,
                                                std::string("Best ") + (*list)[0]->note));
    else
        Jlist_Append_Dict(formats, format_entry("bestvideo+bestaudio", "auto", "Best"));
    for (int i = 0; i < n && (*list)[i]; i++) {
        const _T_VD_FORMAT_ *f = (*list)[i];
        std::string dimension = f->best ? std::string("Best ") + f->note : std::string(f->note);
        if (f->video_only)
            dimension += " video only";
        else if (f->audio_only)
            dimension += " audio only";
        Jlist_Append_Dict(formats, format_entry(f->format_id, f->ext, dimension));
    }
    if (finished && !handoff->value.described)
        Jdict_Set_Str(reply.get(), "error_detail", handoff->value.error_detail.c_str());
    Web_Reply_Json(reply.get());
    close_reply();
    if (!finished)
        VD_Extractor_End_Runs();
    worker.join();
    VD_Format_List_Free(list->data(), VD_FORMAT_SLOTS);
    return 0;
}

// The quality choices: best, audio, then one per height of I_PREFER_FORMATS.
static json_object *Get_Prefer_Formats_Json()
{
    json_object *formats = json_object_new_array();
    auto add = [formats](const std::string &format, const std::string &dimension) {
        json_object *entry = json_object_new_object();
        Jdict_Set_Str(entry, "format", format.c_str());
        Jdict_Set_Str(entry, "dimension", dimension.c_str());
        Jlist_Append_Dict(formats, entry);
    };
    add("morvane__best", "Best");
    add("morvane__audio", "Audio only");
    for (int height : I_PREFER_FORMATS)
        add("morvane__" + std::to_string(height) + "P", std::to_string(height) + "P");
    return formats;
}

int Video_Downloader_Get_Prefer_Format()
{
    Json_Guard reply(json_object_new_object());
    Jdict_Set_Bool(reply.get(), "success", true);
    json_object_object_add(reply.get(), "formats", Get_Prefer_Formats_Json());
    Web_Reply_Json(reply.get());
    return 0;
}

// Appends {"url", "title", "index", "check": 1} for an entry or looked-up document with a title.
static void append_titled(json_object *items, const char *url, json_object *source, int *index)
{
    const char *title = nullptr;
    if (Jdict_Get_Str(source, "title", &title) != 0)
        return;
    json_object *item = json_object_new_object();
    Jdict_Set_Str(item, "url", url);
    Jdict_Set_Str(item, "title", title);
    Jdict_Set_Int(item, "index", (*index)++);
    Jdict_Set_Int(item, "check", 1);
    Jlist_Append_Dict(items, item);
}

int Video_Downloader_List_Playlist()
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLookupSeconds);
    const char *param = Web_Param_Required("url");
    if (!param)
        return -1;
    std::string url = param;
    Json_Guard reply(json_object_new_object());
    json_object *items = json_object_new_array();
    bool listed = false;
    std::string list_id;
    if (url.find(VD_Settings_Youtube_Host()) != std::string::npos && has_param(url, "list", &list_id) &&
        Get_Playlist_Videos_Youtube(items, list_id.c_str(), 0, 50) == 0) {
        std::string video;
        bool one_video = has_param(url, "v", &video);
        for (int i = 0; i < Jlist_Length(items); i++) {
            json_object *item = Jlist_At(items, i);
            const char *id = nullptr;
            bool other = one_video && !(Jdict_Get_Str(item, "videoId", &id) == 0 && video == id);
            Jdict_Set_Int(item, "check", other ? 0 : 1);
        }
        listed = true;
    }
    if (!listed) {
        Json_Guard doc(Get_JsonInfo_From_URL(url.c_str(), true));
        const char *type = nullptr;
        if (!doc.get() || Jdict_Get_Str(doc.get(), "_type", &type) != 0 || strcmp(type, "playlist") != 0) {
            json_object_put(items);
            Web_Reply_Code(WEB_ERR_FAILED);
            return -1;
        }
        json_object *entries = nullptr;
        Jdict_Get_List(doc.get(), "entries", &entries);
        int index = 1;
        std::vector<std::shared_ptr<Handoff<json_object *>>> lookups;
        bool started = false;
        for (int i = 0; i < Jlist_Length(entries); i++) {
            json_object *entry = Jlist_At(entries, i);
            const char *entry_url = nullptr;
            if (Jdict_Get_Str(entry, "url", &entry_url) != 0 && Jdict_Get_Str(entry, "webpage_url", &entry_url) != 0)
                continue;
            const char *title = nullptr;
            if (Jdict_Get_Str(entry, "title", &title) == 0) {
                append_titled(items, entry_url, entry, &index);   // the feed titles it: no lookup
                continue;
            }
            auto handoff = std::make_shared<Handoff<json_object *>>();
            lookups.push_back(handoff);
            // An answer still in the info cache starts no extractor, so it waits for nothing.
            if (json_object *cached = Get_JsonInfo_From_Cache(entry_url, true)) {
                handoff->Finish(cached);
                continue;
            }
            // Extractor runs start kLookupGapMs apart; none waits after the last.
            if (started)
                usleep(kLookupGapMs * 1000);
            started = true;
            std::string address = entry_url;
            std::thread([handoff, address] { handoff->Finish(Get_JsonInfo_Fresh(address.c_str(), true)); }).detach();
        }
        for (auto &lookup : lookups) {
            if (!lookup->WaitUntil(deadline))
                continue;   // abandoned: the process ends without it
            Json_Guard found(lookup->value);
            const char *found_url = nullptr;
            if (Jdict_Get_Str(found.get(), "webpage_url", &found_url) != 0 &&
                Jdict_Get_Str(found.get(), "url", &found_url) != 0)
                continue;
            append_titled(items, found_url, found.get(), &index);
        }
    }
    Jdict_Set_Int(reply.get(), "total", Jlist_Length(items));
    json_object_object_add(reply.get(), "items", items);
    Jdict_Set_Bool(reply.get(), "success", true);
    Web_Reply_Json(reply.get());
    fflush(stdout);
    fclose(stdout);
    fclose(stderr);
    VD_Extractor_End_Runs();
    _exit(0);
}

// A YouTube watch address reduced to its base and "v"; any other address unchanged.
static std::string normalised_address(const std::string &url)
{
    if (url.find("youtube") == std::string::npos)
        return url.substr(0, 4095);
    std::string video;
    if (!has_param(url, "v", &video))
        return url.substr(0, 4095);
    // "v" was found after a "?" within the first 1023 characters, so that "?" is the first.
    return url.substr(0, url.find('?')) + "?v=" + video;
}

// add_playlist's "titles": a JSON array of texts, one per address in the order of "url"
// (titles hold commas, so they are not split like the addresses). A new array, or nullptr when
// the text is no such array: not JSON, another type, a member that is not text (or holds a NUL
// or a character that is not UTF-8), or another count than `addresses`.
static json_object *address_titles(const char *text, int addresses)
{
    json_tokener *tokener = json_tokener_new();
    if (!tokener)
        return nullptr;
    json_tokener_set_flags(tokener, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
    json_object *titles = json_tokener_parse_ex(tokener, text, (int)strlen(text) + 1);
    bool parsed = json_tokener_get_error(tokener) == json_tokener_success;
    json_tokener_free(tokener);
    bool good = parsed && json_object_is_type(titles, json_type_array) && Jlist_Length(titles) == addresses;
    for (int i = 0; good && i < addresses; i++) {
        json_object *title = Jlist_At(titles, i);
        // An escape can name a NUL, which would cut the title short; the check of the bytes
        // keeps to UTF-8 whatever a json-c version makes of half a surrogate pair.
        good = json_object_is_type(title, json_type_string) &&
               strlen(json_object_get_string(title)) == (size_t)json_object_get_string_len(title) &&
               Utf8_Well_Formed(json_object_get_string(title), (size_t)json_object_get_string_len(title));
    }
    if (!good) {
        json_object_put(titles);
        return nullptr;
    }
    return titles;
}

// Reads "url" and "format" (both required) and "location" of the add actions into a request;
// add_playlist also reads the optional "titles". False with the 5303 reply printed.
static bool add_request(json_object *request, const char *cmd)
{
    const char *url = Web_Param_Required("url");
    if (!url)
        return false;
    const char *format = Web_Param_Required("format");
    if (!format)
        return false;
    Jdict_Set_Str(request, "cmd", cmd);
    if (strcmp(cmd, "add_download") == 0)
        Jdict_Set_Str(request, "url", normalised_address(url).c_str());
    Jdict_Set_Str(request, "format", format);
    if (const char *location = Cgi_Param_Str("location"))
        Jdict_Set_Str(request, "location", location);
    if (strcmp(cmd, "add_playlist") == 0) {
        json_object *urls = Web_Text_List(url);
        json_object_object_add(request, "url_list", urls);
        if (const char *text = Cgi_Param_Str("titles")) {
            json_object *titles = address_titles(text, Jlist_Length(urls));
            if (!titles) {
                Web_Reply_Message(WEB_ERR_PARAM, "titles");
                return false;
            }
            json_object_object_add(request, "titles", titles);
        }
    }
    return true;
}

static int forward_add(int32_t iid, const char *cmd)
{
    Json_Guard request(json_object_new_object());
    if (!add_request(request.get(), cmd) || Web_Forward(iid, request.get()) != 0)
        return -1;
    Usage_Counter_Add("morvane");
    return 0;
}

int Video_Downloader_Add_Download(int32_t iid)
{
    return forward_add(iid, "add_download");
}

int Video_Downloader_Add_Playlist(int32_t iid)
{
    return forward_add(iid, "add_playlist");
}
