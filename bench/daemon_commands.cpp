// Daemon command cost, memory and idle CPU: starts the real fetchd under a temporary root and
// times list_download (all 200 items), get_general_option (the two alternating) and
// add_playlist of 50 addresses with a client that shuts down its sending side, so the figures
// are the daemon's own work. Also fetchd's resident memory with no task and with 200 tasks,
// its CPU time and wake-ups while idle (watcher, subscription updater, accept loop), and
// add_playlist at the task limit's bound (9999 addresses; 1000 into a list of 0 or 8999).
// No task is ever started (max_download_count 0) and the extractor's update is marked done,
// so nothing but the daemon's socket is contacted. Prints figures; records them for
// bench/report.py when BENCH_RESULTS is set. BENCH_SMOKE=1 or BENCH_QUICK=1 make it short.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/bench_results.h"
#include "bench/bench_root.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/paths.h"
#include "platform/process.h"

static const int kIid = 65534;
static const int kTasks = 200;
static const int kPlaylistAddresses = 50;

using Clock = std::chrono::steady_clock;

[[noreturn]] static void fail(const std::string &text)
{
    fprintf(stderr, "bench_daemon_commands: %s\n", text.c_str());
    exit(1);
}

static std::string request(const std::string &text)
{
    Fd_Guard fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, VD_Path_Socket(kIid).c_str(), sizeof addr.sun_path - 1);
    std::string reply;
    if (connect(fd.get(), (struct sockaddr *)&addr, sizeof addr) == 0 &&
        send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL) == (ssize_t)text.size()) {
        shutdown(fd.get(), SHUT_WR);
        char buf[65536];
        ssize_t n;
        while ((n = read(fd.get(), buf, sizeof buf)) > 0)
            reply.append(buf, (size_t)n);
    }
    return reply;
}

// The reply parsed (the caller puts it); the run fails unless it is an object with
// "success": true.
static json_object *request_ok(const std::string &text)
{
    std::string reply = request(text);
    Json_Guard doc(json_tokener_parse(reply.c_str()));
    bool ok = false;
    if (doc.get() && Jdict_Get_Bool(doc.get(), "success", &ok) == 0 && ok)
        return doc.release();
    fail("request " + text.substr(0, 80) + " got: " + reply.substr(0, 300));
}

static long status_kb(pid_t pid, const char *field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t len = strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, len, field) == 0 && line.size() > len && line[len] == ':')
            return atol(line.c_str() + len + 1);
    return -1;
}

static double resident_mb(pid_t pid)
{
    long kb = status_kb(pid, "VmRSS");
    if (kb < 0)
        fail("cannot read fetchd's resident memory");
    return kb / 1024.0;
}

// CPU time of every thread of the process in ns (from each thread's schedstat, exact), and
// the voluntary context switches (sleeps ending, blocking waits) of them all.
struct Thread_Use {
    double cpu_ns = 0;
    long wakeups = 0;
};

static Thread_Use thread_use(pid_t pid)
{
    Thread_Use use;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d)
        fail("cannot list fetchd's threads");
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream sched(dir + "/" + e->d_name + "/schedstat");
        double ns = 0;
        if (sched >> ns)
            use.cpu_ns += ns;
        std::ifstream status(dir + "/" + e->d_name + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                use.wakeups += atol(line.c_str() + 24);
    }
    closedir(d);
    return use;
}

static pid_t start_fetchd()
{
    char *argv[] = {(char *)"fetchd", (char *)"iid=65534", nullptr};
    pid_t starter;
    int status = 0;
    if (Process_Spawn(FETCHD_PATH, argv, nullptr, PROCESS_FD_NULL, PROCESS_FD_NULL, PROCESS_FD_INHERIT, &starter) != 0)
        fail("cannot run " FETCHD_PATH);
    Process_Wait(starter, &status);
    for (int i = 0; i < 500; i++) {
        std::ifstream pid_file(VD_Path_Pid_File(kIid));
        pid_t pid = 0;
        if (pid_file >> pid && pid > 0 && !request(R"({"cmd":"get_general_option"})").empty())
            return pid;
        usleep(20000);
    }
    fail("fetchd did not start");
}

static void stop_fetchd(pid_t pid)
{
    int status = 0;
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);   // this process is its subreaper: the detached daemon is our child
}

static void write_tasks(int count)
{
    Json_Guard list(json_object_new_array());
    for (int i = 0; i < count; i++) {
        json_object *t = json_object_new_object();
        std::string n = std::to_string(i);
        Jdict_Set_Str(t, "virtual_location", "/Download");
        Jdict_Set_Str(t, "url", ("https://www.youtube.com/watch?v=video" + n).c_str());
        Jdict_Set_Str(t, "title", ("A reasonably long video title number " + n).c_str());
        Jdict_Set_Str(t, "thumbnail", ("https://i.ytimg.com/vi/video" + n + "/maxresdefault.jpg").c_str());
        Jdict_Set_Str(t, "format", "137+140 - 1920x1080");
        Jdict_Set_Str(t, "provider", "youtube");
        // queued, stopped, finished and failed (a stored "downloading" is queued again on load)
        Jdict_Set_Int(t, "state", i % 5 == 1 ? 0 : i % 5);
        Jdict_Set_Int64(t, "size", 123456789);
        Jlist_Append_Dict(list.get(), t);
    }
    if (Jfile_Write(VD_Path_Task_List(kIid).c_str(), list.get()) != 0)
        fail("cannot write the task list");
}

// The add_playlist request of `count` new addresses under `prefix`.
static std::string playlist_request(const std::string &prefix, int count)
{
    Json_Guard add(json_object_new_object());
    Jdict_Set_Str(add.get(), "cmd", "add_playlist");
    json_object *urls = json_object_new_array();
    for (int i = 0; i < count; i++)
        json_object_array_add(urls, json_object_new_string((prefix + std::to_string(i)).c_str()));
    json_object_object_add(add.get(), "url_list", urls);
    return json_object_to_json_string_ext(add.get(), JSON_C_TO_STRING_PLAIN);
}

// One add_playlist of `count` new addresses on a fresh fetchd holding `stored` tasks, under the
// task limit's bound: its time in ms, and fetchd's resident memory before and after it.
struct Big_Add {
    double ms, before_mb, after_mb;
};

static Big_Add big_add(int stored, int count, const std::string &prefix)
{
    write_tasks(stored);
    pid_t pid = start_fetchd();
    Big_Add result;
    result.before_mb = resident_mb(pid);
    std::string text = playlist_request(prefix, count);
    Clock::time_point t0 = Clock::now();
    std::string reply = request(text);
    result.ms = Bench_Ms_Since(t0);
    result.after_mb = resident_mb(pid);
    Json_Guard doc(json_tokener_parse(reply.c_str()));
    int32_t duplicates = -1;
    if (!doc.get() || Jdict_Get_Int(doc.get(), "duplicate", &duplicates) != 0 || duplicates != 0)
        fail("add_playlist of " + std::to_string(count) + ": " + reply.substr(0, 300));
    stop_fetchd(pid);
    return result;
}

static void print_figures(const char *name, const std::vector<double> &ms, size_t bytes)
{
    Bench_Figures f = Bench_Summarize(ms);
    printf("  %-40s median %8.3f ms   p99 %8.3f ms   (%zu runs, reply %zu bytes)\n", name, f.median, f.p99, ms.size(),
           bytes);
}

// fetchd with a task list file of 10000 tasks at the task limit's bound (half finished, paths
// of 100 bytes; none started): its resident memory, and list_download of pages of 50, then of
// every task.
static void large_list(const std::string &root, Bench_Size size)
{
    const int tasks = Bench_Pick(size, 10000, 10000, 200), rounds = Bench_Pick(size, 50, 20, 2);
    {
        Json_Guard list(Bench_Large_Task_List(root, tasks));
        if (Jfile_Write(VD_Path_Task_List(kIid).c_str(), list.get()) != 0)
            fail("cannot write the task list");
    }
    pid_t pid = start_fetchd();
    usleep(1000000);   // the watcher's and the subscription updater's first passes
    std::vector<double> idle_mb = {resident_mb(pid)};
    // A page from the middle of the finished tasks, as the web page asks for it.
    const std::string page_text = R"({"cmd":"list_download","list_type":1,"start":)" + std::to_string(tasks / 4) +
                                  R"(,"limit":50})";
    const std::string all_text = R"({"cmd":"list_download","list_type":-1,"start":0,"limit":0})";
    std::vector<double> page_ms, all_ms, serving_mb;
    size_t page_bytes = 0, all_bytes = 0;
    // The pages one after another, as the web page asks for them, then every task: a listing
    // of every task leaves its freed reply to the allocator's next large request.
    for (int all = 0; all < 2; all++) {
        for (int i = 0; i < rounds; i++) {
            Clock::time_point t0 = Clock::now();
            std::string reply = request(all ? all_text : page_text);
            double ms = Bench_Ms_Since(t0);
            if (reply.size() < 100)
                fail("list_download of the large list: " + reply);
            (all ? all_ms : page_ms).push_back(ms);
            (all ? all_bytes : page_bytes) = reply.size();
        }
    }
    {
        Json_Guard listing(request_ok(all_text));
        json_object *items = nullptr;
        if (Jdict_Get_List(listing.get(), "items", &items) != 0 || Jlist_Length(items) != tasks)
            fail("list_download does not hold the " + std::to_string(tasks) + " tasks");
    }
    serving_mb.push_back(resident_mb(pid));
    double peak_mb = status_kb(pid, "VmHWM") / 1024.0;
    stop_fetchd(pid);

    const std::string n = std::to_string(tasks) + " tasks";
    printf("fetchd with %s (half finished, none started):\n", n.c_str());
    print_figures("list_download, a page of 50", page_ms, page_bytes);
    print_figures("list_download, every task", all_ms, all_bytes);
    printf("  resident %.1f MB idle, %.1f MB after serving the listings, peak %.1f MB\n", idle_mb[0], serving_mb[0],
           peak_mb);
    Bench_Emit("tasks", "list_download of " + n + ", a page of 50", "ms", page_ms, true, "< 5");
    Bench_Emit("tasks", "list_download of " + n + ", every task", "ms", all_ms, true, "< 100");
    Bench_Emit("tasks", "fetchd resident with " + n + ", idle", "MB", idle_mb, false, "< 64");
    Bench_Emit("tasks", "fetchd resident with " + n + ", after the listings", "MB", serving_mb, false, "< 64");
}

int main()
{
    Bench_Size size = Bench_Size_From_Env();
    const int rounds = Bench_Pick(size, 500, 200, 5);
    const int playlist_rounds = Bench_Pick(size, 30, 10, 1);
    const int idle_windows = Bench_Pick(size, 4, 2, 1);
    const int idle_window_ms = Bench_Pick(size, 6000, 6000, 1000);
    const int idle_starts = Bench_Pick(size, 3, 2, 1);

    std::string root = Bench_Stage_Root();
    if (root.empty())
        fail("cannot stage a root");
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    {
        if (!Bench_Write_Options(kIid, R"({"max_download_count":0,"max_task_count":1000})"))
            fail("cannot write the options");
    }

    // Resident memory of a fresh daemon with an empty list, after it settled.
    std::vector<double> idle_empty;
    for (int i = 0; i < idle_starts; i++) {
        pid_t pid = start_fetchd();
        usleep(500000);
        idle_empty.push_back(resident_mb(pid));
        stop_fetchd(pid);
    }

    write_tasks(kTasks);
    pid_t pid = start_fetchd();
    {
        Json_Guard listing(request_ok(R"({"cmd":"list_download","list_type":-1,"start":0,"limit":0})"));
        json_object *items = nullptr;
        if (Jdict_Get_List(listing.get(), "items", &items) != 0 || Jlist_Length(items) != kTasks)
            fail("list_download does not hold the " + std::to_string(kTasks) + " tasks");
    }
    usleep(1000000);   // the subscription updater's first pass and the watcher's first pass

    // Idle: CPU time and wake-ups over windows, scaled to a minute; memory after each.
    std::vector<double> idle_cpu, idle_wakeups, loaded_mb;
    for (int w = 0; w < idle_windows; w++) {
        Thread_Use a = thread_use(pid);
        Clock::time_point t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(idle_window_ms));
        Thread_Use b = thread_use(pid);
        double minutes = Bench_Ms_Since(t0) / 60000.0;
        idle_cpu.push_back((b.cpu_ns - a.cpu_ns) / 1e6 / minutes);
        idle_wakeups.push_back((double)(b.wakeups - a.wakeups) / minutes);
        loaded_mb.push_back(resident_mb(pid));
    }

    // list_download and get_general_option, alternating; memory after each fifth of the rounds.
    const std::string list_text = R"({"cmd":"list_download","list_type":-1,"start":0,"limit":0})";
    const std::string option_text = R"({"cmd":"get_general_option"})";
    std::vector<double> list_ms, option_ms, serving_mb;
    size_t list_bytes = 0, option_bytes = 0;
    for (int i = 0; i < rounds; i++) {
        for (int which = 0; which < 2; which++) {
            bool list = (which + i) % 2 == 0;   // rotate which goes first
            Clock::time_point t0 = Clock::now();
            std::string reply = request(list ? list_text : option_text);
            double ms = Bench_Ms_Since(t0);
            if (reply.empty())
                fail(list ? "list_download: no reply" : "get_general_option: no reply");
            (list ? list_ms : option_ms).push_back(ms);
            (list ? list_bytes : option_bytes) = reply.size();
        }
        if ((i + 1) % std::max(1, rounds / 5) == 0)
            serving_mb.push_back(resident_mb(pid));
    }

    // add_playlist of 50 new addresses (queued unresolved, the list saved), each round's
    // tasks removed again outside the timed part.
    std::vector<double> playlist_ms;
    for (int r = 0; r < playlist_rounds; r++) {
        std::string prefix = "http://127.0.0.1:9/bench/r" + std::to_string(r) + "/v";
        std::string text = playlist_request(prefix, kPlaylistAddresses);
        Clock::time_point t0 = Clock::now();
        std::string reply = request(text);
        playlist_ms.push_back(Bench_Ms_Since(t0));
        Json_Guard doc(json_tokener_parse(reply.c_str()));
        int32_t duplicates = -1;
        if (!doc.get() || Jdict_Get_Int(doc.get(), "duplicate", &duplicates) != 0 || duplicates != 0)
            fail("add_playlist: " + reply.substr(0, 300));

        Json_Guard listing(request_ok(list_text));
        json_object *items = nullptr;
        Jdict_Get_List(listing.get(), "items", &items);
        json_object *cids = json_object_new_array();
        for (int i = 0; i < Jlist_Length(items); i++) {
            const char *url = nullptr;
            int32_t cid = 0;
            json_object *item = Jlist_At(items, i);
            if (Jdict_Get_Str(item, "url", &url) == 0 && strncmp(url, prefix.c_str(), prefix.size()) == 0 &&
                Jdict_Get_Int(item, "cid", &cid) == 0)
                json_object_array_add(cids, json_object_new_int(cid));
        }
        if (Jlist_Length(cids) != kPlaylistAddresses) {
            json_object_put(cids);
            fail("add_playlist did not queue " + std::to_string(kPlaylistAddresses) + " tasks");
        }
        Json_Guard remove(json_object_new_object());
        Jdict_Set_Str(remove.get(), "cmd", "remove_download");
        json_object_object_add(remove.get(), "cid", cids);
        Jdict_Set_Int(remove.get(), "remove_way", 0);
        Jdict_Set_Int(remove.get(), "remove_by_type", -1);
        json_object_put(request_ok(json_object_to_json_string_ext(remove.get(), JSON_C_TO_STRING_PLAIN)));
    }
    double after_playlists_mb = resident_mb(pid);
    // The removed tasks wait for the watcher's next pass (every 3 s) to be released.
    usleep((useconds_t)Bench_Pick(size, 3500, 3500, 0) * 1000);
    double after_pass_mb = resident_mb(pid);
    double peak_mb = status_kb(pid, "VmHWM") / 1024.0;

    printf("fetchd under a temporary root, %d tasks in the list, none started\n", kTasks);
    printf("command cost (the client shuts down its sending side):\n");
    print_figures("list_download (all 200 items)", list_ms, list_bytes);
    print_figures("get_general_option", option_ms, option_bytes);
    print_figures("add_playlist of 50 addresses", playlist_ms, 0);
    printf("resident memory (MB): empty list %.1f; 200 tasks idle %.1f, serving list_download %.1f, after the "
           "add_playlist rounds %.1f, after the watcher's next pass %.1f; peak %.1f\n",
           Bench_Summarize(idle_empty).median, Bench_Summarize(loaded_mb).median, Bench_Summarize(serving_mb).median,
           after_playlists_mb, after_pass_mb, peak_mb);
    printf("idle: %.1f ms CPU and %.0f wake-ups per minute (%d windows of %d ms)\n", Bench_Summarize(idle_cpu).median,
           Bench_Summarize(idle_wakeups).median, idle_windows, idle_window_ms);

    Bench_Emit("daemon", "list_download, 200 tasks", "ms", list_ms, true, "< 2");
    Bench_Emit("daemon", "get_general_option", "ms", option_ms, true, "");
    Bench_Emit("daemon", "add_playlist of 50 addresses (list saved)", "ms", playlist_ms, true, "");
    Bench_Emit("memory", "fetchd resident, idle, empty list", "MB", idle_empty, false, "");
    Bench_Emit("memory", "fetchd resident, idle, 200 tasks", "MB", loaded_mb, false, "< 16");
    Bench_Emit("memory", "fetchd resident, 200 tasks, serving list_download", "MB", serving_mb, false, "< 16");
    Bench_Emit("memory", "fetchd resident after add/remove rounds", "MB", {after_playlists_mb}, false, "");
    Bench_Emit("memory", "  after the watcher released the removed", "MB", {after_pass_mb}, false, "");
    Bench_Emit("memory", "fetchd peak (VmHWM) over the whole run", "MB", {peak_mb}, false, "");
    Bench_Emit("cpu", "fetchd idle CPU (all threads), 200 tasks", "ms/min", idle_cpu, false, "< 100");
    Bench_Emit("cpu", "fetchd idle wake-ups (all threads)", "/min", idle_wakeups, false, "");

    stop_fetchd(pid);

    // Large adds under the task limit's bound (10000), each on a fresh daemon: the whole list
    // filled by one add_playlist; and the cost of one more address: the median time of a batch
    // into an empty list (or one of 8999 tasks) less that of a single address into a list as
    // long as the batch leaves (the same save), over the batch less one. An add that walked
    // the list would cost more in the longer list.
    {
        if (!Bench_Write_Options(kIid, R"({"max_download_count":0,"max_task_count":10000})"))
            fail("cannot write the options");
    }
    const int big = Bench_Pick(size, 9999, 9999, 200), batch = Bench_Pick(size, 1000, 1000, 20);
    const int big_rounds = Bench_Pick(size, 5, 2, 1);
    std::vector<double> fill_ms, fill_mb;
    // [into an empty list, into big - batch tasks][a single address, the batch]
    std::vector<double> add_ms[2][2];
    for (int r = 0; r < big_rounds; r++) {
        Big_Add fill = big_add(0, big, "http://127.0.0.1:9/bench/fill/v");
        fill_ms.push_back(fill.ms);
        fill_mb.push_back(fill.after_mb);
        for (int full = 0; full < 2; full++) {
            int stored = full ? big - batch : 0;
            for (int many = 0; many < 2; many++) {
                bool first_many = r % 2 == 1;   // which goes first alternates from round to round
                int which = first_many ? 1 - many : many;
                // The single address goes into a list as long as the batch leaves, so that both
                // end with the same save.
                add_ms[full][which].push_back(which ? big_add(stored, batch, "http://127.0.0.1:9/bench/add/v").ms
                                                    : big_add(stored + batch - 1, 1, "http://127.0.0.1:9/bench/add/v").ms);
            }
        }
    }
    // One more address: the batch's median less the single address's, over the batch less one.
    double per_add_us[2];
    for (int full = 0; full < 2; full++)
        per_add_us[full] = (Bench_Summarize(add_ms[full][1]).median - Bench_Summarize(add_ms[full][0]).median) *
                           1000.0 / (batch - 1);
    printf("large adds (max_task_count 10000, each on a fresh daemon, %d rounds):\n", big_rounds);
    printf("  add_playlist of %d into an empty list: median %.0f ms, fetchd resident afterwards %.1f MB\n", big,
           Bench_Summarize(fill_ms).median, Bench_Summarize(fill_mb).median);
    for (int full = 0; full < 2; full++)
        printf("  %d addresses into %d tasks %.0f ms, one into %d tasks %.0f ms: %.1f us per address\n", batch,
               full ? big - batch : 0, Bench_Summarize(add_ms[full][1]).median, (full ? big - batch : 0) + batch - 1,
               Bench_Summarize(add_ms[full][0]).median, per_add_us[full]);
    Bench_Emit("daemon", "add_playlist of " + std::to_string(big) + " addresses (list saved)", "ms", fill_ms, false, "");
    const std::string longer = std::to_string(big - batch) + " tasks";
    Bench_Emit("daemon", "  one more address into an empty list", "us", {per_add_us[0]}, false, "");
    Bench_Emit("daemon", "  one more address into " + longer, "us", {per_add_us[1]}, false, "");
    Bench_Emit("daemon", "one more address into " + longer + " / into none", "x", {per_add_us[1] / per_add_us[0]},
               false, "< 2");
    Bench_Emit("memory", "fetchd resident with " + std::to_string(big) + " tasks", "MB", fill_mb, false, "");

    large_list(root, size);

    Bench_Remove_Root(root);
    return 0;
}
