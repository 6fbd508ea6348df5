// Downloads end to end: the real extractor and ffmpeg fetch loopback media into the user's
// folder (plain file, DASH pair merged, RSS feed joined from parts, HLS variants, a playlist of
// three), a live HLS stream is recorded until it ends, a throttled download is stopped and
// started again, a daemon stopped mid-download resumes the task after its restart, and a quota
// smaller than the file refuses the start.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <regex>

#include "platform/process.h"
#include "lib/extractor.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "tests/e2e/download_fixture.h"
#include "tests/support/json_peek.h"

namespace {

TEST_F(DownloadEndToEnd, EveryKindOfMediaLandsInTheUsersFolder)
{
    Start(R"({"max_download_count": 3})");
    struct Case {
        const char *path;
        const char *file;
        const char *format_has;
        int min_duration;
    } cases[] = {
        {"/clip.mp4", "clip.mp4", "320x240", 2},
        {"/dash/manifest.mpd", "manifest.mp4", "0+2 - 640x360", 3},
        {"/feed.rss", "Test feed.mp4", "320x240", 5},
        {"/hlsm/master.m3u8", "master.mp4", "765 - 640x360", 3},
    };
    std::vector<int> cids;
    for (const Case &c : cases)
        cids.push_back(Add(c.path));
    Json_Guard reply(RequestJson(R"({"cmd":"add_playlist","format":"morvane__best","url_list":[")" +
                                 g_media.Url("/one.mp4") + R"(",")" + g_media.Url("/two.mp4") + R"(",")" +
                                 g_media.Url("/three.mp4") + R"("]})"));
    ASSERT_EQ(Json_Member(reply.get(), "success"), "true");

    for (size_t i = 0; i < cids.size(); i++) {
        Json_Guard task(WaitDone(cids[i]));
        ASSERT_TRUE(task.get());
        ASSERT_EQ(Json_Int(task.get(), "state"), 3) << cases[i].path << json_object_to_json_string(task.get());
        std::string file = std::string("/volume1/Download/") + cases[i].file;
        EXPECT_EQ(Json_Member(task.get(), "video_path"), "\"/Download/" + std::string(cases[i].file) + "\"");
        EXPECT_EQ(Json_Member(task.get(), "video_exist"), "true") << cases[i].path;
        EXPECT_NE(Json_Member(task.get(), "format").find(cases[i].format_has), std::string::npos)
            << Json_Member(task.get(), "format");
        EXPECT_GE(Json_Int(task.get(), "duration"), cases[i].min_duration) << cases[i].path;
        struct stat st;
        ASSERT_EQ(stat(At(file).c_str(), &st), 0) << file;
        EXPECT_EQ(Json_Int(task.get(), "size"), (int64_t)st.st_size);
        EXPECT_EQ(st.st_uid, 65534u);   // made by the user's children, moved as the user
        EXPECT_EQ(st.st_mode & 07777, 0644u) << file;
    }
    for (int cid = 4; cid < 7; cid++)
        EXPECT_EQ(Json_Int(Json_Guard(WaitDone(cid)).get(), "state"), 3) << cid;
    for (const char *name : {"one.mp4", "two.mp4", "three.mp4"})
        EXPECT_TRUE(Exists(std::string("/volume1/Download/") + name)) << name;
    EXPECT_EQ(ProcessesOfRoot(), 0);
}

// A live HLS stream. An extractor that tells it is live (today's does, from the list's missing
// end mark) hands it to ffmpeg: the task records, its duration counting the seconds, until
// the broadcast ends; the file is named with "-" and the completion time. One that does not
// (Debian 12's generic extractor) downloads the segments listed at the time, as a short video
// under the plain title.
TEST_F(DownloadEndToEnd, LiveStreamIsRecordedUntilItEnds)
{
    // The broadcast, ended by the test (or at its end, whatever happened).
    struct Broadcast {
        pid_t pid = 0;
        void Stop() { Media_Live_Stop(pid), pid = 0; }
        ~Broadcast() { Stop(); }
    } live;
    std::string folder = "live-" + std::to_string(Process_Monotonic_Ms());
    ASSERT_TRUE(Media_Live_Start(g_media, folder, &live.pid));
    std::string url = g_media.Url("/" + folder + "/live.m3u8");
    Start();
    Json_Guard reply(RequestJson(R"({"cmd":"add_download","url":")" + url + R"(","format":"morvane__best"})"));
    ASSERT_EQ(Json_Member(reply.get(), "success"), "true");
    int cid = (int)Json_Int(reply.get(), "cid");
    // The extractor's own answer, as the add left it in the shared cache.
    Json_Guard doc(Get_JsonInfo_From_URL(url.c_str(), true));
    ASSERT_TRUE(doc.get());
    bool is_live = Json_Member(doc.get(), "is_live") == "true";

    Json_Guard task;
    if (is_live) {
        task.reset(WaitFor(cid, [](json_object *t) {
            return Json_Int(t, "state") == 1 && Json_Int(t, "progress") == 100 && Json_Int(t, "duration") >= 3;
        }));
        EXPECT_EQ(Json_Int(task.get(), "state"), 1) << json_object_to_json_string(task.get());
        EXPECT_GT(Json_Int(task.get(), "size"), 0);
    }
    live.Stop();
    task.reset(WaitDone(cid));
    ASSERT_EQ(Json_Int(task.get(), "state"), 3) << json_object_to_json_string(task.get());
    std::string path = Json_Member(task.get(), "video_path");
    // Named after the stream's title, "live": a live one's with the extractor's "YYYY-MM-DD HH:MM"
    // after it, its colon (no character of a file name) made "_", and the recording's "-<time>".
    const char *named = is_live ? R"("/Download/live [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}_[0-9]{2}-[0-9]+\.mp4")"
                                : R"("/Download/live\.mp4")";
    EXPECT_TRUE(std::regex_match(path, std::regex(named)))
        << path << (is_live ? " (recorded)" : " (the listed segments)");
    EXPECT_EQ(Json_Member(task.get(), "video_exist"), "true");
    EXPECT_GE(Json_Int(task.get(), "duration"), is_live ? 3 : 1);
    struct stat st;
    ASSERT_EQ(stat(At("/volume1" + path.substr(1, path.size() - 2)).c_str(), &st), 0);
    EXPECT_EQ(Json_Int(task.get(), "size"), (int64_t)st.st_size);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(ProcessesOfRoot(), 0);
}

// The partial file of the task's run (its run folder is the only one of the user's in the
// temporary folder): its size, or -1 when there is none.
int64_t PartialSize(const std::string &root)
{
    std::string temp = root + "/volume1/.@tmp/morvane";
    int64_t size = -1;
    DIR *dir = opendir(temp.c_str());
    while (struct dirent *e = dir ? readdir(dir) : nullptr) {
        struct stat st;
        if (strncmp(e->d_name, ".@tmp_65534_", 12) == 0 && stat((temp + "/" + e->d_name + "/video.mp4.part").c_str(), &st) == 0)
            size = st.st_size;
    }
    if (dir)
        closedir(dir);
    return size;
}

// Stop keeps the task stopped with its progress, size and partial file; the next start
// continues the file with a ranged request from where it stopped, and the result is the source.
TEST_F(DownloadEndToEnd, ThrottledDownloadShowsProgressStopsAndStartsAgain)
{
    Start(R"({"max_download_speed": 700000})");
    int cid = Add("/big.mp4");
    Json_Guard running(WaitFor(cid, [](json_object *t) {
        return Json_Int(t, "state") == 1 && Json_Int(t, "progress") > 0 && Json_Int(t, "speed") > 0;
    }));
    ASSERT_EQ(Json_Int(running.get(), "state"), 1);
    EXPECT_GT(Json_Int(running.get(), "progress"), 0);
    EXPECT_LT(Json_Int(running.get(), "progress"), 100);
    EXPECT_GT(Json_Int(running.get(), "size"), 1000000);

    Json_Guard stopped(RequestJson(R"({"cmd":"stop_download","cid":[)" + std::to_string(cid) + R"(],"list_type":0})"));
    EXPECT_EQ(Json_Member(stopped.get(), "success"), "true");
    Json_Guard task(Task(cid));
    EXPECT_EQ(Json_Int(task.get(), "state"), 2) << Json_Text(task.get());
    EXPECT_GE(Json_Int(task.get(), "progress"), Json_Int(running.get(), "progress"));
    EXPECT_LT(Json_Int(task.get(), "progress"), 100);
    EXPECT_EQ(Json_Int(task.get(), "size"), Json_Int(running.get(), "size"));
    EXPECT_EQ(Json_As_Str(task.get(), "error_msg"), "");
    EXPECT_TRUE(Eventually([&] { return ProcessesOfRoot() == 0; }, 10000)) << ProcessesOfRoot() << " processes left";
    int64_t kept = PartialSize(root_);
    ASSERT_GT(kept, 0);
    Json_Guard saved(Jfile_Read(TaskListPath().c_str()));
    EXPECT_EQ(Json_Member(Jlist_At(saved.get(), 0), "state"), "2");   // a restart keeps it stopped

    WriteFile("/usr/local/AppYard/morvane/etc/general-65534.json", R"({"max_download_speed": -1})");
    Json_Guard started(RequestJson(R"({"cmd":"start_download","cid":[)" + std::to_string(cid) + R"(],"list_type":0})"));
    EXPECT_EQ(Json_Member(started.get(), "success"), "true");
    task.reset(WaitDone(cid));
    EXPECT_EQ(Json_Int(task.get(), "state"), 3) << Json_Text(task.get());
    EXPECT_EQ(ReadFile("/volume1/Download/big.mp4"), Sandbox_Read_File(g_media.dir + "/www/big.mp4"));
    // lighttpd writes its access log about once a second.
    std::string ranged = "GET /big.mp4 HTTP/1.1 bytes=" + std::to_string(kept) + "- 206";
    std::string log;
    Eventually([&] { return (log = Sandbox_Read_File(g_media.dir + "/access.log")).find(ranged) != std::string::npos; },
               10000, 100);
    EXPECT_NE(log.find(ranged), std::string::npos) << "no ranged request from byte " << kept;
}

TEST_F(DownloadEndToEnd, DownloadInterruptedByShutdownResumesAfterRestart)
{
    Start(R"({"max_download_speed": 700000})");
    int cid = Add("/big.mp4");
    Json_Guard running(
        WaitFor(cid, [](json_object *t) { return Json_Int(t, "state") == 1 && Json_Int(t, "progress") > 0; }));
    ASSERT_EQ(Json_Int(running.get(), "state"), 1);
    ASSERT_EQ(StopDaemon(pid_), 0);
    pid_ = 0;
    Json_Guard saved(Jfile_Read(TaskListPath().c_str()));
    EXPECT_EQ(Json_Member(Jlist_At(saved.get(), 0), "state"), "0");
    EXPECT_EQ(ProcessesOfRoot(), 0);

    Start(R"({"max_download_speed": -1})");
    Json_Guard task(WaitDone(0));
    EXPECT_EQ(Json_Int(task.get(), "state"), 3);
    EXPECT_TRUE(Exists("/volume1/Download/big.mp4"));
}

TEST_F(DownloadEndToEnd, QuotaSmallerThanTheFileRefusesTheStart)
{
    Start();
    int cid = Add("/clip.mp4");
    Json_Guard task(WaitDone(cid));
    ASSERT_EQ(Json_Int(task.get(), "state"), 3);
    WriteFile("/etc/nas/quota.json", R"({"nobody": [{"volume": 1, "used": 0, "limit": 1000}]})");
    Json_Guard reply(RequestJson(R"({"cmd":"start_download","cid":[)" + std::to_string(cid) + R"(],"list_type":1})"));
    EXPECT_EQ(Json_Member(reply.get(), "error_code"), "5043");
    EXPECT_EQ(Json_Member(reply.get(), "error_msg"), "\"Disk free spaces are not enough\"");
    task.reset(Task(cid));
    EXPECT_EQ(Json_Int(task.get(), "state"), 4);
}

}  // namespace
