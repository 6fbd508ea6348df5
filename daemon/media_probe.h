// Media probe: ffprobe on a downloaded file, writing its duration, size and a readable
// format description (picture size, or codec and bit rate of a single audio stream) into the
// task, and naming the extension of its container. Runs on the task's worker, with the user's
// identity when given (the file is looked at only as the user could); ffprobe is a run child
// of the worker (run_child.h), ended by a stop of the task that comes while it runs. A probe
// may begin ahead of its use, while the program that wrote the file still runs: it keeps the
// file's identity from its start, so that its answer is taken only for that same file.
#pragma once

#include <string>
#include <sys/stat.h>

#include "daemon/run_child.h"
#include "daemon/task.h"
#include "platform/identity.h"

// One probe, begun and finished apart, on the worker's stack: an unfinished probe's ffprobe is
// killed and reaped with the record (Run_Child).
struct VD_Media_Probe {
    bool begun = false;              // ffprobe was started on `path`
    std::string path;
    const User_Identity *as = nullptr;
    struct stat before = {};         // the file when the probe began
    Run_Child child;
};

// Begins a probe of `path` (as `as` when given): the task's size is the file's from then on.
// 0; the negated errno when the file cannot be examined (task unchanged); the start's negative
// result when ffprobe cannot be started (the size taken).
int VD_Media_Probe_Start(VD_Media_Probe *probe, const char *path, _T_DOWNLOAD_CMD_ *task,
                         const User_Identity *as = nullptr);

// True when the file at the probe's path is still the one it began on: the same inode, size,
// modification and change time. False for a probe never begun.
bool VD_Media_Probe_Unchanged(const VD_Media_Probe *probe);

// Reads a begun probe's answer and reaps it, then fills the task (size, duration, format) and
// names the container as Update_Video_Info_From_File does. 0; -1 when its output is not JSON.
int VD_Media_Probe_Finish(VD_Media_Probe *probe, _T_DOWNLOAD_CMD_ *task, std::string *container_ext = nullptr);

// 0; the negated errno when the file cannot be examined (task unchanged); the start's
// negative result when ffprobe cannot be started; -1 when its output is not JSON. With `as`,
// the size is read and ffprobe runs with that user's identity (the caller holds no
// User_Fs_Scope). With container_ext, it receives the usual extension of the file's container
// (mp4, m4a, webm, mkv, ts, flv, ogg, mp3, ...), "" when the probe names none.
int Update_Video_Info_From_File(const char *path, _T_DOWNLOAD_CMD_ *task, const User_Identity *as = nullptr,
                                std::string *container_ext = nullptr);
