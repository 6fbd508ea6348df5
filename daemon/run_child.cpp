// Run child: the start through the spawn helper, the watch of the task's stop request and of the
// grace, line reading, and the reap. Worker thread only; every signal goes to a child (or its
// group) that has not been reaped yet.
#include "daemon/run_child.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "platform/process_pipe.h"
#include "platform/process.h"
#include "platform/wakeup.h"

// Steps of the wait for a child that closed its output but has not ended yet.
static const int kReapStepMs = 10;

static const std::string kLineEnds("\n\r\0", 3);

Run_Child::~Run_Child()
{
    if (in_fd >= 0)
        close(in_fd);
    if (out_fd >= 0)
        close(out_fd);
    if (pid > 0) {
        kill(-pid, SIGKILL);
        Process_Wait(pid, nullptr);
    }
}

int Run_Child_Start(Run_Child *child, const char *program, char *const argv[], const User_Identity *as,
                    bool keep_input, _T_DOWNLOAD_CMD_ *task, int stop_signal, int ignored_level)
{
    if (!child || child->pid > 0 || !program || !argv)
        return -EINVAL;
    Process_Options options = {};
    options.as = as;
    options.new_group = true;
    int in = -1, out = -1;
    int32_t pid = 0;
    int rc = Process_Spawn_Piped(&options, program, argv, keep_input ? &in : nullptr, &out, true, nullptr, &pid);
    if (rc != 0)
        return rc < -1 ? rc : -EINVAL;
    child->pid = pid;
    child->in_fd = in;
    child->out_fd = out;
    child->task = task;
    child->stop_signal = stop_signal;
    child->ignored_level = ignored_level;
    return 0;
}

// Acts on the stop request and on the clocks: the interrupt, then the kill of the group.
static void watch(Run_Child *c)
{
    if (c->pid <= 0 || c->killed)
        return;
    int level = c->task ? c->task->stop_requested.load() : VD_STOP_NONE;
    if (level <= c->ignored_level)
        level = VD_STOP_NONE;
    int64_t now = Process_Monotonic_Ms();
    if (level >= VD_STOP_INTERRUPT && !c->interrupted) {
        kill(c->pid, c->stop_signal);
        c->interrupted = true;
        c->interrupted_ms = now;
        c->kill_at_ms = now + RUN_CHILD_GRACE_MS;
    }
    if (level >= VD_STOP_QUICK)
        c->kill_at_ms = std::min(c->kill_at_ms, c->interrupted_ms + RUN_CHILD_QUICK_GRACE_MS);
    if (level >= VD_STOP_KILL || (c->interrupted && now >= c->kill_at_ms)) {
        kill(-c->pid, SIGKILL);   // the group it leads; it is reaped only by Run_Child_Finish
        c->killed = true;
        c->give_up_at_ms = now + PROCESS_READ_AFTER_KILL_MS;
    }
}

// Milliseconds until the record's next clock (-1: none; at most a second).
static int next_timeout(const Run_Child *c)
{
    int64_t at = c->killed ? c->give_up_at_ms : c->interrupted ? c->kill_at_ms : 0;
    if (at == 0)
        return -1;
    return (int)std::max<int64_t>(0, std::min<int64_t>(at - Process_Monotonic_Ms(), 1000));
}

// Reads more output into pending; false once it has ended (or reading was given up).
static bool fill(Run_Child *c)
{
    while (c->out_fd >= 0) {
        watch(c);
        if (c->killed && Process_Monotonic_Ms() >= c->give_up_at_ms)
            break;
        int stop_fd = c->task && !c->killed ? c->task->stop_fd : -1;
        struct pollfd fds[2] = {{c->out_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        int ready = poll(fds, 2, next_timeout(c));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        if (fds[1].revents & POLLIN)
            Wakeup_Drain(stop_fd);   // the request itself is in stop_requested; watch() reads it
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buf[4096];
        ssize_t n = read(c->out_fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        c->pending.append(buf, (size_t)n);
        return true;
    }
    if (c->out_fd >= 0) {
        close(c->out_fd);
        c->out_fd = -1;
    }
    return false;
}

// Hands out the first `n` pending bytes as a line and drops `skip` more.
static void take(Run_Child *c, char *line, size_t n, size_t skip)
{
    memcpy(line, c->pending.data(), n);
    line[n] = '\0';
    c->pending.erase(0, n + skip);
}

bool Run_Child_Read_Line(Run_Child *child, char *line, size_t capacity)
{
    if (!child || !line || capacity < 2)
        return false;
    size_t most = capacity - 1;
    for (;;) {
        size_t end = child->pending.find_first_of(kLineEnds);
        if (end != std::string::npos && end <= most) {
            take(child, line, end, 1);
            return true;
        }
        if (child->pending.size() >= most) {
            // Full: a line end right behind still belongs to this piece.
            bool ends = child->pending.size() > most && kLineEnds.find(child->pending[most]) != std::string::npos;
            take(child, line, most, ends ? 1 : 0);
            return true;
        }
        if (!fill(child)) {
            if (child->pending.empty())
                return false;
            take(child, line, child->pending.size(), 0);
            return true;
        }
    }
}

void Run_Child_Read_All(Run_Child *child, std::string *text, size_t most)
{
    if (!child || !text)
        return;
    do {
        size_t room = most > text->size() ? most - text->size() : 0;
        text->append(child->pending, 0, std::min(room, child->pending.size()));
        child->pending.clear();
    } while (fill(child));
}

int Run_Child_Finish(Run_Child *child, int *status)
{
    if (!child)
        return -EINVAL;
    if (child->in_fd >= 0) {
        close(child->in_fd);
        child->in_fd = -1;
    }
    do
        child->pending.clear();
    while (fill(child));
    if (child->pid <= 0)
        return -ECHILD;
    for (;;) {
        int ended = Process_Try_Wait(child->pid, status);
        if (ended != 0) {
            child->pid = 0;
            return ended < 0 ? ended : 0;
        }
        watch(child);   // a stop still reaches a child that closed its output and lingers
        Sleep_Millis(kReapStepMs);
    }
}
