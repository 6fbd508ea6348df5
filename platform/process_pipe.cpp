// Child pipes: pipes around the spawn helper's child with the one environment, the two
// VD_Popen forms over it, and ReadLine. Any thread; a failed start leaves no child and no descriptor.
#include "platform/process_pipe.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/guards.h"
#include "platform/paths.h"

// The one environment every child gets.
struct Child_Env {
    std::string path = VD_Path_Child_Env_Path();
    char *envp[2] = {&path[0], nullptr};
};

int Process_Spawn_Piped(const Process_Options *options, const char *program, char *const argv[], int *to_child,
                        int *from_child, bool merge_errors, int *err_fd, int32_t *pid)
{
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (to_child && pipe2(in, O_CLOEXEC) != 0)
        return -errno;
    Fd_Guard in_read(in[0]), in_write(in[1]);
    if (from_child && pipe2(out, O_CLOEXEC) != 0)
        return -errno;
    Fd_Guard out_read(out[0]), out_write(out[1]);
    if (err_fd && pipe2(err, O_CLOEXEC) != 0)
        return -errno;
    Fd_Guard err_read(err[0]), err_write(err[1]);

    Child_Env env;
    int child_in = to_child ? in_read.get() : PROCESS_FD_INHERIT;
    int child_out = from_child ? out_write.get() : PROCESS_FD_INHERIT;
    int child_err = merge_errors ? child_out : err_fd ? err_write.get() : PROCESS_FD_INHERIT;
    pid_t child = -1;
    int rc = Process_Spawn_With(options, program, argv, env.envp, child_in, child_out, child_err, &child);
    if (rc != 0)
        return rc;
    *pid = child;
    if (to_child)
        *to_child = in_write.release();
    if (from_child)
        *from_child = out_read.release();
    if (err_fd)
        *err_fd = err_read.release();
    return 0;
}

int VD_Popen(const char *program, char *const argv[], FILE **to_child, FILE **from_child, int32_t *pid,
             const User_Identity *as)
{
    if (!program || !argv || !pid)
        return -1;
    if (to_child)
        *to_child = nullptr;
    if (from_child)
        *from_child = nullptr;
    Process_Options options = {};
    options.as = as;
    int in = -1, out = -1;
    int rc = Process_Spawn_Piped(&options, program, argv, to_child ? &in : nullptr, from_child ? &out : nullptr,
                                 true, nullptr, pid);
    if (rc != 0)
        return rc;
    Fd_Guard in_write(in), out_read(out);
    if (to_child && (*to_child = fdopen(in, "w")))
        in_write.release();
    if (from_child && (*from_child = fdopen(out, "r")))
        out_read.release();
    return 0;
}

int VD_Popen(const char *program, char *const argv[], int *read_fd, int32_t *pid)
{
    if (!program || !argv || !read_fd || !pid)
        return -1;
    return Process_Spawn_Piped(nullptr, program, argv, nullptr, read_fd, false, nullptr, pid);
}

static bool ends_line(int c)
{
    return c == '\n' || c == '\r' || c == '\0';
}

int ReadLine(char *buffer, int capacity, FILE *stream)
{
    if (!buffer || capacity < 1)
        return EOF;
    buffer[0] = '\0';
    if (!stream || capacity < 2)
        return EOF;
    int stored = 0;
    bool any = false;
    flockfile(stream);
    for (;;) {
        if (stored == capacity - 1) {
            // Full: a terminator right behind still belongs to this line.
            int next = getc_unlocked(stream);
            if (next != EOF && !ends_line(next))
                ungetc(next, stream);
            break;
        }
        int c = getc_unlocked(stream);
        if (c == EOF)
            break;
        any = true;
        if (ends_line(c))
            break;
        buffer[stored++] = (char)c;
    }
    funlockfile(stream);
    buffer[stored] = '\0';
    return any ? stored + 1 : EOF;
}
