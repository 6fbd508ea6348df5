// Processes: the one spawn helper of the system (close-on-exec everywhere, default signal
// dispositions and an empty mask in the child, umask 022, exec failure reported back through
// a close-on-exec pipe; on request a user's identity, a process group of its own, a
// parent-death signal, or a detached start in a session of its own) and its child-side steps for other forks, waiting for own children
// only, the shell runner, liveness, sleep.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "platform/identity.h"

// Descriptor choices for the child's standard streams in Process_Spawn.
enum {
    PROCESS_FD_INHERIT = -1,   // keep the parent's descriptor
    PROCESS_FD_NULL = -2,      // the null device
};

// Starts `program` with argv (null-terminated) and envp (null-terminated; nullptr: the
// parent's environment). A program without "/" is searched in envp's PATH. The child's
// stdin/stdout/stderr become the given descriptors (or PROCESS_FD_*); every other
// descriptor is closed in the child. 0 with *pid set; the negated errno of a failed
// pipe, fork or exec (the exec failure is reaped before returning). Every child starts with
// the file creation mask 022, whatever the parent's (the daemon's 0 is for its own files).
[[nodiscard]] int Process_Spawn(const char *program, char *const argv[], char *const envp[],
                  int stdin_fd, int stdout_fd, int stderr_fd, pid_t *pid);

// What a child may get besides Process_Spawn's defaults (a zeroed record: nothing more).
struct Process_Options {
    // The user whose identity (uid, primary gid, groups) the child takes before exec; a child
    // that cannot take it does not run (the spawn fails with its errno). nullptr: the parent's.
    const User_Identity *as;
    // The child leads a process group of its own (its pgid is its pid), so that everything
    // it starts can be signalled with it: kill(-pid, signal).
    bool new_group;
    // Sent to the child by the kernel when the thread that started it ends, the whole
    // process killed included (0: none). The child does not pass it on to its own children.
    int parent_death_signal;
    // The child runs detached: in a session of its own (no controlling terminal, no group of
    // the caller's), and not as the caller's child: the helper starts it through a short-lived
    // intermediate process that it reaps itself, so nobody has to wait for the program, which
    // init reaps when it ends. *pid is then 0. Not with new_group or parent_death_signal.
    bool detached;
};

// Process_Spawn with `options` (nullptr: none); both are in place before the program runs.
[[nodiscard]] int Process_Spawn_With(const Process_Options *options, const char *program, char *const argv[],
                       char *const envp[], int stdin_fd, int stdout_fd, int stderr_fd, pid_t *pid);

// Child side, between fork and exec (async-signal-safe): closes every descriptor from
// `lowest` on except `keep` (pass a value below `lowest` to keep none).
void Process_Close_From(int lowest, int keep);
// Child side, likewise: every catchable signal back to its default disposition, empty mask.
void Process_Reset_Signals();

// Waits for one own child (EINTR retried). 0 with the raw wait status, or -errno.
int Process_Wait(pid_t pid, int *status);

// Reaps one own child if it has ended (EINTR retried): 1 with the raw wait status, 0 while it
// runs, or -errno.
int Process_Try_Wait(pid_t pid, int *status);

// Milliseconds of the monotonic clock, for deadlines.
int64_t Process_Monotonic_Ms();

// Waits for one own child until the monotonic deadline (Process_Monotonic_Ms); a child still
// running then is killed (SIGKILL) and reaped. 0 with the raw wait status when it ended by
// itself, -ETIMEDOUT when it was killed at the deadline, or -errno of the wait.
int Process_Wait_Until(pid_t pid, int64_t deadline_ms, int *status);

// Exit status of a raw wait status: the exit code, 128+signal when killed.
int Process_Exit_Code(int wait_status);

// Runs the formatted line with /bin/sh -c, standard streams on the null device, the
// caller's environment; waits for the shell. 0 with *status the exit code; negative when
// the shell could not be started.
[[nodiscard]] int Shell_Run(int *status, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Positive when a process with that pid exists (pid <= 0 is never alive).
int Process_Alive(int32_t pid);

// Sleeps for the given milliseconds, resuming after signals.
void Sleep_Millis(int milliseconds);
