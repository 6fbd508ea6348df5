// Download task: creation, the worker test and join, the stop sequence, release, the state setter.
// Any thread; nothing fails outward: a stop always ends, a busy task_lock reads as "not running".
#include "daemon/task.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <new>
#include <sys/random.h>
#include <unistd.h>

#include "platform/process.h"
#include "platform/usage.h"

std::atomic<int32_t> g_iDownloading{0};

// One-second waits for the worker before the extractor is killed. The command thread waits
// through them, so an extractor that ignores its interrupt holds every command that long.
static const int STOP_WAITS_PATIENT = 601;
static const int STOP_WAITS_QUICK = 2;

int VD_Recursive_Mutex_Init(pthread_mutex_t *mutex)
{
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0)
        return rc;
    rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0)
        rc = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc;
}

int64_t Download_Cmd_New_Temp_Key()
{
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, 0) != (ssize_t)sizeof bits) {
        // No entropy source: time and process still keep keys apart on this machine.
        static std::atomic<uint64_t> counter{0};
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        bits = ((uint64_t)now.tv_sec << 30) ^ (uint64_t)now.tv_nsec ^ ((uint64_t)getpid() << 40) ^ counter++;
    }
    int64_t key = (int64_t)(bits & 0x3FFFFFFFFFFFFFFFULL);
    return key > 0 ? key : 1;
}

_T_DOWNLOAD_CMD_ *Download_Cmd_New()
{
    // Value-initialised: every text, number and pointer zero.
    _T_DOWNLOAD_CMD_ *task = new (std::nothrow) _T_DOWNLOAD_CMD_();
    if (!task)
        return nullptr;
    if (VD_Recursive_Mutex_Init(&task->task_lock) != 0) {
        delete task;
        return nullptr;
    }
    if (pthread_mutex_init(&task->text_lock, nullptr) != 0) {
        pthread_mutex_destroy(&task->task_lock);
        delete task;
        return nullptr;
    }
    task->state = CMD_STATE_QUEUED;
    task->temp_key = Download_Cmd_New_Temp_Key();
    return task;
}

void Download_Cmd_Set_Text(_T_DOWNLOAD_CMD_ *task, char *field, int capacity, const char *text)
{
    Task_Text_Guard hold(task);
    VD_Copy_Text(field, capacity, text);
}

Task_Text_Guard::Task_Text_Guard(const _T_DOWNLOAD_CMD_ *task)
    : lock_(const_cast<pthread_mutex_t *>(&task->text_lock))
{
    pthread_mutex_lock(lock_);
}

Task_Text_Guard::~Task_Text_Guard()
{
    pthread_mutex_unlock(lock_);
}

static struct timespec deadline_after(int wait_ms)
{
    struct timespec when;
    clock_gettime(CLOCK_REALTIME, &when);
    if (wait_ms > 0) {
        when.tv_sec += wait_ms / 1000;
        when.tv_nsec += (long)(wait_ms % 1000) * 1000000L;
        if (when.tv_nsec >= 1000000000L) {
            when.tv_sec += 1;
            when.tv_nsec -= 1000000000L;
        }
    }
    return when;
}

bool Download_Cmd_Is_Running(_T_DOWNLOAD_CMD_ *task, int wait_ms)
{
    if (!task)
        return false;
    struct timespec deadline = deadline_after(wait_ms);
    if (pthread_mutex_timedlock(&task->task_lock, &deadline) != 0)
        return false;
    bool running = false;
    if (task->thread_started) {
        int rc = wait_ms <= 0 ? pthread_tryjoin_np(task->worker_thread, nullptr)
                              : pthread_timedjoin_np(task->worker_thread, nullptr, &deadline);
        if (rc == 0)
            task->thread_started = false;
        else
            running = true;
    }
    pthread_mutex_unlock(&task->task_lock);
    return running;
}

int Download_Cmd_Stop(_T_DOWNLOAD_CMD_ *task, bool quick)
{
    if (!task)
        return 0;
    task->stop_requested = 1;
    int32_t ydl = task->ydl_pid;   // read once: the worker may clear it
    int32_t tool = task->tool_pid;
    if (ydl > 0)
        kill(ydl, SIGINT);
    if (tool > 0)
        kill(tool, SIGTERM);

    int waits = quick ? STOP_WAITS_QUICK : STOP_WAITS_PATIENT;
    for (int i = 0; i < waits && Download_Cmd_Is_Running(task, 1000); i++) {
    }

    ydl = task->ydl_pid;
    if (Download_Cmd_Is_Running(task, 0) && ydl > 0) {
        int status = 0;
        Shell_Run(&status, "pkill -SIGKILL -P %d", ydl);
        kill(ydl, SIGKILL);
    }
    return 0;
}

// True once the task has no worker thread left: joins an ended one. Waits for task_lock
// (unlike Download_Cmd_Is_Running) so that a busy lock is not mistaken for "gone".
static bool worker_gone(_T_DOWNLOAD_CMD_ *task)
{
    pthread_mutex_lock(&task->task_lock);
    if (task->thread_started && pthread_tryjoin_np(task->worker_thread, nullptr) == 0)
        task->thread_started = false;
    bool gone = !task->thread_started;
    pthread_mutex_unlock(&task->task_lock);
    return gone;
}

bool Download_Cmd_Try_Free(_T_DOWNLOAD_CMD_ *task)
{
    bool all = true;
    while (task) {
        _T_DOWNLOAD_CMD_ *next = task->next;
        task->next = nullptr;
        Download_Cmd_Stop(task, true);
        if (worker_gone(task)) {
            pthread_mutex_destroy(&task->task_lock);
            pthread_mutex_destroy(&task->text_lock);
            delete task;
        } else {
            all = false;   // left to its worker; see task.h
        }
        task = next;
    }
    return all;
}

void Download_Cmd_Free(_T_DOWNLOAD_CMD_ *task)
{
    Download_Cmd_Try_Free(task);
}

int Set_Commad_State(_T_DOWNLOAD_CMD_ *task, ID_CMD_STATE state)
{
    if (!task)
        return -1;
    // One exchange: a worker and the command thread setting the state at once (a finish
    // and a stop) each see the state the other left, so the count moves once per change.
    ID_CMD_STATE old = task->state.exchange(state);
    if (old == state)
        return 0;
    if (old == CMD_STATE_DOWNLOADING) {
        Usage_Counter_Add(VD_USAGE_COUNTER);
        g_iDownloading.fetch_sub(1);
    } else if (state == CMD_STATE_DOWNLOADING) {
        Usage_Counter_Add(VD_USAGE_COUNTER);
        g_iDownloading.fetch_add(1);
    }
    return 0;
}
