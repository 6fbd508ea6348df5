// Media probe: ffprobe on a downloaded file, writing its duration, size and a readable
// format description (picture size, or codec and bit rate of a single audio stream) into the
// task. Runs on the task's worker; tool_pid holds ffprobe's pid while it runs, so a stop can
// terminate it.
#pragma once

#include "daemon/task.h"

// 0; the negated errno when the file cannot be examined (task unchanged); the start's
// negative result when ffprobe cannot be started; -1 when its output is not JSON.
int Update_Video_Info_From_File(const char *path, _T_DOWNLOAD_CMD_ *task);
