// User-identity file work: the groups are looked up before fork (the child runs only raw
// system calls), the child drops to the user and unlinks, or opens and sends the descriptor
// back over a socket pair (SCM_RIGHTS); its exit code carries errno.
#include "platform/user_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "platform/guards.h"
#include "platform/process.h"
#include "platform/shares.h"

// The user's ids and groups, looked up before a fork (the child runs only raw system calls).
struct User_Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// 0 with the identity; -2 for an unknown user.
static int user_identity(int32_t uid, User_Identity *who)
{
    std::vector<char> buf(16384);
    struct passwd pw, *found = nullptr;
    if (getpwuid_r((uid_t)uid, &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return -2;
    who->uid = (uid_t)uid;
    who->gid = pw.pw_gid;
    if (Share_User_Groups(pw.pw_name, pw.pw_gid, &who->groups) != 0)
        who->groups.clear();   // unreadable: the child keeps no supplementary group
    return 0;
}

// Child side: becomes the user for good. Raw calls: the child of a threaded parent must not
// take libc's locks.
static bool become(const User_Identity &who)
{
    return syscall(SYS_setgroups, who.groups.size(), who.groups.data()) == 0 &&
           syscall(SYS_setresgid, who.gid, who.gid, who.gid) == 0 &&
           syscall(SYS_setresuid, who.uid, who.uid, who.uid) == 0;
}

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

int User_Remove_File(int32_t uid, const char *path)
{
    if (!path || uid < 0)
        return -22;
    User_Identity who;
    if (user_identity(uid, &who) != 0)
        return -2;
    pid_t child = fork();
    if (child < 0)
        return -errno;
    if (child == 0) {
        if (!become(who))
            _exit(EPERM);
        _exit(unlink(path) == 0 ? 0 : (errno & 0xff));
    }
    return child_result(child);
}

// Child side: sends one descriptor over the socket (SCM_RIGHTS). True when sent.
static bool send_fd(int sock, int fd)
{
    char byte = 0;
    struct iovec iov = {&byte, 1};
    union {
        struct cmsghdr align;
        char space[CMSG_SPACE(sizeof(int))];
    } control;
    memset(&control, 0, sizeof control);
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.space;
    msg.msg_controllen = sizeof control.space;
    struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof(int));
    ssize_t n;
    do {
        n = sendmsg(sock, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

// Parent side: receives the descriptor the child sent; -1 when none came.
static int receive_fd(int sock)
{
    char byte = 0;
    struct iovec iov = {&byte, 1};
    union {
        struct cmsghdr align;
        char space[CMSG_SPACE(sizeof(int))];
    } control;
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.space;
    msg.msg_controllen = sizeof control.space;
    ssize_t n;
    do {
        n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    struct cmsghdr *c = n == 1 ? CMSG_FIRSTHDR(&msg) : nullptr;
    if (!c || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len != CMSG_LEN(sizeof(int)))
        return -1;
    int fd = -1;
    memcpy(&fd, CMSG_DATA(c), sizeof(int));
    return fd;
}

int User_Open_File(int32_t uid, const char *path, int *fd)
{
    if (!path || !fd || uid < 0)
        return -22;
    *fd = -1;
    User_Identity who;
    if (user_identity(uid, &who) != 0)
        return -2;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -errno;
    Fd_Guard mine(pair[0]), theirs(pair[1]);
    pid_t child = fork();
    if (child < 0)
        return -errno;
    if (child == 0) {
        if (!become(who))
            _exit(EPERM);
        int opened = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (opened < 0)
            _exit(errno & 0xff);
        _exit(send_fd(theirs.get(), opened) ? 0 : EPIPE);
    }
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
