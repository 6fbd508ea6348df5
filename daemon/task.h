// Download task: one record per download with its request, what was learnt of the video,
// live progress and the handles of its worker thread and child processes; the state setter
// with the count of running downloads. The worker of a running task writes its numbers as
// atomics and its texts under text_lock, so snapshots and saves on other threads read whole
// values (not one consistent moment); task_lock guards worker_thread and thread_started.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <pthread.h>

#include "lib/share_path.h"   // VD_Copy_Text, for DOWNLOAD_CMD_SET

#define VD_PATH_CAPACITY 4096
#define VD_TEXT_CAPACITY 1024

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
    char location[VD_PATH_CAPACITY];          // physical destination folder
    char virtual_location[VD_PATH_CAPACITY];  // share-relative destination folder
    char path[VD_PATH_CAPACITY];              // physical path of the result
    char virtual_path[VD_PATH_CAPACITY];      // share-relative path of the result
    char url[VD_TEXT_CAPACITY];
    char format_id[VD_TEXT_CAPACITY];         // selector handed to the extractor
    char title[VD_TEXT_CAPACITY];
    char ext[VD_TEXT_CAPACITY];
    char format[VD_TEXT_CAPACITY];            // readable: id, " - ", size or codec
    std::atomic<int32_t> ydl_pid;             // running extractor child, 0 when none
    std::atomic<int32_t> tool_pid;            // running ffmpeg/ffprobe child, 0 when none
    pthread_t worker_thread;                  // meaningful while thread_started
    char provider[VD_TEXT_CAPACITY];
    char thumbnail[VD_TEXT_CAPACITY];
    std::atomic<int32_t> duration;            // seconds
    std::atomic<int64_t> size;                // bytes
    std::atomic<int64_t> speed;               // bytes per second
    std::atomic<ID_CMD_STATE> state;
    std::atomic<int32_t> progress;            // percent 0..100
    int32_t is_merge;                         // kept from the task list file
    int32_t verification_proxy;               // not saved
    std::atomic<int32_t> video_count;
    std::atomic<int32_t> stop_requested;
    bool thread_started;                      // guarded by task_lock
    std::atomic<int64_t> saved_time;          // completion time, epoch seconds
    struct _T_DOWNLOAD_CMD_ *next;            // next task of the same list
    FILE *ydl_input;                          // to the extractor's standard input
    FILE *ydl_output;                         // from its standard output and error
    std::atomic<bool> hls;                    // a live HLS recording
    // Names the task's run folder in the temporary folder (".@tmp_IID_KEY"): random, given at
    // creation and kept in the task list file, so a partial download is only ever continued
    // by its own task, whatever id the task has after a restart. Positive; the worker gives a
    // new one only when another user holds the folder's name.
    std::atomic<int64_t> temp_key;
    char error_msg[VD_TEXT_CAPACITY];         // why the last run failed; "" when none
    pthread_mutex_t task_lock;                // recursive
    // Guards the texts above while other threads may read them (the worker's writes, the
    // snapshots' and saves' reads). A leaf: no other lock is taken while it is held.
    pthread_mutex_t text_lock;
} _T_DOWNLOAD_CMD_;

// Tasks in CMD_STATE_DOWNLOADING; changed only by Set_Commad_State.
extern std::atomic<int32_t> g_iDownloading;

// Initialises a recursive mutex (the lock kind of tasks and lists); pthread's result.
int VD_Recursive_Mutex_Init(pthread_mutex_t *mutex);

// A new zeroed, queued task (one allocation) with a fresh temp_key, or nullptr when memory or
// the mutex is short.
_T_DOWNLOAD_CMD_ *Download_Cmd_New();

// A fresh random temporary-file key (positive, 62 bits).
int64_t Download_Cmd_New_Temp_Key();

// True while the worker thread runs; joins it (waiting up to wait_ms, 0: non-blocking)
// once it has ended, clearing thread_started.
bool Download_Cmd_Is_Running(_T_DOWNLOAD_CMD_ *task, int wait_ms);

// Sets stop_requested, interrupts the extractor (SIGINT) and the tool (SIGTERM), waits for
// the worker (601 one-second waits, or 2 when quick), then kills what is left of the
// extractor. Always 0.
int Download_Cmd_Stop(_T_DOWNLOAD_CMD_ *task, bool quick);

// Stops (quick) and releases this task and every task linked after it. A task whose worker
// thread still runs after the stop is not released: the worker may still write it, and
// the process that gives it up is ending (shutdown). Such a task is unlinked from the
// chain (its next cleared) and left to the worker.
void Download_Cmd_Free(_T_DOWNLOAD_CMD_ *task);

// Download_Cmd_Free that tells the caller what happened: true when every task of the
// chain was released (also for nullptr), false when one or more were left to their
// still-running workers.
bool Download_Cmd_Try_Free(_T_DOWNLOAD_CMD_ *task);

// Moves a task to a new state, keeping g_iDownloading and the VD_USAGE_COUNTER usage counter.
// 0; -1 for a missing task. Takes no lock.
int Set_Commad_State(_T_DOWNLOAD_CMD_ *task, ID_CMD_STATE state);

// Copies text into one of the task's fixed-capacity fields, cut to capacity - 1. Only for a
// task no other thread can see yet (being added or loaded).
#define DOWNLOAD_CMD_SET(field, text) VD_Copy_Text((field), (int)sizeof(field), (text))

// The same for a task other threads may read (a queued or running one): under text_lock.
void Download_Cmd_Set_Text(_T_DOWNLOAD_CMD_ *task, char *field, int capacity, const char *text);
#define DOWNLOAD_CMD_UPDATE(task, field, text) \
    Download_Cmd_Set_Text((task), (task)->field, (int)sizeof((task)->field), (text))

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
