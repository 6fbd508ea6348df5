// Adding downloads: the one add path and the two add commands. The limit step may drop
// the oldest finished task even when the add then fails; a failed add releases its task.
#include "daemon/add_commands.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "daemon/command_reply.h"
#include "daemon/daemon_state.h"
#include "daemon/destination.h"
#include "daemon/space_check.h"
#include "daemon/task_commands.h"
#include "daemon/video_info.h"
#include "lib/options.h"
#include "lib/share_path.h"
#include "platform/guards.h"
#include "platform/json_value.h"

// Bytes of an add's failure message, its terminator included.
static const int kMessageCapacity = 1024;

static int fail(int rc, int32_t *code, int32_t value, char *message, const char *text)
{
    *code = value;
    VD_Copy_Text(message, kMessageCapacity, text);
    return rc;
}

// 0 with the new task in g_ptCmdlist (*cid written when asked); otherwise a negative result
// with *code and message (kMessageCapacity bytes) set, and no task created. A missing,
// non-text or empty "location" means the options' folder.
static int add_from_request(const _T_VD_GENERAL_OPTION_ *options, json_object *request, bool skip,
                            int32_t *cid, int32_t *code, char *message)
{
    if (options->clear_finished_task && VD_Cmdlist_Count(g_ptCmdlist) >= options->max_task_count)
        VD_Cmdlist_Clear_By_Type(g_ptCmdlist, 1, LIST_TYPE_FINISHED, g_ptDelCmdlist);
    if (VD_Cmdlist_Count(g_ptCmdlist) >= options->max_task_count)
        return fail(-7, code, VD_ERR_TASK_LIMIT, message, "exceed limit of overall task!");
    if (!request)
        return fail(-22, code, VD_ERR_PARAM, message, "Failed to JSON_NEW_OBJECT().");
    const char *url = nullptr;
    // An empty address names no video: a task without one could never run nor be told apart.
    if (Jdict_Get_Str(request, "url", &url) != 0 || url[0] == '\0')
        return fail(-22, code, VD_ERR_PARAM, message, "Miss parameter url");

    const char *thumbnail = nullptr, *title = nullptr, *format = nullptr, *location = nullptr;
    Jdict_Get_Str(request, "thumbnail", &thumbnail);
    Jdict_Get_Str(request, "title", &title);
    Jdict_Get_Str(request, "format", &format);
    char folder[VD_PATH_CAPACITY];
    if (Jdict_Get_Str(request, "location", &location) == 0 && *location)
        VD_Copy_Text(folder, sizeof folder, location);
    else
        VD_Copy_Text(folder, sizeof folder, options->virtual_location);

    _T_DOWNLOAD_CMD_ *task = Download_Cmd_New();
    if (!task)
        return fail(-12, code, VD_ERR_NO_MEMORY, message, "failed to new task!");
    DOWNLOAD_CMD_SET(task->url, url);
    DOWNLOAD_CMD_SET(task->virtual_location, folder);
    if (thumbnail)
        DOWNLOAD_CMD_SET(task->thumbnail, thumbnail);
    if (title)
        DOWNLOAD_CMD_SET(task->title, title);
    else
        Update_Title_From_Cache(task);
    if (format)
        DOWNLOAD_CMD_SET(task->format_id, format);
    json_object *provider_value = nullptr;
    if (json_object_object_get_ex(request, "provider", &provider_value))
        DOWNLOAD_CMD_SET(task->provider, json_object_get_string(provider_value));

    int rc = VirPath_to_PhyPath(folder, task->location, sizeof task->location);
    // The folder comes from the request: the user must be able to write there, and it must
    // stay inside its share. Refused like a folder that does not resolve.
    if (rc == 0)
        rc = VD_Check_Destination(g_iIID, folder);
    if (rc != 0) {
        // Formed whole; fail() cuts it to the message capacity.
        std::string text = std::string("failed to VirPath_to_PhyPath ") + folder + " iRet = " + std::to_string(rc);
        Download_Cmd_Free(task);
        return fail(rc, code, VD_ERR_FAILED, message, text.c_str());
    }
    bool held = false;
    if (VD_Cmdlist_Check(g_ptCmdlist, task->url, &held) != 0 || held) {
        Download_Cmd_Free(task);
        return fail(-17, code, VD_ERR_EXIST, message, "");
    }
    if (!skip) {
        rc = Get_Video_Info_By_Youtube_DL(task);
        if (rc != 0) {
            Download_Cmd_Free(task);
            return fail(rc, code, VD_ERR_FAILED, message, "");
        }
        bool short_of_space = false;
        Check_Disk_Space_Quota(task, &short_of_space);
        if (short_of_space) {
            Download_Cmd_Free(task);
            return fail(-28, code, VD_ERR_NO_SPACE, message, "Disk free spaces are not enough");
        }
    }
    rc = VD_Cmdlist_Try_Add(g_ptCmdlist, task, cid);
    if (rc == 0)
        return 0;
    Download_Cmd_Free(task);
    if (rc == -17)
        return fail(rc, code, VD_ERR_EXIST, message, "Video exist!");
    VD_Copy_Text(message, kMessageCapacity, "failed to add task!");
    return rc;
}

int Exec_Add_Download(json_object *request, int sock)
{
    int32_t code = VD_ERR_FAILED;
    char message[kMessageCapacity] = "";
    Json_Guard reply(json_object_new_object());
    _T_VD_GENERAL_OPTION_ options;
    VD_Get_General_Option(g_iIID, &options);   // unreadable options read as zero: limit 0
    int32_t cid = -1;
    int rc = add_from_request(&options, request, sock < 0, &cid, &code, message);
    if (rc != 0) {
        Jdict_Set_Bool(reply.get(), "success", false);
        Jdict_Set_Int(reply.get(), "error_code", code);
        Jdict_Set_Str(reply.get(), "error_msg", message);
    } else {
        Jdict_Set_Bool(reply.get(), "success", true);
        Jdict_Set_Int(reply.get(), "cid", cid);
    }
    Save_Command_List(true);
    if (sock < 0)
        return rc;
    return Send_Command_Reply(sock, reply.get());
}

int Exec_Add_Playlist(json_object *request, int sock)
{
    int32_t code = VD_ERR_FAILED;
    char message[kMessageCapacity] = "";
    _T_VD_GENERAL_OPTION_ options;
    VD_Get_General_Option(g_iIID, &options);
    Json_Guard reply(json_object_new_object());
    if (!reply.get())
        return -12;

    json_object *urls = nullptr;
    int32_t finished = 0;
    int rc = 0;
    int32_t duplicates = 0;
    if (Jdict_Get_List(request, "url_list", &urls) != 0) {
        code = VD_ERR_PARAM;
        VD_Copy_Text(message, sizeof message, "URL list not found");
        rc = -22;
    } else if (VD_Cmdlist_Get_Count_By_State(g_ptCmdlist, CMD_STATE_FINISHED, &finished) != 0) {
        rc = -1;
    } else if (VD_Cmdlist_Count(g_ptCmdlist) + Jlist_Length(urls) >= options.max_task_count && Jlist_Length(urls) > finished) {
        code = VD_ERR_TASK_LIMIT;
        VD_Copy_Text(message, sizeof message, "exceed limit of overall task!");
        rc = -7;
    } else {
        for (int i = 0; i < Jlist_Length(urls); i++) {
            json_object *url = Jlist_At(urls, i);
            if (!url)
                continue;
            json_object_object_add(request, "url", json_object_get(url));
            int added = add_from_request(&options, request, true, nullptr, &code, message);
            if (added == -17) {
                duplicates++;
            } else if (added != 0) {
                rc = added;
                break;
            }
        }
    }
    if (rc != 0) {
        Jdict_Set_Bool(reply.get(), "success", false);
        Jdict_Set_Int(reply.get(), "error_code", code);
        Jdict_Set_Str(reply.get(), "error_msg", message);
        Send_Command_Reply(sock, reply.get());
        return rc;
    }
    Save_Command_List(true);
    Jdict_Set_Bool(reply.get(), "success", true);
    Jdict_Set_Int(reply.get(), "duplicate", duplicates);
    return Send_Command_Reply(sock, reply.get());
}
