// Task list file: the user's list as a JSON array (oldest first), saved whole through the
// platform's atomic writer under the list lock, the file it replaces kept as "<file>.bak";
// loaded once at start-up with repairs of folders and states and fresh ids, an unreadable
// file put aside and the backup loaded instead.
#pragma once

#include "daemon/task_list.h"

// 0 when the file was written; the writer's negated error number when it was not (the old
// file stays); -1 for a missing argument or, with block false, a busy lock (nothing written).
int VD_Cmdlist_Save(const char *path, _T_VD_CMDLIST_ *list, bool block);
// Appends the file's tasks: 0; -1 when an argument is missing or the file does not exist;
// -74 (EBADMSG) when it is not a JSON array (nothing appended).
int VD_Cmdlist_Load(const char *path, _T_VD_CMDLIST_ *list);

// What the start-up load found, for its log line.
typedef struct _T_VD_LIST_RESTORE_ {
    char kept_as[4096];   // where an unreadable file was put aside; "" when none was
    int32_t kept_rc;      // 0, or the negated error of putting it aside (it then stays in place)
    bool from_backup;     // the tasks came from "<file>.bak"
} _T_VD_LIST_RESTORE_;

// The start-up load. First removes the temporary files of saves that a crash cut off (the
// caller holds the instance lock, so no save of the list is under way). An unreadable file is
// renamed to "<file>.bad-<YYYYmmdd-HHMMSS>" (mode 0600) before anything else is written;
// then "<file>.bak" is loaded and saved as the file. The result is VD_Cmdlist_Load's for the
// file the tasks came from (0 also when neither is readable: the list starts empty).
int VD_Cmdlist_Restore(const char *path, _T_VD_CMDLIST_ *list, _T_VD_LIST_RESTORE_ *report);
