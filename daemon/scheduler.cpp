// Scheduler callbacks run over tasks with the list lock held, on the command thread.
// The stop never fails: what does not end in time is killed by Download_Cmd_Stop.
#include "daemon/scheduler.h"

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
