// Scheduler: the watcher thread that starts queued tasks as download slots free up and
// disposes of removed tasks, and the per-task start and stop callbacks that the command
// handlers and the watcher run over tasks with the list lock held. Each started task gets a
// worker thread running its download; workers are joined by Download_Cmd_Is_Running.
#pragma once

#include "daemon/task.h"

// Watcher thread body: one pass every 3000 ms while the daemon runs.
void *Video_Download_Watcher(void *unused);

// 0 when started, queued or already downloading (also for a missing task); -28 when the
// space check fails (task failed); the negated thread-creation error (task failed); a
// negative result of reading the options.
int Start_Video_Download(_T_DOWNLOAD_CMD_ *task);

// Stops the task (patient wait, then kill) and marks a queued or downloading task stopped.
// The stop's result (0); -22 for a missing task.
int Stop_Video_Download(_T_DOWNLOAD_CMD_ *task);
