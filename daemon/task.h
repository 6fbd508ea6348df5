// Download task: one record per download with its request, what was learnt of the video,
// live progress and its worker thread; the state setter with the count of running downloads,
// and the one owner of a task's run. A task has at most one worker, started here and joined
// here; only that worker starts, signals and reaps the task's children, so other threads stop
// a run by asking (stop_requested and a wake-up on stop_fd), never by signalling a pid. A task
// is released only once its worker has been joined. The worker writes its numbers as atomics
// and its texts under text_lock, so snapshots and saves on other threads read whole values
// (not one consistent moment); task_lock guards worker_thread, thread_started and stop_fd.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <pthread.h>

#include "daemon/task_text.h"
#include "lib/share_path.h"   // VD_Copy_Text and the path conversions the task's users apply to its texts

// The usage counter of downloads: every entry into and exit from downloading adds to it, and
// so does the end of each worker.
#define VD_USAGE_COUNTER "morvane"

typedef enum ID_CMD_STATE {
    CMD_STATE_QUEUED = 0,
    CMD_STATE_DOWNLOADING = 1,
    CMD_STATE_STOPPED = 2,
    CMD_STATE_FINISHED = 3,
    CMD_STATE_FAILED = 4,
} ID_CMD_STATE;

typedef struct _T_DOWNLOAD_CMD_ {
    int32_t cid;
    // Texts are stored by their length, each cut to its capacity less one (task_text.h).
    VD_Path_Text location;                    // physical destination folder
    VD_Path_Text virtual_location;            // share-relative destination folder
    VD_Path_Text path;                        // physical path of the result
    VD_Path_Text virtual_path;                // share-relative path of the result
    VD_Short_Text url;
    VD_Short_Text format_id;                  // selector handed to the extractor
    VD_Short_Text title;
    VD_Short_Text ext;
    VD_Short_Text format;                     // readable: id, " - ", size or codec
    // The worker's running extractor and ffmpeg/ffprobe children, 0 when none: for the record
    // only. Nothing but the worker ever signals or waits for them.
    std::atomic<int32_t> ydl_pid;
    std::atomic<int32_t> tool_pid;
    pthread_t worker_thread;                  // meaningful while thread_started
    VD_Short_Text provider;
    VD_Short_Text thumbnail;
    std::atomic<int32_t> duration;            // seconds
    std::atomic<int64_t> size;                // bytes
    std::atomic<int64_t> speed;               // bytes per second
    std::atomic<ID_CMD_STATE> state;
    std::atomic<int32_t> progress;            // percent 0..100
    int32_t is_merge;                         // kept from the task list file
    int32_t verification_proxy;               // not saved
    std::atomic<int32_t> video_count;
    std::atomic<int32_t> stop_requested;      // VD_STOP_*: what the worker is asked to do
    // An add whose own worker looks the address up and downloads in one extractor run
    // (add_commands.cpp): VD_ADD_*, the stages of that handshake; VD_ADD_NONE for every other run.
    std::atomic<int32_t> add_stage;
    // The lookup's document, put by that worker before it sets VD_ADD_DOCUMENT and taken by the
    // add after it has seen that stage; nullptr otherwise.
    struct json_object *add_document;
    // Wakes the add when its worker has set VD_ADD_DOCUMENT or VD_ADD_NO_DOCUMENT: an eventfd
    // made by the add before the worker starts and closed when the task is released; -1 without.
    int add_fd;
    bool thread_started;                      // created and not yet joined; guarded by task_lock
    // True from the worker's creation until its last act (Download_Cmd_Worker_Ended): while it
    // is, the task's children may run and the task must not be released or started again.
    std::atomic<bool> worker_running;
    // Wakes the worker when a stop is asked (an eventfd made for each worker and closed at its
    // join; -1 without one). Guarded by task_lock; the worker itself reads it unlocked, since it
    // is made before the worker and closed only after it.
    int stop_fd;
    std::atomic<int64_t> saved_time;          // completion time, epoch seconds
    struct _T_DOWNLOAD_CMD_ *next;            // next task of the same list
    std::atomic<bool> hls;                    // a live HLS recording
    // Names the task's run folder in the temporary folder (".@tmp_IID_KEY"): random, given at
    // creation and kept in the task list file, so a partial download is only ever continued
    // by its own task, whatever id the task has after a restart. Positive; the worker gives a
    // new one only when another user holds the folder's name.
    std::atomic<int64_t> temp_key;
    VD_Short_Text error_msg;                  // why the last run failed; "" when none
    pthread_mutex_t task_lock;                // recursive
    // Guards the texts above while other threads may read them (the worker's writes, the
    // snapshots' and saves' reads): setting a text may replace its block, so a reader on
    // another thread holds it for as long as it uses the text. A leaf: no other lock is
    // taken while it is held.
    pthread_mutex_t text_lock;
} _T_DOWNLOAD_CMD_;

// Tasks in CMD_STATE_DOWNLOADING; changed only by Set_Commad_State.
extern std::atomic<int32_t> g_iDownloading;
// Live worker threads, of listed and removed tasks alike: the download slots in use. A stopped
// task's worker holds its slot until it has ended, so the extractors running never outnumber
// the slots. Changed only by Download_Cmd_Start_Worker and Download_Cmd_Worker_Ended.
extern std::atomic<int32_t> g_iWorkers;

// What stop_requested asks of a worker, in rising order: nothing; interrupt its children (the
// extractor gets SIGINT, ffmpeg and ffprobe SIGTERM) and kill them when they linger for
// RUN_CHILD_GRACE_MS (the user's stop: a live recording is finished meanwhile); the same with
// 2 s (a removal, shutdown: what is left is thrown away); kill them at once.
enum { VD_STOP_NONE = 0, VD_STOP_INTERRUPT = 1, VD_STOP_QUICK = 2, VD_STOP_KILL = 3 };

// Stages of an add's one-process lookup (add_stage), set by the one side named: the add starts
// its worker looking the address up; the worker has put the document (add_document) and waits
// for the verdict, or ended without one (error_msg holds the extractor's error, if any); the add
// has taken the document and decides (the worker now waits without a bound: the add always
// answers, and while deciding the task is the add's, never released by anyone else); the add
// has placed the task and the run goes on, or refused it (its worker is stopped); the worker
// gave up waiting for an add that never took its document. The add writes what the document
// tells (the format among it) into the task before it sets VD_ADD_GO, and the worker reads it
// only once it has seen that stage.
enum {
    VD_ADD_NONE = 0,
    VD_ADD_LOOKING = 1,
    VD_ADD_DOCUMENT = 2,
    VD_ADD_NO_DOCUMENT = 3,
    VD_ADD_DECIDING = 4,
    VD_ADD_GO = 5,
    VD_ADD_REFUSED = 6,
    VD_ADD_GAVE_UP = 7,
};

// Initialises a recursive mutex (the lock kind of tasks and lists); pthread's result.
int VD_Recursive_Mutex_Init(pthread_mutex_t *mutex);

// A new zeroed, queued task (one allocation) with a fresh temp_key, or nullptr when memory or
// the mutex is short.
_T_DOWNLOAD_CMD_ *Download_Cmd_New();

// A fresh random temporary-file key (positive, 62 bits).
int64_t Download_Cmd_New_Temp_Key();

// Body of a task's worker thread; it must call Download_Cmd_Worker_Ended as its last act.
typedef void *(*VD_Worker_Body)(void *task);

// Starts the task's worker unless one still lives: joins an ended one first, makes its stop_fd,
// and takes a slot: g_iWorkers is checked against `limit` and raised in one atomic step, so
// starts on different threads (the watcher's, an add's) never run more workers than the limit.
// 0 when started; 1 when a stop was asked meanwhile (nothing started); -EAGAIN when `limit`
// workers live already; -EBUSY while the earlier worker lives; the negated error of the eventfd
// or thread creation (the slot given back).
int Download_Cmd_Start_Worker(_T_DOWNLOAD_CMD_ *task, VD_Worker_Body body, int32_t limit = INT32_MAX);

// Wakes the task's worker without asking it anything (an add tells its own run the verdict on
// the lookup's document this way). Any thread; never waits.
void Download_Cmd_Wake(_T_DOWNLOAD_CMD_ *task);

// The worker's last act: marks it ended and wakes every Download_Cmd_Worker_Gone waiter. The
// worker must not touch the task afterwards (it may be joined and released at once).
void Download_Cmd_Worker_Ended(_T_DOWNLOAD_CMD_ *task);

// True once the task has no worker left: waits until the monotonic deadline (milliseconds of
// Process_Monotonic_Ms; 0 or past: no wait) for a live one to end, and joins an ended one.
bool Download_Cmd_Worker_Gone(_T_DOWNLOAD_CMD_ *task, int64_t deadline_ms);

// True while the worker thread runs; joins it (waiting up to wait_ms, 0: no wait) once ended.
bool Download_Cmd_Is_Running(_T_DOWNLOAD_CMD_ *task, int wait_ms);

// Asks the task's worker to stop (stop_requested raised to `level`, never lowered, and the
// worker woken when the level rose). Never waits; any thread. Without a worker only the flag
// is set.
void Download_Cmd_Request_Stop(_T_DOWNLOAD_CMD_ *task, int level);

// Asks the worker to interrupt its run (quick: VD_STOP_QUICK, else VD_STOP_INTERRUPT); unless
// quick, then waits for it up to VD_STOP_WAIT_MS. The worker kills children that ignore the
// interrupt by itself. Always 0.
#define VD_STOP_WAIT_MS 2000
int Download_Cmd_Stop(_T_DOWNLOAD_CMD_ *task, bool quick);

// Stops every task of a chain at once (VD_STOP_QUICK) and waits for their workers, together:
// up to wait_ms, then up to a second more after telling the rest to kill.
void Download_Cmd_Stop_Chain(_T_DOWNLOAD_CMD_ *first, int wait_ms);

// Asks each task of the chain to stop (when not asked yet) and releases the tasks whose worker
// is gone and that no add is deciding on (VD_ADD_DECIDING); never waits. A task whose worker
// still runs is not released: it is unlinked from the chain (its next cleared) and left to its
// worker and the caller.
void Download_Cmd_Free(_T_DOWNLOAD_CMD_ *task);

// Download_Cmd_Free that tells the caller what happened: true when every task of the chain was
// released (also for nullptr), false when one or more were left to their still-running workers.
bool Download_Cmd_Try_Free(_T_DOWNLOAD_CMD_ *task);

// Moves a task to a new state, keeping g_iDownloading and the VD_USAGE_COUNTER usage counter.
// 0; -1 for a missing task. Takes no lock.
int Set_Commad_State(_T_DOWNLOAD_CMD_ *task, ID_CMD_STATE state);
// The same only while the task is in state `from` (one atomic exchange): true when changed.
bool Download_Cmd_Change_State(_T_DOWNLOAD_CMD_ *task, ID_CMD_STATE from, ID_CMD_STATE to);

// Sets one of the task's texts, cut to its capacity - 1. Only for a task no other thread can
// see yet (being added or loaded).
#define DOWNLOAD_CMD_SET(field, text) (field).Set(text)

// The same for a task other threads may read (a queued or running one): under text_lock.
void Download_Cmd_Set_Text(_T_DOWNLOAD_CMD_ *task, VD_Text_Store *field, int capacity, const char *text);
#define DOWNLOAD_CMD_UPDATE(task, field, text) \
    Download_Cmd_Set_Text((task), &(task)->field, (task)->field.kCapacity, (text))

// Holds a task's text_lock for a scope: readers on threads other than the task's worker.
class Task_Text_Guard {
public:
    explicit Task_Text_Guard(const _T_DOWNLOAD_CMD_ *task);
    ~Task_Text_Guard();
    Task_Text_Guard(const Task_Text_Guard &) = delete;
    Task_Text_Guard &operator=(const Task_Text_Guard &) = delete;

private:
    pthread_mutex_t *lock_;
};
