// Options and subscription actions: every change of the subscription or pending file is a
// read-change-write under that file's lock (15000 ms); the pending file holds at most one
// account or channel waiting for the user's confirmation. Single-threaded.
#include "web/option_actions.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/channel_listing.h"
#include "lib/oauth.h"
#include "lib/options.h"
#include "lib/settings.h"
#include "lib/share_path.h"
#include "lib/subscriptions.h"
#include "platform/cgi.h"
#include "platform/file_lock.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/paths.h"
#include "platform/usage.h"
#include "web/login_actions.h"
#include "web/replies.h"
#include "web/task_actions.h"
#include "web/web_util.h"

static const int kLockTimeoutMs = 15000;
// Every member of a pending subscription (those Web_Pending_Subscription sets).
static const char *const kPendingMembers[] = {"account", "account_type", "account_id",
                                              "refresh_token", "access_token", "token_expired_time"};

static void reply_success()
{
    printf("{ \"success\": true }\n");
}

// True when the lock is held; otherwise the lock-failure reply is printed.
static bool lock_held(const File_Lock_Scope &lock)
{
    if (lock.rc() == 0)
        return true;
    Web_Reply_Message(WEB_ERR_FAILED, "Failed to File_Lock_Acquire()!");
    return false;
}

// A JSON failure object {"success": false, "error_code", "error_msg"} with more members to add.
static json_object *failure(int code, const char *message)
{
    json_object *reply = json_object_new_object();
    Jdict_Set_Bool(reply, "success", false);
    Jdict_Set_Int(reply, "error_code", code);
    Jdict_Set_Str(reply, "error_msg", message);
    return reply;
}

int Video_Downloader_Set_General_Option(int32_t iid)
{
    _T_VD_GENERAL_OPTION_ option;
    memset(&option, 0, sizeof option);
    if (Web_Param_Int_Required("max_download_count", &option.max_download_count) != 0 ||
        Web_Param_Int_Required("max_download_speed", &option.max_download_speed) != 0)
        return -1;
    const char *location = Cgi_Param_Str("location");
    VD_Copy_Text(option.virtual_location, sizeof option.virtual_location, location ? location : "/Download");
    option.max_task_count = Web_Param_Int("max_task_count", 200);
    option.clear_finished_task = Web_Param_Int("clear_finished_task", 0);
    // Bounded: every running download is an extractor process, every task a record in memory.
    const char *too_large = option.max_download_count > VD_MAX_DOWNLOAD_COUNT_BOUND ? "max_download_count"
                            : option.max_task_count > VD_MAX_TASK_COUNT_BOUND       ? "max_task_count"
                                                                                    : nullptr;
    if (too_large) {
        Web_Reply_Message(WEB_ERR_PARAM, too_large);
        return -1;
    }
    int rc = VD_Set_General_Option(iid, &option);
    if (rc != 0) {
        Web_Reply_Message(-rc, "Save Fail");
        return -1;
    }
    Usage_Counter_Add("morvane");
    reply_success();
    return 0;
}

json_object *Web_Pending_Subscription(const char *account, int account_type, const char *account_id,
                                      const char *refresh_token, const char *access_token,
                                      int64_t token_expired_time)
{
    json_object *pending = json_object_new_object();
    Jdict_Set_Str(pending, "account", account);
    Jdict_Set_Str(pending, "refresh_token", refresh_token);
    Jdict_Set_Str(pending, "access_token", access_token);
    Jdict_Set_Int64(pending, "token_expired_time", token_expired_time);
    Jdict_Set_Str(pending, "account_type", aOauthTypeName[account_type]);
    Jdict_Set_Str(pending, "account_id", account_id);
    return pending;
}

// True when the pending object carries every member a pending subscription needs.
static bool pending_complete(json_object *pending)
{
    for (const char *key : kPendingMembers)
        if (!json_object_object_get_ex(pending, key, nullptr))
            return false;
    return true;
}

static std::string text_member(json_object *obj, const char *key)
{
    const char *text = nullptr;
    return Jdict_Get_Str(obj, key, &text) == 0 ? text : "";
}

// The subscription file, or a new one with an empty list; the list is added when missing.
static json_object *subscription_file(const std::string &path, json_object **list)
{
    json_object *file = Jfile_Read(path.c_str());
    if (!file || !json_object_is_type(file, json_type_object)) {
        json_object_put(file);
        file = json_object_new_object();
    }
    if (Jdict_Get_List(file, "subscription", list) != 0) {
        *list = json_object_new_array();
        json_object_object_add(file, "subscription", *list);
    }
    return file;
}

// An account linked again while it is subscribed (the page asks for that when its grant lacks
// a permission): the subscription keeps its choices and marks and takes the new grant, the
// account's name (it may have been renamed) and tokens, from the pending entry, which is then
// dropped. The old refresh token is not revoked: with Google that would end the new grant too.
// Replies {"success": true, "login": false, "relinked": true, "account", "account_type"}.
static int relink_account(int32_t iid, json_object *pending, const std::string &pending_path)
{
    std::string path = VD_Path_Subscription(iid);
    File_Lock_Scope lock(path.c_str(), kLockTimeoutMs);
    if (!lock_held(lock))
        return 0;   // the pending entry stays for another try
    json_object *list = nullptr;
    Json_Guard file(subscription_file(path, &list));
    std::string account_id = text_member(pending, "account_id"), type = text_member(pending, "account_type");
    for (int i = 0; i < Jlist_Length(list); i++) {
        json_object *e = Jlist_At(list, i);
        if (text_member(e, "account_id") != account_id || text_member(e, "account_type") != type)
            continue;
        for (const char *key : {"account", "refresh_token", "access_token"})
            Jdict_Set_Str(e, key, text_member(pending, key).c_str());
        int64_t expiry = 0;
        Jdict_Get_Int64(pending, "token_expired_time", &expiry);
        Jdict_Set_Int64(e, "token_expired_time", expiry);
        Jfile_Write(path.c_str(), file.get());
        break;
    }
    unlink(pending_path.c_str());
    Json_Guard reply(json_object_new_object());
    Jdict_Set_Bool(reply.get(), "success", true);
    Jdict_Set_Bool(reply.get(), "login", false);
    Jdict_Set_Bool(reply.get(), "relinked", true);
    Jdict_Set_Str(reply.get(), "account", text_member(pending, "account").c_str());
    Jdict_Set_Str(reply.get(), "account_type", type.c_str());
    Web_Reply_Json(reply.get());
    return 0;
}

int Video_Downloader_Check_New_Subscription(int32_t iid)
{
    std::string path = VD_Path_New_Subscription(iid);
    Json_Guard pending(Jfile_Read(path.c_str()));
    Json_Guard reply(json_object_new_object());
    Jdict_Set_Bool(reply.get(), "success", true);
    if (pending.get() && !pending_complete(pending.get())) {
        unlink(path.c_str());
        pending.reset();
    }
    if (!pending.get()) {
        Jdict_Set_Bool(reply.get(), "login", false);
        Web_Reply_Json(reply.get());
        return 0;
    }
    std::vector<_T_VD_SUBSCRIPTION_OPTION_> subscriptions;
    VD_Get_Active_Subscriptions(iid, subscriptions, true);
    std::string account_id = text_member(pending.get(), "account_id");
    std::string type = text_member(pending.get(), "account_type");
    for (const _T_VD_SUBSCRIPTION_OPTION_ &s : subscriptions) {
        if (account_id != s.account_id || type != aOauthTypeName[s.account_type])
            continue;
        if (s.account_type != OAUTH_TYPE_YOUTUBE_CHANNEL)
            return relink_account(iid, pending.get(), path);
        unlink(path.c_str());
        Json_Guard exists(failure(WEB_ERR_SUBSCRIBED, "Account exist."));
        Web_Reply_Json(exists.get());
        return 0;
    }
    Jdict_Set_Bool(reply.get(), "login", true);
    Jdict_Set_Str(reply.get(), "account", text_member(pending.get(), "account").c_str());
    Jdict_Set_Str(reply.get(), "account_type", type.c_str());
    Web_Reply_Json(reply.get());
    return 0;
}

// The channel-not-found reply with the lookup's result.
static int channel_not_found(int rc)
{
    Json_Guard reply(failure(WEB_ERR_CHANNEL, "Can't get channel info."));
    Jdict_Set_Int(reply.get(), "errno", rc);
    Web_Reply_Json(reply.get());
    return rc;
}

int Add_Youtube_Channel(int32_t iid)
{
    const char *param = Cgi_Param_Str("channel_url");
    if (!param) {
        Json_Guard reply(failure(WEB_ERR_CHANNEL, "channel_url."));
        Web_Reply_Json(reply.get());
        return -22;
    }
    // Only the forms of a channel address are looked up; any other text asks for no page.
    std::string page;
    int rc = VD_Youtube_Channel_Page(param, &page);
    if (rc != 0)
        return channel_not_found(rc);
    Channel channel;
    rc = VD_Youtube_Channel_Info_At(page, channel);
    if (rc != 0)
        return channel_not_found(rc);
    std::string path = VD_Path_New_Subscription(iid);
    File_Lock_Scope lock(path.c_str(), kLockTimeoutMs);
    if (lock.rc() != 0) {
        Json_Guard reply(failure(WEB_ERR_FAILED, "Set_New_Youtube_Channel_Subscription."));
        Jdict_Set_Int(reply.get(), "errno", lock.rc());
        Web_Reply_Json(reply.get());
        return lock.rc();
    }
    Json_Guard pending(Web_Pending_Subscription(channel.name.c_str(), OAUTH_TYPE_YOUTUBE_CHANNEL,
                                                channel.id.c_str(), channel.playlist_id.c_str(), "", 0));
    Jfile_Write(path.c_str(), pending.get());
    Json_Guard reply(json_object_new_object());
    Jdict_Set_Bool(reply.get(), "success", true);
    Web_Reply_Json(reply.get());
    return 0;
}

static int32_t bool_param_as_int(const char *name)
{
    bool value = false;
    return Cgi_Param_Bool(name, &value) == 0 && value ? 1 : 0;
}

int Video_Downloader_Add_Subscription(int32_t iid)
{
    std::string path = VD_Path_Subscription(iid);
    std::string pending_path = VD_Path_New_Subscription(iid);
    File_Lock_Scope lock(path.c_str(), kLockTimeoutMs);
    if (!lock_held(lock))
        return -1;
    File_Lock_Scope pending_lock(pending_path.c_str(), kLockTimeoutMs);
    if (!lock_held(pending_lock))
        return -1;
    Json_Guard pending(Jfile_Read(pending_path.c_str()));
    unlink(pending_path.c_str());   // consumed whatever follows
    if (!pending_complete(pending.get())) {
        Web_Reply_Code(WEB_ERR_NO_SUBSCRIPTION);
        return -1;
    }
    json_object *entry = pending.get();
    Jdict_Set_Int(entry, "enable_auto_download", bool_param_as_int("enable_auto_download"));
    Jdict_Set_Int(entry, "location_by_channel", bool_param_as_int("location_by_channel"));
    Jdict_Set_Int64(entry, "latest_published", (int64_t)time(nullptr));
    const char *format = Cgi_Param_Str("format");
    const char *location = Cgi_Param_Str("location");
    Jdict_Set_Str(entry, "format", format ? format : "");
    Jdict_Set_Str(entry, "virtual_location", location ? location : "");

    json_object *list = nullptr;
    Json_Guard file(subscription_file(path, &list));
    std::string account = text_member(entry, "account"), type = text_member(entry, "account_type");
    int32_t highest = 0;
    for (int i = 0; i < Jlist_Length(list);) {
        json_object *e = Jlist_At(list, i);
        int32_t id = 0;
        const char *text = nullptr;
        if (Jdict_Get_Int(e, "id", &id) != 0 || Jdict_Get_Str(e, "account", &text) != 0 ||
            Jdict_Get_Str(e, "account_type", &text) != 0) {
            Jlist_Erase(list, i);   // the element that takes its place is looked at next
            continue;
        }
        if (account == text_member(e, "account") && type == text_member(e, "account_type")) {
            Web_Reply_Code(WEB_ERR_SUBSCRIBED);
            return -1;
        }
        if (id > highest)
            highest = id;
        i++;
    }
    Jdict_Set_Int(entry, "id", highest + 1);
    Jlist_Append_Dict(list, pending.release());
    Jfile_Write(path.c_str(), file.get());
    reply_success();
    return 0;
}

int Video_Downloader_Set_Subscription(int32_t iid)
{
    int32_t id = 0;
    if (Web_Param_Int_Required("id", &id) != 0)
        return -1;
    const char *format = Cgi_Param_Str("format");
    const char *location = Cgi_Param_Str("location");
    std::string format_text = std::string(format ? format : "").substr(0, 1023);
    std::string location_text = std::string(location ? location : "").substr(0, 4095);
    bool by_channel = false;   // left false unless the parameter is a boolean
    Cgi_Param_Bool("location_by_channel", &by_channel);
    bool enable = false;
    if (Web_Param_Bool_Required("enable_auto_download", &enable) != 0)
        return -1;
    std::string path = VD_Path_Subscription(iid);
    File_Lock_Scope lock(path.c_str(), kLockTimeoutMs);
    if (!lock_held(lock))
        return -1;
    json_object *list = nullptr;
    Json_Guard file(subscription_file(path, &list));
    bool matched = false;
    for (int i = 0; i < Jlist_Length(list); i++) {
        json_object *e = Jlist_At(list, i);
        int32_t entry_id = 0;
        if (Jdict_Get_Int(e, "id", &entry_id) != 0 || entry_id != id)
            continue;
        bool was_on = false;
        if (enable && (Jdict_Get_Bool(e, "enable_auto_download", &was_on) != 0 || !was_on))
            Jdict_Set_Int64(e, "latest_published", (int64_t)time(nullptr));   // only what comes from now on
        Jdict_Set_Bool(e, "enable_auto_download", enable);
        Jdict_Set_Str(e, "format", format_text.c_str());
        Jdict_Set_Str(e, "virtual_location", location_text.c_str());
        Jdict_Set_Bool(e, "location_by_channel", by_channel);
        matched = true;
    }
    if (!matched) {
        Web_Reply_Code(WEB_ERR_NO_SUBSCRIPTION);
        return -1;
    }
    Jfile_Write(path.c_str(), file.get());
    Usage_Counter_Add("morvane_sub");
    reply_success();
    return 0;
}

int Video_Downloader_Remove_Subscription(int32_t iid)
{
    int32_t id = 0;
    if (Web_Param_Int_Required("id", &id) != 0)
        return -1;
    std::string path = VD_Path_Subscription(iid);
    File_Lock_Scope lock(path.c_str(), kLockTimeoutMs);
    if (!lock_held(lock))
        return -1;
    json_object *list = nullptr;
    Json_Guard file(subscription_file(path, &list));
    int at = VD_Subscription_Index_Of_Int_Id(list, id);
    if (at >= 0) {
        VD_Revoke_Entry_Token(Jlist_At(list, at));   // the entry goes whatever the provider answers
        Jlist_Erase(list, at);
    }
    Jfile_Write(path.c_str(), file.get());
    Usage_Counter_Add("morvane_sub");
    reply_success();
    return 0;
}

int Video_Downloader_List_Subscription(int32_t iid)
{
    std::vector<_T_VD_SUBSCRIPTION_OPTION_> subscriptions;
    if (VD_Get_Active_Subscriptions(iid, subscriptions, true) != 0) {
        Web_Reply_Message(WEB_ERR_FAILED, "Get Subscriptionslist failed!");
        return -1;
    }
    Json_Guard reply(json_object_new_object());
    json_object *list = json_object_new_array();
    json_object_object_add(reply.get(), "subscription", list);
    for (const _T_VD_SUBSCRIPTION_OPTION_ &s : subscriptions) {
        json_object *e = json_object_new_object();
        Jdict_Set_Int(e, "id", s.id);
        Jdict_Set_Str(e, "account", s.account);
        Jdict_Set_Bool(e, "enable_auto_download", s.enable_auto_download != 0);
        Jdict_Set_Str(e, "account_type", aOauthTypeName[s.account_type]);
        Jdict_Set_Str(e, "format", s.format);
        Jdict_Set_Str(e, "location", s.virtual_location);
        Jdict_Set_Bool(e, "location_by_channel", s.location_by_channel != 0);
        Jdict_Set_Str(e, "type", aOauthTypeName[s.account_type]);
        Jlist_Append_Dict(list, e);
    }
    const char *sid = Cgi_Param_Str("sid");
    std::string state = Get_MD5(sid ? sid : "");
    Jdict_Set_Bool(reply.get(), "success", true);
    Jdict_Set_Int(reply.get(), "total", (int32_t)subscriptions.size());
    std::string twitch_login = Get_Login_Url(OAUTH_TYPE_TWITCH, state.c_str());
    Jdict_Set_Str(reply.get(), "login_url", twitch_login.c_str());
    Jdict_Set_Str(reply.get(), "youtube_login_url", Get_Login_Url(OAUTH_TYPE_YOUTUBE, state.c_str()).c_str());
    Jdict_Set_Str(reply.get(), "twitch_login_url", twitch_login.c_str());
    Web_Reply_Json(reply.get());
    return 0;
}

int Video_Downloader_List_Video_By_Subscription(int32_t iid)
{
    int32_t page = Web_Param_Int("page", 1);
    Json_Guard request(json_object_new_object());
    Jdict_Set_Str(request.get(), "cmd", "list_video_by_subscription");
    Jdict_Set_Int(request.get(), "page", page < 1 ? 0 : page - 1);
    Jdict_Set_Int(request.get(), "id", Web_Param_Int("id", 0));
    return Web_Forward(iid, request.get());
}
