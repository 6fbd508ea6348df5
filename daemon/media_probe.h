// Media probe: ffprobe on a downloaded file, writing its duration, size and a readable
// format description (picture size, or codec and bit rate of a single audio stream) into the
// task, and naming the extension of its container. Runs on the task's worker, with the user's
// identity when given (the file is looked at only as the user could); tool_pid holds
// ffprobe's pid while it runs, so a stop can terminate it.
#pragma once

#include <string>

#include "daemon/task.h"
#include "platform/identity.h"

// 0; the negated errno when the file cannot be examined (task unchanged); the start's
// negative result when ffprobe cannot be started; -1 when its output is not JSON. With `as`,
// the size is read and ffprobe runs with that user's identity (the caller holds no
// User_Fs_Scope). With container_ext, it receives the usual extension of the file's container
// (mp4, m4a, webm, mkv, ts, flv, ogg, mp3, ...), "" when the probe names none.
int Update_Video_Info_From_File(const char *path, _T_DOWNLOAD_CMD_ *task, const User_Identity *as = nullptr,
                                std::string *container_ext = nullptr);
