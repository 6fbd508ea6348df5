// Settings: loads etc/settings.json once per process (std::call_once) over the defaults.
// A missing or malformed file leaves the defaults; no member is ever logged.
#include "lib/settings.h"

#include <cerrno>
#include <mutex>
#include <unistd.h>

#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/paths.h"

static const size_t kMaxActivityKeys = 5;

static void set_defaults(VD_Settings *s)
{
    *s = VD_Settings();
    s->youtube_web = "https://www.youtube.com/";
    s->youtube_thumbnail_host = "i.ytimg.com";
    s->youtube_api = "https://www.googleapis.com";
    s->google_accounts = "https://accounts.google.com";
    s->google_api = "https://www.googleapis.com";
    s->google_oauth2 = "https://oauth2.googleapis.com";
    s->twitch_id = "https://id.twitch.tv";
    s->twitch_api = "https://api.twitch.tv";
    s->twitch_web = "https://www.twitch.tv";
    s->supported_hosts = {"youtube.com", "vimeo.com", "azubu.tv", "twitch.tv", "screen.yahoo"};
}

static void read_text(json_object *obj, const char *key, std::string *out)
{
    const char *value = nullptr;
    if (Jdict_Get_Str(obj, key, &value) == 0)
        *out = value;
}

static void read_list(json_object *obj, const char *key, std::vector<std::string> *out, size_t most)
{
    json_object *list = nullptr;
    if (Jdict_Get_List(obj, key, &list) != 0)
        return;
    out->clear();
    for (int i = 0; i < Jlist_Length(list) && out->size() < most; i++) {
        json_object *item = Jlist_At(list, i);
        if (item && json_object_is_type(item, json_type_string))
            out->push_back(json_object_get_string(item));
    }
}

static void trim_trailing_slashes(std::string *base)
{
    while (!base->empty() && base->back() == '/')
        base->pop_back();
}

int VD_Settings_Load(const char *path, VD_Settings *out)
{
    set_defaults(out);
    Json_Guard file(Jfile_Read(path));
    if (!file.get())
        return access(path, F_OK) == 0 ? -EINVAL : -ENOENT;
    json_object *obj = file.get();
    if (!json_object_is_type(obj, json_type_object))
        return -EINVAL;
    read_text(obj, "youtube_web", &out->youtube_web);
    read_text(obj, "youtube_thumbnail_host", &out->youtube_thumbnail_host);
    read_text(obj, "youtube_api", &out->youtube_api);
    read_text(obj, "google_accounts", &out->google_accounts);
    read_text(obj, "google_api", &out->google_api);
    read_text(obj, "google_oauth2", &out->google_oauth2);
    read_text(obj, "twitch_id", &out->twitch_id);
    read_text(obj, "twitch_api", &out->twitch_api);
    read_text(obj, "twitch_web", &out->twitch_web);
    read_text(obj, "oauth_relay", &out->oauth_relay);
    read_text(obj, "google_client_id", &out->google_client_id);
    read_text(obj, "google_client_secret", &out->google_client_secret);
    read_text(obj, "twitch_client_id", &out->twitch_client_id);
    read_text(obj, "twitch_client_secret", &out->twitch_client_secret);
    read_text(obj, "youtube_playlist_key", &out->youtube_playlist_key);
    read_list(obj, "youtube_activity_keys", &out->youtube_activity_keys, kMaxActivityKeys);
    read_text(obj, "verification_proxy", &out->verification_proxy);
    read_list(obj, "supported_hosts", &out->supported_hosts, (size_t)-1);

    if (out->youtube_web.empty() || out->youtube_web.back() != '/')
        out->youtube_web += "/";
    for (std::string *base : {&out->youtube_api, &out->google_accounts, &out->google_api, &out->google_oauth2, &out->twitch_id,
                              &out->twitch_api, &out->twitch_web, &out->oauth_relay})
        trim_trailing_slashes(base);
    return 0;
}

const VD_Settings &VD_Settings_Get()
{
    static VD_Settings settings;
    static std::once_flag once;
    std::call_once(once, [] { VD_Settings_Load(VD_Path_Settings().c_str(), &settings); });
    return settings;
}

std::string VD_Settings_Youtube_Host()
{
    const std::string &web = VD_Settings_Get().youtube_web;
    size_t start = web.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    return web.substr(start, web.find('/', start) - start);
}
