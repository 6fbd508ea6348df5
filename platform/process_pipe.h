// Child pipes: the child-process runner every external program goes through (the extractor,
// ffmpeg, ffprobe), over the one spawn helper, with the one child environment
// (PATH=<root>/usr/local/bin/) and its standard streams on pipes; and the line reader for
// what such a child writes. Any thread; failures are results, no child is left by a failed start.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/identity.h"
#include "platform/process.h"

// After a watched child's process group was killed, how long its output is still read: the
// pipes close at once unless a process outside the group holds them.
#define PROCESS_READ_AFTER_KILL_MS ((int64_t)2000)

// Starts a child with the one environment and the spawn helper's options (nullptr: none): its
// standard input from a pipe whose writing end goes to *to_child (when given), its standard
// output into a pipe read through *from_child (when given), its standard error where its output
// goes when merge_errors, else into a pipe read through *err_fd (when given), else the caller's.
// 0 with *pid and the descriptors set; the negated errno of a failing pipe or start. The caller
// closes the descriptors and waits for the pid.
int Process_Spawn_Piped(const Process_Options *options, const char *program, char *const argv[], int *to_child,
                        int *from_child, bool merge_errors, int *err_fd, int32_t *pid);

// Stream form: starts `program` (searched in the child PATH when it has no "/") with argv
// (null-terminated) and the one-variable environment PATH=<root>/usr/local/bin/. *to_child
// (when asked for) writes the child's standard input; *from_child (when asked for) reads
// its standard output and error together. Streams not asked for stay the caller's.
// 0 with *pid set; -1 for a missing program, pid or argv; the negated errno of a failing
// pipe or start (exec failures included: no child is left). A stream whose wrap failed is
// left nullptr (its descriptor closed) while the result stays 0. The caller waits for the
// pid and closes both streams. With `as`, the child runs with that user's identity (uid,
// primary gid, groups): the work it does in shares and the temporary folder is the user's.
int VD_Popen(const char *program, char *const argv[], FILE **to_child, FILE **from_child, int32_t *pid,
             const User_Identity *as = nullptr);

// Descriptor form: the child's standard output only (its standard error stays the caller's)
// into *read_fd. 0, -1 for a missing argument, or the negated errno of a failing pipe or
// start. The caller reads to the end, waits for the pid, then closes the descriptor.
int VD_Popen(const char *program, char *const argv[], int *read_fd, int32_t *pid);

// Reads one line ending at "\n", "\r", NUL or end of stream (terminator consumed, not
// stored), at most capacity - 1 characters (the rest comes with the next call; a line that
// fills the buffer exactly still consumes its terminator). The count stored plus one, or EOF
// when the stream ended before any character (also for a missing pointer or capacity < 2).
int ReadLine(char *buffer, int capacity, FILE *stream);
