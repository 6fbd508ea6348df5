// Task list file: a list saved as a JSON array by the atomic writer (keeping a backup); loading
// with repairs and new cids; the start-up restore from the backup. Saved under list_lock by
// commands, watcher and (non-blocking) workers; a failed write is the save's result.
#include "daemon/task_file.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"

static json_object *task_to_json(const _T_DOWNLOAD_CMD_ *t)
{
    json_object *obj = json_object_new_object();
    if (!obj)
        return nullptr;
    // A download in progress is stored as queued, so it starts again after a restart.
    ID_CMD_STATE now = t->state;
    int32_t state = now == CMD_STATE_DOWNLOADING ? CMD_STATE_QUEUED : now;
    Jdict_Set_Int(obj, "cid", t->cid);
    Task_Text_Guard hold(t);   // its worker may be writing them
    Jdict_Set_Str(obj, "location", t->location);
    Jdict_Set_Str(obj, "path", t->path);
    Jdict_Set_Str(obj, "virtual_location", t->virtual_location);
    Jdict_Set_Str(obj, "virtual_path", t->virtual_path);
    Jdict_Set_Str(obj, "url", t->url);
    Jdict_Set_Str(obj, "format_id", t->format_id);
    Jdict_Set_Str(obj, "format", t->format);
    Jdict_Set_Str(obj, "title", t->title);
    Jdict_Set_Str(obj, "ext", t->ext);
    Jdict_Set_Str(obj, "provider", t->provider);
    Jdict_Set_Str(obj, "thumbnail", t->thumbnail);
    Jdict_Set_Int(obj, "duration", t->duration);
    Jdict_Set_Int64(obj, "size", t->size);
    Jdict_Set_Bool(obj, "hls", t->hls);
    Jdict_Set_Int64(obj, "saved_time", t->saved_time);
    Jdict_Set_Int(obj, "state", state);
    Jdict_Set_Int(obj, "is_merge", t->is_merge);
    Jdict_Set_Int(obj, "video_count", t->video_count);
    Jdict_Set_Str(obj, "error_msg", t->error_msg);
    Jdict_Set_Int64(obj, "temp_key", t->temp_key);
    return obj;
}

int VD_Cmdlist_Save(const char *path, _T_VD_CMDLIST_ *list, bool block)
{
    if (!path || !list)
        return -1;
    int rc = block ? pthread_mutex_lock(&list->list_lock) : pthread_mutex_trylock(&list->list_lock);
    if (rc != 0)
        return -1;
    if (list->closed) {
        pthread_mutex_unlock(&list->list_lock);
        return -1;
    }
    rc = -ENOMEM;
    Json_Guard array(json_object_new_array());
    if (array.get()) {
        for (const _T_DOWNLOAD_CMD_ *t = list->head; t; t = t->next)
            Jlist_Append_Dict(array.get(), task_to_json(t));
        rc = Jfile_Write_Keeping_Backup(path, array.get());
    }
    pthread_mutex_unlock(&list->list_lock);
    return rc;
}

// A string member, borrowed from the object; nullptr when absent or not a string.
static const char *member_text(json_object *obj, const char *key)
{
    const char *text = nullptr;
    return Jdict_Get_Str(obj, key, &text) == 0 ? text : nullptr;
}

// Resolves a stored folder or file: a share-relative path that still resolves wins and
// gives the physical one; else the share-relative path is derived from the physical one,
// which then becomes the path that share-relative one resolves to (a physical path outside
// the share, e.g. on another volume, is not kept); when neither works both are emptied.
static void resolve_pair(json_object *obj, const char *virtual_key, char (&physical)[VD_PATH_CAPACITY],
                         char (&share_path)[VD_PATH_CAPACITY])
{
    const char *stored = member_text(obj, virtual_key);
    if (stored && VirPath_to_PhyPath(stored, physical, (int)sizeof(physical)) == 0) {
        DOWNLOAD_CMD_SET(share_path, stored);
        return;
    }
    if (PhyPath_to_VirPath(physical, share_path, (int)sizeof(share_path)) != 0 ||
        VirPath_to_PhyPath(share_path, physical, (int)sizeof(physical)) != 0) {
        DOWNLOAD_CMD_SET(physical, "");
        DOWNLOAD_CMD_SET(share_path, "");
    }
}

// Copies the member named like the field when it is present.
#define LOAD_TEXT(obj, task, field)                          \
    do {                                                     \
        const char *text_ = member_text((obj), #field);      \
        if (text_)                                           \
            DOWNLOAD_CMD_SET((task)->field, text_);          \
    } while (0)

static void fill_task(json_object *obj, _T_DOWNLOAD_CMD_ *t)
{
    LOAD_TEXT(obj, t, location);
    LOAD_TEXT(obj, t, path);
    resolve_pair(obj, "virtual_location", t->location, t->virtual_location);
    resolve_pair(obj, "virtual_path", t->path, t->virtual_path);
    LOAD_TEXT(obj, t, url);
    LOAD_TEXT(obj, t, format_id);
    LOAD_TEXT(obj, t, format);
    LOAD_TEXT(obj, t, title);
    LOAD_TEXT(obj, t, ext);
    LOAD_TEXT(obj, t, provider);
    LOAD_TEXT(obj, t, thumbnail);
    LOAD_TEXT(obj, t, error_msg);
    int32_t duration = 0, video_count = 0;
    int64_t size = 0, saved_time = 0;
    bool hls = false;
    Jdict_Get_Int(obj, "duration", &duration);
    Jdict_Get_Int64(obj, "size", &size);
    Jdict_Get_Bool(obj, "hls", &hls);
    Jdict_Get_Int64(obj, "saved_time", &saved_time);
    Jdict_Get_Int(obj, "is_merge", &t->is_merge);
    Jdict_Get_Int(obj, "video_count", &video_count);
    t->duration = duration;
    t->size = size;
    t->hls = hls;
    t->saved_time = saved_time;
    t->video_count = video_count;
    int32_t state = CMD_STATE_QUEUED;
    if (Jdict_Get_Int(obj, "state", &state) != 0 || state < CMD_STATE_QUEUED || state > CMD_STATE_FAILED)
        state = CMD_STATE_QUEUED;
    // No worker runs a task that was just loaded: a stored "downloading" (never written by
    // the daemon itself) is queued again, so the scheduler starts it and the count of
    // running downloads stays true.
    if (state == CMD_STATE_DOWNLOADING)
        state = CMD_STATE_QUEUED;
    t->state = (ID_CMD_STATE)state;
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
        json_object *obj = Jlist_At(parsed.get(), i);
        fill_task(obj, task);
        // The stored key names the task's partial files. A list without keys (an earlier
        // version named them by the id, which changes at every start) or a key held twice
        // keeps the fresh one: such partial files are never continued by another task.
        int64_t key = 0;
        if (Jdict_Get_Int64(obj, "temp_key", &key) == 0 && key > 0 && !keys.count(key))
            task->temp_key = key;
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

int VD_Cmdlist_Restore(const char *path, _T_VD_CMDLIST_ *list, _T_VD_LIST_RESTORE_ *report)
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