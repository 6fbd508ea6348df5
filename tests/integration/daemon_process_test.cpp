// fetchd as a process: command line, single instance, stale socket, signals and the state
// it leaves on disk. Each test starts the real daemon under its own temporary root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/paths.h"
#include "tests/support/daemon_harness.h"
#include "tests/support/json_peek.h"

namespace {

class DaemonProcess : public DaemonTest {};

TEST_F(DaemonProcess, BadCommandLinesPrintUsageAndTouchNothing)
{
    const std::vector<std::vector<std::string>> cases = {
        {}, {"iid=5", "iid=6"}, {"iid="}, {"uid=5"},
    };
    for (const auto &args : cases) {
        std::string out;
        EXPECT_EQ(RunFetchd(args, &out), 0);
        EXPECT_EQ(out, "Usage:\n\tfetchd iid=5124664B01B061A1\n");
    }
    EXPECT_FALSE(Exists("/var/run/video-downloader"));
    EXPECT_FALSE(Exists("/usr/local/AppYard/morvane/etc/vd_list_5.json.lock"));
}

TEST_F(DaemonProcess, IidZeroTakesTheLockAndExitsWithoutPidFile)
{
    iid_ = 0;
    EXPECT_EQ(RunFetchd({"iid=0"}), 0);
    EXPECT_EQ(WaitAnyChild(), 0);
    EXPECT_TRUE(Exists("/usr/local/AppYard/morvane/etc/vd_list_0.json.lock"));
    EXPECT_FALSE(Exists("/var/run/video-downloader/video-downloader_0.pid"));
}

TEST_F(DaemonProcess, SecondInstanceEndsAtOnceAndLeavesTheFirstServing)
{
    pid_t first = StartDaemon();
    ASSERT_GT(first, 0);
    std::string pid_before = ReadFile("/var/run/video-downloader/video-downloader_65534.pid");

    EXPECT_EQ(RunFetchd({"iid=65534"}), 0);      // the starter detaches at once
    // The second instance ends with the busy lock's result. Other children that end meanwhile
    // (the first daemon's detached update check) end with 0 and are passed over.
    pid_t second = 0;
    int code = 0;
    while (code == 0 && code != -1000)
        code = WaitAnyChild(&second);
    EXPECT_NE(second, first);
    EXPECT_NE(code, -1000);

    EXPECT_EQ(ReadFile("/var/run/video-downloader/video-downloader_65534.pid"), pid_before);
    Json_Guard reply(RequestJson(R"({"cmd":"list_download","list_type":0,"start":0,"limit":0})"));
    ASSERT_TRUE(reply.get());
    EXPECT_EQ(StopDaemon(first), 0);
}

TEST_F(DaemonProcess, StaleSocketFileDoesNotPreventStart)
{
    MakeDir("/var/run/video-downloader", 0770);
    WriteFile("/var/run/video-downloader/IPC-VIDEO-DOWNLOADER-65534", "left by a killed daemon");
    pid_t pid = StartDaemon();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(StopDaemon(pid), 0);
}

TEST_F(DaemonProcess, SigtermSavesDownloadingTasksAsQueuedAndRemovesRunFiles)
{
    WriteFile("/usr/local/AppYard/morvane/etc/vd_list_65534.json",
              R"([{"url":"http://127.0.0.1/a","state":1,"temp_key":41},{"url":"http://127.0.0.1/b","state":1},)"
              R"({"url":"http://127.0.0.1/c","state":3}])");
    WriteFile("/volume1/.@tmp/morvane/abc_.info.json", "{}");
    WriteFile("/usr/local/AppYard/morvane/etc/general-65534.json", R"({"max_download_count": 0})");
    // Task a's run folder, as its download left it; a partial file of an earlier version, named
    // by an id that no longer says which task it belongs to.
    MakeDir("/volume1/.@tmp/morvane/.@tmp_65534_41", 0700);
    WriteFile("/volume1/.@tmp/morvane/.@tmp_65534_41/video.mp4.part", "partial");
    ASSERT_EQ(chown(At("/volume1/.@tmp/morvane/.@tmp_65534_41").c_str(), 65534, 65534), 0);
    WriteFile("/volume1/.@tmp/morvane/.@tmp_65534_0.mp4.part", "partial");
    pid_t pid = StartDaemon();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(StopDaemon(pid, SIGTERM), 0);

    Json_Guard saved(Jfile_Read(TaskListPath().c_str()));
    ASSERT_EQ(Jlist_Length(saved.get()), 3);
    const int32_t want[] = {0, 0, 3};
    for (int i = 0; i < 3; i++) {
        int32_t state = -1;
        Jdict_Get_Int(Jlist_At(saved.get(), i), "state", &state);
        EXPECT_EQ(state, want[i]) << "task " << i;
    }
    EXPECT_FALSE(Exists("/var/run/video-downloader/video-downloader_65534.pid"));
    EXPECT_FALSE(Exists("/var/run/video-downloader/IPC-VIDEO-DOWNLOADER-65534"));
    // The shared caches go at exit; a task's run folder stays for its next run, and what
    // belongs to no task went at the start.
    EXPECT_FALSE(Exists("/volume1/.@tmp/morvane/abc_.info.json"));
    EXPECT_TRUE(Exists("/volume1/.@tmp/morvane/.@tmp_65534_41/video.mp4.part"));
    EXPECT_FALSE(Exists("/volume1/.@tmp/morvane/.@tmp_65534_0.mp4.part"));
    EXPECT_EQ(Json_Member(Jlist_At(saved.get(), 0), "temp_key"), "41");
}

TEST_F(DaemonProcess, HangupAndUserSignalsOnlyInterruptTheWait)
{
    pid_t pid = StartDaemon();
    ASSERT_GT(pid, 0);
    for (int sig : {SIGHUP, SIGUSR1, SIGUSR2}) {
        ASSERT_EQ(kill(pid, sig), 0);
        Json_Guard reply(RequestJson(R"({"cmd":"get_general_option"})"));
        ASSERT_TRUE(reply.get()) << "signal " << sig;
    }
    EXPECT_EQ(StopDaemon(pid, SIGINT), 0);
}

// A task list that cannot be read (here cut off in the middle) is not taken for an empty one:
// the start puts it aside, loads the backup the last save kept, says so in the debug log, and
// the next change saves on top of the restored list.
TEST_F(DaemonProcess, UnreadableTaskListIsKeptAsideAndTheBackupLoaded)
{
    MakeDir("/home/admin");
    Json_Guard backup(json_tokener_parse(R"([{"virtual_location": "/Download", "url": "http://127.0.0.1:9/a", "state": 3},
                                             {"virtual_location": "/Download", "url": "http://127.0.0.1:9/b", "state": 2}])"));
    ASSERT_EQ(Jfile_Write((TaskListPath() + ".bak").c_str(), backup.get()), 0);
    const std::string cut = std::string(Json_Text(backup.get())).substr(0, 70);
    WriteFile("/usr/local/AppYard/morvane/etc/vd_list_65534.json", cut);

    pid_t pid = StartDaemon();
    ASSERT_GT(pid, 0);
    Json_Guard listing(RequestJson(R"({"cmd":"list_download","list_type":-1,"start":0,"limit":0})"));
    EXPECT_EQ(Json_Member(listing.get(), "total"), "0");
    EXPECT_EQ(Json_Member(listing.get(), "finish"), "1");
    EXPECT_EQ(Json_Member(listing.get(), "download"), "1");

    std::string log = ReadFile("/home/admin/video_downloader.log");
    const std::string aside = TaskListPath() + ".bad-";
    size_t at = log.find("kept as " + aside);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("task list " + TaskListPath() + " is unreadable"), std::string::npos) << log;
    EXPECT_NE(log.find("loaded 2 tasks from its backup"), std::string::npos) << log;
    std::string kept = log.substr(at + 8, log.find(';', at) - at - 8);
    EXPECT_EQ(ReadFile(kept.substr(root_.size())), cut);
    struct stat st;
    ASSERT_EQ(stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    Json_Guard reply(RequestJson(R"({"cmd":"add_playlist","url_list":["http://127.0.0.1:9/c"]})"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    EXPECT_EQ(StopDaemon(pid), 0);
    Json_Guard saved(Jfile_Read(TaskListPath().c_str()));
    ASSERT_EQ(Jlist_Length(saved.get()), 3) << ReadFile("/usr/local/AppYard/morvane/etc/vd_list_65534.json");
    EXPECT_EQ(ReadFile(kept.substr(root_.size())), cut);
}

TEST_F(DaemonProcess, RunFilesHaveTheirModes)
{
    pid_t pid = StartDaemon();
    ASSERT_GT(pid, 0);
    struct stat st;
    EXPECT_EQ(ReadFile("/var/run/video-downloader/video-downloader_65534.pid"), std::to_string(pid));
    ASSERT_EQ(stat(At("/var/run/video-downloader/video-downloader_65534.pid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_EQ(StopDaemon(pid), 0);
}

TEST_F(DaemonProcess, StartDropsYouTubeAccountSubscriptionsAndWipesAMalformedFile)
{
    const char *entry = R"({"id": %d, "account": "a%d", "account_type": "%s", "account_id": "x%d",
                           "refresh_token": "", "enable_auto_download": 1})";
    std::string entries;
    const char *types[] = {"youtube", "twitch", "youtube-channel", "no such kind"};
    for (int i = 0; i < 4; i++) {
        char text[512];
        snprintf(text, sizeof text, entry, i + 1, i + 1, types[i], i + 1);
        entries += (i ? "," : "") + std::string(text);
    }
    WriteFile("/usr/local/AppYard/morvane/etc/subscription-65534.json", "{\"subscription\": [" + entries + "]}");
    pid_t pid = StartDaemon();
    ASSERT_GT(pid, 0);
    Json_Guard file(Jfile_Read(At("/usr/local/AppYard/morvane/etc/subscription-65534.json").c_str()));
    json_object *list = nullptr;
    ASSERT_EQ(Jdict_Get_List(file.get(), "subscription", &list), 0);
    ASSERT_EQ(Jlist_Length(list), 2);   // the YouTube account and the unknown kind (read as one) went
    int32_t id = 0;
    Jdict_Get_Int(Jlist_At(list, 0), "id", &id);
    EXPECT_EQ(id, 2);
    Jdict_Get_Int(Jlist_At(list, 1), "id", &id);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(StopDaemon(pid), 0);

    // A file without the "subscription" list is not a subscription file: it is deleted.
    WriteFile("/usr/local/AppYard/morvane/etc/subscription-65534.json", R"({"subscriptions": []})");
    pid = StartDaemon();
    ASSERT_GT(pid, 0);
    // The wipe comes after the socket opens and before the first request is served.
    Json_Guard served(RequestJson(R"({"cmd":"get_general_option"})"));
    ASSERT_TRUE(served.get());
    EXPECT_FALSE(Exists("/usr/local/AppYard/morvane/etc/subscription-65534.json"));
    EXPECT_EQ(StopDaemon(pid), 0);
}

}  // namespace
