// Task commands: start_download, stop_download, remove_download and list_download. They run
// on the command thread; per-task callbacks run with the list lock held (inside the change).
// A failure in a list of ids keeps the effects on the earlier ids, unsaved; a failed save
// undoes the whole change.
#include "daemon/task_commands.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "daemon/command_reply.h"
#include "daemon/daemon_state.h"
#include "daemon/scheduler.h"
#include "daemon/task_status.h"
#include "lib/url_param.h"
#include "platform/guards.h"
#include "platform/json_text.h"
#include "platform/json_value.h"
#include "platform/process.h"
#include "platform/user_file.h"
#include "platform/utf8.h"

// The "cid" array of a request, or nullptr when missing, not an array, or holding anything
// but integers from -1 to the 32-bit maximum (a text or null would otherwise be read as task
// 0, a larger number would wrap, and any negative one stands for "all tasks of the type").
static json_object *cid_list(json_object *request)
{
    json_object *list = nullptr;
    if (Jdict_Get_List(request, "cid", &list) != 0)
        return nullptr;
    for (int i = 0; i < Jlist_Length(list); i++) {
        json_object *id = Jlist_At(list, i);
        if (!json_object_is_type(id, json_type_int))
            return nullptr;
        errno = 0;
        int64_t value = json_object_get_int64(id);
        if (errno != 0 || value < -1 || value > INT32_MAX)
            return nullptr;
    }
    return list;
}

// True when the request names all tasks of a type: exactly one, negative id.
static bool names_all_tasks(json_object *cids)
{
    return Jlist_Length(cids) == 1 && Jvalue_Int(Jlist_At(cids, 0)) < 0;
}

static std::string text_of(const char *format, int value)
{
    char buf[128];
    snprintf(buf, sizeof buf, format, value);
    return buf;
}

// Reads "cid" and "list_type" of start and stop; the name of the first missing one, or nullptr.
static const char *read_id_request(json_object *request, json_object **cids, int32_t *type)
{
    *cids = cid_list(request);
    if (!*cids)
        return "cid";
    return Jdict_Get_Int(request, "list_type", type) != 0 ? "list_type" : nullptr;
}

// Runs fn on each listed task in order; the first negative result stops the walk.
static int exec_each_id(VD_Cmdlist_Change &change, json_object *cids, VD_Cmd_Callback fn)
{
    int rc = 0;
    for (int i = 0; i < Jlist_Length(cids) && rc >= 0; i++)
        rc = change.Exec_Cmd(Jvalue_Int(Jlist_At(cids, i)), fn);
    return rc;
}

// Runs fn over the named tasks (all of the type for one negative id) as one change, saved when
// every call succeeded. *saved: 0, or the failed save's result (the change then undone). A
// failing call keeps the effects of the calls before it, unsaved. fn's walk result.
static int exec_and_save(json_object *cids, int32_t type, VD_Cmd_Callback fn, int *saved)
{
    VD_Cmdlist_Change change(g_ptCmdlist);
    int rc = names_all_tasks(cids) ? change.Exec_All_Cmd(type, fn) : exec_each_id(change, cids, fn);
    *saved = rc >= 0 ? Save_Command_Change(change) : 0;
    change.Keep();
    return rc;
}

// Marks a reply failed for a save that did not happen.
static void reply_save_failure(json_object *reply, int saved)
{
    Command_Reply_Fail(reply, VD_ERR_FAILED, Save_Failure_Message(saved).c_str());
}

int Exec_Start_Download(json_object *request, int sock, VD_Cmd_Callback start)
{
    Json_Guard reply(json_object_new_object());
    Jdict_Set_Bool(reply.get(), "success", true);
    json_object *cids = nullptr;
    int32_t type = 0;
    if (const char *missing = read_id_request(request, &cids, &type)) {
        Command_Reply_Fail(reply.get(), VD_ERR_PARAM, missing);
        Jdict_Set_Int(reply.get(), "errorno", -EINVAL);
        Send_Command_Reply(sock, reply.get());
        return -1;
    }
    int saved = 0;
    int rc = exec_and_save(cids, type, start, &saved);
    const char *message = names_all_tasks(cids) ? "failed to VD_Cmdlist_Exec_All_Cmd. iRet = %d"
                                                : "failed to Start_Video_Download. iRet = %d";
    VD_Scheduler_Wake();
    if (rc < 0) {
        if (rc == -ENOSPC)
            Command_Reply_Fail(reply.get(), VD_ERR_NO_SPACE, "Disk free spaces are not enough");
        else
            Command_Reply_Fail(reply.get(), VD_ERR_FAILED, text_of(message, rc).c_str());
        Jdict_Set_Int(reply.get(), "errorno", rc);
    } else if (saved != 0) {
        reply_save_failure(reply.get(), saved);
        Jdict_Set_Int(reply.get(), "errorno", saved);
        rc = saved;
    }
    int sent = Send_Command_Reply(sock, reply.get());
    return rc < 0 ? rc : sent;
}

int Exec_Stop_Download(json_object *request, int sock)
{
    Json_Guard reply(json_object_new_object());
    Jdict_Set_Bool(reply.get(), "success", true);
    json_object *cids = nullptr;
    int32_t type = 0;
    if (const char *missing = read_id_request(request, &cids, &type)) {
        Command_Reply_Fail(reply.get(), VD_ERR_PARAM, missing);
        Send_Command_Reply(sock, reply.get());
        return -1;
    }
    int saved = 0;
    int rc = exec_and_save(cids, type, Stop_Video_Download, &saved);
    if (names_all_tasks(cids) && rc < 0) {
        // Stopping never fails; a failure of the walk over a whole type is not reported.
        rc = 0;
    }
    if (rc < 0) {
        Command_Reply_Fail(reply.get(), VD_ERR_FAILED, text_of("failed to Stop_Video_Download. rc = %d", rc).c_str());
    } else if (saved != 0) {
        reply_save_failure(reply.get(), saved);
        rc = saved;
    }
    VD_Scheduler_Wake();
    int sent = Send_Command_Reply(sock, reply.get());
    return rc < 0 ? rc : sent;
}

// Deletes the files of removed tasks as the user (a failed deletion is ignored). Their workers,
// asked to stop, get up to VD_STOP_WAIT_MS together to end first, so that a file being placed
// as the removal came is there to be deleted; the path is read under the task's text lock.
static void remove_files(const std::vector<_T_DOWNLOAD_CMD_ *> &tasks)
{
    int64_t deadline = Process_Monotonic_Ms() + VD_STOP_WAIT_MS;
    for (_T_DOWNLOAD_CMD_ *task : tasks)
        Download_Cmd_Worker_Gone(task, deadline);
    for (_T_DOWNLOAD_CMD_ *task : tasks) {
        char path[VD_PATH_CAPACITY];
        {
            Task_Text_Guard hold(task);
            VD_Copy_Text(path, sizeof path, task->path);
        }
        if (path[0])
            (void)User_Remove_File(g_iIID, path);   // a failed deletion is ignored
    }
}

int Exec_Remove_Download(json_object *request, int sock)
{
    Json_Guard reply(json_object_new_object());
    Jdict_Set_Bool(reply.get(), "success", true);
    json_object *cids = cid_list(request);
    int32_t way = 0, type = 0;
    const char *missing = !cids ? "cid"
                          : Jdict_Get_Int(request, "remove_way", &way) != 0 ? "remove_way"
                          : Jdict_Get_Int(request, "remove_by_type", &type) != 0 ? "remove_by_type"
                                                                                  : nullptr;
    if (missing) {
        Command_Reply_Fail(reply.get(), VD_ERR_PARAM, missing);
        Send_Command_Reply(sock, reply.get());
        return -1;
    }
    // The tasks leave the list and the list is saved before anything else happens to them:
    // a failed save puts them back untouched (still running, files kept), and a removal that
    // was acknowledged stays done after a crash.
    bool all = names_all_tasks(cids);
    int saved = 0;
    std::vector<_T_DOWNLOAD_CMD_ *> removed;
    {
        VD_Cmdlist_Change change(g_ptCmdlist);
        int32_t taken = all ? change.Take_By_Type(-1, type) : 0;
        for (int i = Jlist_Length(cids) - 1; !all && i >= 0; i--)
            taken += change.Take(Jvalue_Int(Jlist_At(cids, i))) ? 1 : 0;
        if (all || taken > 0)
            saved = Save_Command_Change(change);
        removed = change.Keep();
    }
    for (_T_DOWNLOAD_CMD_ *task : removed)
        Download_Cmd_Stop(task, true);
    if (!all && way == 1)
        remove_files(removed);
    VD_Cmdlist_Add_Removed(g_ptDelCmdlist, removed);
    VD_Scheduler_Wake();
    if (saved != 0)
        reply_save_failure(reply.get(), saved);
    return Send_Command_Reply(sock, reply.get());
}

// A label for the page: printable, no control character (most texts already are: written as
// they are, not copied).
static void write_label(Jtext_Buffer *text, const char *key, const char *value, size_t length)
{
    Jtext_Key(text, key);
    if (Utf8_Is_Printable(value, length)) {
        Jtext_Str(text, value, length);
    } else {
        std::string shown = Utf8_Printable(value, length, length * 3);   // room for every replacement
        Jtext_Str(text, shown.data(), shown.size());
    }
}

// The title a task shows: its own, else (it never got one, e.g. a feed entry that failed)
// the last component of its address's path, else the address's host.
static void write_title(Jtext_Buffer *text, const char *key, const _T_VD_CMD_STATUS_ *s)
{
    if (!s->title.empty()) {
        write_label(text, key, s->title.data(), s->title.size());
    } else {
        std::string shown = VD_Url_Last_Name(s->url.c_str());
        write_label(text, key, shown.data(), shown.size());
    }
}

// A format without a description gets the " - " form, without the line end it once had.
static void write_format(Jtext_Buffer *text, const char *key, const _T_VD_CMD_STATUS_ *s)
{
    if (strstr(s->format, " - ")) {
        write_label(text, key, s->format.data(), s->format.size());
    } else {
        std::string shown = std::string(" - ") + s->format.c_str();
        write_label(text, key, shown.data(), shown.size());
    }
}

static void write_exists(Jtext_Buffer *text, const char *key, const _T_VD_CMD_STATUS_ *s)
{
    int32_t exists = 0;
    Check_File_Exist(s->path, &exists);
    Jtext_Key(text, key);
    Jtext_Bool(text, exists != 0);
}

static void write_is_folder(Jtext_Buffer *text, const char *key, const _T_VD_CMD_STATUS_ *s)
{
    Jtext_Key(text, key);
    Jtext_Bool(text, s->path == s->location);
}

// An item of the list reply, in its order: a task's field as its kind is written, or a value
// made from the task.
struct List_Key {
    const char *key;
    VD_Task_Field field;   // VD_FIELD_COUNT: made by `make`
    void (*make)(Jtext_Buffer *text, const char *key, const _T_VD_CMD_STATUS_ *s);
};
static const List_Key kListKeys[] = {
    {"cid", VD_FIELD_cid, nullptr},
    {"url", VD_FIELD_url, nullptr},
    {"thumbnail", VD_FIELD_thumbnail, nullptr},
    {"title", VD_FIELD_COUNT, write_title},
    {"provider", VD_FIELD_provider, nullptr},
    {"duration", VD_FIELD_duration, nullptr},
    {"format", VD_FIELD_COUNT, write_format},
    {"size", VD_FIELD_size, nullptr},
    {"speed", VD_FIELD_speed, nullptr},
    {"state", VD_FIELD_state, nullptr},
    {"progress", VD_FIELD_progress, nullptr},
    {"location", VD_FIELD_virtual_location, nullptr},
    {"video_path", VD_FIELD_virtual_path, nullptr},
    {"video_exist", VD_FIELD_COUNT, write_exists},
    {"is_folder", VD_FIELD_COUNT, write_is_folder},
    {"error_msg", VD_FIELD_error_msg, nullptr},
};

static void write_item(Jtext_Buffer *text, const _T_VD_CMD_STATUS_ *s)
{
    Jtext_Open_Object(text);
    for (const List_Key &k : kListKeys) {
        if (k.make)
            k.make(text, k.key, s);
        else
            Cmd_Status_Write(text, k.key, s, k.field);
    }
    Jtext_Close_Object(text);
}

// The page a listing asks for, picked while the snapshot is taken, and the count of every
// task by list type: only the page's tasks have their texts copied.
struct List_Page {
    int32_t type, start, limit;
    int64_t position;   // of the next task the type holds
    int32_t finished, failed, downloading;
};

static bool on_page(int32_t state, void *context)
{
    List_Page *page = (List_Page *)context;
    if (state == CMD_STATE_FINISHED)
        page->finished++;
    else if (state == CMD_STATE_FAILED)
        page->failed++;
    else
        page->downloading++;
    if (!VD_List_Type_Holds(page->type, state))
        return false;
    int64_t at = page->position++;
    return at >= page->start && (page->limit <= 0 || at < (int64_t)page->start + page->limit);
}

// A failed listing's reply: "items" still there, empty.
static int reply_list_failure(int sock, int code, const char *message)
{
    Json_Guard reply(json_object_new_object());
    Jdict_Set_Bool(reply.get(), "success", true);
    json_object_object_add(reply.get(), "items", json_object_new_array());
    Command_Reply_Fail(reply.get(), code, message);
    Send_Command_Reply(sock, reply.get());
    return -1;
}

// The listing is written as text straight from the snapshot, item by item, and sent from that
// one buffer: with 10,000 tasks, building json-c values and serialising them cost most of it.
int Exec_List_Download(json_object *request, int sock)
{
    int32_t type = 0, start = 0, limit = 0;
    const char *missing = Jdict_Get_Int(request, "list_type", &type) != 0 ? "list_type"
                          : Jdict_Get_Int(request, "start", &start) != 0  ? "start"
                          : Jdict_Get_Int(request, "limit", &limit) != 0  ? "limit"
                                                                          : nullptr;
    if (missing)
        return reply_list_failure(sock, VD_ERR_PARAM, missing);
    type = VD_List_Type_From_Int(type);
    List_Page page = {type, start, limit, 0, 0, 0, 0};
    _T_VD_CMD_STATUS_ *snapshot = nullptr;
    if (VD_Cmdlist_Status(g_ptCmdlist, &snapshot, on_page, &page) != 0)
        return reply_list_failure(sock, VD_ERR_FAILED, nullptr);
    Jtext_Buffer reply;
    Jtext_Open_Object(&reply);
    Jtext_Key(&reply, "success");
    Jtext_Bool(&reply, true);
    Jtext_Key(&reply, "items");
    Jtext_Open_List(&reply);
    for (const _T_VD_CMD_STATUS_ *s = snapshot; s; s = s->next)
        write_item(&reply, s);
    Jtext_Close_List(&reply);
    Cmd_Status_Free(snapshot);
    int32_t total = type == LIST_TYPE_DOWNLOADING ? page.downloading
                    : type == LIST_TYPE_FINISHED  ? page.finished
                    : type == LIST_TYPE_FAILED    ? page.failed
                                                  : 0;
    const std::pair<const char *, int32_t> counts[] = {
        {"total", total}, {"download", page.downloading}, {"finish", page.finished}, {"failed", page.failed}};
    for (const auto &count : counts) {
        Jtext_Key(&reply, count.first);
        Jtext_Int(&reply, count.second);
    }
    Jtext_Close_Object(&reply);
    if (reply.failed)   // short of memory: no partial list
        return reply_list_failure(sock, VD_ERR_FAILED, nullptr);
    return Send_Command_Text(sock, &reply);
}
