// Task records and task lists: duplicate rule and the address index, ids, removal, clearing
// into the removed list and its disposal, Exec walks, the state setter, one worker per task
// and its stop, snapshots, and a command's change kept or undone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "daemon/task.h"
#include "daemon/task_file.h"
#include "daemon/task_list.h"
#include "daemon/task_status.h"
#include "platform/file_lock.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/process.h"
#include "lib/temp_files.h"
#include "tests/support/eventually.h"
#include "tests/support/sandbox.h"
#include "tests/support/task_lists.h"

namespace {

const int32_t kIid = 1000;

_T_DOWNLOAD_CMD_ *NewTask(const char *url, ID_CMD_STATE state = CMD_STATE_QUEUED, bool hls = false)
{
    _T_DOWNLOAD_CMD_ *task = Download_Cmd_New();
    EXPECT_NE(task, nullptr);
    DOWNLOAD_CMD_SET(task->url, url);
    task->state = state;   // set directly: these tests do not want the setter's side effects
    task->hls = hls;
    return task;
}

std::vector<int32_t> Cids(_T_VD_CMDLIST_ *list)
{
    std::vector<int32_t> cids;
    for (const _T_DOWNLOAD_CMD_ *t : List_Tasks(list))
        cids.push_back(t->cid);
    return cids;
}

class TaskListTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        list_ = VD_Cmdlist_New(kIid);
        removed_ = VD_Cmdlist_New_Removed(kIid);
        ASSERT_NE(list_, nullptr);
        ASSERT_NE(removed_, nullptr);
    }
    void TearDown() override
    {
        EXPECT_TRUE(VD_Cmdlist_Free(list_));
        EXPECT_TRUE(VD_Cmdlist_Free(removed_));
        SandboxTest::TearDown();
    }
    // Appends tasks in the given states with urls "u0", "u1", ...
    void AddStates(const std::vector<ID_CMD_STATE> &states)
    {
        for (ID_CMD_STATE s : states) {
            std::string url = "u" + std::to_string(list_->task_count);
            ASSERT_EQ(VD_Cmdlist_Add(list_, NewTask(url.c_str(), s), nullptr), 0);
        }
    }

    _T_VD_CMDLIST_ *list_ = nullptr;
    _T_VD_CMDLIST_ *removed_ = nullptr;
};

TEST_F(TaskListTest, DuplicateRuleIgnoresLetterCaseAndEndedLiveRecordings)
{
    struct Case {
        const char *stored;
        ID_CMD_STATE state;
        bool hls;
        const char *added;
        bool duplicate;
    } cases[] = {
        {"https://v.example/watch?v=AbC", CMD_STATE_FINISHED, false, "https://V.EXAMPLE/watch?v=abc", true},
        {"https://v.example/watch?v=abc", CMD_STATE_FAILED, false, "https://v.example/watch?v=abc", true},
        {"https://v.example/watch?v=abc", CMD_STATE_FINISHED, false, "https://v.example/watch?v=abd", false},
        {"https://live.example/s", CMD_STATE_FINISHED, true, "https://live.example/s", false},
        {"https://live.example/s", CMD_STATE_FAILED, true, "https://live.example/s", false},
        {"https://live.example/s", CMD_STATE_STOPPED, true, "https://live.example/s", false},
        {"https://live.example/s", CMD_STATE_QUEUED, true, "https://live.example/s", true},
        {"https://live.example/s", CMD_STATE_DOWNLOADING, true, "https://live.example/s", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " state " + std::to_string(c.state) + " hls " + std::to_string(c.hls));
        _T_VD_CMDLIST_ *list = VD_Cmdlist_New(kIid);
        ASSERT_EQ(VD_Cmdlist_Add(list, NewTask(c.stored, c.state, c.hls), nullptr), 0);

        bool found = !c.duplicate;
        EXPECT_EQ(VD_Cmdlist_Check(list, c.added, &found), 0);
        EXPECT_EQ(found, c.duplicate);

        _T_DOWNLOAD_CMD_ *task = NewTask(c.added);
        int32_t cid = -1;
        int rc = VD_Cmdlist_Try_Add(list, task, &cid);
        if (c.duplicate) {
            EXPECT_EQ(rc, -17);
            EXPECT_EQ(list->task_count, 1);
            EXPECT_EQ(List_Tasks(list).size(), 1u);
            Download_Cmd_Free(task);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(cid, 1);
            EXPECT_EQ(list->task_count, 2);
        }
        EXPECT_TRUE(VD_Cmdlist_Free(list));
    }
    bool found;
    EXPECT_EQ(VD_Cmdlist_Check(list_, nullptr, &found), -22);
    EXPECT_EQ(VD_Cmdlist_Try_Add(list_, nullptr, nullptr), -22);
}

TEST_F(TaskListTest, IdsAreNeverReusedAndRemovedTasksKeepTheirs)
{
    for (int32_t expected = 0; expected < 3; expected++) {
        int32_t cid = -1;
        ASSERT_EQ(VD_Cmdlist_Add(list_, NewTask("u"), &cid), 0);
        EXPECT_EQ(cid, expected);
    }
    EXPECT_EQ(VD_Cmdlist_Remove(list_, -1), nullptr);
    EXPECT_EQ(VD_Cmdlist_Remove(list_, 7), nullptr);
    EXPECT_EQ(list_->task_count, 3);

    _T_DOWNLOAD_CMD_ *one = VD_Cmdlist_Remove(list_, 1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->cid, 1);
    EXPECT_EQ(one->next, nullptr);
    EXPECT_EQ(list_->task_count, 2);

    int32_t cid = -1;
    ASSERT_EQ(VD_Cmdlist_Add(list_, NewTask("u"), &cid), 0);
    EXPECT_EQ(cid, 3);
    EXPECT_EQ(Cids(list_), (std::vector<int32_t>{0, 2, 3}));

    // The daemon's remove command moves the task on with a plain add.
    ASSERT_EQ(VD_Cmdlist_Add(removed_, one, &cid), 0);
    EXPECT_EQ(cid, 1);
    EXPECT_EQ(Cids(removed_), (std::vector<int32_t>{1}));
}

TEST_F(TaskListTest, ClearByTypeMovesSelectedTasksUpToTheMaximum)
{
    AddStates({CMD_STATE_FINISHED, CMD_STATE_QUEUED, CMD_STATE_FINISHED, CMD_STATE_FAILED, CMD_STATE_STOPPED});

    EXPECT_EQ(VD_Cmdlist_Clear_By_Type(list_, -1, LIST_TYPE_ANY, removed_), 0);
    EXPECT_EQ(VD_Cmdlist_Clear_By_Type(list_, -1, 9, removed_), 0);
    EXPECT_EQ(removed_->task_count, 0);

    EXPECT_EQ(VD_Cmdlist_Clear_By_Type(list_, 1, LIST_TYPE_FINISHED, removed_), 0);
    EXPECT_EQ(Cids(list_), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(Cids(removed_), (std::vector<int32_t>{0}));
    EXPECT_EQ(List_Tasks(removed_)[0]->stop_requested, VD_STOP_QUICK);   // asked to stop, not waited for

    EXPECT_EQ(VD_Cmdlist_Clear_By_Type(list_, 0, LIST_TYPE_DOWNLOADING, removed_), 0);
    EXPECT_EQ(Cids(list_), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(list_->task_count, 2);
    EXPECT_EQ(Cids(removed_), (std::vector<int32_t>{0, 1, 4}));
    EXPECT_EQ(removed_->task_count, 3);

    int32_t count = -1;
    EXPECT_EQ(VD_Cmdlist_Get_Count_By_State(list_, CMD_STATE_FINISHED, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(VD_Cmdlist_Get_Count_By_State(list_, -1, &count), -1);
}

std::vector<int32_t> g_visited;
int32_t g_fail_cid = -1;

int Visit(_T_DOWNLOAD_CMD_ *task)
{
    g_visited.push_back(task->cid);
    return task->cid == g_fail_cid ? -5 : task->cid + 100;
}

// A start as the watcher's batch sees it: 0 started, negative failed.
int Start(_T_DOWNLOAD_CMD_ *task)
{
    g_visited.push_back(task->cid);
    return task->cid == g_fail_cid ? -5 : 0;
}

TEST_F(TaskListTest, ExecWalksSelectTasksAndStopAtTheFirstFailure)
{
    AddStates({CMD_STATE_QUEUED, CMD_STATE_DOWNLOADING, CMD_STATE_STOPPED, CMD_STATE_FINISHED, CMD_STATE_FAILED,
               CMD_STATE_QUEUED, CMD_STATE_QUEUED});
    struct Case {
        const char *name;
        std::function<int()> call;
        int32_t fail_cid;
        int result;
        std::vector<int32_t> visited;
    } cases[] = {
        {"all downloading", [&] { return VD_Cmdlist_Exec_All_Cmd(list_, LIST_TYPE_DOWNLOADING, Visit); }, -1, 106,
         {0, 1, 2, 5, 6}},
        {"all finished", [&] { return VD_Cmdlist_Exec_All_Cmd(list_, LIST_TYPE_FINISHED, Visit); }, -1, 103, {3}},
        {"all failed", [&] { return VD_Cmdlist_Exec_All_Cmd(list_, LIST_TYPE_FAILED, Visit); }, -1, 104, {4}},
        {"all any", [&] { return VD_Cmdlist_Exec_All_Cmd(list_, LIST_TYPE_ANY, Visit); }, -1, 106,
         {0, 1, 2, 3, 4, 5, 6}},
        {"all stops", [&] { return VD_Cmdlist_Exec_All_Cmd(list_, LIST_TYPE_ANY, Visit); }, 1, -5, {0, 1}},
        {"all on an empty list", [&] { return VD_Cmdlist_Exec_All_Cmd(removed_, LIST_TYPE_ANY, Visit); }, -1, 0, {}},
        {"one", [&] { return VD_Cmdlist_Exec_Cmd(list_, 3, Visit); }, -1, 103, {3}},
        {"one unknown", [&] { return VD_Cmdlist_Exec_Cmd(list_, 42, Visit); }, -1, 0, {}},
        {"queued max 2", [&] { return VD_Cmdlist_Exec_Queued_Cmd(list_, 2, Start); }, -1, 0, {0, 5}},
        // A task left waiting (a positive result) takes no turn.
        {"queued max 2, one waits", [&] { return VD_Cmdlist_Exec_Queued_Cmd(list_, 2, Visit); }, -1, 0, {0, 5, 6}},
        {"queued all", [&] { return VD_Cmdlist_Exec_Queued_Cmd(list_, 10, Start); }, -1, 0, {0, 5, 6}},
        {"queued stops", [&] { return VD_Cmdlist_Exec_Queued_Cmd(list_, 10, Start); }, 5, -5, {0, 5}},
        {"queued max 0", [&] { return VD_Cmdlist_Exec_Queued_Cmd(list_, 0, Start); }, -1, -1, {}},
        {"missing callback", [&] { return VD_Cmdlist_Exec_All_Cmd(list_, LIST_TYPE_ANY, nullptr); }, -1, -22, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_visited.clear();
        g_fail_cid = c.fail_cid;
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(g_visited, c.visited);
    }
}

int64_t UsageCount(const std::string &path)
{
    Json_Guard counters(Jfile_Read(path.c_str()));
    int64_t count = 0;
    Jdict_Get_Int64(counters.get(), "morvane", &count);
    return count;
}

TEST_F(TaskListTest, StateSetterCountsEveryEntryIntoAndExitFromDownloading)
{
    _T_DOWNLOAD_CMD_ *task = NewTask("u");
    ASSERT_EQ(VD_Cmdlist_Add(list_, task, nullptr), 0);
    const std::string usage = At("/etc/nas/usage.json");
    const int32_t base = g_iDownloading.load();
    struct Step {
        ID_CMD_STATE to;
        int32_t running;
        int64_t usage;
    } steps[] = {
        {CMD_STATE_DOWNLOADING, 1, 1}, {CMD_STATE_DOWNLOADING, 1, 1}, {CMD_STATE_FINISHED, 0, 2},
        {CMD_STATE_QUEUED, 0, 2},      {CMD_STATE_DOWNLOADING, 1, 3}, {CMD_STATE_STOPPED, 0, 4},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.to);
        EXPECT_EQ(Set_Commad_State(task, s.to), 0);
        EXPECT_EQ(task->state, s.to);
        EXPECT_EQ(g_iDownloading.load() - base, s.running);
        EXPECT_EQ(UsageCount(usage), s.usage);
    }
    EXPECT_EQ(Set_Commad_State(nullptr, CMD_STATE_QUEUED), -1);
}

// A worker finishing while the command thread stops the task: both leave "downloading" at
// once. Holding the usage counter's lock parks each setter inside its change; the count of
// running downloads must still drop once, not twice.
TEST_F(TaskListTest, StateSetterCountsOnceWhenTwoThreadsLeaveDownloadingAtOnce)
{
    _T_DOWNLOAD_CMD_ *task = NewTask("u");
    ASSERT_EQ(VD_Cmdlist_Add(list_, task, nullptr), 0);
    ASSERT_EQ(Set_Commad_State(task, CMD_STATE_DOWNLOADING), 0);
    const int32_t base = g_iDownloading.load();
    int usage_lock = -1;
    ASSERT_EQ(File_Lock_Acquire(At("/etc/nas/usage.json").c_str(), 1000, &usage_lock), 0);
    std::thread stopper([task] { Set_Commad_State(task, CMD_STATE_STOPPED); });
    std::thread finisher([task] { Set_Commad_State(task, CMD_STATE_FINISHED); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    File_Lock_Release(usage_lock);
    stopper.join();
    finisher.join();
    EXPECT_NE(task->state, CMD_STATE_DOWNLOADING);
    EXPECT_EQ(g_iDownloading.load() - base, -1);
}

// Test workers, started through Download_Cmd_Start_Worker: each ends once a stop request
// comes ("kill": only one that asks to kill; "stubborn": none, only when released), as a real
// worker does whose children obey or ignore their interrupt.
std::atomic<bool> g_release{false};

void *Fake_Worker(void *arg)
{
    _T_DOWNLOAD_CMD_ *task = (_T_DOWNLOAD_CMD_ *)arg;
    std::string kind = task->url;
    int obey = kind == "stubborn" ? VD_STOP_KILL + 1 : kind == "kill" ? VD_STOP_KILL : VD_STOP_INTERRUPT;
    while (task->stop_requested < obey && !g_release.load())
        usleep(2000);
    Download_Cmd_Worker_Ended(task);
    return nullptr;
}

using Clock = std::chrono::steady_clock;

double Seconds_Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One worker per task: a second start waits until the first has ended and been joined. A stop
// never waits without a worker, and joins one that obeys.
TEST_F(TaskListTest, OneWorkerPerTaskAndStopJoinsIt)
{
    g_release = false;
    _T_DOWNLOAD_CMD_ *idle = NewTask("interrupt");
    EXPECT_EQ(Download_Cmd_Stop(idle, false), 0);
    EXPECT_EQ(idle->stop_requested, VD_STOP_INTERRUPT);
    EXPECT_EQ(Download_Cmd_Stop(nullptr, true), 0);
    EXPECT_EQ(Download_Cmd_Start_Worker(idle, Fake_Worker), 1);   // asked to stop: nothing starts
    EXPECT_FALSE(idle->thread_started);
    Download_Cmd_Free(idle);

    const int32_t workers = g_iWorkers.load();
    _T_DOWNLOAD_CMD_ *task = NewTask("interrupt");
    ASSERT_EQ(Download_Cmd_Start_Worker(task, Fake_Worker), 0);
    EXPECT_EQ(g_iWorkers.load(), workers + 1);
    EXPECT_TRUE(Download_Cmd_Is_Running(task, 0));
    EXPECT_EQ(Download_Cmd_Start_Worker(task, Fake_Worker), -EBUSY);
    EXPECT_EQ(Download_Cmd_Stop(task, false), 0);
    EXPECT_FALSE(task->thread_started);   // joined
    EXPECT_EQ(task->stop_fd, -1);         // its wake-up went with it
    EXPECT_EQ(g_iWorkers.load(), workers);
    EXPECT_FALSE(Download_Cmd_Is_Running(task, 0));

    // A worker that ignores the interrupt: the stop gives up after its bound, the task keeps
    // its worker, and a new one starts only once the old one has ended.
    DOWNLOAD_CMD_SET(task->url, "stubborn");
    task->stop_requested = VD_STOP_NONE;
    ASSERT_EQ(Download_Cmd_Start_Worker(task, Fake_Worker), 0);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(Download_Cmd_Stop(task, false), 0);
    EXPECT_GE(Seconds_Since(start), VD_STOP_WAIT_MS / 1000.0 - 0.1);
    EXPECT_TRUE(Download_Cmd_Is_Running(task, 0));
    EXPECT_FALSE(Download_Cmd_Try_Free(task));   // not released while its worker lives
    task->stop_requested = VD_STOP_NONE;
    EXPECT_EQ(Download_Cmd_Start_Worker(task, Fake_Worker), -EBUSY);
    g_release = true;
    EXPECT_TRUE(Download_Cmd_Worker_Gone(task, Process_Monotonic_Ms() + 5000));
    g_release = false;
    DOWNLOAD_CMD_SET(task->url, "interrupt");
    EXPECT_EQ(Download_Cmd_Start_Worker(task, Fake_Worker), 0);
    EXPECT_EQ(Download_Cmd_Stop(task, false), 0);
    EXPECT_TRUE(Download_Cmd_Try_Free(task));
}

// Starts racing on several threads (the watcher's, the adds') for the last free slots: exactly
// as many start as were free, the rest are told so, and the count of workers never passes the
// limit.
TEST_F(TaskListTest, RacingStartsTakeNoMoreSlotsThanAreFree)
{
    g_release = false;
    const int32_t limit = g_iWorkers.load() + 3;
    std::vector<_T_DOWNLOAD_CMD_ *> tasks;
    for (int i = 0; i < 16; i++)
        tasks.push_back(NewTask("interrupt"));
    std::atomic<int> started{0}, refused{0};
    std::vector<std::thread> starters;
    for (_T_DOWNLOAD_CMD_ *t : tasks)
        starters.emplace_back([&, t] {
            int rc = Download_Cmd_Start_Worker(t, Fake_Worker, limit);
            if (rc == 0)
                started++;
            else if (rc == -EAGAIN)
                refused++;
        });
    for (std::thread &t : starters)
        t.join();
    EXPECT_EQ(started, 3);
    EXPECT_EQ(refused, 13);
    EXPECT_EQ(g_iWorkers.load(), limit);
    for (_T_DOWNLOAD_CMD_ *t : tasks) {
        Download_Cmd_Stop(t, false);
        EXPECT_TRUE(Download_Cmd_Try_Free(t));
    }
    EXPECT_EQ(g_iWorkers.load(), limit - 3);
}

// Releasing a list stops all its tasks together: interrupted, then told to kill after the
// wait; a task whose worker still lives is left, and so is the list (closed to late saves).
TEST_F(TaskListTest, FreeStopsEveryWorkerTogetherAndLeavesOneThatLives)
{
    g_release = false;
    const int32_t workers = g_iWorkers.load();
    _T_DOWNLOAD_CMD_ *stubborn = NewTask("stubborn");
    for (_T_DOWNLOAD_CMD_ *t : {NewTask("interrupt"), NewTask("kill"), stubborn}) {
        ASSERT_EQ(VD_Cmdlist_Add(list_, t, nullptr), 0);
        ASSERT_EQ(Download_Cmd_Start_Worker(t, Fake_Worker), 0);
    }
    ASSERT_EQ(g_iWorkers.load(), workers + 3);

    _T_VD_CMDLIST_ *list = list_;
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(VD_Cmdlist_Free(list));
    list_ = VD_Cmdlist_New(kIid);   // for TearDown
    double took = Seconds_Since(start);
    EXPECT_GE(took, VD_STOP_WAIT_MS / 1000.0 - 0.1);
    EXPECT_LT(took, VD_STOP_WAIT_MS / 1000.0 + 1.5);   // one wait for all, not one per task
    EXPECT_EQ(g_iWorkers.load(), workers + 1);
    EXPECT_EQ(stubborn->stop_requested, VD_STOP_KILL);
    EXPECT_TRUE(stubborn->thread_started);

    // The list is left closed: a late save from the worker must not clobber the file.
    EXPECT_TRUE(List_Tasks(list).empty());
    EXPECT_EQ(VD_Cmdlist_Save(At("/vd_list.json").c_str(), list, false), -1);
    EXPECT_FALSE(Exists("/vd_list.json"));

    g_release = true;
    EXPECT_TRUE(Download_Cmd_Worker_Gone(stubborn, Process_Monotonic_Ms() + 5000));
    EXPECT_TRUE(Download_Cmd_Try_Free(stubborn));
    EXPECT_TRUE(VD_Cmdlist_Free(list));   // the emptied list goes now
}

// A run folder as a download leaves it: the user's, 0700, a partial file and a fragment folder
// inside, and a link to a file of root's (which must survive any removal).
void Make_Run_Folder(const std::string &root, const std::string &name, uid_t owner)
{
    std::string folder = root + "/volume1/.@tmp/morvane/" + name;
    Sandbox_Make_Dirs(folder + "/frags", 0700);
    chmod(folder.c_str(), 0700);
    for (const char *file : {"/video.mp4.part", "/frags/1"}) {
        std::ofstream(folder + file) << "partial";
        ASSERT_EQ(chown((folder + file).c_str(), owner, owner), 0);
    }
    ASSERT_EQ(symlink((root + "/root-only").c_str(), (folder + "/link").c_str()), 0);
    for (const char *dir : {"/frags", ""})
        ASSERT_EQ(chown((folder + dir).c_str(), owner, owner), 0);
}

// The temporary entries of user nobody's tasks: each removed by its owner's identity, exactly
// those of the removed task (disposal) or of no task (the start-up sweep), never a target of
// a link inside, never another user's.
TEST_F(TaskListTest, TemporaryFilesGoWithTheirTaskAndOnlyThem)
{
    const int32_t nobody = 65534;
    ASSERT_EQ(VD_Prepare_Temp_Folder(), 0);   // as the daemon's start does: 1777, like /tmp
    struct stat st;
    ASSERT_EQ(stat(At("/volume1/.@tmp/morvane").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    WriteFile("/root-only", "root's");
    _T_VD_CMDLIST_ *list = VD_Cmdlist_New(nobody);
    _T_VD_CMDLIST_ *removed = VD_Cmdlist_New_Removed(nobody);
    for (const char *url : {"u0", "u1", "u2"})
        ASSERT_EQ(VD_Cmdlist_Add(list, NewTask(url, CMD_STATE_FINISHED), nullptr), 0);
    std::vector<int64_t> keys;
    ASSERT_EQ(VD_Cmdlist_Temp_Keys(list, &keys), 0);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_NE(keys[0], keys[1]);
    auto run_folder = [](int32_t iid, int64_t key) { return ".@tmp_" + std::to_string(iid) + "_" + std::to_string(key); };
    for (int64_t key : keys)
        Make_Run_Folder(root_, run_folder(nobody, key), 65534);
    Make_Run_Folder(root_, run_folder(nobody, 77), 65534);            // no task's: a crash left it
    Make_Run_Folder(root_, run_folder(1, keys[0]), 1);                 // another user's, same key
    WriteFile("/volume1/.@tmp/morvane/.@tmp_65534_3.mp4.part", "x");  // an earlier version's, root's
    WriteFile("/volume1/.@tmp/morvane/.@tmp_65534_3_00001.mp4", "x");
    auto exists = [this](const std::string &name) { return Exists("/volume1/.@tmp/morvane/" + name); };

    // A removed task whose worker still runs: disposal neither waits for it nor touches its
    // files, and asks it to stop once; they go once it has ended.
    g_release = false;
    _T_DOWNLOAD_CMD_ *running = VD_Cmdlist_Remove(list, 1);
    DOWNLOAD_CMD_SET(running->url, "stubborn");
    ASSERT_EQ(Download_Cmd_Start_Worker(running, Fake_Worker), 0);
    ASSERT_EQ(VD_Cmdlist_Add(removed, running, nullptr), 0);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(VD_Cmdlist_Free_Removed_Command(removed), 0);
    EXPECT_LT(Seconds_Since(start), 0.5);
    EXPECT_EQ(List_Tasks(removed), std::vector<_T_DOWNLOAD_CMD_ *>{running});
    EXPECT_EQ(running->stop_requested, VD_STOP_QUICK);
    EXPECT_TRUE(exists(run_folder(nobody, keys[1]) + "/video.mp4.part"));
    g_release = true;
    ASSERT_TRUE(Download_Cmd_Worker_Gone(running, Process_Monotonic_Ms() + 5000));
    EXPECT_EQ(VD_Cmdlist_Free_Removed_Command(removed), 0);
    EXPECT_TRUE(List_Tasks(removed).empty());
    EXPECT_FALSE(exists(run_folder(nobody, keys[1])));
    EXPECT_TRUE(exists(run_folder(nobody, keys[0])));
    EXPECT_TRUE(exists(run_folder(nobody, 77)));

    keys.clear();
    ASSERT_EQ(VD_Cmdlist_Temp_Keys(list, &keys), 0);
    EXPECT_EQ(VD_Delete_Stale_Temp_Files(nobody, keys), 0);
    EXPECT_FALSE(exists(run_folder(nobody, 77)));
    EXPECT_FALSE(exists(".@tmp_65534_3.mp4.part"));
    EXPECT_FALSE(exists(".@tmp_65534_3_00001.mp4"));
    for (int64_t key : keys)
        EXPECT_TRUE(exists(run_folder(nobody, key) + "/video.mp4.part")) << key;
    EXPECT_TRUE(exists(run_folder(1, keys[0]) + "/frags/1"));
    EXPECT_EQ(ReadFile("/root-only"), "root's");
    EXPECT_EQ(VD_Cmdlist_Free_Removed_Command(nullptr), -1);
    EXPECT_TRUE(VD_Cmdlist_Free(list));
    EXPECT_TRUE(VD_Cmdlist_Free(removed));
}

// The address index must follow every way a task leaves or returns to the list: an address
// whose task left can be added again (at the end), one whose task is back cannot.
TEST_F(TaskListTest, AddressIndexFollowsEveryRemovalAndReturn)
{
    struct Case {
        const char *name;
        std::function<void()> change;
        std::vector<std::string> free_again;   // addresses a new task may take
    } cases[] = {
        {"remove", [&] { Download_Cmd_Free(VD_Cmdlist_Remove(list_, 1)); }, {"u1"}},
        {"clear by type", [&] { VD_Cmdlist_Clear_By_Type(list_, -1, LIST_TYPE_FINISHED, removed_); }, {"u0", "u2"}},
        {"change kept",
         [&] {
             VD_Cmdlist_Change change(list_);
             change.Take(3);
             change.Take_By_Type(1, LIST_TYPE_FINISHED);
             VD_Cmdlist_Add_Removed(removed_, change.Keep());
         },
         {"u0", "u3"}},
        {"change undone",
         [&] {
             VD_Cmdlist_Change change(list_);
             change.Take(3);
             change.Take_By_Type(-1, LIST_TYPE_ANY);
             change.Take_By_Type(-1, LIST_TYPE_FINISHED);
             ASSERT_EQ(VD_Cmdlist_Add(list_, NewTask("new"), nullptr), 0);
         },
         {"new"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VD_Cmdlist_Free(list_);
        list_ = VD_Cmdlist_New(kIid);
        AddStates({CMD_STATE_FINISHED, CMD_STATE_QUEUED, CMD_STATE_FINISHED, CMD_STATE_STOPPED});
        c.change();
        for (const char *url : {"U0", "u1", "U2", "u3", "new"}) {
            std::string folded = url;
            if (folded[0] == 'U')
                folded[0] = 'u';
            bool free_again = std::find(c.free_again.begin(), c.free_again.end(), folded) != c.free_again.end();
            bool held = false;
            ASSERT_EQ(VD_Cmdlist_Check(list_, url, &held), 0);
            EXPECT_EQ(held, !free_again && folded != "new") << url;
        }
        int32_t count = list_->task_count, cid = -1;
        for (const std::string &url : c.free_again) {
            ASSERT_EQ(VD_Cmdlist_Try_Add(list_, NewTask(url.c_str()), &cid), 0) << url;
            EXPECT_EQ(list_->tail->cid, cid);
            EXPECT_EQ(Cids(list_).back(), cid);
        }
        EXPECT_EQ(list_->task_count, count + (int32_t)c.free_again.size());
        EXPECT_EQ((int32_t)Cids(list_).size(), list_->task_count);
        VD_Cmdlist_Free_Removed_Command(removed_);
    }
}

// A start callback that moves a task to "downloading" with a worker running, and a stop
// callback that asks the worker to stop and marks the task stopped, as the scheduler's do.
int StartWithWorker(_T_DOWNLOAD_CMD_ *task)
{
    Set_Commad_State(task, CMD_STATE_DOWNLOADING);
    return Download_Cmd_Start_Worker(task, Fake_Worker);
}

int StopMarking(_T_DOWNLOAD_CMD_ *task)
{
    Download_Cmd_Stop(task, true);
    Set_Commad_State(task, CMD_STATE_STOPPED);
    return 0;
}

TEST_F(TaskListTest, ChangeUndoneLeavesTheListAsItWas)
{
    g_release = false;
    AddStates({CMD_STATE_FINISHED, CMD_STATE_STOPPED, CMD_STATE_QUEUED, CMD_STATE_FINISHED, CMD_STATE_FAILED});
    std::vector<_T_DOWNLOAD_CMD_ *> before = List_Tasks(list_);
    _T_DOWNLOAD_CMD_ *downloading = before[2];   // u2, its worker running
    ASSERT_EQ(StartWithWorker(downloading), 0);
    const int32_t running_before = g_iDownloading.load();
    {
        VD_Cmdlist_Change change(list_);
        ASSERT_EQ(change.rc(), 0);
        EXPECT_NE(change.Take(4), nullptr);
        EXPECT_EQ(change.Take(42), nullptr);
        EXPECT_EQ(change.Take_By_Type(1, LIST_TYPE_FINISHED), 1);
        EXPECT_EQ(change.Exec_Cmd(1, StartWithWorker), 0);   // stopped -> downloading
        EXPECT_EQ(change.Exec_Cmd(2, StopMarking), 0);       // downloading -> stopped
        ASSERT_EQ(VD_Cmdlist_Try_Add(list_, NewTask("added"), nullptr), 0);
        EXPECT_EQ(Cids(list_), (std::vector<int32_t>{1, 2, 3, 5}));
        change.Undo();
        EXPECT_EQ(change.Keep(), std::vector<_T_DOWNLOAD_CMD_ *>{});   // nothing is handed out after an undo
    }
    EXPECT_EQ(List_Tasks(list_), before);
    EXPECT_EQ(list_->task_count, 5);
    EXPECT_EQ(list_->tail, before.back());
    // The started task is stopped and back to "stopped"; the one whose download was stopped
    // is queued, to start again; the count of running downloads is where it was, less that one.
    EXPECT_EQ(before[1]->state, CMD_STATE_STOPPED);
    EXPECT_EQ(before[1]->stop_requested, VD_STOP_QUICK);
    EXPECT_TRUE(Download_Cmd_Worker_Gone(before[1], Process_Monotonic_Ms() + 5000));
    EXPECT_EQ(before[2]->state, CMD_STATE_QUEUED);
    EXPECT_EQ(g_iDownloading.load(), running_before - 1);
    bool held = false;
    ASSERT_EQ(VD_Cmdlist_Check(list_, "u4", &held), 0);
    EXPECT_TRUE(held);
    ASSERT_EQ(VD_Cmdlist_Check(list_, "added", &held), 0);
    EXPECT_FALSE(held);
    int32_t cid = -1;
    ASSERT_EQ(VD_Cmdlist_Add(list_, NewTask("next"), &cid), 0);
    EXPECT_EQ(cid, 6);   // the undone add's id is not given again
    EXPECT_EQ(Cids(list_), (std::vector<int32_t>{0, 1, 2, 3, 4, 6}));

    // Destroyed without Keep, a change is undone; kept, its tasks are the caller's.
    {
        VD_Cmdlist_Change change(list_);
        change.Take(0);
    }
    EXPECT_EQ(Cids(list_), (std::vector<int32_t>{0, 1, 2, 3, 4, 6}));
    std::vector<_T_DOWNLOAD_CMD_ *> kept;
    {
        VD_Cmdlist_Change change(list_);
        change.Take(6);
        change.Take(0);
        kept = change.Keep();
    }
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0]->cid, 6);
    EXPECT_EQ(kept[1]->cid, 0);
    EXPECT_EQ(Cids(list_), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(list_->tail->cid, 4);
    VD_Cmdlist_Add_Removed(removed_, kept);
}

TEST_F(TaskListTest, MakeRoomTakesTheOldestFinishedTaskOnlyWhenThatMakesRoom)
{
    AddStates({CMD_STATE_QUEUED, CMD_STATE_FINISHED, CMD_STATE_STOPPED, CMD_STATE_FINISHED});
    struct Case {
        int32_t limit;
        bool clear_finished;
        int result;
        std::vector<int32_t> left;
    } cases[] = {
        {5, false, 0, {0, 1, 2, 3}},    // room without taking anything
        {4, false, -7, {0, 1, 2, 3}},   // full, and finished tasks must stay
        {3, true, -7, {0, 1, 2, 3}},    // one taken out would not be enough
        {4, true, 0, {0, 2, 3}},        // the oldest finished gives its place
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        VD_Cmdlist_Change change(list_);
        EXPECT_EQ(change.Make_Room(c.limit, c.clear_finished), c.result);
        EXPECT_EQ(Cids(list_), c.left);
    }
    // A batch: each add that fills the list takes the next finished task, then none is left.
    VD_Cmdlist_Change change(list_);
    for (int i = 0; i < 3; i++) {
        int expected = i < 2 ? 0 : -7;
        EXPECT_EQ(change.Make_Room(4, true), expected) << i;
        if (expected == 0) {
            ASSERT_EQ(VD_Cmdlist_Add(list_, NewTask(("b" + std::to_string(i)).c_str()), nullptr), 0);
        }
    }
    EXPECT_EQ(Cids(list_), (std::vector<int32_t>{0, 2, 4, 5}));
    std::vector<_T_DOWNLOAD_CMD_ *> taken = change.Keep();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0]->cid, 1);
    EXPECT_EQ(taken[1]->cid, 3);
    VD_Cmdlist_Add_Removed(removed_, taken);
}

TEST_F(TaskListTest, SnapshotCopiesTasksInListOrder)
{
    static _T_VD_CMD_STATUS_ sentinel;
    _T_VD_CMD_STATUS_ *snapshot = &sentinel;   // must be overwritten
    EXPECT_EQ(VD_Cmdlist_Status(list_, &snapshot), 0);
    EXPECT_EQ(snapshot, nullptr);
    EXPECT_EQ(VD_Cmdlist_Status(nullptr, &snapshot), -1);

    AddStates({CMD_STATE_FINISHED, CMD_STATE_DOWNLOADING, CMD_STATE_QUEUED});
    _T_DOWNLOAD_CMD_ *middle = List_Tasks(list_)[1];
    middle->size = 5000000000LL;
    DOWNLOAD_CMD_SET(middle->title, "middle");
    ASSERT_EQ(VD_Cmdlist_Status(list_, &snapshot), 0);
    std::vector<std::string> urls;
    for (const _T_VD_CMD_STATUS_ *n = snapshot; n; n = n->next)
        urls.emplace_back(n->url);
    EXPECT_EQ(urls, (std::vector<std::string>{"u0", "u1", "u2"}));
    EXPECT_EQ(snapshot->next->cid, 1);
    EXPECT_EQ(snapshot->next->state, CMD_STATE_DOWNLOADING);
    EXPECT_EQ(snapshot->next->size, 5000000000LL);
    EXPECT_STREQ(snapshot->next->title, "middle");
    Cmd_Status_Free(snapshot);
}

}  // namespace
