// Query commands: get_general_option (the options store, the user's write access to the download
// folder confirmed through the platform; a failed check only empties the folder) and
// list_video_by_subscription (the subscriptions' videos with the state of their tasks; a refused
// token is renewed, a refused refresh token removes the subscription). Main thread only.
#include "daemon/query_commands.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <vector>

#include "daemon/command_reply.h"
#include "daemon/daemon_state.h"
#include "daemon/destination.h"
#include "daemon/task_commands.h"
#include "lib/http_client.h"
#include "lib/options.h"
#include "lib/subscription_videos.h"
#include "lib/subscriptions.h"
#include "lib/token_renewal.h"
#include "daemon/task_status.h"
#include "platform/guards.h"
#include "platform/json_value.h"

int Exec_Get_General_Option(json_object *, int sock)
{
    Json_Guard reply(json_object_new_object());
    _T_VD_GENERAL_OPTION_ option;
    if (VD_Get_General_Option(g_iIID, &option) != 0) {
        Command_Reply_Fail(reply.get(), VD_ERR_FAILED, "[Exec_Get_General_Option]VD_Get_General_Option failed\n");
        Send_Command_Reply(sock, reply.get());
        return -1;
    }
    if (!VD_User_May_Write(g_iIID, option.virtual_location)) {
        option.location[0] = '\0';
        option.virtual_location[0] = '\0';
    }
    Jdict_Set_Bool(reply.get(), "success", true);
    Jdict_Set_Int(reply.get(), "max_download_count", option.max_download_count);
    Jdict_Set_Int(reply.get(), "max_download_speed", option.max_download_speed);
    Jdict_Set_Str(reply.get(), "location", option.virtual_location);
    Jdict_Set_Int(reply.get(), "max_task_count", option.max_task_count);
    Jdict_Set_Int(reply.get(), "clear_finished_task", option.clear_finished_task);
    Jdict_Set_Int(reply.get(), "count", VD_Cmdlist_Count(g_ptCmdlist));
    return Send_Command_Reply(sock, reply.get());
}

// Default for a member that is missing or not an integer.
static int32_t int_member(json_object *request, const char *key, int32_t fallback)
{
    int32_t value = 0;
    return Jdict_Get_Int(request, key, &value) == 0 ? value : fallback;
}

// The first task of the snapshot holding the address (ASCII letter case ignored); for a live
// video only a queued or downloading task counts (an old recording of a stream does not).
static const _T_VD_CMD_STATUS_ *matching_task(const _T_VD_CMD_STATUS_ *snapshot, const char *url, bool live)
{
    for (const _T_VD_CMD_STATUS_ *t = snapshot; t; t = t->next) {
        if (live && t->state != CMD_STATE_QUEUED && t->state != CMD_STATE_DOWNLOADING)
            continue;
        if (strcasecmp(t->url, url) == 0)
            return t;
    }
    return nullptr;
}

static json_object *video_element(json_object *video, const _T_VD_SUBSCRIPTION_OPTION_ &s,
                                   const _T_VD_CMD_STATUS_ *snapshot)
{
    json_object *e = json_object_new_object();
    Jdict_Set_Str(e, "url", "");
    Jdict_Set_Str(e, "title", "");
    Jdict_Set_Int(e, "duration", -1);
    Jdict_Set_Int(e, "published", -1);
    Jdict_Set_Str(e, "thumbnail", "");
    Jdict_Set_Str(e, "format", s.format);
    Jdict_Set_Str(e, "location", s.virtual_location);
    const char *text = nullptr;
    for (const char *key : {"provider", "url", "title"})
        if (Jdict_Get_Str(video, key, &text) == 0)
            Jdict_Set_Str(e, key, text);
    int32_t duration = 0;
    if (Jdict_Get_Int(video, "duration", &duration) == 0)
        Jdict_Set_Int(e, "duration", duration);
    int64_t published = 0;
    if (Jdict_Get_Int64(video, "published", &published) == 0)
        Jdict_Set_Int(e, "published", (int32_t)published);
    for (const char *key : {"thumbnail", "location"})
        if (Jdict_Get_Str(video, key, &text) == 0)
            Jdict_Set_Str(e, key, text);
    bool live = false;
    Jdict_Get_Bool(video, "is_live", &live);
    const char *url = nullptr;
    const _T_VD_CMD_STATUS_ *task = Jdict_Get_Str(video, "url", &url) == 0 && snapshot
                                        ? matching_task(snapshot, url, live) : nullptr;
    int32_t exists = 0;
    if (task)
        Check_File_Exist(task->path, &exists);
    Jdict_Set_Int(e, "state", task ? task->state : -1);
    Jdict_Set_Int(e, "cid", task ? task->cid : -1);
    Jdict_Set_Str(e, "video_path", task ? task->virtual_path : "");
    Jdict_Set_Bool(e, "video_exist", exists != 0);
    return e;
}

// True for a failure that no renewal or retry can mend: the user must link the account again,
// the installation's client settings must change, or the quota must come back.
static bool lasting_failure(int rc)
{
    return rc == VD_RC_LINK_AGAIN || rc == VD_RC_CONFIGURATION || rc == VD_RC_QUOTA;
}

// Lists one subscription's videos with up to three attempts; a refused token is renewed and
// the listing tried again at once. 0, -126 when renewal was refused, or the last failure.
static int list_subscription_videos(_T_VD_SUBSCRIPTION_OPTION_ &s, int32_t page, int32_t count,
                                    Json_Guard &videos)
{
    int rc = -1;
    for (int attempt = 0; attempt < 3; attempt++) {
        videos.reset(json_object_new_array());
        rc = Get_Subscrip_Videos(g_iIID, videos.get(), &s, page, count, 0, false);
        if (rc == VD_RC_TOKEN_REFUSED) {
            rc = Refresh_Access_Token(g_iIID, &s);
            if (rc == VD_RC_TOKEN_REFUSED)
                return rc;
            if (rc == 0)
                continue;   // renewed: list again with the new token
        }
        if (rc == 0 || lasting_failure(rc))
            break;
    }
    return rc;
}

// Fills the failed reply of a subscription whose videos could not be listed; a refused refresh
// token (the account's grant is gone) also removes the subscription.
static void subscription_failure(json_object *reply, const _T_VD_SUBSCRIPTION_OPTION_ &s, int rc)
{
    char message[1200];
    int code = VD_ERR_SUB_VIDEOS;
    if (rc == VD_RC_TOKEN_REFUSED) {
        (void)Remove_Subscription(g_iIID, s.id, true);   // unsaved: removed again at the next listing
        code = VD_ERR_SUB_INVALID;
        snprintf(message, sizeof message, "Subscription account '%s' is invalid.", s.account);
    } else if (rc == VD_RC_LINK_AGAIN) {
        code = VD_ERR_SUB_LINK_AGAIN;
        snprintf(message, sizeof message, "Subscription account '%s' must be linked again.", s.account);
    } else if (rc == VD_RC_CONFIGURATION) {
        code = VD_ERR_SUB_CONFIGURATION;
        snprintf(message, sizeof message, "The %s client id or secret of this installation was refused.",
                 s.account_type == OAUTH_TYPE_TWITCH ? "Twitch" : "Google");
    } else if (rc == VD_RC_QUOTA) {
        code = VD_ERR_YOUTUBE_QUOTA;
        snprintf(message, sizeof message, "The YouTube quota of this installation is used up for today.");
    } else {
        snprintf(message, sizeof message, "Failed to get videos info = %d", rc);
    }
    Command_Reply_Fail(reply, code, message);
}

int Exec_List_Video_By_Subscription(json_object *request, int sock)
{
    int32_t page = int_member(request, "page", 0);
    int32_t wanted_id = int_member(request, "id", 0);
    int32_t count = int_member(request, "max_video_count", 50);
    Json_Guard reply(json_object_new_object());
    Jdict_Set_Bool(reply.get(), "success", true);
    _T_VD_CMD_STATUS_ *snapshot = nullptr;
    if (VD_Cmdlist_Status(g_ptCmdlist, &snapshot) != 0)
        snapshot = nullptr;
    std::vector<_T_VD_SUBSCRIPTION_OPTION_> subscriptions;
    int rc = VD_Get_Active_Subscriptions(g_iIID, subscriptions, true);
    if (rc < 0) {
        char message[128];
        snprintf(message, sizeof message, "failed to get active subscription. rc = %d", rc);
        Command_Reply_Fail(reply.get(), VD_ERR_SUB_UNREADABLE, message);
        Cmd_Status_Free(snapshot);
        Send_Command_Reply(sock, reply.get());
        return -1;
    }
    json_object *list = json_object_new_array();
    json_object_object_add(reply.get(), "video_list", list);
    bool failed = false;
    for (_T_VD_SUBSCRIPTION_OPTION_ &s : subscriptions) {
        if (wanted_id > 0 && s.id != wanted_id)
            continue;
        Json_Guard videos;
        rc = list_subscription_videos(s, page, count, videos);
        if (rc != 0) {
            subscription_failure(reply.get(), s, rc);
            failed = true;
            break;
        }
        for (int i = 0; i < Jlist_Length(videos.get()); i++)
            Jlist_Append_Dict(list, video_element(Jlist_At(videos.get(), i), s, snapshot));
    }
    Cmd_Status_Free(snapshot);
    if (!failed)
        Jdict_Set_Int(reply.get(), "video_count", Jlist_Length(list));
    int sent = Send_Command_Reply(sock, reply.get());
    return failed ? -1 : sent;
}
