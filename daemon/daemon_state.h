// Process-wide state of fetchd: the user's iid, the run flag, the two task lists, and the
// helpers that reach them from several modules of the daemon. g_iKeepGoing is written by the
// signal handler and read by every loop; the list pointers are set at start-up and cleared
// at shutdown on the main thread, after every thread that could use them has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "daemon/task_list.h"

extern int32_t g_iIID;
extern std::atomic<int32_t> g_iKeepGoing;
extern _T_VD_CMDLIST_ *g_ptCmdlist;
extern _T_VD_CMDLIST_ *g_ptDelCmdlist;
// An eventfd written once when the daemon begins to shut down: the adds' lookups watch it and
// end (-1: none, as in tests that run commands in process). Made at start-up, never closed.
extern int g_iShutdownFd;

// -22 when an argument is missing; else 0 with *flag 1 for an existing regular file.
int Check_File_Exist(const char *path, int32_t *flag);

// Saves g_ptCmdlist to the user's task list file; block false gives up on a busy lock.
// VD_Cmdlist_Save's result: 0 when written.
int Save_Command_List(bool block);

// Saves g_ptCmdlist at the end of a command's change of it: 0 when written; otherwise the
// change is undone and the save's negative result returned. The reply then carries
// VD_ERR_FAILED with Save_Failure_Message.
int Save_Command_Change(VD_Cmdlist_Change &change);
// "failed to save the task list (<reason>). iRet = <rc>"
std::string Save_Failure_Message(int rc);
