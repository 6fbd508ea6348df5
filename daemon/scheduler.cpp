// Scheduler: the watcher's passes (woken at once by VD_Scheduler_Wake, else every 3 s), and the
// start and stop callbacks run under the list lock on the command thread or the watcher. A
// start that cannot get a slot, or finds the task's earlier worker still ending, leaves the
// task queued; one short of space or of a thread fails it. A stop asks the worker to stop and
// waits for it a bounded time; the worker ends its children itself and decides the final state.
// The extractor's cache is cleared by the first run started while none ran, beside its download.
#include "daemon/scheduler.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "daemon/daemon_state.h"
#include "daemon/download_run.h"
#include "daemon/space_check.h"
#include "lib/extractor.h"
#include "lib/options.h"
#include "platform/process.h"
#include "platform/usage.h"

static const int kWatcherPassMs = 3000;
// The watcher waits for a wake-up in steps of this length, checking the run flag after each
// (the signal handler that clears it cannot wake anyone): shutdown then waits for it no longer
// than for the subscription updater, whose turns are a second too. Shorter steps cost an idle
// daemon CPU time for nothing (ten wake-ups a second took more than the whole pass did).
static const int kWatcherStepMs = 1000;

// A start's result for a task it left queued (no slot, or its earlier worker still ending):
// positive, so that the watcher's batch does not count it as a start.
static const int kLeftWaiting = 1;

// The watcher's wake-up: set by VD_Scheduler_Wake, cleared by the watcher as it begins a pass.
static std::mutex g_tWakeLock;
static std::condition_variable g_tWake;
static bool g_bWoken = false;
// A worker ended since the watcher's last pass: its final state is saved by the next pass (the
// worker's own save gives up when the list is busy).
static std::atomic<bool> g_bRunEnded{false};
void VD_Scheduler_Wake()
{
    {
        std::lock_guard<std::mutex> hold(g_tWakeLock);
        g_bWoken = true;
    }
    g_tWake.notify_one();
}

// Waits until woken, pass_ms have gone by, or the run flag has dropped.
static void wait_for_wake(int pass_ms)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point end = Clock::now() + std::chrono::milliseconds(pass_ms);
    std::unique_lock<std::mutex> hold(g_tWakeLock);
    while (!g_bWoken && g_iKeepGoing && Clock::now() < end)
        g_tWake.wait_until(hold, std::min(end, Clock::now() + std::chrono::milliseconds(kWatcherStepMs)),
                           [] { return g_bWoken; });
    g_bWoken = false;
}

// The task's state once its run is over. A run that placed its file has finished it already.
// One that a stop ended is stopped, keeping its progress and size (its partial file waits in
// the run folder for the next start); one that failed otherwise is failed, its reason kept.
// Only a task still downloading changes: a stop, or a start after it, that set the state while
// the run was ending keeps what it set.
static void finish_run(_T_DOWNLOAD_CMD_ *task, int rc)
{
    if (rc >= 0)
        return;
    if (task->stop_requested != VD_STOP_NONE) {
        task->speed = 0;
        DOWNLOAD_CMD_UPDATE(task, error_msg, "");
        Download_Cmd_Change_State(task, CMD_STATE_DOWNLOADING, CMD_STATE_STOPPED);
    } else {
        Download_Cmd_Change_State(task, CMD_STATE_DOWNLOADING, CMD_STATE_FAILED);
    }
}

// Worker thread body of one download.
static void *run_download_worker(void *arg)
{
    _T_DOWNLOAD_CMD_ *task = (_T_DOWNLOAD_CMD_ *)arg;
    int rc = task->stop_requested ? -1 : Download_Video_By_Youtube_DL(task);
    finish_run(task, rc);
    Usage_Counter_Add(VD_USAGE_COUNTER);
    g_bRunEnded = true;
    Download_Cmd_Worker_Ended(task);   // the last touch of the task
    VD_Scheduler_Wake();
    return nullptr;
}

int Start_Video_Download(_T_DOWNLOAD_CMD_ *task)
{
    if (!task)
        return 0;
    _T_VD_GENERAL_OPTION_ options;
    int rc = VD_Get_General_Option(g_iIID, &options);
    if (rc != 0)
        return rc;
    if (task->state == CMD_STATE_DOWNLOADING)
        return 0;   // its worker runs on, whatever the slots
    DOWNLOAD_CMD_UPDATE(task, error_msg, "");   // a start forgets why the last run failed
    if (g_iWorkers.load() >= options.max_download_count) {
        Set_Commad_State(task, CMD_STATE_QUEUED);
        return kLeftWaiting;
    }
    bool short_of_space = false;
    Check_Disk_Space_Quota(task, &short_of_space);
    if (short_of_space) {
        DOWNLOAD_CMD_UPDATE(task, error_msg, "Not enough free space or quota");
        Set_Commad_State(task, CMD_STATE_FAILED);
        return -ENOSPC;
    }
    if (!Download_Cmd_Worker_Gone(task, 0)) {
        Set_Commad_State(task, CMD_STATE_QUEUED);   // its last run's worker is still ending
        return kLeftWaiting;
    }
    task->stop_requested = VD_STOP_NONE;
    Set_Commad_State(task, CMD_STATE_DOWNLOADING);
    rc = Download_Cmd_Start_Worker(task, run_download_worker, options.max_download_count);
    if (rc == 0 || rc == 1)
        return 0;
    if (rc == -EAGAIN) {
        Set_Commad_State(task, CMD_STATE_QUEUED);   // an add's run took the last slot meanwhile
        return kLeftWaiting;
    }
    DOWNLOAD_CMD_UPDATE(task, error_msg, "The download could not be started");
    Set_Commad_State(task, CMD_STATE_FAILED);
    return rc;
}

int VD_Scheduler_Start_Add_Run(_T_DOWNLOAD_CMD_ *task, int32_t limit)
{
    if (g_iWorkers.load() == 0)
        VD_Run_Clear_Cache_Due();   // as the watcher's starts do: by the first run while none ran
    return Download_Cmd_Start_Worker(task, run_download_worker, limit);
}

int Stop_Video_Download(_T_DOWNLOAD_CMD_ *task)
{
    if (!task)
        return -EINVAL;
    Download_Cmd_Request_Stop(task, VD_STOP_INTERRUPT);
    if (!Download_Cmd_Change_State(task, CMD_STATE_QUEUED, CMD_STATE_STOPPED))
        Download_Cmd_Change_State(task, CMD_STATE_DOWNLOADING, CMD_STATE_STOPPED);
    // The worker ends its children itself; the reply waits for it only this long.
    Download_Cmd_Worker_Gone(task, Process_Monotonic_Ms() + VD_STOP_WAIT_MS);
    return 0;
}

bool VD_Watcher_Pass()
{
    Remove_Expired_Cache_File();
    _T_VD_GENERAL_OPTION_ options;
    int32_t queued = 0;
    if (VD_Get_General_Option(g_iIID, &options) != 0 ||
        VD_Cmdlist_Get_Count_By_State(g_ptCmdlist, CMD_STATE_QUEUED, &queued) != 0)
        return false;
    bool save = g_bRunEnded.exchange(false);
    int32_t workers = g_iWorkers.load();
    if (workers < options.max_download_count && queued > 0) {
        if (workers == 0)
            VD_Run_Clear_Cache_Due();   // by the first worker these starts make, beside its download
        VD_Cmdlist_Exec_Queued_Cmd(g_ptCmdlist, options.max_download_count - workers, Start_Video_Download);
        save = true;
    }
    VD_Cmdlist_Free_Removed_Command(g_ptDelCmdlist);
    if (save)
        Save_Command_List(true);
    return true;
}

void *Video_Download_Watcher(void *)
{
    while (g_iKeepGoing && VD_Watcher_Pass())
        wait_for_wake(kWatcherPassMs);
    return nullptr;
}
