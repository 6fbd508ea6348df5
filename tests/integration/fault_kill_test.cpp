// fetchd killed with SIGKILL twenty times in a row, in the middle of downloads and of a burst
// of adds and removes: every restart loads the whole list, each task once, and all finish.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sys/wait.h>
#include <thread>

#include "tests/integration/fault_fixture.h"

namespace {

using namespace fault;

const int kRounds = 20;

// What the burst was told: acknowledged adds and removes, and the one request (if any) that
// the kill cut off before its reply.
struct Burst_Record {
    std::mutex lock;
    std::set<std::string> added, removed;
    std::string cut_add, cut_remove;
};

class KilledDaemon : public FaultTest {
protected:
    // Adds one address, then removes it again, until the daemon stops answering: each
    // command saves the list, so a kill lands in a save sooner or later.
    void Burst(int round, Burst_Record *record)
    {
        for (int i = 0;; i++) {
            std::string url = Url("burst-" + std::to_string(round) + "-" + std::to_string(i));
            {
                std::lock_guard<std::mutex> hold(record->lock);
                record->cut_add = url;
            }
            Json_Guard reply(RequestJson(R"({"cmd":"add_playlist","format":"18","url_list":[")" + url + "\"]}"));
            if (!reply.get())
                return;
            EXPECT_TRUE(Succeeded(reply.get())) << Json_Text(reply.get());
            {
                std::lock_guard<std::mutex> hold(record->lock);
                record->added.insert(url);
                record->cut_add.clear();
            }
            Json_Guard listing(RequestJson(R"({"cmd":"list_download","list_type":-1,"start":0,"limit":0})"));
            json_object *items = nullptr;
            if (Jdict_Get_List(listing.get(), "items", &items) != 0)
                return;
            int64_t cid = -1;
            for (int k = 0; k < Jlist_Length(items); k++)
                if (Json_As_Str(Jlist_At(items, k), "url") == url)
                    cid = Json_Number(Jlist_At(items, k), "cid");
            EXPECT_GE(cid, 0) << url;
            {
                std::lock_guard<std::mutex> hold(record->lock);
                record->cut_remove = url;
            }
            reply.reset(Command("remove_download", cid, R"("remove_way":0,"remove_by_type":0)"));
            if (!reply.get())
                return;
            EXPECT_TRUE(Succeeded(reply.get())) << Json_Text(reply.get());
            std::lock_guard<std::mutex> hold(record->lock);
            record->removed.insert(url);
            record->cut_remove.clear();
        }
    }

    // The addresses in the saved list, each with how often it is there; fails when the file
    // is missing or is not a list.
    std::map<std::string, int> Saved()
    {
        std::map<std::string, int> urls;
        Json_Guard saved(Jfile_Read(TaskListPath().c_str()));
        EXPECT_TRUE(saved.get() && Jvalue_Is_List(saved.get())) << Sandbox_Read_File(TaskListPath());
        for (int i = 0; i < Jlist_Length(saved.get()); i++)
            urls[Json_As_Str(Jlist_At(saved.get(), i), "url")]++;
        return urls;
    }
};

TEST_F(KilledDaemon, EveryRestartLoadsEachTaskOnceAndInterruptedDownloadsFinish)
{
    // Two slow downloads take both slots in every round; what the burst adds waits behind them.
    Options(R"({"max_download_count": 2, "max_task_count": 1000})");
    const char *slow[] = {"slow-a", "slow-b"};
    std::string lines;
    for (int p = 1; p <= 40; p++)
        lines += std::string(lines.empty() ? "" : ",") + "\"[download] " + std::to_string(p * 2) +
                 ".0% of 1.00MiB at 1.00MiB/s ETA 00:05\"";
    for (const char *name : slow)
        Script(name, Fake_Extractor_Video_Doc(std::string("Slow ") + name),
               R"({"outputs": [{"content": "slow video", "after_lines": true}], "line_delay": 0.1, "lines": [)" + lines +
                   R"(, "[download] 100% of 1.00MiB in 00:00:04 at 1.00MiB/s"]})");
    size_t runs = 0;   // extractor runs of the first slow download before the latest start
    Start();
    Json_Guard reply(RequestJson(R"({"cmd":"add_playlist","format":"18","url_list":[")" + Url(slow[0]) + R"(",")" +
                              Url(slow[1]) + "\"]}"));
    ASSERT_TRUE(Succeeded(reply.get())) << Json_Text(reply.get());

    std::set<std::string> expected = {Url(slow[0]), Url(slow[1])};
    std::mt19937 random(20240611);
    int cut = 0;
    for (int round = 0; round < kRounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Both slow downloads run again, each with a new extractor.
        ASSERT_TRUE(Eventually([&] {
            return Downloads(slow[0]) > runs && State(slow[0]) == kDownloading &&
                   Json_Number(Task(slow[0]), "progress") > 0 && State(slow[1]) == kDownloading;
        })) << Json_Text(Items());

        Burst_Record record;
        std::thread burst([&] { Burst(round, &record); });
        usleep(50000 + random() % 400000);
        ASSERT_EQ(StopDaemon(pid_, SIGKILL), 128 + SIGKILL);
        pid_ = 0;
        burst.join();
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }

        // The list on disk: whole, each task once, every acknowledged change in it. A change
        // the kill cut off may be there or not.
        std::map<std::string, int> saved = Saved();
        for (const auto &entry : saved)
            EXPECT_EQ(entry.second, 1) << entry.first;
        for (const std::string &url : record.added)
            if (!record.removed.count(url) && url != record.cut_remove)
                expected.insert(url);
        for (const std::string &url : record.removed)
            expected.erase(url);
        for (const std::string &url : {record.cut_add, record.cut_remove}) {
            if (url.empty())
                continue;
            cut++;
            if (saved.count(url))
                expected.insert(url);
            else
                expected.erase(url);
        }
        std::set<std::string> on_disk;
        for (const auto &entry : saved)
            on_disk.insert(entry.first);
        ASSERT_EQ(on_disk, expected) << "added " << record.added.size() << ", removed " << record.removed.size();

        // The restarted daemon lists exactly that.
        runs = Downloads(slow[0]);
        Start();
        std::multiset<std::string> listed;
        json_object *items = Items();
        ASSERT_NE(items, nullptr);
        for (int i = 0; i < Jlist_Length(items); i++)
            listed.insert(Json_As_Str(Jlist_At(items, i), "url"));
        EXPECT_EQ(listed, std::multiset<std::string>(expected.begin(), expected.end()));
    }
    std::cout << "[ figures  ] " << kRounds << " kills survived, " << cut << " of them cut a command off\n";

    // Every task left finishes, the interrupted ones included.
    ASSERT_EQ(StopDaemon(pid_, SIGKILL), 128 + SIGKILL);
    pid_ = 0;
    for (const std::string &url : expected) {
        std::string name = url.substr(url.rfind('/') + 1);
        if (name.rfind("burst-", 0) == 0)
            Script(name, Fake_Extractor_Video_Doc("Title " + name), R"({"outputs": [{"content": "burst video"}]})",
                   false);
    }
    Write_Scenario();
    Options(R"({"max_download_count": 40, "max_task_count": 1000})");
    Start();
    EXPECT_TRUE(Eventually(
        [&] {
            json_object *items = Items();
            for (int i = 0; i < Jlist_Length(items); i++)
                if (Json_Number(Jlist_At(items, i), "state") != kFinished ||
                    Json_As_Str(Jlist_At(items, i), "video_exist") != "true")
                    return false;
            return Jlist_Length(items) == (int)expected.size();
        },
        60000))
        << Json_Text(Items());
    EXPECT_EQ(ReadFile("/volume1/Download/Slow slow-a.mp4"), "slow video");
    EXPECT_EQ(ReadFile("/volume1/Download/Slow slow-b.mp4"), "slow video");
    EXPECT_GT(Downloads(slow[0]), (size_t)kRounds);

    // The temporary files of the saves that the kills cut off are gone with a clean stop.
    ASSERT_EQ(StopDaemon(pid_), 0);
    pid_ = 0;
    std::vector<std::string> temporary;
    DIR *etc = opendir(At("/usr/local/AppYard/morvane/etc").c_str());
    while (struct dirent *e = etc ? readdir(etc) : nullptr)
        if (strncmp(e->d_name, ".vd_list_", 9) == 0)
            temporary.push_back(e->d_name);
    if (etc)
        closedir(etc);
    EXPECT_EQ(temporary, std::vector<std::string>{});
}

}  // namespace
