// Options and subscription actions: every change of the subscription or pending file is a
// read-change-write under that file's lock (15000 ms); the pending file holds at most one
// account or channel waiting for the user's confirmation. Single-threaded.
#include "web/option_actions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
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
#include "platform/json_value.h"
#include "platform/paths.h"
#include "platform/usage.h"
#include "web/login_actions.h"
#include "web/pending_subscription.h"
#include "web/replies.h"
#include "web/task_actions.h"
#include "web/web_util.h"

static const int kLockTimeoutMs = 15000;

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

// True when the store saved the change; otherwise the failure reply is printed.
static bool saved(int rc)
{
    if (rc == 0)
        return true;
    Web_Reply_Message(WEB_ERR_FAILED, "Save Fail");
    return false;
}

// An account linked again while it is subscribed (the page asks for that when its grant lacks
// a permission): the subscription keeps its choices and marks and takes the new grant, the
// account's name (it may have been renamed) and tokens, from the pending entry, which is then
// dropped. The old refresh token is not revoked: with Google that would end the new grant too.
// Replies {"success": true, "login": false, "relinked": true, "account", "account_type"}; the
// pending entry stays for another try when the lock or the save failed.
static int relink_account(int32_t iid, json_object *pending)
{
    std::string path = VD_Path_Subscription(iid);
    File_Lock_Scope lock(path.c_str(), kLockTimeoutMs);
    if (!lock_held(lock))
        return 0;
    int rc = VD_Relink_Subscription(iid, pending, false);
    if (rc != -ENOENT && !saved(rc))   // gone meanwhile: nothing to take the grant
        return 0;
    Web_Pending_Remove(iid);
    Json_Guard reply(json_object_new_object());
    Jdict_Set_Bool(reply.get(), "success", true);
    Jdict_Set_Bool(reply.get(), "login", false);
    Jdict_Set_Bool(reply.get(), "relinked", true);
    Jdict_Set_Str(reply.get(), "account", Jdict_Text(pending, "account").c_str());
    Jdict_Set_Str(reply.get(), "account_type", Jdict_Text(pending, "account_type").c_str());
    Web_Reply_Json(reply.get());
    return 0;
}

int Video_Downloader_Check_New_Subscription(int32_t iid)
{
    Json_Guard pending(Web_Pending_Read(iid));
    Json_Guard reply(json_object_new_object());
    Jdict_Set_Bool(reply.get(), "success", true);
    if (pending.get() && !Web_Pending_Complete(pending.get())) {
        Web_Pending_Remove(iid);
        pending.reset();
    }
    if (!pending.get()) {
        Jdict_Set_Bool(reply.get(), "login", false);
        Web_Reply_Json(reply.get());
        return 0;
    }
    std::vector<_T_VD_SUBSCRIPTION_OPTION_> subscriptions;
    VD_Get_Active_Subscriptions(iid, subscriptions, true);   // a failed listing leaves what it listed
    std::string account_id = Jdict_Text(pending.get(), "account_id");
    std::string type = Jdict_Text(pending.get(), "account_type");
    for (const _T_VD_SUBSCRIPTION_OPTION_ &s : subscriptions) {
        if (account_id != s.account_id || type != aOauthTypeName[s.account_type])
            continue;
        if (s.account_type != OAUTH_TYPE_YOUTUBE_CHANNEL)
            return relink_account(iid, pending.get());
        Web_Pending_Remove(iid);
        Json_Guard exists(failure(WEB_ERR_SUBSCRIBED, "Account exist."));
        Web_Reply_Json(exists.get());
        return 0;
    }
    Jdict_Set_Bool(reply.get(), "login", true);
    Jdict_Set_Str(reply.get(), "account", Jdict_Text(pending.get(), "account").c_str());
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
        return -EINVAL;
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
    rc = Web_Pending_Save(iid, channel.name.c_str(), OAUTH_TYPE_YOUTUBE_CHANNEL, channel.id.c_str(),
                          channel.playlist_id.c_str(), "", 0);
    if (rc != 0) {
        Json_Guard reply(failure(WEB_ERR_FAILED, "Set_New_Youtube_Channel_Subscription."));
        Jdict_Set_Int(reply.get(), "errno", rc);
        Web_Reply_Json(reply.get());
        return rc;
    }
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
    File_Lock_Scope lock(path.c_str(), kLockTimeoutMs);
    if (!lock_held(lock))
        return -1;
    File_Lock_Scope pending_lock(VD_Path_New_Subscription(iid).c_str(), kLockTimeoutMs);
    if (!lock_held(pending_lock))
        return -1;
    Json_Guard pending(Web_Pending_Read(iid));
    if (!Web_Pending_Complete(pending.get())) {
        Web_Pending_Remove(iid);
        Web_Reply_Code(WEB_ERR_NO_SUBSCRIPTION);
        return -1;
    }
    json_object *entry = json_object_get(pending.get());   // the store takes this reference
    Jdict_Set_Int(entry, "enable_auto_download", bool_param_as_int("enable_auto_download"));
    Jdict_Set_Int(entry, "location_by_channel", bool_param_as_int("location_by_channel"));
    Jdict_Set_Int64(entry, "latest_published", (int64_t)time(nullptr));
    const char *format = Cgi_Param_Str("format");
    const char *location = Cgi_Param_Str("location");
    Jdict_Set_Str(entry, "format", format ? format : "");
    Jdict_Set_Str(entry, "virtual_location", location ? location : "");
    // This action has always taken an account of the same kind and "account" for the same
    // subscription.
    int rc = VD_Append_Subscription_Entry(iid, entry, "account", false);
    if (rc == -EEXIST) {
        Web_Pending_Remove(iid);
        Web_Reply_Code(WEB_ERR_SUBSCRIBED);
        return -1;
    }
    if (!saved(rc))
        return -1;   // the pending entry stays for another try
    Web_Pending_Remove(iid);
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
    VD_Subscription_Choices choices;
    choices.format = std::string(format ? format : "").substr(0, 1023);
    choices.virtual_location = std::string(location ? location : "").substr(0, 4095);
    choices.location_by_channel = false;   // left false unless the parameter is a boolean
    Cgi_Param_Bool("location_by_channel", &choices.location_by_channel);
    if (Web_Param_Bool_Required("enable_auto_download", &choices.enable_auto_download) != 0)
        return -1;
    std::string path = VD_Path_Subscription(iid);
    File_Lock_Scope lock(path.c_str(), kLockTimeoutMs);
    if (!lock_held(lock))
        return -1;
    int rc = VD_Set_Subscription_Choices(iid, id, choices, false);
    if (rc == -ENOENT) {
        Web_Reply_Code(WEB_ERR_NO_SUBSCRIPTION);
        return -1;
    }
    if (!saved(rc))
        return -1;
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
    if (!saved(VD_Remove_Subscription_With_Id(iid, id, false)))
        return -1;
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
