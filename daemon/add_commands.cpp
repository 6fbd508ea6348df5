// Adding downloads: the one add path and the two add commands. Each command is one change of
// the list, saved once before its reply; a failed save undoes it. The tasks are made (the
// lookup included) before the change, which holds the list only to place them and save. The
// oldest finished task gives its place only to a task that is placed; a failed add releases
// its task.
#include "daemon/add_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/command_reply.h"
#include "daemon/daemon_state.h"
#include "daemon/destination.h"
#include "daemon/scheduler.h"
#include "daemon/space_check.h"
#include "daemon/task_commands.h"
#include "daemon/video_info.h"
#include "lib/options.h"
#include "lib/share_path.h"
#include "platform/guards.h"
#include "platform/json_value.h"
#include "platform/process.h"

// Bytes of an add's failure message, its terminator included.
static const int kMessageCapacity = 1024;
// The longest an add's lookup may take; the message of an add it ended.
static const int64_t kLookupMs = 60000;
static const char kLookupTimedOut[] = "The extractor gave no answer about the address within 60 seconds";

static int fail(int rc, int32_t *code, int32_t value, char *message, const char *text)
{
    *code = value;
    VD_Copy_Text(message, kMessageCapacity, text);
    return rc;
}

// Makes the task of one request (steps after the limit): its members, the folder resolved and
// checked, a duplicate refused, and unless skip, the video looked up and the space checked.
// 0 with *out (the caller's until placed); otherwise a negative result with *code and message
// (kMessageCapacity bytes) set and no task left. A missing, non-text or empty "location"
// means the options' folder.
static int prepare_task(const _T_VD_GENERAL_OPTION_ *options, json_object *request, bool skip,
                        _T_DOWNLOAD_CMD_ **out, int32_t *code, char *message)
{
    if (!request)
        return fail(-EINVAL, code, VD_ERR_PARAM, message, "Failed to JSON_NEW_OBJECT().");
    const char *url = nullptr;
    // An empty address names no video: a task without one could never run nor be told apart.
    if (Jdict_Get_Str(request, "url", &url) != 0 || url[0] == '\0')
        return fail(-EINVAL, code, VD_ERR_PARAM, message, "Miss parameter url");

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
        return fail(-ENOMEM, code, VD_ERR_NO_MEMORY, message, "failed to new task!");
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

    // Resolved once for the checks of this add.
    VD_Destination destination;
    int rc = VD_Destination_Resolve(folder, &destination);
    if (rc == 0)
        DOWNLOAD_CMD_SET(task->location, destination.folder.c_str());
    // The folder comes from the request: the user must be able to write there, and it must
    // stay inside its share. Refused like a folder that does not resolve.
    if (rc == 0)
        rc = VD_Check_Destination(g_iIID, &destination);
    if (rc != 0) {
        // Formed whole; fail() cuts it to the message capacity.
        std::string text = std::string("failed to VirPath_to_PhyPath ") + folder + " iRet = " + std::to_string(rc);
        Download_Cmd_Free(task);
        return fail(rc, code, VD_ERR_FAILED, message, text.c_str());
    }
    bool held = false;
    if (VD_Cmdlist_Check(g_ptCmdlist, task->url, &held) != 0 || held) {
        Download_Cmd_Free(task);
        return fail(-EEXIST, code, VD_ERR_EXIST, message, "");
    }
    if (!skip) {
        // The lookup is bounded: an extractor that hangs (or a server that never answers) is
        // ended after kLookupMs and the add fails; shutdown ends it at once.
        VD_Run_Bounds lookup;
        lookup.deadline_ms = Process_Monotonic_Ms() + kLookupMs;
        lookup.cancel_fd = g_iShutdownFd;
        rc = Get_Video_Info_By_Youtube_DL(task, &lookup);
        if (rc != 0) {
            Download_Cmd_Free(task);
            const char *why = rc == -ETIMEDOUT   ? kLookupTimedOut
                              : rc == -ECANCELED ? "The lookup of the address was ended: the download service is stopping"
                                                 : "";
            return fail(rc, code, VD_ERR_FAILED, message, why);
        }
        bool short_of_space = false;
        Check_Disk_Space_Quota(task, &short_of_space, &destination);
        if (short_of_space) {
            Download_Cmd_Free(task);
            return fail(-ENOSPC, code, VD_ERR_NO_SPACE, message, "Disk free spaces are not enough");
        }
    }
    *out = task;
    return 0;
}

// Places a prepared task within the command's change: room under the task limit (the oldest
// finished task taken out when the options allow it, and only for a task that is then
// placed), then appended unless its address came in meanwhile. 0: the task is the list's;
// otherwise it is released and *code and message are set.
static int place_task(VD_Cmdlist_Change &change, const _T_VD_GENERAL_OPTION_ *options, _T_DOWNLOAD_CMD_ *task,
                      int32_t *cid, int32_t *code, char *message)
{
    if (change.Make_Room(options->max_task_count, options->clear_finished_task != 0) != 0) {
        Download_Cmd_Free(task);
        return fail(-E2BIG, code, VD_ERR_TASK_LIMIT, message, "exceed limit of overall task!");
    }
    int rc = VD_Cmdlist_Try_Add(g_ptCmdlist, task, cid);
    if (rc == 0)
        return 0;
    Download_Cmd_Free(task);
    if (rc == -EEXIST)
        return fail(rc, code, VD_ERR_EXIST, message, "Video exist!");
    VD_Copy_Text(message, kMessageCapacity, "failed to add task!");
    return rc;
}

// Saves the change that placed the tasks: 0, or the failed save's result with the change
// undone and *code and message set.
static int save_or_fail(VD_Cmdlist_Change &change, int32_t *code, char *message)
{
    int saved = Save_Command_Change(change);
    if (saved != 0)
        fail(saved, code, VD_ERR_FAILED, message, Save_Failure_Message(saved).c_str());
    return saved;
}

// True when the list is full and no finished task may give its place: add_download's first
// check, before the lookup. The add itself checks again as it places the task.
static bool list_full(const _T_VD_GENERAL_OPTION_ *options)
{
    int32_t count = VD_Cmdlist_Count(g_ptCmdlist), finished = 0;
    if (count < options->max_task_count)
        return false;
    return !options->clear_finished_task || count - 1 >= options->max_task_count ||
           VD_Cmdlist_Get_Count_By_State(g_ptCmdlist, CMD_STATE_FINISHED, &finished) != 0 || finished == 0;
}

int Exec_Add_Download(json_object *request, int sock)
{
    int32_t code = VD_ERR_FAILED;
    char message[kMessageCapacity] = "";
    Json_Guard reply(json_object_new_object());
    _T_VD_GENERAL_OPTION_ options;
    VD_Get_General_Option(g_iIID, &options);   // unreadable options read as zero: limit 0
    int32_t cid = -1;
    _T_DOWNLOAD_CMD_ *task = nullptr;
    int rc = list_full(&options) ? fail(-E2BIG, &code, VD_ERR_TASK_LIMIT, message, "exceed limit of overall task!")
                                 : prepare_task(&options, request, sock < 0, &task, &code, message);
    std::vector<_T_DOWNLOAD_CMD_ *> dropped;
    if (rc == 0) {
        VD_Cmdlist_Change change(g_ptCmdlist);
        rc = place_task(change, &options, task, &cid, &code, message);
        if (rc == 0)
            rc = save_or_fail(change, &code, message);
        dropped = change.Keep();
    }
    VD_Cmdlist_Add_Removed(g_ptDelCmdlist, dropped);
    if (rc != 0) {
        Jdict_Set_Bool(reply.get(), "success", false);
        Jdict_Set_Int(reply.get(), "error_code", code);
        Jdict_Set_Str(reply.get(), "error_msg", message);
    } else {
        Jdict_Set_Bool(reply.get(), "success", true);
        Jdict_Set_Int(reply.get(), "cid", cid);
        VD_Scheduler_Wake();   // a free slot takes it at once
    }
    if (sock < 0)
        return rc;
    return Send_Command_Reply(sock, reply.get());
}

// add_playlist's optional "titles": one text per address of "url_list", in its order. True with
// *out the array (borrowed) or nullptr when there is none; false when it is there but not an
// array of exactly that many texts.
static bool address_titles(json_object *request, int addresses, json_object **out)
{
    *out = nullptr;
    json_object *titles = nullptr;
    if (!json_object_object_get_ex(request, "titles", &titles))
        return true;
    if (!json_object_is_type(titles, json_type_array) || Jlist_Length(titles) != addresses)
        return false;
    for (int i = 0; i < addresses; i++)
        if (!json_object_is_type(Jlist_At(titles, i), json_type_string))
            return false;
    *out = titles;
    return true;
}

// Puts the title of one address into the request the add reads: its own when not empty, else
// the "title" the request came with (applying to every address), else none.
static void set_address_title(json_object *request, json_object *own, json_object *common)
{
    json_object *title = own && json_object_get_string_len(own) > 0 ? own : common;
    if (title)
        json_object_object_add(request, "title", json_object_get(title));
    else
        json_object_object_del(request, "title");
}

int Exec_Add_Playlist(json_object *request, int sock)
{
    int32_t code = VD_ERR_FAILED;
    char message[kMessageCapacity] = "";
    _T_VD_GENERAL_OPTION_ options;
    VD_Get_General_Option(g_iIID, &options);
    Json_Guard reply(json_object_new_object());
    if (!reply.get())
        return -ENOMEM;

    json_object *urls = nullptr;
    int32_t finished = 0;
    int rc = 0;
    int32_t duplicates = 0;
    std::vector<_T_DOWNLOAD_CMD_ *> dropped;
    json_object *titles = nullptr;
    if (Jdict_Get_List(request, "url_list", &urls) != 0) {
        code = VD_ERR_PARAM;
        VD_Copy_Text(message, sizeof message, "URL list not found");
        rc = -EINVAL;
    } else if (!address_titles(request, Jlist_Length(urls), &titles)) {
        rc = fail(-EINVAL, &code, VD_ERR_PARAM, message, "Miss parameter titles");
    } else if (VD_Cmdlist_Get_Count_By_State(g_ptCmdlist, CMD_STATE_FINISHED, &finished) != 0) {
        rc = -1;
    } else if (VD_Cmdlist_Count(g_ptCmdlist) + Jlist_Length(urls) >= options.max_task_count && Jlist_Length(urls) > finished) {
        code = VD_ERR_TASK_LIMIT;
        VD_Copy_Text(message, sizeof message, "exceed limit of overall task!");
        rc = -E2BIG;
    } else {
        // The tasks are made first, in order, without the list's lock; the walk ends at the
        // first failure other than a duplicate. Then one change places them and is saved once:
        // every address is queued, or (after a failed save) none. A failure in the walk keeps
        // the addresses before it, unsaved.
        std::vector<_T_DOWNLOAD_CMD_ *> made;
        json_object *common = nullptr;   // the request's own "title", held while the walk replaces it
        json_object_object_get_ex(request, "title", &common);
        Json_Guard common_title(json_object_get(common));
        for (int i = 0; i < Jlist_Length(urls) && rc == 0; i++) {
            json_object *url = Jlist_At(urls, i);
            if (!url)
                continue;
            json_object_object_add(request, "url", json_object_get(url));
            set_address_title(request, Jlist_At(titles, i), common_title.get());
            _T_DOWNLOAD_CMD_ *task = nullptr;
            int added = prepare_task(&options, request, true, &task, &code, message);
            if (added == 0)
                made.push_back(task);
            else if (added == -EEXIST)
                duplicates++;
            else
                rc = added;
        }
        int32_t walk_code = code;
        std::string walk_message = message;
        VD_Cmdlist_Change change(g_ptCmdlist);
        int placed = 0;
        size_t next = 0;
        for (; next < made.size() && placed == 0; next++) {
            placed = place_task(change, &options, made[next], nullptr, &code, message);
            if (placed == -EEXIST) {
                duplicates++;   // an address given twice in the batch, or added meanwhile
                placed = 0;
            }
        }
        for (; next < made.size(); next++)
            Download_Cmd_Free(made[next]);   // after a failed placing: never listed
        if (placed != 0) {
            rc = placed;
        } else if (rc != 0) {
            code = walk_code;
            VD_Copy_Text(message, sizeof message, walk_message.c_str());
        } else {
            rc = save_or_fail(change, &code, message);
        }
        dropped = change.Keep();
    }
    VD_Cmdlist_Add_Removed(g_ptDelCmdlist, dropped);
    if (rc != 0) {
        Jdict_Set_Bool(reply.get(), "success", false);
        Jdict_Set_Int(reply.get(), "error_code", code);
        Jdict_Set_Str(reply.get(), "error_msg", message);
        Send_Command_Reply(sock, reply.get());
        return rc;
    }
    Jdict_Set_Bool(reply.get(), "success", true);
    Jdict_Set_Int(reply.get(), "duplicate", duplicates);
    VD_Scheduler_Wake();
    return Send_Command_Reply(sock, reply.get());
}
