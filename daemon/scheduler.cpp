// Scheduler: the watcher's passes, and the start and stop callbacks run under the list lock
// on the command thread or the watcher. A start that cannot get a slot queues the task; one
// short of space or of a thread fails it. The stop never fails (Download_Cmd_Stop kills).
#include "daemon/scheduler.h"

#include <pthread.h>

#include "daemon/daemon_state.h"
#include "daemon/download_run.h"
#include "daemon/space_check.h"
#include "lib/extractor.h"
#include "lib/options.h"
#include "platform/process.h"
#include "platform/usage.h"

static const int kWatcherPassMs = 3000;
// The watcher sleeps between passes in steps of this length, checking the run flag after
// each: shutdown then waits for it no longer than for the subscription updater, whose turns
// are a second too. Shorter steps cost an idle daemon CPU time for nothing (ten wake-ups a
// second took more than the whole pass did).
static const int kWatcherStepMs = 1000;

// Worker thread body of one download.
static void *run_download_worker(void *arg)
{
    _T_DOWNLOAD_CMD_ *task = (_T_DOWNLOAD_CMD_ *)arg;
    if (task && !task->stop_requested && Download_Video_By_Youtube_DL(task) < 0)
        Set_Commad_State(task, CMD_STATE_FAILED);
    Usage_Counter_Add(VD_USAGE_COUNTER);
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
    if (task->state != CMD_STATE_DOWNLOADING)
        DOWNLOAD_CMD_UPDATE(task, error_msg, "");   // a start forgets why the last run failed
    if (g_iDownloading.load() >= options.max_download_count) {
        Set_Commad_State(task, CMD_STATE_QUEUED);
        return 0;
    }
    if (task->state == CMD_STATE_DOWNLOADING)
        return 0;
    Download_Cmd_Stop(task, true);
    task->stop_requested = 0;
    bool short_of_space = false;
    Check_Disk_Space_Quota(task, &short_of_space);
    if (short_of_space) {
        DOWNLOAD_CMD_UPDATE(task, error_msg, "Not enough free space or quota");
        Set_Commad_State(task, CMD_STATE_FAILED);
        return -28;
    }
    Set_Commad_State(task, CMD_STATE_DOWNLOADING);
    if (pthread_mutex_lock(&task->task_lock) != 0)
        return 0;
    rc = 0;
    if (!task->stop_requested) {
        int err = pthread_create(&task->worker_thread, nullptr, run_download_worker, task);
        task->thread_started = err == 0;
        if (err != 0) {
            DOWNLOAD_CMD_UPDATE(task, error_msg, "The download could not be started");
            Set_Commad_State(task, CMD_STATE_FAILED);
            rc = -err;
        }
    }
    pthread_mutex_unlock(&task->task_lock);
    return rc;
}

int Stop_Video_Download(_T_DOWNLOAD_CMD_ *task)
{
    if (!task)
        return -22;
    int rc = Download_Cmd_Stop(task, false);
    if (task->state != CMD_STATE_STOPPED && task->state != CMD_STATE_FINISHED &&
        task->state != CMD_STATE_FAILED)
        Set_Commad_State(task, CMD_STATE_STOPPED);
    return rc;
}

void *Video_Download_Watcher(void *)
{
    while (g_iKeepGoing) {
        Remove_Expired_Cache_File();
        int32_t downloading = 0;
        if (VD_Cmdlist_Get_Count_By_State(g_ptCmdlist, CMD_STATE_DOWNLOADING, &downloading) != 0)
            break;
        _T_VD_GENERAL_OPTION_ options;
        if (VD_Get_General_Option(g_iIID, &options) != 0)
            break;
        int32_t queued = 0;
        if (downloading < options.max_download_count &&
            VD_Cmdlist_Get_Count_By_State(g_ptCmdlist, CMD_STATE_QUEUED, &queued) == 0 && queued > 0) {
            if (downloading == 0)
                Remove_Youtube_DL_Catch_Dir();
            VD_Cmdlist_Exec_Queued_Cmd(g_ptCmdlist, options.max_download_count - downloading, Start_Video_Download);
            Save_Command_List(true);
        }
        VD_Cmdlist_Free_Removed_Command(g_ptDelCmdlist);
        // Sleep in steps so that shutdown does not wait for a whole pass.
        for (int slept = 0; slept < kWatcherPassMs && g_iKeepGoing; slept += kWatcherStepMs)
            Sleep_Millis(kWatcherStepMs);
    }
    return nullptr;
}
