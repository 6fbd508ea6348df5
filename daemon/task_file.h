// Task list file: the user's list as a JSON array (oldest first), saved whole through the
// platform's atomic writer under the list lock, and loaded once at start-up with repairs
// of folders and states and fresh ids.
#pragma once

#include "daemon/task_list.h"

// 0 after the write attempt; -1 for a missing argument or, with block false, a busy lock.
int VD_Cmdlist_Save(const char *path, _T_VD_CMDLIST_ *list, bool block);
// Appends the file's tasks: 0; -1 when an argument is missing or the file does not exist.
// First removes the temporary files of saves that a crash cut off (start-up only: the caller
// holds the instance lock, so no save of the list is under way).
int VD_Cmdlist_Load(const char *path, _T_VD_CMDLIST_ *list);
