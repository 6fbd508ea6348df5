// Task lists: ids, the address index and the duplicate rule, list types, counting, removal,
// clearing, disposal, the Exec walks, and a command's change kept whole or undone.
// Commands, watcher, subscription thread; every operation holds list_lock; failures are results.
#include "daemon/task_list.h"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <strings.h>
#include <unordered_map>
#include <unordered_set>

#include "lib/temp_files.h"

// The tasks of a list by address: a hash of the address with ASCII letters folded to lower
// case, to every task whose address has that hash (strcasecmp tells equal hashes apart).
// Guarded by the list's lock; kept by every link and unlink below.
struct VD_Url_Index {
    std::unordered_multimap<uint64_t, _T_DOWNLOAD_CMD_ *> tasks;
};

VD_Cmdlist_Hold::VD_Cmdlist_Hold(_T_VD_CMDLIST_ *list, bool block)
    : list_(list), rc_(!list ? EINVAL : block ? pthread_mutex_lock(&list->list_lock) : pthread_mutex_trylock(&list->list_lock))
{
}

VD_Cmdlist_Hold::~VD_Cmdlist_Hold()
{
    if (rc_ == 0)
        pthread_mutex_unlock(&list_->list_lock);
}

ID_VD_LIST_TYPE VD_List_Type_From_Int(int32_t value)
{
    if (value >= LIST_TYPE_DOWNLOADING && value <= LIST_TYPE_FAILED)
        return (ID_VD_LIST_TYPE)value;
    return LIST_TYPE_ANY;
}

// FNV-1a over the address with ASCII letters folded, as strcasecmp compares in the "C"
// locale the daemon never leaves.
static uint64_t url_key(const char *url)
{
    uint64_t h = 14695981039346656037ull;
    for (const unsigned char *p = (const unsigned char *)url; *p; p++) {
        unsigned char c = *p >= 'A' && *p <= 'Z' ? (unsigned char)(*p - 'A' + 'a') : *p;
        h = (h ^ c) * 1099511628211ull;
    }
    return h;
}

// False when the index cannot grow (no memory). The removed list has no index.
static bool index_add(_T_VD_CMDLIST_ *list, _T_DOWNLOAD_CMD_ *task)
{
    if (!list->urls)
        return true;
    try {
        list->urls->tasks.emplace(url_key(task->url), task);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

static void index_remove(_T_VD_CMDLIST_ *list, _T_DOWNLOAD_CMD_ *task)
{
    if (!list->urls)
        return;
    auto range = list->urls->tasks.equal_range(url_key(task->url));
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == task) {
            list->urls->tasks.erase(it);
            return;
        }
}

// Empties the chain, count and index (the tasks themselves are the caller's). Lock held.
static void forget_all_locked(_T_VD_CMDLIST_ *list)
{
    list->head = nullptr;
    list->tail = nullptr;
    list->task_count = 0;
    if (list->urls)
        list->urls->tasks.clear();
}

static _T_VD_CMDLIST_ *new_list(int32_t iid, bool keeps_cids)
{
    _T_VD_CMDLIST_ *list = (_T_VD_CMDLIST_ *)calloc(1, sizeof(_T_VD_CMDLIST_));
    if (!list)
        return nullptr;
    // Nothing looks addresses up in the removed list: it has no index, so that moving a task
    // there never needs memory.
    if (!keeps_cids)
        list->urls = new (std::nothrow) VD_Url_Index();
    if ((!keeps_cids && !list->urls) || VD_Recursive_Mutex_Init(&list->list_lock) != 0) {
        delete list->urls;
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
        VD_Cmdlist_Hold hold(list);
        Download_Cmd_Stop_Chain(list->head, VD_STOP_WAIT_MS);
        all = Download_Cmd_Try_Free(list->head);
        forget_all_locked(list);
        if (!all)
            list->closed = true;
    }
    if (!all)
        return false;   // a worker may still try its non-blocking save on the list
    delete list->urls;
    pthread_mutex_destroy(&list->list_lock);
    free(list);
    return true;
}

// Links the task at the end; -ENOMEM (nothing linked) when the index cannot grow. Lock held.
static int append_locked(_T_VD_CMDLIST_ *list, _T_DOWNLOAD_CMD_ *task, bool assign_cid)
{
    if (!index_add(list, task))
        return -ENOMEM;
    if (assign_cid)
        task->cid = list->next_cid++;
    task->next = nullptr;
    if (list->tail)
        list->tail->next = task;
    else
        list->head = task;
    list->tail = task;
    list->task_count++;
    return 0;
}

// Unlinks the task that follows prev (the head when prev is nullptr). Lock held.
static void unlink_locked(_T_VD_CMDLIST_ *list, _T_DOWNLOAD_CMD_ *prev, _T_DOWNLOAD_CMD_ *task)
{
    if (prev)
        prev->next = task->next;
    else
        list->head = task->next;
    if (list->tail == task)
        list->tail = prev;
    task->next = nullptr;
    list->task_count--;
    index_remove(list, task);
}

// The duplicate rule: same address ignoring ASCII letter case (strcasecmp in the "C" locale
// the daemon never leaves), and the task is not a live recording or is still queued or
// downloading. The lock is held by the caller.
static bool holds_url(const _T_DOWNLOAD_CMD_ *t, const char *url)
{
    return strcasecmp(t->url, url) == 0 &&
           (!t->hls || t->state == CMD_STATE_QUEUED || t->state == CMD_STATE_DOWNLOADING);
}

static bool holds_url_locked(const _T_VD_CMDLIST_ *list, const char *url)
{
    if (!list->urls) {   // the removed list
        for (const _T_DOWNLOAD_CMD_ *t = list->head; t; t = t->next)
            if (holds_url(t, url))
                return true;
        return false;
    }
    auto range = list->urls->tasks.equal_range(url_key(url));
    for (auto it = range.first; it != range.second; ++it)
        if (holds_url(it->second, url))
            return true;
    return false;
}

// Appends under the lock, refusing a duplicate (-EEXIST) when check_url.
static int add(_T_VD_CMDLIST_ *list, _T_DOWNLOAD_CMD_ *task, int32_t *cid, bool check_url)
{
    if (!list || !task)
        return -EINVAL;
    VD_Cmdlist_Hold hold(list);
    if (hold.rc() != 0)
        return -hold.rc();
    if (check_url && holds_url_locked(list, task->url))
        return -EEXIST;
    int rc = append_locked(list, task, !list->keeps_cids);
    if (rc == 0 && cid)
        *cid = task->cid;
    return rc;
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
    VD_Cmdlist_Hold hold(list);
    return list->task_count;
}

_T_DOWNLOAD_CMD_ *VD_Cmdlist_Remove(_T_VD_CMDLIST_ *list, int32_t cid)
{
    if (!list || cid < 0)
        return nullptr;
    VD_Cmdlist_Hold hold(list);
    if (hold.rc() != 0)
        return nullptr;
    _T_DOWNLOAD_CMD_ *prev = nullptr;
    for (_T_DOWNLOAD_CMD_ *task = list->head; task; prev = task, task = task->next) {
        if (task->cid != cid)
            continue;
        unlink_locked(list, prev, task);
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

// Unlinks up to max (<= 0: all) tasks the type clears, oldest first, into `out`. Lock held.
static void take_by_type_locked(_T_VD_CMDLIST_ *list, int32_t max, int32_t type, std::vector<_T_DOWNLOAD_CMD_ *> &out)
{
    int32_t moved = 0;
    _T_DOWNLOAD_CMD_ *prev = nullptr;
    for (_T_DOWNLOAD_CMD_ *task = list->head; task;) {
        _T_DOWNLOAD_CMD_ *next = task->next;
        if (!cleared_by_type(task, type)) {
            prev = task;
            task = next;
            continue;
        }
        unlink_locked(list, prev, task);
        out.push_back(task);
        if (max > 0 && ++moved >= max)
            break;
        task = next;
    }
}

int VD_Cmdlist_Clear_By_Type(_T_VD_CMDLIST_ *list, int32_t max, int32_t type, _T_VD_CMDLIST_ *removed)
{
    if (!list || !removed || list == removed)
        return 0;
    VD_Cmdlist_Hold hold(list);
    VD_Cmdlist_Hold hold_removed(removed);
    if (hold.rc() != 0 || hold_removed.rc() != 0)
        return 0;
    std::vector<_T_DOWNLOAD_CMD_ *> taken;
    take_by_type_locked(list, max, type, taken);
    VD_Cmdlist_Add_Removed(removed, taken);
    return 0;
}

void VD_Cmdlist_Add_Removed(_T_VD_CMDLIST_ *removed, const std::vector<_T_DOWNLOAD_CMD_ *> &tasks)
{
    for (_T_DOWNLOAD_CMD_ *task : tasks) {
        Download_Cmd_Stop(task, true);
        VD_Cmdlist_Add(removed, task, nullptr);
    }
}

int VD_Cmdlist_Free_Removed_Command(_T_VD_CMDLIST_ *removed)
{
    if (!removed)
        return -1;
    VD_Cmdlist_Hold hold(removed);
    if (hold.rc() != 0)
        return -1;
    // Nothing here waits: each task is asked to stop once, and only a task whose worker is gone
    // (joined) loses its temporary files and is released; the others stay for a later pass (their
    // worker's end wakes the watcher).
    _T_DOWNLOAD_CMD_ *t = removed->head;
    forget_all_locked(removed);
    while (t) {
        _T_DOWNLOAD_CMD_ *next = t->next;
        t->next = nullptr;
        Download_Cmd_Request_Stop(t, VD_STOP_QUICK);
        if (Download_Cmd_Worker_Gone(t, 0)) {
            VD_Delete_Temp_File_By_Cid(removed->iid, t->temp_key);
            Download_Cmd_Free(t);
        } else {
            append_locked(removed, t, false);
        }
        t = next;
    }
    return 0;
}

int VD_Cmdlist_Temp_Keys(_T_VD_CMDLIST_ *list, std::vector<int64_t> *keys)
{
    if (!list || !keys)
        return -EINVAL;
    VD_Cmdlist_Hold hold(list);
    if (hold.rc() != 0)
        return -hold.rc();
    for (const _T_DOWNLOAD_CMD_ *t = list->head; t; t = t->next)
        keys->push_back(t->temp_key);
    return 0;
}

int VD_Cmdlist_Check(_T_VD_CMDLIST_ *list, const char *url, bool *found)
{
    if (!list || !url || !found)
        return -EINVAL;
    VD_Cmdlist_Hold hold(list);
    if (hold.rc() != 0)
        return -hold.rc();
    *found = holds_url_locked(list, url);
    return 0;
}

int VD_Cmdlist_Get_Count_By_State(_T_VD_CMDLIST_ *list, int32_t state, int32_t *count)
{
    if (!list || !count || state == -1)
        return -1;
    VD_Cmdlist_Hold hold(list);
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
    VD_Cmdlist_Hold hold(list);
    if (hold.rc() != 0)
        return -1;
    int32_t calls = 0;
    for (_T_DOWNLOAD_CMD_ *t = list->head; t && calls < max;) {
        _T_DOWNLOAD_CMD_ *next = t->next;
        if (t->state == CMD_STATE_QUEUED) {
            int rc = fn(t);
            if (rc < 0)
                return rc;
            if (rc == 0)
                calls++;   // a positive result: the task was left waiting, which takes no turn
        }
        t = next;
    }
    return 0;
}

// States noted before a change's callbacks, to restore on undo.
typedef std::vector<std::pair<_T_DOWNLOAD_CMD_ *, ID_CMD_STATE>> Noted_States;

// The Exec walks with the lock held; with `noted`, each task's state is noted before fn runs.
static int exec_all_locked(_T_VD_CMDLIST_ *list, int32_t type, VD_Cmd_Callback fn, Noted_States *noted)
{
    int rc = 0;
    for (_T_DOWNLOAD_CMD_ *t = list->head; t;) {
        _T_DOWNLOAD_CMD_ *next = t->next;
        if (VD_List_Type_Holds(type, t->state)) {
            if (noted)
                noted->emplace_back(t, t->state.load());
            rc = fn(t);
            if (rc < 0)
                break;
        }
        t = next;
    }
    return rc;
}

static int exec_cmd_locked(_T_VD_CMDLIST_ *list, int32_t cid, VD_Cmd_Callback fn, Noted_States *noted)
{
    for (_T_DOWNLOAD_CMD_ *t = list->head; t; t = t->next)
        if (t->cid == cid) {
            if (noted)
                noted->emplace_back(t, t->state.load());
            return fn(t);
        }
    return 0;
}

int VD_Cmdlist_Exec_All_Cmd(_T_VD_CMDLIST_ *list, int32_t type, VD_Cmd_Callback fn)
{
    if (!list || !fn)
        return -EINVAL;
    VD_Cmdlist_Hold hold(list);
    if (hold.rc() != 0)
        return -hold.rc();
    return exec_all_locked(list, type, fn, nullptr);
}

int VD_Cmdlist_Exec_Cmd(_T_VD_CMDLIST_ *list, int32_t cid, VD_Cmd_Callback fn)
{
    if (!list || !fn)
        return -EINVAL;
    VD_Cmdlist_Hold hold(list);
    if (hold.rc() != 0)
        return -hold.rc();
    return exec_cmd_locked(list, cid, fn, nullptr);
}

VD_Cmdlist_Change::VD_Cmdlist_Change(_T_VD_CMDLIST_ *list)
    : list_(list), rc_(list ? pthread_mutex_lock(&list->list_lock) : EINVAL)
{
    if (rc_ != 0)
        return;
    before_.reserve((size_t)list->task_count);
    for (_T_DOWNLOAD_CMD_ *t = list->head; t; t = t->next)
        before_.push_back(t);
}

VD_Cmdlist_Change::~VD_Cmdlist_Change()
{
    if (rc_ != 0)
        return;
    Undo();
    pthread_mutex_unlock(&list_->list_lock);
}

_T_DOWNLOAD_CMD_ *VD_Cmdlist_Change::Take(int32_t cid)
{
    if (rc_ != 0 || done_ || cid < 0)
        return nullptr;
    _T_DOWNLOAD_CMD_ *prev = nullptr;
    for (_T_DOWNLOAD_CMD_ *task = list_->head; task; prev = task, task = task->next)
        if (task->cid == cid) {
            taken_.push_back(task);
            unlink_locked(list_, prev, task);
            return task;
        }
    return nullptr;
}

int32_t VD_Cmdlist_Change::Take_By_Type(int32_t max, int32_t type)
{
    if (rc_ != 0 || done_)
        return 0;
    size_t had = taken_.size();
    take_by_type_locked(list_, max, type, taken_);
    return (int32_t)(taken_.size() - had);
}

int VD_Cmdlist_Change::Make_Room(int32_t limit, bool clear_finished)
{
    if (rc_ != 0 || done_)
        return -E2BIG;
    if (list_->task_count < limit)
        return 0;
    // Taking one finished task out must make the room; otherwise none is taken.
    if (!clear_finished || no_finished_ || list_->task_count - 1 >= limit)
        return -E2BIG;
    _T_DOWNLOAD_CMD_ *prev = room_after_;
    for (_T_DOWNLOAD_CMD_ *t = prev ? prev->next : list_->head; t; prev = t, t = t->next)
        if (t->state == CMD_STATE_FINISHED) {
            taken_.push_back(t);
            unlink_locked(list_, prev, t);
            room_after_ = prev;
            return 0;
        }
    no_finished_ = true;
    return -E2BIG;
}

int VD_Cmdlist_Change::Exec_Cmd(int32_t cid, VD_Cmd_Callback fn)
{
    if (!fn)
        return -EINVAL;
    if (rc_ != 0 || done_)
        return rc_ != 0 ? -rc_ : -EINVAL;
    return exec_cmd_locked(list_, cid, fn, &noted_);
}

int VD_Cmdlist_Change::Exec_All_Cmd(int32_t type, VD_Cmd_Callback fn)
{
    if (!fn)
        return -EINVAL;
    if (rc_ != 0 || done_)
        return rc_ != 0 ? -rc_ : -EINVAL;
    return exec_all_locked(list_, type, fn, &noted_);
}

std::vector<_T_DOWNLOAD_CMD_ *> VD_Cmdlist_Change::Keep()
{
    done_ = true;
    std::vector<_T_DOWNLOAD_CMD_ *> taken;
    taken.swap(taken_);
    return taken;
}

// Back to the noted state. A task the change started is asked to stop first. A download the
// change stopped cannot have its run back (its worker was told to stop): it is queued, and the
// watcher starts it again once that worker has ended.
static void restore_state(_T_DOWNLOAD_CMD_ *task, ID_CMD_STATE noted)
{
    if (task->state == noted)
        return;
    if (noted == CMD_STATE_DOWNLOADING) {
        Set_Commad_State(task, CMD_STATE_QUEUED);
        return;
    }
    if (Download_Cmd_Is_Running(task, 0))
        Download_Cmd_Stop(task, true);
    Set_Commad_State(task, noted);
}

void VD_Cmdlist_Change::Undo()
{
    if (rc_ != 0 || done_)
        return;
    done_ = true;
    // Newest note first, so that a task noted twice ends in the state it had at the start.
    for (auto it = noted_.rbegin(); it != noted_.rend(); ++it)
        restore_state(it->first, it->second);
    // Tasks in the chain that were not there at the start are the change's own adds.
    std::unordered_set<_T_DOWNLOAD_CMD_ *> old(before_.begin(), before_.end());
    std::vector<_T_DOWNLOAD_CMD_ *> added;
    for (_T_DOWNLOAD_CMD_ *t = list_->head; t; t = t->next)
        if (!old.count(t))
            added.push_back(t);
    for (_T_DOWNLOAD_CMD_ *t : added)
        index_remove(list_, t);
    for (_T_DOWNLOAD_CMD_ *t : taken_)
        index_add(list_, t);   // they were indexed a moment ago; a failure only weakens the duplicate check
    taken_.clear();
    _T_DOWNLOAD_CMD_ *prev = nullptr;
    list_->head = nullptr;
    for (_T_DOWNLOAD_CMD_ *t : before_) {
        t->next = nullptr;
        if (prev)
            prev->next = t;
        else
            list_->head = t;
        prev = t;
    }
    list_->tail = prev;
    list_->task_count = (int32_t)before_.size();
    // Never started (starting needs the lock this change holds): released at once.
    for (_T_DOWNLOAD_CMD_ *t : added) {
        t->next = nullptr;
        Download_Cmd_Free(t);
    }
}
