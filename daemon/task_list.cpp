// Task lists: ids, the duplicate and list-type rules, counting, removal, clearing, disposal, the Exec walks.
// Commands, watcher, subscription thread; every operation holds list_lock; failures are results.
#include "daemon/task_list.h"

#include <cstdlib>
#include <strings.h>

#include "lib/temp_files.h"

namespace {

// Holds a list's lock for a scope; rc() is pthread_mutex_lock's result (0: held).
class List_Hold {
public:
    explicit List_Hold(_T_VD_CMDLIST_ *list) : list_(list), rc_(pthread_mutex_lock(&list->list_lock)) {}
    ~List_Hold()
    {
        if (rc_ == 0)
            pthread_mutex_unlock(&list_->list_lock);
    }
    List_Hold(const List_Hold &) = delete;
    List_Hold &operator=(const List_Hold &) = delete;
    int rc() const { return rc_; }

private:
    _T_VD_CMDLIST_ *list_;
    int rc_;
};

}  // namespace

ID_VD_LIST_TYPE VD_List_Type_From_Int(int32_t value)
{
    if (value >= LIST_TYPE_DOWNLOADING && value <= LIST_TYPE_FAILED)
        return (ID_VD_LIST_TYPE)value;
    return LIST_TYPE_ANY;
}

static _T_VD_CMDLIST_ *new_list(int32_t iid, bool keeps_cids)
{
    _T_VD_CMDLIST_ *list = (_T_VD_CMDLIST_ *)calloc(1, sizeof(_T_VD_CMDLIST_));
    if (!list)
        return nullptr;
    if (VD_Recursive_Mutex_Init(&list->list_lock) != 0) {
        free(list);
        return nullptr;
    }
    list->iid = iid;
    list->keeps_cids = keeps_cids;
    return list;
}

_T_VD_CMDLIST_ *VD_Cmdlist_New(int32_t iid)
{
    return new_list(iid, false);
}

_T_VD_CMDLIST_ *VD_Cmdlist_New_Removed(int32_t iid)
{
    return new_list(iid, true);
}

bool VD_Cmdlist_Free(_T_VD_CMDLIST_ *list)
{
    if (!list)
        return true;
    bool all;
    {
        List_Hold hold(list);
        all = Download_Cmd_Try_Free(list->head);
        list->head = nullptr;
        list->task_count = 0;
        if (!all)
            list->closed = true;
    }
    if (!all)
        return false;   // a worker may still try its non-blocking save on the list
    pthread_mutex_destroy(&list->list_lock);
    free(list);
    return true;
}

// Links the task at the end. The lock is held by the caller.
static void append_locked(_T_VD_CMDLIST_ *list, _T_DOWNLOAD_CMD_ *task, bool assign_cid)
{
    if (assign_cid)
        task->cid = list->next_cid++;
    task->next = nullptr;
    _T_DOWNLOAD_CMD_ **link = &list->head;
    while (*link)
        link = &(*link)->next;
    *link = task;
    list->task_count++;
}

// The duplicate rule: same address ignoring ASCII letter case (strcasecmp in the "C" locale
// the daemon never leaves), and the task is not a live recording or is still queued or
// downloading. The lock is held by the caller.
static bool holds_url_locked(const _T_VD_CMDLIST_ *list, const char *url)
{
    for (const _T_DOWNLOAD_CMD_ *t = list->head; t; t = t->next) {
        if (strcasecmp(t->url, url) != 0)
            continue;
        if (!t->hls || t->state == CMD_STATE_QUEUED || t->state == CMD_STATE_DOWNLOADING)
            return true;
    }
    return false;
}

// Appends under the lock, refusing a duplicate (-17) when check_url.
static int add(_T_VD_CMDLIST_ *list, _T_DOWNLOAD_CMD_ *task, int32_t *cid, bool check_url)
{
    if (!list || !task)
        return -22;
    List_Hold hold(list);
    if (hold.rc() != 0)
        return -hold.rc();
    if (check_url && holds_url_locked(list, task->url))
        return -17;
    append_locked(list, task, !list->keeps_cids);
    if (cid)
        *cid = task->cid;
    return 0;
}

int VD_Cmdlist_Add(_T_VD_CMDLIST_ *list, _T_DOWNLOAD_CMD_ *task, int32_t *cid)
{
    return add(list, task, cid, false);
}

int VD_Cmdlist_Try_Add(_T_VD_CMDLIST_ *list, _T_DOWNLOAD_CMD_ *task, int32_t *cid)
{
    return add(list, task, cid, true);
}

int32_t VD_Cmdlist_Count(_T_VD_CMDLIST_ *list)
{
    if (!list)
        return 0;
    List_Hold hold(list);
    return list->task_count;
}

_T_DOWNLOAD_CMD_ *VD_Cmdlist_Remove(_T_VD_CMDLIST_ *list, int32_t cid)
{
    if (!list || cid < 0)
        return nullptr;
    List_Hold hold(list);
    if (hold.rc() != 0)
        return nullptr;
    for (_T_DOWNLOAD_CMD_ **link = &list->head; *link; link = &(*link)->next) {
        _T_DOWNLOAD_CMD_ *task = *link;
        if (task->cid != cid)
            continue;
        *link = task->next;
        task->next = nullptr;
        list->task_count--;
        return task;
    }
    return nullptr;
}

bool VD_List_Type_Holds(int32_t type, int32_t state)
{
    switch (type) {
    case LIST_TYPE_DOWNLOADING:
        return state <= CMD_STATE_STOPPED;
    case LIST_TYPE_FINISHED:
        return state == CMD_STATE_FINISHED;
    case LIST_TYPE_FAILED:
        return state == CMD_STATE_FAILED;
    default:
        return true;
    }
}

// Tasks a clear of the type takes: LIST_TYPE_ANY and unknown types take none.
static bool cleared_by_type(const _T_DOWNLOAD_CMD_ *task, int32_t type)
{
    return VD_List_Type_From_Int(type) != LIST_TYPE_ANY && VD_List_Type_Holds(type, task->state);
}

int VD_Cmdlist_Clear_By_Type(_T_VD_CMDLIST_ *list, int32_t max, int32_t type, _T_VD_CMDLIST_ *removed)
{
    if (!list || !removed || list == removed)
        return 0;
    List_Hold hold(list);
    List_Hold hold_removed(removed);
    if (hold.rc() != 0 || hold_removed.rc() != 0)
        return 0;
    int32_t moved = 0;
    _T_DOWNLOAD_CMD_ **link = &list->head;
    while (*link) {
        _T_DOWNLOAD_CMD_ *task = *link;
        if (!cleared_by_type(task, type)) {
            link = &task->next;
            continue;
        }
        *link = task->next;
        task->next = nullptr;
        list->task_count--;
        Download_Cmd_Stop(task, true);
        append_locked(removed, task, false);
        moved++;
        if (max > 0 && moved >= max)
            break;
    }
    return 0;
}

int VD_Cmdlist_Free_Removed_Command(_T_VD_CMDLIST_ *removed)
{
    if (!removed)
        return -1;
    List_Hold hold(removed);
    if (hold.rc() != 0)
        return -1;
    for (_T_DOWNLOAD_CMD_ *t = removed->head; t; t = t->next) {
        Download_Cmd_Stop(t, true);
        VD_Delete_Temp_File_By_Cid(removed->iid, t->temp_key);
    }
    // Release one by one; a task whose worker still runs stays for the next pass.
    _T_DOWNLOAD_CMD_ *t = removed->head;
    removed->head = nullptr;
    removed->task_count = 0;
    while (t) {
        _T_DOWNLOAD_CMD_ *next = t->next;
        t->next = nullptr;
        if (!Download_Cmd_Try_Free(t))
            append_locked(removed, t, false);
        t = next;
    }
    return 0;
}

int VD_Cmdlist_Temp_Keys(_T_VD_CMDLIST_ *list, std::vector<int64_t> *keys)
{
    if (!list || !keys)
        return -22;
    List_Hold hold(list);
    if (hold.rc() != 0)
        return -hold.rc();
    for (const _T_DOWNLOAD_CMD_ *t = list->head; t; t = t->next)
        keys->push_back(t->temp_key);
    return 0;
}

int VD_Cmdlist_Check(_T_VD_CMDLIST_ *list, const char *url, bool *found)
{
    if (!list || !url || !found)
        return -22;
    List_Hold hold(list);
    if (hold.rc() != 0)
        return -hold.rc();
    *found = holds_url_locked(list, url);
    return 0;
}

int VD_Cmdlist_Get_Count_By_State(_T_VD_CMDLIST_ *list, int32_t state, int32_t *count)
{
    if (!list || !count || state == -1)
        return -1;
    List_Hold hold(list);
    if (hold.rc() != 0)
        return -1;
    int32_t n = 0;
    for (const _T_DOWNLOAD_CMD_ *t = list->head; t; t = t->next)
        if ((int32_t)t->state == state)
            n++;
    *count = n;
    return 0;
}

int VD_Cmdlist_Exec_Queued_Cmd(_T_VD_CMDLIST_ *list, int32_t max, VD_Cmd_Callback fn)
{
    if (!list || !fn || max <= 0)
        return -1;
    List_Hold hold(list);
    if (hold.rc() != 0)
        return -1;
    int32_t calls = 0;
    for (_T_DOWNLOAD_CMD_ *t = list->head; t && calls < max;) {
        _T_DOWNLOAD_CMD_ *next = t->next;
        if (t->state == CMD_STATE_QUEUED) {
            int rc = fn(t);
            if (rc < 0)
                return rc;
            calls++;
        }
        t = next;
    }
    return 0;
}

int VD_Cmdlist_Exec_All_Cmd(_T_VD_CMDLIST_ *list, int32_t type, VD_Cmd_Callback fn)
{
    if (!list || !fn)
        return -22;
    List_Hold hold(list);
    if (hold.rc() != 0)
        return -hold.rc();
    int rc = 0;
    for (_T_DOWNLOAD_CMD_ *t = list->head; t;) {
        _T_DOWNLOAD_CMD_ *next = t->next;
        if (VD_List_Type_Holds(type, t->state)) {
            rc = fn(t);
            if (rc < 0)
                break;
        }
        t = next;
    }
    return rc;
}

int VD_Cmdlist_Exec_Cmd(_T_VD_CMDLIST_ *list, int32_t cid, VD_Cmd_Callback fn)
{
    if (!list || !fn)
        return -22;
    List_Hold hold(list);
    if (hold.rc() != 0)
        return -hold.rc();
    for (_T_DOWNLOAD_CMD_ *t = list->head; t; t = t->next)
        if (t->cid == cid)
            return fn(t);
    return 0;
}
