// A full disk under the share, the cache folder and the folder of the per-user files, each on
// a small tmpfs of its own: old files survive, tasks fail plainly (one of known size before its
// extractor starts, naming the full folder), nothing is lost afterwards; commands that cannot
// save the task list change nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <set>

#include "tests/integration/fault_fixture.h"
#include "tests/support/full_disk.h"

namespace {

using namespace fault;

struct Full_Case {
    const char *name;
    const char *folder;    // mounted on a tmpfs and filled
    bool fails;            // the download fails while the folder is full
    bool refuses_sized;    // an add of a known size is refused for want of space
    bool fills_after_adds; // filled once the adds are acknowledged (a full folder of the
                           // per-user files refuses them: UserFilesFull below)
    const char *sized_reason;  // the failed sized task's reason, before the folder's path ("": not asked)
};

const char kOptions[] = R"({"max_download_count":3,"max_download_speed":-1,"virtual_location":"/Download","max_task_count":50,"clear_finished_task":0})";
// The old task's run folder (its temp_key 77) and the partial download in it.
const char kRunFolder[] = "/volume1/.@tmp/morvane/.@tmp_65534_77";
const char kPartial[] = "/volume1/.@tmp/morvane/.@tmp_65534_77/video.mp4.part";
// 64 KiB of video from the extractor.
const std::string kFreshVideo(65536, 'v');

// The fault fixture with a full folder, which goes once the daemon has been stopped.
class Full_Test : public FaultTest {
protected:
    void TearDown() override
    {
        Stop(SIGKILL);
        full_.reset();
        FaultTest::TearDown();
    }
    std::unique_ptr<Full_Disk> full_;
};

class DiskFull : public Full_Test, public ::testing::WithParamInterface<Full_Case> {
protected:
    bool Mount()
    {
        // Larger than the space check's margin: once the filler goes, the downloads fit.
        full_.reset(new Full_Disk);
        return full_->Mount(At(GetParam().folder), "64m");
    }
    void Fill() { full_->Fill(); }
    void Free() { full_->Free(); }

    json_object *Add(const std::string &name)
    {
        return RequestJson(R"({"cmd":"add_download","url":")" + Url(name) + R"(","format":"18"})");
    }
    // The name's task has come to `state`; a finished one has its file in place.
    bool Settled(const std::string &name, int state)
    {
        json_object *t = Task(name);
        return Json_Number(t, "state") == state &&
               (state != kFinished || (Json_As_Str(t, "video_exist") == "true" && Json_Number(t, "progress") == 0));
    }
    // The old files that must come through whole: a video in the share, a partial download of
    // the old task in its run folder, the options and the list holding the old video's task.
    void Check_Old_Files()
    {
        EXPECT_EQ(ReadFile("/volume1/Download/Old.mp4"), "old video");
        EXPECT_EQ(ReadFile(kPartial), "partial of another task");
        EXPECT_EQ(ReadFile("/usr/local/AppYard/morvane/etc/general-65534.json"), kOptions);
        Json_Guard saved(Jfile_Read(TaskListPath().c_str()));
        ASSERT_TRUE(Jvalue_Is_List(saved.get())) << Sandbox_Read_File(TaskListPath());
        EXPECT_EQ(Json_As_Str(Jlist_At(saved.get(), 0), "url"), Url("old"));
    }
};

TEST_P(DiskFull, OldFilesSurviveTasksFailPlainlyAndNothingIsLostOnceSpaceReturns)
{
    const Full_Case &c = GetParam();
    if (!Mount())
        GTEST_SKIP() << "this machine refuses to mount a tmpfs: " << strerror(errno);
    Options(kOptions);
    WriteFile("/volume1/Download/Old.mp4", "old video");
    // The fresh download's final name is taken by an older file, which no download replaces.
    WriteFile("/volume1/Download/Fresh.webm", "older fresh");
    MakeDir(kRunFolder, 0700);
    WriteFile(kPartial, "partial of another task");
    ASSERT_EQ(chown(At(kRunFolder).c_str(), 65534, 65534), 0);
    WriteFile("/usr/local/AppYard/morvane/etc/vd_list_65534.json",
              R"([{"virtual_location": "/Download", "virtual_path": "/Download/Old.mp4", "url": ")" + Url("old") +
                  R"(", "title": "Old", "format_id": "18", "ext": "mp4", "state": 3, "temp_key": 77}])");
    // "fresh" learns its extension from the extractor's file; "sized" says how big it is.
    Script("fresh", Fake_Extractor_Video_Doc("Fresh", ""),
           R"({"outputs": [{"ext": "webm", "content": ")" + kFreshVideo + R"("}],
               "lines": ["[download] 100% of 64.00KiB in 00:00:01 at 64.00KiB/s"]})");
    Script("sized", Fake_Extractor_Video_Doc("Sized", "mp4", 200000),
           R"({"outputs": [{"content": "sized video"}], "lines": ["[download] 100% of 195.31KiB in 00:00:01 at 1.00MiB/s"]})");
    if (!c.fills_after_adds)
        Fill();
    Start();

    Json_Guard reply(Add("fresh"));
    ASSERT_TRUE(Succeeded(reply.get())) << Json_Text(reply.get());
    reply.reset(Add("sized"));
    if (c.refuses_sized) {
        EXPECT_EQ(Json_Number(reply.get(), "error_code"), 5043) << Json_Text(reply.get());
        EXPECT_EQ(Json_As_Str(reply.get(), "error_msg"), "Disk free spaces are not enough");
    } else {
        EXPECT_TRUE(Succeeded(reply.get())) << Json_Text(reply.get());
    }
    if (c.fills_after_adds)
        Fill();
    int want = c.fails ? kFailed : kFinished;
    ASSERT_TRUE(Eventually([&] { return Settled("fresh", want) && (c.refuses_sized || Settled("sized", want)); }))
        << Json_Text(Items());
    // A known size that does not fit fails before the extractor starts, naming the folder.
    std::string reason = Json_As_Str(Task("sized"), "error_msg");
    std::string sized_reason = *c.sized_reason ? c.sized_reason + At(c.folder) + ": " : "";
    EXPECT_EQ(reason.rfind(sized_reason, 0), 0u) << reason;

    // The other commands work on; the old files are whole.
    reply.reset(RequestJson(R"({"cmd":"get_general_option"})"));
    EXPECT_TRUE(Succeeded(reply.get())) << Json_Text(reply.get());
    Check_Old_Files();
    EXPECT_EQ(ReadFile("/volume1/Download/Fresh.webm"), "older fresh");
    EXPECT_TRUE(ReadFile("/volume1/Download/Fresh (1).webm") == (c.fails ? "" : kFreshVideo))
        << ReadFile("/volume1/Download/Fresh (1).webm").size() << " bytes";
    // No partial copy is left in the share.
    std::set<std::string> names;
    DIR *share = opendir(At("/volume1/Download").c_str());
    while (struct dirent *e = share ? readdir(share) : nullptr)
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0 && strcmp(e->d_name, ".filler") != 0)
            names.insert(e->d_name);
    if (share)
        closedir(share);
    std::set<std::string> share_want = {"Fresh.webm", "Old.mp4"};
    if (!c.fails)
        share_want.insert({"Fresh (1).webm", "Sized.mp4"});
    EXPECT_EQ(names, share_want);

    // Space returns: the failed tasks start again and finish, a refused add goes through.
    Free();
    reply.reset(RequestJson(R"({"cmd":"start_download","cid":[-1],"list_type":2})"));
    EXPECT_TRUE(Succeeded(reply.get())) << Json_Text(reply.get());
    if (c.refuses_sized) {
        reply.reset(Add("sized"));
        EXPECT_TRUE(Succeeded(reply.get())) << Json_Text(reply.get());
    }
    ASSERT_TRUE(Eventually([&] { return Settled("fresh", kFinished) && Settled("sized", kFinished); }, 30000))
        << Json_Text(Items());
    // The older file keeps its name; the new video takes the next free one.
    EXPECT_EQ(ReadFile("/volume1/Download/Fresh.webm"), "older fresh");
    EXPECT_TRUE(ReadFile("/volume1/Download/Fresh (1).webm") == kFreshVideo);
    EXPECT_EQ(ReadFile("/volume1/Download/Sized.mp4"), "sized video");

    // Every task is in the list once the daemon has stopped.
    ASSERT_EQ(StopDaemon(pid_), 0);
    pid_ = 0;
    Check_Old_Files();
    Json_Guard saved(Jfile_Read(TaskListPath().c_str()));
    std::vector<std::string> urls;
    for (int i = 0; i < Jlist_Length(saved.get()); i++) {
        urls.push_back(Json_As_Str(Jlist_At(saved.get(), i), "url"));
        EXPECT_EQ(Json_Number(Jlist_At(saved.get(), i), "state"), kFinished) << urls.back();
    }
    EXPECT_EQ(urls, (std::vector<std::string>{Url("old"), Url("fresh"), Url("sized")}));
}

INSTANTIATE_TEST_SUITE_P(Folders, DiskFull,
                         ::testing::Values(Full_Case{"share", "/volume1/Download", true, true, false, ""},
                                           Full_Case{"cache", "/volume1/.@tmp/morvane", true, false, false,
                                                     "Not enough free space in the temporary folder "},
                                           Full_Case{"user_files", "/usr/local/AppYard/morvane/etc", false, false, true, ""}),
                         [](const ::testing::TestParamInfo<Full_Case> &info) { return info.param.name; });

// The folder of the per-user files full: a command that changes the task list cannot save
// it, so it answers 5401 naming the save and leaves the list as it was, in memory and on disk
// (no task added, removed, started or stopped, no file deleted). Once space returns, what was
// acknowledged survives a crash.
class UserFilesFull : public Full_Test {
protected:
    std::string Listing() { return Json_Text(Items()); }
    std::vector<std::string> Urls()
    {
        std::vector<std::string> urls;
        json_object *items = Items();
        for (int i = 0; i < Jlist_Length(items); i++)
            urls.push_back(Json_As_Str(Jlist_At(items, i), "url"));
        return urls;
    }
};

TEST_F(UserFilesFull, CommandsThatCannotSaveTheListChangeNothing)
{
    full_.reset(new Full_Disk);
    if (!full_->Mount(At("/usr/local/AppYard/morvane/etc")))
        GTEST_SKIP() << "this machine refuses to mount a tmpfs: " << strerror(errno);
    // Nothing starts by itself (no download slot); the list is full, and finished tasks may
    // give their places.
    Options(R"({"max_download_count":0,"max_download_speed":-1,"virtual_location":"/Download",)"
            R"("max_task_count":5,"clear_finished_task":1})");
    WriteFile("/volume1/Download/Done A.mp4", "done a");
    std::string stored = "[";
    const std::pair<const char *, int> tasks[] = {{"done-a", 3}, {"done-b", 3}, {"queued", 0}, {"stopped", 2}, {"failed", 4}};
    for (const auto &t : tasks)
        stored += std::string(stored.size() > 1 ? "," : "") + R"({"virtual_location":"/Download","url":")" +
                  Url(t.first) + R"(","state":)" + std::to_string(t.second) +
                  (t.first == std::string("done-a") ? R"(,"virtual_path":"/Download/Done A.mp4"})" : "}");
    WriteFile("/usr/local/AppYard/morvane/etc/vd_list_65534.json", stored + "]");
    Script("new", Fake_Extractor_Video_Doc("New"), R"({"outputs": [{"content": "new video"}]})");
    Start();
    const std::string listed = Listing();
    const std::string file = ReadFile("/usr/local/AppYard/morvane/etc/vd_list_65534.json");
    ASSERT_EQ(Urls().size(), 5u) << listed;
    full_->Fill();

    const std::string requests[] = {
        R"({"cmd":"add_download","url":")" + Url("new") + R"(","format":"18"})",   // takes done-a's place
        R"({"cmd":"add_playlist","url_list":[")" + Url("p1") + R"(",")" + Url("p2") + R"("]})",
        R"({"cmd":"remove_download","cid":[0],"remove_way":1,"remove_by_type":0})",
        R"({"cmd":"remove_download","cid":[-1],"remove_way":0,"remove_by_type":1})",
        R"({"cmd":"start_download","cid":[3],"list_type":0})",
        R"({"cmd":"start_download","cid":[-1],"list_type":2})",
        R"({"cmd":"stop_download","cid":[2],"list_type":0})",
        R"({"cmd":"stop_download","cid":[-1],"list_type":0})",
    };
    for (const std::string &request : requests) {
        SCOPED_TRACE(request);
        Json_Guard reply(RequestJson(request));
        EXPECT_FALSE(Succeeded(reply.get())) << Json_Text(reply.get());
        EXPECT_EQ(Json_Number(reply.get(), "error_code"), 5401);
        EXPECT_EQ(Json_As_Str(reply.get(), "error_msg").rfind("failed to save the task list (No space left on device)", 0), 0u)
            << Json_Text(reply.get());
        EXPECT_EQ(Listing(), listed);
        EXPECT_EQ(ReadFile("/usr/local/AppYard/morvane/etc/vd_list_65534.json"), file);
        EXPECT_EQ(ReadFile("/volume1/Download/Done A.mp4"), "done a");
    }
    // Space returns: the same kinds of change are acknowledged, and a crash keeps them.
    full_->Free();
    Json_Guard reply(RequestJson(requests[1]));
    EXPECT_TRUE(Succeeded(reply.get())) << Json_Text(reply.get());
    reply.reset(RequestJson(requests[6]));
    EXPECT_TRUE(Succeeded(reply.get())) << Json_Text(reply.get());
    ASSERT_EQ(StopDaemon(pid_, SIGKILL), 128 + SIGKILL);
    pid_ = 0;
    Start();
    EXPECT_EQ(Urls(), (std::vector<std::string>{Url("queued"), Url("stopped"), Url("failed"), Url("p1"), Url("p2")}));
    EXPECT_EQ(State("queued"), 2);
}

}  // namespace
