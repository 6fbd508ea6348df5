// Shared CGI steps: the MD5 text, the volume scan, request parameters checked with
// their 5303 reply, parameter lists.
#include "web/web_util.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/settings.h"
#include "platform/cgi.h"
#include "platform/json_value.h"
#include "platform/md5.h"
#include "platform/shares.h"
#include "platform/users.h"
#include "web/replies.h"

std::string Get_MD5(const char *text)
{
    char hex[MD5_HEX_CHARS + 1];
    Md5_Hex(text ? text : "", text ? strlen(text) : 0, hex);
    return hex;
}

int Web_Session_Iid(int32_t *iid)
{
    const char *user = Cgi_Session_User();
    int32_t gid = 0;
    return user && *user && User_Ids_Lookup(user, iid, &gid) >= 0 ? 0 : -1;
}

const char *Web_Param_Required(const char *name)
{
    const char *value = Cgi_Param_Str(name);
    if (!value)
        Web_Reply_Message(WEB_ERR_PARAM, name);
    return value;
}

int Web_Param_Int_Required(const char *name, int32_t *out)
{
    if (Cgi_Param_Int(name, out) == 0)
        return 0;
    Web_Reply_Message(WEB_ERR_PARAM, name);
    return -1;
}

int Web_Param_Bool_Required(const char *name, bool *out)
{
    if (Cgi_Param_Bool(name, out) == 0)
        return 0;
    Web_Reply_Message(WEB_ERR_PARAM, name);
    return -1;
}

int32_t Web_Param_Int(const char *name, int32_t fallback)
{
    int32_t value = 0;
    return Cgi_Param_Int(name, &value) == 0 ? value : fallback;
}

bool Is_FileSystems_ReadOnly()
{
    for (int volume = PLATFORM_VOLUME_FIRST; volume <= PLATFORM_VOLUME_LAST; volume++) {
        if (Volume_Read_Only(volume) > 0) {
            Web_Reply_Message(WEB_ERR_READ_ONLY, "System is migrating");
            return true;
        }
    }
    return false;
}

// Calls fn on each non-empty comma-separated item.
template <typename Fn> static void each_item(const char *text, Fn fn)
{
    std::string all = text ? text : "";
    size_t at = 0;
    while (at <= all.size()) {
        size_t end = all.find(',', at);
        if (end == std::string::npos)
            end = all.size();
        if (end > at)
            fn(all.substr(at, end - at));
        at = end + 1;
    }
}

json_object *Web_Int_List(const char *text)
{
    json_object *list = json_object_new_array();
    bool in_range = true;
    each_item(text, [list, &in_range](const std::string &item) {
        errno = 0;
        long long value = strtoll(item.c_str(), nullptr, 10);
        if (errno == ERANGE || value < -1 || value > INT32_MAX)
            in_range = false;
        else
            Jlist_Append_Int(list, (int32_t)value);
    });
    if (!in_range) {
        json_object_put(list);
        return nullptr;
    }
    return list;
}

json_object *Web_Text_List(const char *text)
{
    json_object *list = json_object_new_array();
    each_item(text, [list](const std::string &item) { Jlist_Append_Str(list, item.c_str()); });
    return list;
}
