// The scheduler's watcher thread run in process over empty lists: it keeps making its passes
// and ends within about a second of the run flag dropping. (How little it costs while idle is
// a benchmark figure: bench/daemon_commands.cpp, fetchd's idle CPU and wake-ups.)
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <pthread.h>
#include <string>

#include "daemon/daemon_state.h"
#include "daemon/scheduler.h"
#include "platform/paths.h"
#include "tests/support/eventually.h"
#include "tests/support/sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;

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

TEST_F(Watcher, PassesAgainAndStopsSoon)
{
    ASSERT_EQ(VD_Cmdlist_Add(g_ptDelCmdlist, Download_Cmd_New(), nullptr), 0);
    ASSERT_EQ(pthread_create(&thread_, nullptr, Video_Download_Watcher, nullptr), 0);
    started_ = true;

    // The first pass disposes of the removed task at once.
    EXPECT_TRUE(Eventually([&] { return Removed_Count() == 0; }, 5000, 20));

    // A later pass still runs: a task removed now is gone within a pass.
    ASSERT_EQ(VD_Cmdlist_Add(g_ptDelCmdlist, Download_Cmd_New(), nullptr), 0);
    EXPECT_TRUE(Eventually([&] { return Removed_Count() == 0; }, 5000, 20));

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
