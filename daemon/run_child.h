// Run child: one child process of a task's run (the extractor, the ffmpeg join, ffprobe) in a
// record on the stack of the worker that started it. Started through the spawn helper as the
// user, leading a process group of its own; its output read line by line while the task's stop
// request is watched: a stop sends the child its interrupt, and a child still there after the
// grace (or on a stop that asks to kill) has its whole group killed. Only this record's owner
// signals or reaps the child, and always before reaping it, so a signal never reaches a pid that
// is no longer this child's. Worker thread only; failures are results, and a record abandoned
// with its child still running kills and reaps it when it goes out of scope.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "daemon/task.h"
#include "platform/identity.h"

// After its interrupt, how long a child may take to end before its group is killed: for a
// user's stop (a live recording is finished by ffmpeg in this time), and for a quick one.
#define RUN_CHILD_GRACE_MS 10000
#define RUN_CHILD_QUICK_GRACE_MS 2000

struct Run_Child {
    pid_t pid = 0;                      // 0 before the start and once reaped
    int out_fd = -1;                    // its standard output and error; -1 once at the end
    int in_fd = -1;                     // its standard input, when asked for; -1 once closed
    _T_DOWNLOAD_CMD_ *task = nullptr;   // whose stop request is watched (dumb pointer); nullptr: none
    int stop_signal = SIGINT;           // the interrupt a stop sends
    // Stop levels up to this one are not this child's business: a child that completes a run
    // already stopped (the probe of a stopped live recording) is only killed by a higher level.
    int ignored_level = VD_STOP_NONE;
    bool interrupted = false;           // the interrupt was sent
    bool killed = false;                // its group got SIGKILL
    int64_t interrupted_ms = 0;         // when the interrupt was sent
    int64_t kill_at_ms = 0;             // after the interrupt: when the group is killed
    int64_t give_up_at_ms = 0;          // after the kill: when reading stops (a pipe held elsewhere)
    std::string pending;                // output read, not yet handed out
    ~Run_Child();
};

// Starts `program` (argv null-terminated) as `as` with the children's environment, watching
// `task`'s stop request from `ignored_level` up. 0 with the record filled; the negated errno of
// a failed start (no child left). With keep_input, in_fd writes the child's standard input.
int Run_Child_Start(Run_Child *child, const char *program, char *const argv[], const User_Identity *as,
                    bool keep_input, _T_DOWNLOAD_CMD_ *task, int stop_signal, int ignored_level);

// Next output line (ended at "\n", "\r" or NUL, which is not kept; at most capacity - 1 bytes, a
// longer line comes in pieces). False at the end of the output. Acts on the stop request and on
// the grace while it waits.
bool Run_Child_Read_Line(Run_Child *child, char *line, size_t capacity);

// Appends everything the child still writes to *text (at most `most` bytes kept, the rest
// drained). Acts on the stop request like Run_Child_Read_Line.
void Run_Child_Read_All(Run_Child *child, std::string *text, size_t most);

// Closes its input, drains its output, and reaps it (still acting on the stop request while it
// waits). 0 with the raw wait status in *status (when given), or the wait's negated errno.
int Run_Child_Finish(Run_Child *child, int *status);
