// The scheduler's watcher thread run in process over empty lists: it keeps making its passes,
// sleeps without frequent wake-ups, and ends within about a second of the run flag dropping.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "daemon/daemon_state.h"
#include "daemon/scheduler.h"
#include "platform/paths.h"
#include "tests/support/sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<pid_t> g_watcher_tid{0};

void *Watcher_With_Tid(void *)
{
    g_watcher_tid = (pid_t)syscall(SYS_gettid);
    return Video_Download_Watcher(nullptr);
}

// Voluntary context switches of one thread of this process (its sleeps and blocking waits).
long Voluntary_Switches(pid_t tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

class Watcher : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        g_iIID = 7;
        g_iKeepGoing = 1;
        // The options exist, so a pass only reads them.
        std::ofstream(VD_Path_General_Option(7)) << R"({"max_download_count":3,"virtual_location":"/Download"})";
        g_ptCmdlist = VD_Cmdlist_New(7);
        g_ptDelCmdlist = VD_Cmdlist_New_Removed(7);
        ASSERT_TRUE(g_ptCmdlist && g_ptDelCmdlist);
    }
    void TearDown() override
    {
        if (started_) {
            g_iKeepGoing = 0;
            pthread_join(thread_, nullptr);
        }
        g_iKeepGoing = 1;
        VD_Cmdlist_Free(g_ptDelCmdlist);
        VD_Cmdlist_Free(g_ptCmdlist);
        g_ptCmdlist = g_ptDelCmdlist = nullptr;
        SandboxTest::TearDown();
    }
    int32_t Removed_Count()
    {
        pthread_mutex_lock(&g_ptDelCmdlist->list_lock);
        int32_t n = g_ptDelCmdlist->task_count;
        pthread_mutex_unlock(&g_ptDelCmdlist->list_lock);
        return n;
    }
    pthread_t thread_;
    bool started_ = false;
};

TEST_F(Watcher, PassesOftenSleepsQuietlyAndStopsSoon)
{
    ASSERT_EQ(VD_Cmdlist_Add(g_ptDelCmdlist, Download_Cmd_New(), nullptr), 0);
    ASSERT_EQ(pthread_create(&thread_, nullptr, Watcher_With_Tid, nullptr), 0);
    started_ = true;

    // The first pass disposes of the removed task at once.
    for (Clock::time_point end = Clock::now() + std::chrono::seconds(5); Removed_Count() > 0 && Clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Removed_Count(), 0);
    ASSERT_NE(g_watcher_tid.load(), 0);

    // Idle for 3.2 s (one more pass): a handful of wake-ups, not one every tenth of a second.
    long before = Voluntary_Switches(g_watcher_tid);
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    long woke = Voluntary_Switches(g_watcher_tid) - before;
    EXPECT_GE(before, 0);
    EXPECT_LE(woke, 12) << "the idle watcher woke " << woke << " times in 3.2 s";

    // A later pass still runs: a task removed now is gone within a pass.
    ASSERT_EQ(VD_Cmdlist_Add(g_ptDelCmdlist, Download_Cmd_New(), nullptr), 0);
    for (Clock::time_point end = Clock::now() + std::chrono::seconds(5); Removed_Count() > 0 && Clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Removed_Count(), 0);

    // Shutdown: the run flag drops and the watcher ends within its one-second step (with
    // room for a loaded machine), not after a whole three-second pass.
    Clock::time_point drop = Clock::now();
    g_iKeepGoing = 0;
    pthread_join(thread_, nullptr);
    started_ = false;
    double waited = std::chrono::duration<double>(Clock::now() - drop).count();
    EXPECT_LT(waited, 2.5);
}

}  // namespace
