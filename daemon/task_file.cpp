// Task list file: a list saved as a JSON array by the atomic writer (keeping a backup); loading
// with repairs and new cids; the start-up restore from the backup. Saved under list_lock by
// commands, watcher and (non-blocking) workers; a failed write is the save's result.
#include "daemon/task_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon/task_fields.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"

// One stored field into the file's object, by the type the task record keeps it in. A download
// in progress is stored as queued, so it starts again after a restart.
static void store(json_object *obj, const char *key, int32_t value)
{
    Jdict_Set_Int(obj, key, value);
}
static void store(json_object *obj, const char *key, const std::atomic<int32_t> &value)
{
    Jdict_Set_Int(obj, key, value);
}
static void store(json_object *obj, const char *key, const std::atomic<int64_t> &value)
{
    Jdict_Set_Int64(obj, key, value);
}
static void store(json_object *obj, const char *key, const std::atomic<bool> &value)
{
    Jdict_Set_Bool(obj, key, value);
}
static void store(json_object *obj, const char *key, const std::atomic<ID_CMD_STATE> &value)
{
    ID_CMD_STATE now = value;
    Jdict_Set_Int(obj, key, now == CMD_STATE_DOWNLOADING ? CMD_STATE_QUEUED : now);
}
static void store(json_object *obj, const char *key, const VD_Text_Store &value)
{
    Jdict_Set_Str(obj, key, value.c_str());
}

static json_object *task_to_json(const _T_DOWNLOAD_CMD_ *t)
{
    json_object *obj = json_object_new_object();
    if (!obj)
        return nullptr;
    Task_Text_Guard hold(t);   // its worker may be setting the texts
#define VD_STORE_FIELD(member, key, kind, stored) \
    if (stored)                                   \
        store(obj, key, t->member);
    VD_TASK_FIELDS(VD_STORE_FIELD)
#undef VD_STORE_FIELD
    return obj;
}

int VD_Cmdlist_Save(const char *path, _T_VD_CMDLIST_ *list, bool block)
{
    if (!path || !list)
        return -1;
    VD_Cmdlist_Hold hold(list, block);
    if (hold.rc() != 0 || list->closed)
        return -1;
    // Written task by task (at 10,000 tasks, making and freeing every task's values at once
    // cost more than the rest of the save).
    std::string text;
    bool whole = hold.Each([&](const _T_DOWNLOAD_CMD_ *t) {
        Json_Guard obj(task_to_json(t));
        return Jlist_Text_Add(&text, obj.get());
    });
    Json_Guard array(whole ? Jlist_Text_Value(&text) : nullptr);
    if (!array.get())
        return -ENOMEM;   // short of memory: nothing written, the old file stays
    return Jfile_Write_Keeping_Backup(path, array.get());
}

// One stored member into the task's field when present and of the field's kind; absent or
// of another kind, the field keeps what it holds. A stored state outside the known ones is
// queued; so is a stored "downloading" (never written by the daemon itself): no worker runs
// a task that was just loaded, so the scheduler starts it and the count of running downloads
// stays true.
static void load(json_object *obj, const char *key, int32_t &field)
{
    Jdict_Get_Int(obj, key, &field);
}
static void load(json_object *obj, const char *key, std::atomic<int32_t> &field)
{
    int32_t value = 0;
    if (Jdict_Get_Int(obj, key, &value) == 0)
        field = value;
}
static void load(json_object *obj, const char *key, std::atomic<int64_t> &field)
{
    int64_t value = 0;
    if (Jdict_Get_Int64(obj, key, &value) == 0)
        field = value;
}
static void load(json_object *obj, const char *key, std::atomic<bool> &field)
{
    bool value = false;
    if (Jdict_Get_Bool(obj, key, &value) == 0)
        field = value;
}
static void load(json_object *obj, const char *key, std::atomic<ID_CMD_STATE> &field)
{
    int32_t state = CMD_STATE_QUEUED;
    if (Jdict_Get_Int(obj, key, &state) != 0 || state < CMD_STATE_QUEUED || state > CMD_STATE_FAILED ||
        state == CMD_STATE_DOWNLOADING)
        state = CMD_STATE_QUEUED;
    field = (ID_CMD_STATE)state;
}
template <int Capacity>
static void load(json_object *obj, const char *key, VD_Text<Capacity> &field)
{
    const char *text = nullptr;
    if (Jdict_Get_Str(obj, key, &text) == 0)
        field.Set(text);
}

// Resolves a stored folder or file: a share-relative path that still resolves wins and
// gives the physical one; else the share-relative path is derived from the physical one,
// which then becomes the path that share-relative one resolves to (a physical path outside
// the share, e.g. on another volume, is not kept); when neither works both are emptied.
static void resolve_pair(VD_Path_Text &physical, VD_Path_Text &share_path)
{
    char resolved[VD_PATH_CAPACITY], relative[VD_PATH_CAPACITY];
    if (share_path.size() > 0 && VirPath_to_PhyPath(share_path, resolved, (int)sizeof resolved) == 0) {
        physical.Set(resolved);
        return;
    }
    if (PhyPath_to_VirPath(physical, relative, (int)sizeof relative) != 0 ||
        VirPath_to_PhyPath(relative, resolved, (int)sizeof resolved) != 0) {
        physical.Set("");
        share_path.Set("");
        return;
    }
    share_path.Set(relative);
    physical.Set(resolved);
}

static void fill_task(json_object *obj, _T_DOWNLOAD_CMD_ *t)
{
    // The ids are given afresh by the list; the temporary-file key is checked by the caller.
#define VD_LOAD_FIELD(member, key, kind, stored) \
    if (stored)                                  \
        load(obj, key, t->member);
    VD_TASK_FIELDS(VD_LOAD_FIELD)
#undef VD_LOAD_FIELD
    resolve_pair(t->location, t->virtual_location);
    resolve_pair(t->path, t->virtual_path);
}

int VD_Cmdlist_Load(const char *path, _T_VD_CMDLIST_ *list)
{
    if (!path || !list)
        return -1;
    struct stat st;
    if (stat(path, &st) != 0)
        return -1;
    Json_Guard parsed(Jfile_Read(path));
    if (!parsed.get() || !Jvalue_Is_List(parsed.get()))
        return -EBADMSG;
    int n = Jlist_Length(parsed.get());
    std::set<int64_t> keys;
    for (int i = 0; i < n; i++) {
        _T_DOWNLOAD_CMD_ *task = Download_Cmd_New();
        if (!task)
            break;
        int64_t fresh = task->temp_key;
        fill_task(Jlist_At(parsed.get(), i), task);
        // The stored key names the task's partial files. A list without keys (an earlier
        // version named them by the id, which changes at every start) or a key held twice
        // keeps the fresh one: such partial files are never continued by another task.
        if (task->temp_key <= 0 || keys.count(task->temp_key))
            task->temp_key = fresh;
        while (keys.count(task->temp_key))
            task->temp_key = Download_Cmd_New_Temp_Key();
        keys.insert(task->temp_key);
        if (VD_Cmdlist_Add(list, task, nullptr) != 0) {
            Download_Cmd_Free(task);
            break;
        }
    }
    return 0;
}

// Renames an unreadable file to "<path>.bad-<local time>" (a free name: "-2", "-3" ... after
// it when taken), mode 0600, without ever replacing a file. 0 with the name, or -errno.
static int put_aside(const char *path, std::string *kept)
{
    char stamp[32];
    time_t now = time(nullptr);
    struct tm local;
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", localtime_r(&now, &local));
    std::string base = std::string(path) + ".bad-" + stamp;
    for (int n = 1; n < 1000; n++) {
        std::string name = n == 1 ? base : base + "-" + std::to_string(n);
        if (link(path, name.c_str()) != 0) {
            if (errno == EEXIST)
                continue;
            return -errno;
        }
        unlink(path);
        chmod(name.c_str(), 0600);
        *kept = name;
        return 0;
    }
    return -EEXIST;
}

// The start-up load: the file, or its backup when the file is unreadable.
static int restore(const char *path, _T_VD_CMDLIST_ *list, _T_VD_LIST_RESTORE_ *report);

int VD_Cmdlist_Restore(const char *path, _T_VD_CMDLIST_ *list, _T_VD_LIST_RESTORE_ *report)
{
    int rc = restore(path, list, report);
    // The parsed file was freed in many small blocks among the tasks': give the pages back, so
    // that a long list does not keep the parse's peak resident for the daemon's life.
    malloc_trim(0);
    return rc;
}

static int restore(const char *path, _T_VD_CMDLIST_ *list, _T_VD_LIST_RESTORE_ *report)
{
    if (!path || !list || !report)
        return -1;
    memset(report, 0, sizeof *report);
    // Saves a crash cut off leave temporary files beside the list. Only the daemon holding the
    // instance lock writes the list, so while it loads none of them can belong to a save under way.
    Jfile_Remove_Cut_Writes(path);
    int rc = VD_Cmdlist_Load(path, list);
    if (rc != -EBADMSG)
        return rc;
    std::string kept;
    report->kept_rc = put_aside(path, &kept);
    VD_Copy_Text(report->kept_as, sizeof report->kept_as, kept.c_str());
    std::string backup = std::string(path) + ".bak";
    if (VD_Cmdlist_Load(backup.c_str(), list) != 0)
        return 0;   // nothing readable: the list starts empty, the backup stays as it is
    report->from_backup = true;
    // The restored list becomes the file again, so that the next save keeps it as the backup.
    if (report->kept_rc == 0)
        VD_Cmdlist_Save(path, list, true);
    return 0;
}