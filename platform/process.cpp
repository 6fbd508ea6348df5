// Processes: the single spawn helper and its companions. Any thread may spawn; the child
// runs only async-signal-safe calls between fork and exec. Children are reaped only by pid. A
// start that fails, a child that a signal ended and one killed at its deadline are logged.
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/debug_log.h"

extern char **environ;

void Process_Close_From(int lowest, int keep)
{
#ifdef SYS_close_range
    if (keep < lowest) {
        if (syscall(SYS_close_range, lowest, ~0U, 0) == 0)
            return;
    } else {
        bool ok = (keep == lowest || syscall(SYS_close_range, lowest, keep - 1, 0) == 0) &&
                  syscall(SYS_close_range, keep + 1, ~0U, 0) == 0;
        if (ok)
            return;
    }
#endif
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536)
        max = 65536;
    for (int fd = lowest; fd < max; fd++)
        if (fd != keep)
            close(fd);
}

void Process_Reset_Signals()
{
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; sig++)
        if (sig != SIGKILL && sig != SIGSTOP)
            sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

static void child_report_and_exit(int err_pipe, int err)
{
    ssize_t ignored = write(err_pipe, &err, sizeof err);
    (void)ignored;
    _exit(255);
}

// Child side: move a chosen descriptor onto a standard stream.
static int child_stream(int wanted, int target, int null_fd)
{
    if (wanted == PROCESS_FD_INHERIT)
        return 0;
    int from = wanted == PROCESS_FD_NULL ? null_fd : wanted;
    if (from == target) {
        int flags = fcntl(from, F_GETFD);
        return flags < 0 ? -1 : fcntl(from, F_SETFD, flags & ~FD_CLOEXEC);
    }
    return dup2(from, target) < 0 ? -1 : 0;
}

// Child side: execve, searching the PATH of envp when the program has no "/".
static void child_exec(const char *program, char *const argv[], char *const envp[])
{
    if (strchr(program, '/')) {
        execve(program, argv, envp);
        return;
    }
    const char *path = nullptr;
    for (char *const *e = envp; e && *e; e++)
        if (strncmp(*e, "PATH=", 5) == 0)
            path = *e + 5;
    if (!path)
        path = "/usr/bin:/bin";
    int first_error = ENOENT;
    char candidate[4096];
    while (*path) {
        const char *end = strchr(path, ':');
        size_t len = end ? (size_t)(end - path) : strlen(path);
        size_t plen = strlen(program);
        if (len + 1 + plen + 1 <= sizeof candidate) {
            memcpy(candidate, path, len);
            size_t at = len;
            if (at == 0 || candidate[at - 1] != '/')
                candidate[at++] = '/';
            memcpy(candidate + at, program, plen + 1);
            execve(candidate, argv, envp);
            if (errno != ENOENT && errno != ENOTDIR)
                first_error = errno;
        }
        if (!end)
            break;
        path = end + 1;
    }
    errno = first_error;
}

// Child side: the settings of a Process_Options record; -1 with errno on failure. The identity
// first: a change of credentials clears a parent-death signal set before it.
static int child_apply_options(const Process_Options *options, pid_t parent)
{
    if (options->as) {
        int err = User_Identity_Become(options->as);
        if (err != 0) {
            errno = -err;
            return -1;
        }
    }
    if (options->new_group && setpgid(0, 0) != 0)
        return -1;
    if (options->detached) {
        // The intermediate leads the new session and ends at once; the program runs in its
        // child, which is init's to reap and can never regain a controlling terminal.
        if (setsid() < 0)
            return -1;
        pid_t program = fork();
        if (program < 0)
            return -1;
        if (program > 0)
            _exit(0);
    }
    if (options->parent_death_signal) {
        if (prctl(PR_SET_PDEATHSIG, options->parent_death_signal) != 0)
            return -1;
        // A parent gone before the line above sends nothing: end as if it had.
        if (getppid() != parent)
            _exit(255);
    }
    return 0;
}

int Process_Spawn(const char *program, char *const argv[], char *const envp[],
                  int stdin_fd, int stdout_fd, int stderr_fd, pid_t *pid)
{
    return Process_Spawn_With(nullptr, program, argv, envp, stdin_fd, stdout_fd, stderr_fd, pid);
}

// Process_Spawn_With without its log line.
static int spawn(const Process_Options *options, const char *program, char *const argv[], char *const envp[],
                 int stdin_fd, int stdout_fd, int stderr_fd, pid_t *pid)
{
    if (!program || !argv || !pid)
        return -EINVAL;
    if (options && options->detached && (options->new_group || options->parent_death_signal))
        return -EINVAL;
    char *const *env = envp ? envp : environ;
    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0)
        return -errno;
    int null_fd = -1;
    if (stdin_fd == PROCESS_FD_NULL || stdout_fd == PROCESS_FD_NULL || stderr_fd == PROCESS_FD_NULL) {
        null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null_fd < 0) {
            int err = errno;
            close(err_pipe[0]);
            close(err_pipe[1]);
            return -err;
        }
    }
    fflush(stdout);
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) {
        int err = errno;
        close(err_pipe[0]);
        close(err_pipe[1]);
        if (null_fd >= 0)
            close(null_fd);
        return -err;
    }
    if (child == 0) {
        Process_Reset_Signals();
        // The error pipe must not land on 0..2 when a caller closed a standard stream.
        int report = err_pipe[1];
        if (report <= 2) {
            report = fcntl(err_pipe[1], F_DUPFD_CLOEXEC, 3);
            if (report < 0)
                _exit(255);
        }
        if (options && child_apply_options(options, parent) != 0)
            child_report_and_exit(report, errno);
        if (child_stream(stdin_fd, 0, null_fd) != 0 || child_stream(stdout_fd, 1, null_fd) != 0 ||
            child_stream(stderr_fd, 2, null_fd) != 0)
            child_report_and_exit(report, errno);
        Process_Close_From(3, report);
        umask(022);
        child_exec(program, argv, env);
        child_report_and_exit(report, errno);
    }
    close(err_pipe[1]);
    if (null_fd >= 0)
        close(null_fd);
    int child_errno = 0;
    ssize_t n;
    do
        n = read(err_pipe[0], &child_errno, sizeof child_errno);
    while (n < 0 && errno == EINTR);
    close(err_pipe[0]);
    bool failed = n == (ssize_t)sizeof child_errno;
    if (failed || (options && options->detached)) {
        int status;
        Process_Wait(child, &status);   // the failed child, or the detached start's intermediate
    }
    if (failed)
        return -(child_errno ? child_errno : ECHILD);
    *pid = options && options->detached ? 0 : child;
    return 0;
}

int Process_Spawn_With(const Process_Options *options, const char *program, char *const argv[],
                       char *const envp[], int stdin_fd, int stdout_fd, int stderr_fd, pid_t *pid)
{
    int rc = spawn(options, program, argv, envp, stdin_fd, stdout_fd, stderr_fd, pid);
    // The program only: arguments carry addresses users pasted.
    if (rc != 0)
        VD_LOG("starting %s failed: %s\n", program ? program : "(no program)", strerror(-rc));
    return rc;
}

// A child that a signal ended, for the log (a child that exits, whatever its code, is not news).
static void note_signal(pid_t pid, int wait_status)
{
    if (WIFSIGNALED(wait_status))
        VD_LOG("child %d ended by signal %d (SIG%s)\n", (int)pid, WTERMSIG(wait_status),
               sigabbrev_np(WTERMSIG(wait_status)) ? sigabbrev_np(WTERMSIG(wait_status)) : "?");
}

// Waits for one own child, EINTR retried: 0 with its raw status, or -errno.
static int reap(pid_t pid, int *wait_status)
{
    pid_t r;
    do
        r = waitpid(pid, wait_status, 0);
    while (r < 0 && errno == EINTR);
    return r < 0 ? -errno : 0;
}

int Process_Wait(pid_t pid, int *status)
{
    int st = 0;
    int rc = reap(pid, &st);
    if (rc != 0)
        return rc;
    note_signal(pid, st);
    if (status)
        *status = st;
    return 0;
}

int64_t Process_Monotonic_Ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int Process_Try_Wait(pid_t pid, int *status)
{
    int st = 0;
    pid_t r;
    do
        r = waitpid(pid, &st, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r < 0)
        return -errno;
    if (r == 0)
        return 0;
    note_signal(pid, st);
    if (status)
        *status = st;
    return 1;
}

int Process_Wait_Until(pid_t pid, int64_t deadline_ms, int *status)
{
    for (;;) {
        int ended = Process_Try_Wait(pid, status);
        if (ended < 0)
            return ended;
        if (ended == 1)
            return 0;
        int64_t left = deadline_ms - Process_Monotonic_Ms();
        if (left <= 0)
            break;
        Sleep_Millis((int)(left < 20 ? left : 20));
    }
    kill(pid, SIGKILL);
    int st = 0;
    int rc = reap(pid, &st);
    if (rc != 0)
        return rc;
    VD_LOG("child %d ran past its deadline: killed\n", (int)pid);
    if (status)
        *status = st;
    return -ETIMEDOUT;
}

int Process_Exit_Code(int wait_status)
{
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return -1;
}

int Shell_Run(int *status, const char *format, ...)
{
    if (!format)
        return -EINVAL;
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    int len = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (len < 0) {
        va_end(ap);
        return -EINVAL;
    }
    std::string line((size_t)len + 1, '\0');
    vsnprintf(&line[0], line.size(), format, ap);
    va_end(ap);
    line.resize((size_t)len);

    char *argv[] = {(char *)"sh", (char *)"-c", &line[0], nullptr};
    pid_t pid;
    int rc = Process_Spawn("/bin/sh", argv, nullptr, PROCESS_FD_NULL, PROCESS_FD_NULL,
                           PROCESS_FD_NULL, &pid);
    if (rc != 0)
        return rc;
    int raw = 0;
    rc = Process_Wait(pid, &raw);
    if (rc != 0)
        return rc;
    if (status)
        *status = Process_Exit_Code(raw);
    return 0;
}

int Process_Alive(int32_t pid)
{
    if (pid <= 0)
        return 0;
    if (kill(pid, 0) == 0 || errno == EPERM)
        return 1;
    return 0;
}

void Sleep_Millis(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    struct timespec left = {milliseconds / 1000, (long)(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
