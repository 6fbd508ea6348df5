// File locks: exclusion between processes and between threads, the time-out (0: one try),
// the lock surviving a rename over the locked file, and harmless releases.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/file_lock.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "tests/support/sandbox.h"

namespace {

// Holds the lock on a path in another thread until told to let go.
class ThreadHolder {
public:
    explicit ThreadHolder(const std::string &path)
        : thread_([this, path] {
              int handle = -1;
              int rc = File_Lock_Acquire(path.c_str(), 5000, &handle);
              std::unique_lock<std::mutex> lock(mutex_);
              acquired_ = rc;
              held_ = true;
              changed_.notify_all();
              changed_.wait(lock, [this] { return let_go_; });
              File_Lock_Release(handle);
          })
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    ~ThreadHolder() { Release(); }
    int acquired() const { return acquired_; }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            let_go_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool let_go_ = false;
    int acquired_ = -1;
    std::thread thread_;
};

class FileLockTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        path_ = At("/etc/nas/state.json");
    }
    std::string path_;
};

TEST_F(FileLockTest, ExcludesAnotherProcess)
{
    int held[2], go[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int handle = -1;
        char byte = File_Lock_Acquire(path_.c_str(), 5000, &handle) == 0 ? 'y' : 'n';
        if (write(held[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1)
            _exit(1);
        File_Lock_Release(handle);
        _exit(0);
    }
    close(held[1]);
    close(go[0]);
    char byte = 0;
    ASSERT_EQ(read(held[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');

    int handle = 5;
    EXPECT_EQ(File_Lock_Acquire(path_.c_str(), 0, &handle), -EAGAIN);
    EXPECT_EQ(handle, -1);

    // Once the child lets go, a waiting acquire gets the lock.
    ASSERT_EQ(write(go[1], "g", 1), 1);
    EXPECT_EQ(File_Lock_Acquire(path_.c_str(), 10000, &handle), 0);
    EXPECT_GE(handle, 0);
    File_Lock_Release(handle);

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(held[0]);
    close(go[1]);
}

TEST_F(FileLockTest, KilledHolderFreesTheLock)
{
    int held[2];
    ASSERT_EQ(pipe(held), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int handle = -1;
        char byte = File_Lock_Acquire(path_.c_str(), 5000, &handle) == 0 ? 'y' : 'n';
        if (write(held[1], &byte, 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    close(held[1]);
    char byte = 0;
    ASSERT_EQ(read(held[0], &byte, 1), 1);
    close(held[0]);
    EXPECT_EQ(byte, 'y');
    int handle = -1;
    EXPECT_NE(File_Lock_Acquire(path_.c_str(), 0, &handle), 0);

    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_EQ(File_Lock_Acquire(path_.c_str(), 0, &handle), 0);
    File_Lock_Release(handle);
}

TEST_F(FileLockTest, ExcludesAnotherThread)
{
    ThreadHolder holder(path_);
    ASSERT_EQ(holder.acquired(), 0);
    int handle = -1;
    EXPECT_EQ(File_Lock_Acquire(path_.c_str(), 0, &handle), -EAGAIN);
    EXPECT_EQ(handle, -1);
    holder.Release();
    ASSERT_EQ(File_Lock_Acquire(path_.c_str(), 0, &handle), 0);
    File_Lock_Release(handle);
}

TEST_F(FileLockTest, TimeOutFailsWithoutHanging)
{
    ThreadHolder holder(path_);
    ASSERT_EQ(holder.acquired(), 0);
    int handle = -1;
    auto start = std::chrono::steady_clock::now();
    EXPECT_NE(File_Lock_Acquire(path_.c_str(), 300, &handle), 0);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(handle, -1);
    // Only that it did wait rather than try once; no upper bound.
    EXPECT_GE(waited, std::chrono::milliseconds(150));
}

TEST_F(FileLockTest, WaitingAcquireGetsTheLockWhenReleased)
{
    int first = -1;
    ASSERT_EQ(File_Lock_Acquire(path_.c_str(), 0, &first), 0);
    std::thread releaser([first] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        File_Lock_Release(first);
    });
    int second = -1;
    EXPECT_EQ(File_Lock_Acquire(path_.c_str(), 10000, &second), 0);
    releaser.join();
    File_Lock_Release(second);
}

TEST_F(FileLockTest, ZeroTimeOutOnAFreeLockSucceeds)
{
    int handle = -1;
    ASSERT_EQ(File_Lock_Acquire(path_.c_str(), 0, &handle), 0);
    EXPECT_GE(handle, 0);
    EXPECT_TRUE(Exists("/etc/nas/state.json.lock"));
    File_Lock_Release(handle);
    // Released: the lock is free again at once.
    ASSERT_EQ(File_Lock_Acquire(path_.c_str(), 0, &handle), 0);
    File_Lock_Release(handle);
}

TEST_F(FileLockTest, HeldAcrossRenameOfTheLockedFile)
{
    Json_Guard value(json_tokener_parse(R"({"v": 1})"));
    ASSERT_EQ(Jfile_Write(path_.c_str(), value.get()), 0);
    ThreadHolder holder(path_);
    ASSERT_EQ(holder.acquired(), 0);
    // The file is replaced (new inode) while the lock is held.
    ASSERT_EQ(Jfile_Write(path_.c_str(), value.get()), 0);
    int handle = -1;
    EXPECT_EQ(File_Lock_Acquire(path_.c_str(), 0, &handle), -EAGAIN);
    holder.Release();
    ASSERT_EQ(File_Lock_Acquire(path_.c_str(), 0, &handle), 0);
    File_Lock_Release(handle);
}

TEST_F(FileLockTest, LockFileThatCannotBeCreatedIsAnError)
{
    int handle = 5;
    int rc = File_Lock_Acquire(At("/no/such/folder/state.json").c_str(), 0, &handle);
    EXPECT_EQ(rc, -ENOENT);
    EXPECT_EQ(handle, -1);
}

TEST_F(FileLockTest, ReleaseOfNegativeHandleIsHarmless)
{
    int probe = dup(0);
    ASSERT_GE(probe, 0);
    File_Lock_Release(-1);
    File_Lock_Release(-100);
    // Nothing got closed by mistake.
    EXPECT_NE(fcntl(probe, F_GETFD), -1);
    close(probe);
    int handle = -1;
    ASSERT_EQ(File_Lock_Acquire(path_.c_str(), 0, &handle), 0);
    File_Lock_Release(handle);
}

}  // namespace
