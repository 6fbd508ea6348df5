// Task lists: a locked, singly linked list of tasks in insertion order (the user's tasks,
// and the removed tasks waiting to be disposed of), with an index of the tasks by address so
// that a duplicate check and an append cost the same whatever the list's length. Every
// operation holds the recursive list_lock for its whole run, callbacks included; a command's
// change (VD_Cmdlist_Change) holds it from its start until it is kept or undone. Lock order:
// the task list before the removed list, a list before a task's task_lock.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <utility>
#include <vector>

#include "daemon/task.h"

typedef enum ID_VD_LIST_TYPE {
    LIST_TYPE_ANY = -1,
    LIST_TYPE_DOWNLOADING = 0,   // states 0, 1, 2
    LIST_TYPE_FINISHED = 1,      // state 3
    LIST_TYPE_FAILED = 2,        // state 4
} ID_VD_LIST_TYPE;

typedef struct _T_VD_CMDLIST_ {
    pthread_mutex_t list_lock;   // recursive
    int32_t iid;                 // owning user; names the temporary files of removed tasks
    int32_t task_count;
    int32_t next_cid;
    _T_DOWNLOAD_CMD_ *head;      // oldest first
    bool keeps_cids;             // the removed list: adds keep the task's cid (VD_Cmdlist_New_Removed)
    bool closed;                 // VD_Cmdlist_Free had to leave the list: saves refuse it
    _T_DOWNLOAD_CMD_ *tail;      // newest task; appends do not walk the list
    struct VD_Url_Index *urls;   // the tasks by address, letter case folded (owned)
} _T_VD_CMDLIST_;

// Holds a list's lock for a scope, and walks the list while it is held: the one way other
// modules (the task list file, the snapshots, tests) reach the tasks of a list together.
// With block false the lock is only taken when free. rc(): 0 when held, else the lock's error
// (EBUSY when not blocking), and Each then visits nothing.
class VD_Cmdlist_Hold {
public:
    explicit VD_Cmdlist_Hold(_T_VD_CMDLIST_ *list, bool block = true);
    ~VD_Cmdlist_Hold();
    VD_Cmdlist_Hold(const VD_Cmdlist_Hold &) = delete;
    VD_Cmdlist_Hold &operator=(const VD_Cmdlist_Hold &) = delete;

    int rc() const { return rc_; }
    // Calls visit(task) on each task, oldest first, until it returns false; false then.
    // The visit must not link or unlink tasks of this list.
    template <class Visit>
    bool Each(Visit visit) const
    {
        if (rc_ != 0)
            return true;
        for (_T_DOWNLOAD_CMD_ *t = list_->head; t; t = t->next)
            if (!visit(t))
                return false;
        return true;
    }

private:
    _T_VD_CMDLIST_ *list_;   /* dumb pointer */
    int rc_;
};

// Per-task callback of the Exec operations; negative for failure.
typedef int (*VD_Cmd_Callback)(_T_DOWNLOAD_CMD_ *task);

// Maps a requested list type outside 0..2 to LIST_TYPE_ANY.
ID_VD_LIST_TYPE VD_List_Type_From_Int(int32_t value);
// Whether a task in this state belongs to the list type; a type outside 0..2 holds every state.
bool VD_List_Type_Holds(int32_t type, int32_t state);

// A new empty list (next_cid 0), or nullptr when memory or the mutex is short.
_T_VD_CMDLIST_ *VD_Cmdlist_New(int32_t iid);
// The removed list: like VD_Cmdlist_New, but VD_Cmdlist_Add appends without assigning a
// cid, so a removed task keeps the cid its temporary files are named with.
_T_VD_CMDLIST_ *VD_Cmdlist_New_Removed(int32_t iid);
// Stops every task (Download_Cmd_Stop_Chain, VD_STOP_WAIT_MS) and releases it, then the list.
// Tasks whose worker still runs, and then the list itself, are left unreleased (see
// Download_Cmd_Free); true when all went.
// A list left this way is empty and marked closed, so that a worker's late non-blocking
// save cannot overwrite the task list file with it. nullptr: true.
bool VD_Cmdlist_Free(_T_VD_CMDLIST_ *list);

// Appends; assigns the next cid (not on the removed list) and writes it to *cid when given.
// 0, -22 missing, -12 when the address index cannot grow.
int VD_Cmdlist_Add(_T_VD_CMDLIST_ *list, _T_DOWNLOAD_CMD_ *task, int32_t *cid);
// Appends unless a task already holds the url: 0, -17 duplicate (not linked), -22 missing,
// -12 when the address index cannot grow.
int VD_Cmdlist_Try_Add(_T_VD_CMDLIST_ *list, _T_DOWNLOAD_CMD_ *task, int32_t *cid);
// The tasks in the list; 0 for a missing list.
int32_t VD_Cmdlist_Count(_T_VD_CMDLIST_ *list);
// Unlinks and returns the first task with the cid (not stopped); nullptr when none.
_T_DOWNLOAD_CMD_ *VD_Cmdlist_Remove(_T_VD_CMDLIST_ *list, int32_t cid);
// Moves up to max (<= 0: all) tasks of the type, oldest first, to the removed list, asking
// each to stop (quick: no wait) and keeping its cid. A type outside 0..2 moves none. Always 0.
int VD_Cmdlist_Clear_By_Type(_T_VD_CMDLIST_ *list, int32_t max, int32_t type, _T_VD_CMDLIST_ *removed);
// Stops each task (quick) and appends it to the removed list, keeping its cid: the tasks a
// change took out, once it has ended.
void VD_Cmdlist_Add_Removed(_T_VD_CMDLIST_ *removed, const std::vector<_T_DOWNLOAD_CMD_ *> &tasks);
// Appends the temp_key of every task to *keys. 0, -22 when missing.
int VD_Cmdlist_Temp_Keys(_T_VD_CMDLIST_ *list, std::vector<int64_t> *keys);
// Asks each removed task to stop (once) and, for each whose worker is gone, deletes its temporary
// files (its run folder) and releases it; a task whose worker still runs stays in the list for a
// later call. Never waits. 0, -1 when missing.
int VD_Cmdlist_Free_Removed_Command(_T_VD_CMDLIST_ *removed);
// *found true when a task holds the url (duplicate rule). 0, -22 missing, -errno of the lock.
int VD_Cmdlist_Check(_T_VD_CMDLIST_ *list, const char *url, bool *found);
// *count the tasks in the state. 0; -1 when missing or the state is -1.
int VD_Cmdlist_Get_Count_By_State(_T_VD_CMDLIST_ *list, int32_t state, int32_t *count);
// Calls fn on queued tasks in order until max calls have returned 0 (a positive result, a
// task left waiting, does not count); a negative result stops and is returned. 0; -1 when
// missing or max <= 0.
int VD_Cmdlist_Exec_Queued_Cmd(_T_VD_CMDLIST_ *list, int32_t max, VD_Cmd_Callback fn);
// Calls fn on every task of the type (outside 0..2: every task) until one fails; the last
// result (0 when none ran), -22 when missing.
int VD_Cmdlist_Exec_All_Cmd(_T_VD_CMDLIST_ *list, int32_t type, VD_Cmd_Callback fn);
// fn's result on the first task with the cid; 0 when none has it; -22 when missing.
int VD_Cmdlist_Exec_Cmd(_T_VD_CMDLIST_ *list, int32_t cid, VD_Cmd_Callback fn);

// One command's change of the task list, kept whole or undone, so that the list in memory
// never differs from what the command's save wrote. Made on the stack by the command:
// it takes the list lock (held until it is destroyed, so no other thread changes the list
// meanwhile) and notes the order of the tasks. Tasks the change takes out stay parked in it
// until Keep hands them to the caller, who moves them on (stop, removed list) after the
// change has ended; tasks added meanwhile with VD_Cmdlist_Add/Try_Add on the same list
// belong to the change until then. Destroyed without Keep, the change is undone.
// Command thread and subscription thread; the change itself is not shared.
class VD_Cmdlist_Change {
public:
    explicit VD_Cmdlist_Change(_T_VD_CMDLIST_ *list);
    ~VD_Cmdlist_Change();
    VD_Cmdlist_Change(const VD_Cmdlist_Change &) = delete;
    VD_Cmdlist_Change &operator=(const VD_Cmdlist_Change &) = delete;

    // 0 when the list is held; otherwise the lock's error and every operation does nothing.
    int rc() const { return rc_; }
    // Takes the first task with the cid out of the list; nullptr when none has it.
    _T_DOWNLOAD_CMD_ *Take(int32_t cid);
    // Takes up to max (<= 0: all) tasks of the type out, oldest first, as
    // VD_Cmdlist_Clear_By_Type selects them; how many.
    int32_t Take_By_Type(int32_t max, int32_t type);
    // Room for one more task under the limit: 0 when the list holds fewer, or when
    // clear_finished allowed taking the oldest finished task out; -7 otherwise. Successive
    // calls go on from the last finished task taken, so a batch walks the list once.
    int Make_Room(int32_t limit, bool clear_finished);
    // VD_Cmdlist_Exec_Cmd and VD_Cmdlist_Exec_All_Cmd, noting each task's state first so
    // that an undo can restore it.
    int Exec_Cmd(int32_t cid, VD_Cmd_Callback fn);
    int Exec_All_Cmd(int32_t type, VD_Cmd_Callback fn);
    // Keeps the change; the tasks taken out, in the order taken, now belong to the caller.
    std::vector<_T_DOWNLOAD_CMD_ *> Keep();
    // Puts the list back as it was: tasks added are unlinked and released, tasks taken out
    // go back to their places, noted states are restored (a task the change started is
    // stopped first; one it stopped while downloading is queued again). Ids are not reused.
    void Undo();

private:
    _T_VD_CMDLIST_ *list_;   /* dumb pointer */
    int rc_;
    bool done_ = false;
    std::vector<_T_DOWNLOAD_CMD_ *> before_;
    std::vector<_T_DOWNLOAD_CMD_ *> taken_;
    std::vector<std::pair<_T_DOWNLOAD_CMD_ *, ID_CMD_STATE>> noted_;
    _T_DOWNLOAD_CMD_ *room_after_ = nullptr;   // Make_Room goes on after this task (nullptr: the head)
    bool no_finished_ = false;                 // Make_Room found no finished task left
};
