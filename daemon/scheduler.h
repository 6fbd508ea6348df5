// Scheduler: the watcher thread that starts queued tasks as download slots free up and
// disposes of removed tasks, and the per-task start and stop callbacks that the command
// handlers and the watcher run over tasks with the list lock held. A slot is a live worker
// (g_iWorkers): a stopped task's worker holds its slot until it has ended. Each started task
// gets one worker thread running its download, which sets the task's final state and wakes
// the watcher as it ends; workers are joined by Download_Cmd_Worker_Gone.
#pragma once

#include "daemon/task.h"

// Watcher thread body: a pass whenever VD_Scheduler_Wake is called, and at least every
// 3000 ms, while the daemon runs.
void *Video_Download_Watcher(void *unused);

// One pass of the watcher: expired cache files removed, queued tasks started while slots are
// free, removed tasks disposed of, the list saved when a run ended or a start was made. False
// when the list or the options cannot be read (the watcher then ends). The watcher's thread.
bool VD_Watcher_Pass();

// Makes the watcher begin a pass at once (or right after the one under way): called when a
// task is queued, started, stopped, removed, or its worker ends. Any thread; never waits.
void VD_Scheduler_Wake();

// 0 when started or already downloading (also for a missing task); 1 when left queued: every
// slot busy, or the task's earlier worker still ending (the watcher starts it later); -28 when
// the space check fails (task failed); the negated thread-creation error (task failed); a
// negative result of reading the options.
int Start_Video_Download(_T_DOWNLOAD_CMD_ *task);

// Starts the worker of an add's own run (add_stage VD_ADD_LOOKING) on a task not listed yet,
// taking one of `limit` slots: Download_Cmd_Start_Worker's result. The run's final state is
// set as for any run.
int VD_Scheduler_Start_Add_Run(_T_DOWNLOAD_CMD_ *task, int32_t limit);

// Asks the task's worker to stop, marks a queued or downloading task stopped at once, and waits
// for the worker up to VD_STOP_WAIT_MS. 0; -22 for a missing task.
int Stop_Video_Download(_T_DOWNLOAD_CMD_ *task);
