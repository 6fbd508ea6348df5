// Space and quota check: whether a task's expected size fits on the volume of its folder and
// within the user's quota on that volume. Any thread (the task's texts are read under its text
// lock); reads only the task and the system.
// Every failed lookup leaves the flag clear: a task is refused only on a positive finding.
#pragma once

#include "daemon/task.h"

// 0 with *short_of_space set when space or quota is short; -22 for a missing argument or an
// unnamed share; the negated errno of statvfs or of an unknown user; Share_Info_Get's failure.
int Check_Disk_Space_Quota(const _T_DOWNLOAD_CMD_ *task, bool *short_of_space);
