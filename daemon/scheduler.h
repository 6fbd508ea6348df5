// Scheduler: the per-task start and stop callbacks the command handlers and the watcher run
// over tasks with the list lock held. Stop waits patiently for a running worker.
#pragma once

#include "daemon/task.h"

// Stops the task (patient wait, then kill) and marks a queued or downloading task stopped.
// The stop's result (0); -22 for a missing task.
int Stop_Video_Download(_T_DOWNLOAD_CMD_ *task);
