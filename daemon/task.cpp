// Download task: creation, the worker's start, end and join, stop requests, release, the state
// setter. Any thread; waits for workers are bounded by monotonic deadlines and never hold a
// lock the worker needs. Nothing fails outward: a task whose worker lives is simply not released.
#include "daemon/task.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <json-c/json.h>

#include "platform/process.h"
#include "platform/usage.h"
#include "platform/wakeup.h"

std::atomic<int32_t> g_iDownloading{0};
std::atomic<int32_t> g_iWorkers{0};

// After the interrupt's wait, how long Download_Cmd_Stop_Chain waits once more for workers told
// to kill their children.
static const int kKillWaitMs = 1000;

// Workers announce their end here; Download_Cmd_Worker_Gone waits on it. A leaf lock.
static std::mutex g_tWorkerEndLock;
static std::condition_variable g_tWorkerEnded;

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
    task->stop_fd = -1;
    task->add_fd = -1;
    return task;
}

void Download_Cmd_Set_Text(_T_DOWNLOAD_CMD_ *task, VD_Text_Store *field, int capacity, const char *text)
{
    Task_Text_Guard hold(task);
    field->Assign(text, capacity);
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

// Joins the task's worker once it has ended and closes its wake-up descriptor with it. Under
// task_lock; the join returns at once (the worker's last act is done).
static void reap_ended_worker_locked(_T_DOWNLOAD_CMD_ *task)
{
    if (task->thread_started && !task->worker_running) {
        pthread_join(task->worker_thread, nullptr);
        task->thread_started = false;
    }
    if (!task->thread_started && task->stop_fd >= 0) {
        close(task->stop_fd);
        task->stop_fd = -1;
    }
}

// Takes one of `limit` slots: true when fewer workers lived and the count was raised.
static bool take_slot(int32_t limit)
{
    int32_t now = g_iWorkers.load();
    while (now < limit)
        if (g_iWorkers.compare_exchange_weak(now, now + 1))
            return true;
    return false;
}

int Download_Cmd_Start_Worker(_T_DOWNLOAD_CMD_ *task, VD_Worker_Body body, int32_t limit)
{
    if (!task || !body)
        return -EINVAL;
    pthread_mutex_lock(&task->task_lock);
    int rc = 0;
    if (task->thread_started && task->worker_running) {
        rc = -EBUSY;   // one worker per task: the earlier one has not ended yet
    } else {
        reap_ended_worker_locked(task);
        if (task->stop_requested) {
            rc = 1;
        } else if (!take_slot(limit)) {
            rc = -EAGAIN;
        } else if ((task->stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) {
            rc = -errno;
            g_iWorkers.fetch_sub(1);
        } else {
            task->worker_running = true;
            int err = pthread_create(&task->worker_thread, nullptr, body, task);
            task->thread_started = err == 0;
            if (err != 0) {
                task->worker_running = false;
                g_iWorkers.fetch_sub(1);
                close(task->stop_fd);
                task->stop_fd = -1;
                rc = -err;
            }
        }
    }
    pthread_mutex_unlock(&task->task_lock);
    return rc;
}

void Download_Cmd_Worker_Ended(_T_DOWNLOAD_CMD_ *task)
{
    {
        std::lock_guard<std::mutex> hold(g_tWorkerEndLock);
        task->worker_running = false;
        g_iWorkers.fetch_sub(1);
    }
    g_tWorkerEnded.notify_all();
}

bool Download_Cmd_Worker_Gone(_T_DOWNLOAD_CMD_ *task, int64_t deadline_ms)
{
    if (!task)
        return true;
    pthread_mutex_lock(&task->task_lock);
    bool started = task->thread_started;
    pthread_mutex_unlock(&task->task_lock);
    if (!started)
        return true;
    {
        // steady_clock is the monotonic clock Process_Monotonic_Ms reads.
        std::chrono::steady_clock::time_point until{std::chrono::milliseconds(deadline_ms)};
        std::unique_lock<std::mutex> hold(g_tWorkerEndLock);
        if (!g_tWorkerEnded.wait_until(hold, until, [task] { return !task->worker_running; }))
            return false;
    }
    pthread_mutex_lock(&task->task_lock);
    reap_ended_worker_locked(task);
    bool gone = !task->thread_started;
    pthread_mutex_unlock(&task->task_lock);
    return gone;
}

bool Download_Cmd_Is_Running(_T_DOWNLOAD_CMD_ *task, int wait_ms)
{
    return !Download_Cmd_Worker_Gone(task, wait_ms > 0 ? Process_Monotonic_Ms() + wait_ms : 0);
}

void Download_Cmd_Wake(_T_DOWNLOAD_CMD_ *task)
{
    if (!task)
        return;
    pthread_mutex_lock(&task->task_lock);   // the descriptor lives as long as the worker
    Wakeup_Signal(task->stop_fd);
    pthread_mutex_unlock(&task->task_lock);
}

void Download_Cmd_Request_Stop(_T_DOWNLOAD_CMD_ *task, int level)
{
    if (!task)
        return;
    // Only a raised level wakes the worker: a repeated request (a removed task looked at again
    // on every disposal pass) has nothing new to tell it.
    int32_t now = task->stop_requested.load();
    bool raised = false;
    while (now < level && !(raised = task->stop_requested.compare_exchange_weak(now, level))) {
    }
    if (raised)
        Download_Cmd_Wake(task);
}

int Download_Cmd_Stop(_T_DOWNLOAD_CMD_ *task, bool quick)
{
    if (!task)
        return 0;
    Download_Cmd_Request_Stop(task, quick ? VD_STOP_QUICK : VD_STOP_INTERRUPT);
    if (!quick)
        Download_Cmd_Worker_Gone(task, Process_Monotonic_Ms() + VD_STOP_WAIT_MS);
    return 0;
}

// Waits for every worker of the chain until the deadline; true when all are gone.
static bool chain_gone(_T_DOWNLOAD_CMD_ *first, int64_t deadline_ms)
{
    bool all = true;
    for (_T_DOWNLOAD_CMD_ *t = first; t; t = t->next)
        all = Download_Cmd_Worker_Gone(t, deadline_ms) && all;
    return all;
}

void Download_Cmd_Stop_Chain(_T_DOWNLOAD_CMD_ *first, int wait_ms)
{
    for (_T_DOWNLOAD_CMD_ *t = first; t; t = t->next)
        Download_Cmd_Request_Stop(t, VD_STOP_QUICK);
    if (chain_gone(first, Process_Monotonic_Ms() + wait_ms))
        return;
    for (_T_DOWNLOAD_CMD_ *t = first; t; t = t->next)
        if (!Download_Cmd_Worker_Gone(t, 0))
            Download_Cmd_Request_Stop(t, VD_STOP_KILL);
    chain_gone(first, Process_Monotonic_Ms() + kKillWaitMs);
}

bool Download_Cmd_Try_Free(_T_DOWNLOAD_CMD_ *task)
{
    bool all = true;
    while (task) {
        _T_DOWNLOAD_CMD_ *next = task->next;
        task->next = nullptr;
        bool deciding = task->add_stage == VD_ADD_DECIDING;   // the add's until it places or refuses it
        if (!deciding)
            Download_Cmd_Request_Stop(task, VD_STOP_QUICK);
        bool releasable = !deciding && Download_Cmd_Worker_Gone(task, 0);
        if (releasable) {
            if (task->add_fd >= 0)
                close(task->add_fd);
            json_object_put(task->add_document);
            pthread_mutex_destroy(&task->task_lock);
            pthread_mutex_destroy(&task->text_lock);
            delete task;
        } else {
            all = false;   // left to its worker or its add; see task.h
        }
        task = next;
    }
    return all;
}

void Download_Cmd_Free(_T_DOWNLOAD_CMD_ *task)
{
    Download_Cmd_Try_Free(task);
}

// Keeps g_iDownloading and the usage counter for a change of state that has been made.
static void count_change(ID_CMD_STATE old, ID_CMD_STATE state)
{
    if (old == state || (old != CMD_STATE_DOWNLOADING && state != CMD_STATE_DOWNLOADING))
        return;
    Usage_Counter_Add(VD_USAGE_COUNTER);
    g_iDownloading.fetch_add(state == CMD_STATE_DOWNLOADING ? 1 : -1);
}

int Set_Commad_State(_T_DOWNLOAD_CMD_ *task, ID_CMD_STATE state)
{
    if (!task)
        return -1;
    // One exchange: a worker and the command thread setting the state at once (a finish
    // and a stop) each see the state the other left, so the count moves once per change.
    count_change(task->state.exchange(state), state);
    return 0;
}

bool Download_Cmd_Change_State(_T_DOWNLOAD_CMD_ *task, ID_CMD_STATE from, ID_CMD_STATE to)
{
    if (!task || from == to)
        return false;
    ID_CMD_STATE expected = from;
    if (!task->state.compare_exchange_strong(expected, to))
        return false;
    count_change(from, to);
    return true;
}
