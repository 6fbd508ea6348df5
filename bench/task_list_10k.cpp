// The task list at the task limit's bound, in process: loading the task list file of 10,000
// tasks (half finished, paths of 100 bytes), the heap it takes per task, a blocking save of it,
// and the watcher's pass over it (no slot free: max_download_count 0, as an idle daemon with
// a full queue). Prints figures; records them with their goals for bench/report.py when
// BENCH_RESULTS is set. Under a temporary root; nothing is contacted. One thread.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <vector>

#include "bench/bench_results.h"
#include "bench/bench_root.h"
#include "daemon/daemon_state.h"
#include "daemon/scheduler.h"
#include "daemon/task_file.h"

static const int kIid = 65534;

using Clock = std::chrono::steady_clock;

[[noreturn]] static void fail(const std::string &text)
{
    fprintf(stderr, "bench_task_list: %s\n", text.c_str());
    exit(1);
}

int main()
{
    Bench_Size size = Bench_Size_From_Env();
    const int tasks = Bench_Pick(size, 10000, 10000, 200);
    const int rounds = Bench_Pick(size, 20, 8, 1);
    const int passes = Bench_Pick(size, 200, 50, 2);

    std::string root = Bench_Stage_Root();
    if (root.empty())
        fail("cannot stage a root");
    g_iIID = kIid;
    const std::string file = VD_Path_Task_List(kIid);
    {
        Json_Guard list(Bench_Large_Task_List(root, tasks));
        if (!Bench_Write_Options(kIid, R"({"max_download_count":0,"max_task_count":10000})") ||
            Jfile_Write(file.c_str(), list.get()) != 0)
            fail("cannot write the options or the task list");
    }
    struct stat st;
    stat(file.c_str(), &st);

    // Loads: each into a fresh list, released outside the timed part. The heap a loaded
    // list holds is the allocator's bytes in use with it less without it.
    std::vector<double> load_ms, per_task_bytes;
    for (int r = 0; r < rounds; r++) {
        _T_VD_CMDLIST_ *list = VD_Cmdlist_New(kIid);
        if (!list)
            fail("no list");
        size_t before = mallinfo2().uordblks;
        Clock::time_point t0 = Clock::now();
        int rc = VD_Cmdlist_Load(file.c_str(), list);
        load_ms.push_back(Bench_Ms_Since(t0));
        per_task_bytes.push_back((double)(mallinfo2().uordblks - before) / tasks);
        if (rc != 0 || VD_Cmdlist_Count(list) != tasks)
            fail("the load gave " + std::to_string(VD_Cmdlist_Count(list)) + " tasks, rc " + std::to_string(rc));
        VD_Cmdlist_Free(list);
    }

    g_ptCmdlist = VD_Cmdlist_New(kIid);
    g_ptDelCmdlist = VD_Cmdlist_New_Removed(kIid);
    if (!g_ptCmdlist || !g_ptDelCmdlist || VD_Cmdlist_Load(file.c_str(), g_ptCmdlist) != 0)
        fail("cannot load the list");

    std::vector<double> save_ms;
    for (int r = 0; r < rounds; r++) {
        Clock::time_point t0 = Clock::now();
        int rc = Save_Command_List(true);
        save_ms.push_back(Bench_Ms_Since(t0));
        if (rc != 0)
            fail("the save failed: " + std::to_string(rc));
    }

    std::vector<double> pass_ms;
    for (int r = 0; r < passes; r++) {
        Clock::time_point t0 = Clock::now();
        bool ok = VD_Watcher_Pass();
        pass_ms.push_back(Bench_Ms_Since(t0));
        if (!ok)
            fail("the watcher's pass failed");
    }

    Bench_Figures load = Bench_Summarize(load_ms), save = Bench_Summarize(save_ms), pass = Bench_Summarize(pass_ms);
    printf("task list of %d tasks (file %lld bytes), in process:\n", tasks, (long long)st.st_size);
    printf("  load %.1f ms, heap %.0f bytes per task; blocking save %.1f ms; watcher's pass %.3f ms (p99 %.3f)\n",
           load.median, Bench_Summarize(per_task_bytes).median, save.median, pass.median, pass.p99);
    const std::string n = std::to_string(tasks) + " tasks";
    Bench_Emit("tasks", "load of the task list file, " + n, "ms", load_ms, false, "< 300");
    Bench_Emit("tasks", "  heap per loaded task", "bytes", per_task_bytes, false, "");
    Bench_Emit("tasks", "blocking save of the task list, " + n, "ms", save_ms, false, "< 150");
    Bench_Emit("tasks", "watcher's pass over " + n + " (no slot free)", "ms", pass_ms, true, "< 5");

    VD_Cmdlist_Free(g_ptCmdlist);
    VD_Cmdlist_Free(g_ptDelCmdlist);
    g_ptCmdlist = g_ptDelCmdlist = nullptr;
    Bench_Remove_Root(root);
    return 0;
}
