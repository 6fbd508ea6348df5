// User-identity file work: the identity is looked up before fork (the child runs only raw
// system calls, User_Identity_Become), the child takes it and unlinks, or opens and sends the
// descriptor back over a socket pair (SCM_RIGHTS); its exit code carries errno.
#include "platform/user_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/debug_log.h"
#include "platform/guards.h"
#include "platform/identity.h"
#include "platform/process.h"

// Waits for the child; 0 when it exited 0, else the negated errno its exit code carries.
static int child_result(pid_t child)
{
    int status = 0;
    int rc = Process_Wait(child, &status);
    if (rc != 0)
        return rc;
    int code = Process_Exit_Code(status);
    return code == 0 ? 0 : -code;
}

// Forks a child that becomes the user and exits with work()'s result (0, or an errno; work
// runs raw system calls only). The child's pid; -2 for an unknown user; the fork's -errno.
template <typename Work> static pid_t fork_as_user(int32_t uid, Work work)
{
    User_Identity who;
    int rc = User_Identity_Lookup(uid, &who);
    if (rc != 0 && rc != -ENOMEM)   // groups unreadable: the child keeps no supplementary group
        return -ENOENT;
    pid_t child = fork();
    if (child == 0)
        _exit(User_Identity_Become(&who) == 0 ? work() : EPERM);
    if (child < 0) {
        int err = errno;
        VD_LOG("forking a child as uid %d failed: %s\n", (int)uid, strerror(err));
        return -err;
    }
    return child;
}

int User_Remove_File(int32_t uid, const char *path)
{
    if (!path || uid < 0)
        return -EINVAL;
    pid_t child = fork_as_user(uid, [path] { return unlink(path) == 0 ? 0 : (errno & 0xff); });
    return child < 0 ? child : child_result(child);
}

// The message of the hand-over: one byte, and room for one descriptor (SCM_RIGHTS). Points
// into itself: used where it is made, never copied.
struct Fd_Message {
    char byte = 0;
    struct iovec iov;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    struct msghdr msg;

    Fd_Message()
    {
        memset(control, 0, sizeof control);
        iov = {&byte, 1};
        memset(&msg, 0, sizeof msg);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    Fd_Message(const Fd_Message &) = delete;
    Fd_Message &operator=(const Fd_Message &) = delete;
};

// Child side: sends one descriptor over the socket. True when sent.
static bool send_fd(int sock, int fd)
{
    Fd_Message m;
    struct cmsghdr *c = CMSG_FIRSTHDR(&m.msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof(int));
    ssize_t n;
    do {
        n = sendmsg(sock, &m.msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

// Parent side: receives the descriptor the child sent; -1 when none came.
static int receive_fd(int sock)
{
    Fd_Message m;
    ssize_t n;
    do {
        n = recvmsg(sock, &m.msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    struct cmsghdr *c = n == 1 ? CMSG_FIRSTHDR(&m.msg) : nullptr;
    if (!c || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len != CMSG_LEN(sizeof(int)))
        return -1;
    int fd = -1;
    memcpy(&fd, CMSG_DATA(c), sizeof(int));
    return fd;
}

int User_Open_File(int32_t uid, const char *path, int *fd)
{
    if (!path || !fd || uid < 0)
        return -EINVAL;
    *fd = -1;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -errno;
    Fd_Guard mine(pair[0]), theirs(pair[1]);
    int sock = theirs.get();
    pid_t child = fork_as_user(uid, [path, sock] {
        int opened = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (opened < 0)
            return errno & 0xff;
        return send_fd(sock, opened) ? 0 : EPIPE;
    });
    if (child < 0)
        return child;
    theirs.reset();
    Fd_Guard received(receive_fd(mine.get()));
    int rc = child_result(child);
    if (rc != 0)
        return rc;
    if (received.get() < 0)
        return -EPIPE;
    int flags = fcntl(received.get(), F_GETFL);
    if (flags < 0 || fcntl(received.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return -errno;
    *fd = received.release();
    return 0;
}
