// Concurrency: fifty fetchweb requests at once for a user without a daemon, and processes
// writing the options, subscription and usage files together: one daemon, no lost update.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <sys/wait.h>
#include <thread>

#include "lib/options.h"
#include "lib/subscriptions.h"
#include "platform/usage.h"
#include "tests/integration/fault_fixture.h"
#include "tests/support/cgi_harness.h"

namespace {

using namespace fault;

using FiftyRequests = FaultBase<CgiTest>;

TEST_F(FiftyRequests, StartOneDaemonAnswerInJsonAndAddEachTaskOnce)
{
    const int kRequests = 50;
    // No download starts: the test is about the start of the daemon and the list.
    Options(R"({"max_download_count": 0, "max_task_count": 1000})");
    for (int i = 0; i < kRequests; i += 2)
        Script("web-" + std::to_string(i), Fake_Extractor_Video_Doc("Web " + std::to_string(i)), "{}", false);
    Write_Scenario();

    std::vector<Cgi_Result> results(kRequests);
    std::vector<std::thread> clients;
    std::atomic<bool> go{false};
    for (int i = 0; i < kRequests; i++) {
        std::string query = i % 2 == 0 ? "act=add_download&format=18&url=http%3A%2F%2F127.0.0.1%3A9%2Fweb-" + std::to_string(i)
                                       : "act=list_download";
        clients.emplace_back([&, i, query] {
            while (!go.load()) {
            }
            results[i] = RunAs(query);
        });
    }
    go.store(true);
    for (std::thread &t : clients)
        t.join();

    for (int i = 0; i < kRequests; i++) {
        SCOPED_TRACE("request " + std::to_string(i));
        EXPECT_EQ(results[i].status, 0);
        Json_Guard reply(json_tokener_parse(results[i].body.c_str()));
        EXPECT_TRUE(json_object_is_type(reply.get(), json_type_object)) << results[i].body;
        EXPECT_TRUE(Succeeded(reply.get())) << results[i].body;
    }

    // Exactly one daemon serves the user, the one the pid file names.
    std::string program = At("/usr/local/AppYard/morvane/daemon/fetchd");
    std::vector<pid_t> daemons;
    EXPECT_TRUE(Eventually([&] {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        daemons.clear();
        for (const Proc_Entry &p : Proc_Scan())
            if (p.state != 'Z' && p.cmd.find(program) != std::string::npos)
                daemons.push_back(p.pid);
        return daemons.size() == 1;
    })) << ::testing::PrintToString(daemons);
    ASSERT_EQ(daemons.size(), 1u);
    pid_ = daemons[0];
    EXPECT_EQ(ReadFile("/var/run/video-downloader/video-downloader_65534.pid"), std::to_string(pid_));

    std::map<std::string, int> listed;
    json_object *items = Items();
    for (int i = 0; i < Jlist_Length(items); i++)
        listed[Json_As_Str(Jlist_At(items, i), "url")]++;
    std::map<std::string, int> added;
    for (int i = 0; i < kRequests; i += 2)
        added[Url("web-" + std::to_string(i))] = 1;
    EXPECT_EQ(listed, added);
    std::cout << "[ figures  ] " << kRequests << " concurrent requests, " << daemons.size() << " daemon\n";
}

// Several processes change the per-user files and the usage counters at once, each through
// the library's locked read-change-write, while a reader checks that every file it opens is
// whole.
class ConcurrentWriters : public SandboxTest {
protected:
    static const int kWriters = 8, kCycles = 25;
    static const int32_t kIid = 65534;

    // The options of one writer's cycle: every field follows from (writer, cycle).
    static _T_VD_GENERAL_OPTION_ Record(int writer, int cycle)
    {
        _T_VD_GENERAL_OPTION_ o = {};
        o.max_download_count = writer + 1;
        o.max_download_speed = writer * 1000 + cycle;
        snprintf(o.virtual_location, sizeof o.virtual_location, "/Share%d", writer);
        o.max_task_count = o.max_download_speed + 7;
        o.clear_finished_task = cycle % 2;
        return o;
    }
    // A record that one writer wrote whole, not a mix of two.
    static bool Whole(const _T_VD_GENERAL_OPTION_ &o)
    {
        int writer = o.max_download_count - 1;
        _T_VD_GENERAL_OPTION_ want = Record(writer, o.max_download_speed - writer * 1000);
        return writer >= 0 && writer < kWriters && strcmp(o.virtual_location, want.virtual_location) == 0 &&
               o.max_task_count == want.max_task_count && o.clear_finished_task == want.clear_finished_task;
    }
    static std::string Account(int writer, int cycle)
    {
        return "acct-" + std::to_string(writer) + "-" + std::to_string(cycle);
    }

    // One writer's cycles; its exit code names the first step that failed.
    static int Write_Cycles(int writer)
    {
        for (int cycle = 0; cycle < kCycles; cycle++) {
            _T_VD_GENERAL_OPTION_ o = Record(writer, cycle), back;
            if (VD_Set_General_Option(kIid, &o) != 0)
                return 10;
            if (VD_Get_General_Option(kIid, &back) != 0 || !Whole(back))
                return 11;

            _T_VD_SUBSCRIPTION_OPTION_ s = {};
            s.account_type = OAUTH_TYPE_YOUTUBE_CHANNEL;
            s.enable_auto_download = 1;
            snprintf(s.account_id, sizeof s.account_id, "%s", Account(writer, cycle).c_str());
            snprintf(s.account, sizeof s.account, "Channel %d-%d", writer, cycle);
            snprintf(s.refresh_token, sizeof s.refresh_token, "UU%d-%d", writer, cycle);
            if (Add_Subscription(kIid, &s, true) != 0)
                return 20;
            // The id the store gave it, then a new token for it.
            Json_Guard file(Jfile_Read(VD_Path_Subscription(kIid).c_str()));
            json_object *entries = nullptr;
            Jdict_Get_List(file.get(), "subscription", &entries);
            s.id = -1;
            for (int i = 0; i < Jlist_Length(entries); i++)
                if (Json_As_Str(Jlist_At(entries, i), "account_id") == Account(writer, cycle))
                    s.id = (int32_t)Json_Number(Jlist_At(entries, i), "id");
            snprintf(s.access_token, sizeof s.access_token, "tok-%d-%d", writer, cycle);
            s.token_expired_time = cycle;
            if (s.id < 0 || Save_Subscription_Access_Token(kIid, &s, true) != 0)
                return 21;

            if (Usage_Counter_Add("faults") != 0)
                return 30;
        }
        return 0;
    }
    // Reads the three files until `stop` exists; the exit code names the first file that
    // was there but did not parse (1 to 3).
    static int Read_Until(const std::string &stop)
    {
        std::string files[] = {VD_Path_General_Option(kIid), VD_Path_Subscription(kIid), VD_Path_Nas_File("usage.json")};
        while (access(stop.c_str(), F_OK) != 0) {
            for (int i = 0; i < 3; i++) {
                FILE *f = fopen(files[i].c_str(), "re");
                if (!f)
                    continue;   // not written yet
                std::string text;
                char buf[65536];
                size_t n;
                while ((n = fread(buf, 1, sizeof buf, f)) > 0)
                    text.append(buf, n);
                fclose(f);
                Json_Guard value(json_tokener_parse(text.c_str()));
                if (!value.get()) {
                    fprintf(stderr, "%s read as: %s\n", files[i].c_str(), text.c_str());
                    return i + 1;
                }
            }
        }
        return 0;
    }
};

TEST_F(ConcurrentWriters, NoLostUpdateAndNoTornFile)
{
    for (int w = 0; w < kWriters; w++)
        MakeDir("/volume1/Share" + std::to_string(w), 0777);
    std::string stop = At("/writers-done");
    std::vector<pid_t> writers;
    pid_t reader = fork();
    if (reader == 0)
        _exit(Read_Until(stop));
    for (int w = 0; w < kWriters; w++) {
        pid_t pid = fork();
        if (pid == 0)
            _exit(Write_Cycles(w));
        writers.push_back(pid);
    }
    for (pid_t pid : writers) {
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << pid << " status " << status;
    }
    WriteFile("/writers-done", "");
    int status = -1;
    waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a file was read torn: status " << status;

    // Options: the last record of one writer, whole; every writer's share registered once.
    _T_VD_GENERAL_OPTION_ final_options;
    ASSERT_EQ(VD_Get_General_Option(kIid, &final_options), 0);
    EXPECT_TRUE(Whole(final_options));
    EXPECT_EQ(final_options.max_download_speed % 1000, kCycles - 1);
    Json_Guard shares(Jfile_Read(VD_Path_Nas_File("app-shares.json").c_str()));
    json_object *registered = nullptr;
    Jdict_Get_List(shares.get(), "app#morvane", &registered);
    std::multiset<std::string> names;
    for (int i = 0; i < Jlist_Length(registered); i++)
        names.insert(json_object_get_string(Jlist_At(registered, i)));
    std::multiset<std::string> want_names;
    for (int w = 0; w < kWriters; w++)
        want_names.insert("Share" + std::to_string(w));
    EXPECT_EQ(names, want_names);

    // Subscriptions: every one added, each with its own id and the token saved for it.
    Json_Guard file(Jfile_Read(VD_Path_Subscription(kIid).c_str()));
    json_object *entries = nullptr;
    ASSERT_EQ(Jdict_Get_List(file.get(), "subscription", &entries), 0);
    std::set<int64_t> ids;
    std::map<std::string, std::string> tokens;
    for (int i = 0; i < Jlist_Length(entries); i++) {
        json_object *e = Jlist_At(entries, i);
        ids.insert(Json_Number(e, "id"));
        tokens[Json_As_Str(e, "account_id")] =
            Json_As_Str(e, "access_token") + "@" + std::to_string(Json_Number(e, "token_expired_time"));
    }
    std::map<std::string, std::string> want_tokens;
    for (int w = 0; w < kWriters; w++)
        for (int c = 0; c < kCycles; c++)
            want_tokens[Account(w, c)] = "tok-" + std::to_string(w) + "-" + std::to_string(c) + "@" + std::to_string(c);
    EXPECT_EQ(Jlist_Length(entries), kWriters * kCycles);
    EXPECT_EQ(ids.size(), (size_t)(kWriters * kCycles));
    EXPECT_EQ(tokens, want_tokens);

    // Usage: every increment counted.
    Json_Guard usage(Jfile_Read(VD_Path_Nas_File("usage.json").c_str()));
    EXPECT_EQ(Json_Number(usage.get(), "faults"), kWriters * kCycles);

    // No temporary file is left beside the stores.
    std::vector<std::string> left;
    for (const char *folder : {"/usr/local/AppYard/morvane/etc", "/etc/nas"}) {
        DIR *dir = opendir(At(folder).c_str());
        while (struct dirent *e = dir ? readdir(dir) : nullptr)
            if ((e->d_name[0] == '.' && strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ||
                strstr(e->d_name, ".tmp"))
                left.push_back(e->d_name);
        if (dir)
            closedir(dir);
    }
    EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
