// Processes: what a spawned child inherits (only fds 0-2, default signals, empty mask), exec
// failures reported and reaped, PATH search in the child's environment, a group of its own and
// the parent-death signal, the shell runner, liveness.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/process.h"
#include "tests/support/eventually.h"
#include "tests/support/processes.h"
#include "tests/support/sandbox.h"

namespace {

// Runs a program with stdout to a pipe and returns what it printed; *exit_code its exit code.
std::string Capture(const char *program, char *const argv[], char *const envp[], int *exit_code,
                    int stdin_fd = PROCESS_FD_NULL)
{
    int out[2];
    if (pipe(out) != 0)
        return "pipe failed";
    pid_t pid = -1;
    int rc = Process_Spawn(program, argv, envp, stdin_fd, out[1], PROCESS_FD_NULL, &pid);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return "spawn failed: " + std::to_string(rc);
    }
    std::string text = Sandbox_Read_Fd(out[0]);
    close(out[0]);
    int status = 0;
    if (Process_Wait(pid, &status) != 0)
        return "wait failed";
    *exit_code = Process_Exit_Code(status);
    return text;
}

// Value of a "Name:\tHEX" line of /proc/PID/status text.
unsigned long long StatusMask(const std::string &status, const std::string &name)
{
    size_t at = status.find("\n" + name + ":");
    if (at == std::string::npos)
        return ~0ULL;
    return strtoull(status.c_str() + at + name.size() + 2, nullptr, 16);
}

// No exited child of this process is left unreaped.
bool NoZombie()
{
    int status;
    return waitpid(-1, &status, WNOHANG) <= 0;
}

TEST(ProcessTest, ChildHasOnlyStandardDescriptors)
{
    // Descriptors without close-on-exec, as a careless library would leave them.
    int extra = open("/dev/null", O_RDONLY);
    ASSERT_GE(extra, 0);
    ASSERT_EQ(dup2(extra, 47), 47);
    char *argv[] = {(char *)"sh", (char *)"-c", (char *)"ls /proc/$$/fd; true", nullptr};
    int code = -1;
    EXPECT_EQ(Capture("/bin/sh", argv, nullptr, &code), "0\n1\n2\n");
    EXPECT_EQ(code, 0);
    close(47);
    close(extra);
}

TEST(ProcessTest, StandardStreamsAreWired)
{
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(write(in[1], "hello\n", 6), 6);
    close(in[1]);
    char *argv[] = {(char *)"cat", nullptr};
    int code = -1;
    EXPECT_EQ(Capture("/bin/cat", argv, nullptr, &code, in[0]), "hello\n");
    EXPECT_EQ(code, 0);
    close(in[0]);
}

TEST(ProcessTest, ChildGetsDefaultSignalsAndEmptyMask)
{
    struct sigaction ignore = {}, old_pipe, old_hup;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);
    sigaction(SIGHUP, &ignore, &old_hup);
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);

    char *argv[] = {(char *)"cat", (char *)"/proc/self/status", nullptr};
    int code = -1;
    std::string status = Capture("/bin/cat", argv, nullptr, &code);

    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    sigaction(SIGHUP, &old_hup, nullptr);

    ASSERT_EQ(code, 0) << status;
    EXPECT_EQ(StatusMask(status, "SigIgn"), 0ULL) << status;
    EXPECT_EQ(StatusMask(status, "SigBlk"), 0ULL) << status;
}

TEST(ProcessTest, ExecFailureIsReportedAndReaped)
{
    char *argv[] = {(char *)"x", nullptr};
    char *env[] = {(char *)"PATH=/nonexistent-dir:/also-missing", nullptr};
    pid_t pid = 12345;
    EXPECT_EQ(Process_Spawn("/nonexistent/program", argv, nullptr, PROCESS_FD_NULL, PROCESS_FD_NULL,
                            PROCESS_FD_NULL, &pid),
              -ENOENT);
    EXPECT_TRUE(NoZombie());
    EXPECT_EQ(Process_Spawn("no-such-program", argv, env, PROCESS_FD_NULL, PROCESS_FD_NULL,
                            PROCESS_FD_NULL, &pid),
              -ENOENT);
    EXPECT_TRUE(NoZombie());
    EXPECT_EQ(pid, 12345);
}

class ProcessPathTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        MakeDir("/bin1");
        MakeDir("/bin2");
        WriteFile("/bin1/tool", "#!/bin/sh\necho bin1\n");
        WriteFile("/bin2/tool", "#!/bin/sh\necho bin2\n");
        chmod(At("/bin1/tool").c_str(), 0644);   // found first but not executable
        chmod(At("/bin2/tool").c_str(), 0755);
        const char *path = getenv("PATH");
        saved_path_ = path ? path : "";
    }
    void TearDown() override
    {
        setenv("PATH", saved_path_.c_str(), 1);
        SandboxTest::TearDown();
    }
    std::string saved_path_;
};

TEST_F(ProcessPathTest, SearchesThePathOfTheChildEnvironment)
{
    char *argv[] = {(char *)"tool", nullptr};
    std::string path = "PATH=" + At("/bin1") + ":" + At("/bin2");
    char *env[] = {&path[0], nullptr};
    int code = -1;
    EXPECT_EQ(Capture("tool", argv, env, &code), "bin2\n");
    EXPECT_EQ(code, 0);

    // The parent's own PATH is not searched when envp is given.
    setenv("PATH", (At("/bin2") + ":" + saved_path_).c_str(), 1);
    char *no_tool[] = {(char *)"PATH=/nonexistent-dir", nullptr};
    pid_t pid;
    EXPECT_EQ(Process_Spawn("tool", argv, no_tool, PROCESS_FD_NULL, PROCESS_FD_NULL, PROCESS_FD_NULL, &pid),
              -ENOENT);
    // Without envp the parent's environment, and so its PATH, is used.
    EXPECT_EQ(Capture("tool", argv, nullptr, &code), "bin2\n");
}

TEST_F(ProcessPathTest, OnlyANonExecutableMatchGivesEacces)
{
    char *argv[] = {(char *)"tool", nullptr};
    std::string path = "PATH=" + At("/bin1");
    char *env[] = {&path[0], nullptr};
    pid_t pid;
    EXPECT_EQ(Process_Spawn("tool", argv, env, PROCESS_FD_NULL, PROCESS_FD_NULL, PROCESS_FD_NULL, &pid),
              -EACCES);
    EXPECT_TRUE(NoZombie());
}

TEST(ProcessTest, ShellRunGivesTheExitCode)
{
    struct Case {
        const char *line;
        int code;
    } cases[] = {
        {"true", 0},
        {"exit 7", 7},
        {"echo to-null; exit 0", 0},
        {"kill -9 $$", 128 + SIGKILL},
        {"/nonexistent/program", 127},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        int status = -1;
        EXPECT_EQ(Shell_Run(&status, "%s", c.line), 0);
        EXPECT_EQ(status, c.code);
    }
    int status = -1;
    EXPECT_EQ(Shell_Run(&status, "exit %d", 42), 0);
    EXPECT_EQ(status, 42);
}

// With a group of its own, the child and what it starts end together on kill(-pid); without,
// the child stays in this process's group.
TEST(ProcessTest, NewGroupIsSignalledWhole)
{
    char *argv[] = {(char *)"sh", (char *)"-c", (char *)"sleep 300 & echo $!; wait", nullptr};
    for (bool new_group : {false, true}) {
        SCOPED_TRACE(new_group ? "own group" : "default");
        Process_Options options = {};
        options.new_group = new_group;
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        pid_t pid = -1;
        ASSERT_EQ(Process_Spawn_With(&options, "/bin/sh", argv, nullptr, PROCESS_FD_NULL, out[1], PROCESS_FD_NULL,
                                     &pid),
                  0);
        close(out[1]);
        char line[32] = "";
        ssize_t n = read(out[0], line, sizeof line - 1);
        close(out[0]);
        pid_t grandchild = n > 0 ? (pid_t)atoi(line) : 0;
        ASSERT_GT(grandchild, 0);
        EXPECT_EQ(getpgid(pid), new_group ? pid : getpgrp());
        EXPECT_EQ(getpgid(grandchild), new_group ? pid : getpgrp());
        if (new_group) {
            ASSERT_EQ(kill(-pid, SIGKILL), 0);
        } else {
            kill(grandchild, SIGKILL);
            kill(pid, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(Process_Wait(pid, &status), 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // The grandchild went with the group: gone, or a zombie left to its new parent.
        EXPECT_TRUE(Eventually([&] {
            char state = Proc_State(grandchild);
            return state == 0 || state == 'Z';
        }, 10000, 20));
    }
}

// A detached child runs in a session of its own and is not this process's child: nothing is
// left here to wait for, and a start that fails is still reported.
TEST(ProcessTest, DetachedChildHasItsOwnSessionAndNoParentHere)
{
    char *argv[] = {(char *)"sh", (char *)"-c", (char *)"echo $$ $(cut -d' ' -f6 /proc/$$/stat)", nullptr};
    Process_Options options = {};
    options.detached = true;
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid_t pid = -1;
    int rc = Process_Spawn_With(&options, "/bin/sh", argv, nullptr, PROCESS_FD_NULL, out[1], PROCESS_FD_NULL, &pid);
    close(out[1]);
    std::string text = Sandbox_Read_Fd(out[0]);
    close(out[0]);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(pid, 0);
    long program = 0, session = 0;
    ASSERT_EQ(sscanf(text.c_str(), "%ld %ld", &program, &session), 2) << text;
    EXPECT_NE(session, (long)getsid(0));
    EXPECT_NE(session, 0);
    int status;
    EXPECT_EQ(waitpid((pid_t)program, &status, WNOHANG), -1);   // init's, not ours
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(NoZombie());   // the intermediate was reaped

    EXPECT_EQ(Process_Spawn_With(&options, "/nonexistent/program", argv, nullptr, PROCESS_FD_NULL, PROCESS_FD_NULL,
                                 PROCESS_FD_NULL, &pid),
              -ENOENT);
    EXPECT_TRUE(NoZombie());
}

// A child asked for a parent-death signal gets it when the thread that started it ends.
TEST(ProcessTest, ParentDeathSignalComesWhenTheStartingThreadEnds)
{
    Process_Options options = {};
    options.parent_death_signal = SIGUSR1;
    pid_t pid = -1;
    int rc = -1;
    std::thread starter([&] {
        char *argv[] = {(char *)"sleep", (char *)"60", nullptr};
        rc = Process_Spawn_With(&options, "/bin/sleep", argv, nullptr, PROCESS_FD_NULL, PROCESS_FD_NULL,
                                PROCESS_FD_NULL, &pid);
    });
    starter.join();
    ASSERT_EQ(rc, 0);
    int status = 0;
    ASSERT_EQ(Process_Wait(pid, &status), 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGUSR1);
}

TEST(ProcessTest, AliveOnlyForExistingPositivePids)
{
    EXPECT_EQ(Process_Alive(0), 0);
    EXPECT_EQ(Process_Alive(-1), 0);
    EXPECT_EQ(Process_Alive(INT32_MIN), 0);
    EXPECT_GT(Process_Alive(getpid()), 0);

    char *argv[] = {(char *)"true", nullptr};
    pid_t pid = -1;
    ASSERT_EQ(Process_Spawn("/bin/true", argv, nullptr, PROCESS_FD_NULL, PROCESS_FD_NULL, PROCESS_FD_NULL, &pid),
              0);
    EXPECT_GT(Process_Alive(pid), 0);   // running or not yet reaped
    ASSERT_EQ(Process_Wait(pid, nullptr), 0);
    EXPECT_EQ(Process_Alive(pid), 0);
}

}  // namespace
