// A followed public channel end to end: the updater's pass at start queues the channel's new
// videos, and the real extractor and ffmpeg download them from the loopback media server.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/guards.h"
#include "platform/json_value.h"
#include "tests/support/daemon_harness.h"
#include "tests/support/fake_extractor.h"
#include "tests/support/json_peek.h"
#include "tests/support/media_env.h"
#include "tests/support/real_tools.h"

namespace {

int64_t NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

class SubscriptionEndToEnd : public DaemonTest {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        // The real tools, then the fake extractor over the real one: the fake answers the
        // channel's listing and hands every other call to yt-dlp.
        if (!Real_Tools_Install(root_))
            return;
        Fake_Extractor_Install(root_);
        // The video pages of the channel are addresses on the media server.
        WriteFile("/usr/local/AppYard/morvane/etc/settings.json",
                  "{\"youtube_web\": \"" + g_media.Url("/") + "\", \"youtube_thumbnail_host\": \"127.0.0.1\"}");
    }
    void TearDown() override
    {
        if (pid_ > 0)
            StopDaemon(pid_);
        DaemonTest::TearDown();
    }
    std::string Watch(const std::string &id) { return g_media.Url("/watch?v=" + id); }

    pid_t pid_ = 0;
};

TEST_F(SubscriptionEndToEnd, NewVideosOfAFollowedChannelDownloadIntoItsFolder)
{
    // The playlist holds three entries; "one" was queued by an earlier pass.
    std::string scenario =
        "{\"urls\": {\"" + g_media.Url("/playlist?list=UUe2e") +
        "\": {\"json\": {\"_type\": \"playlist\", \"entries\": [{\"id\": \"three\", \"title\": \"Three\"},"
        " {\"id\": \"two\", \"title\": \"Two\"}, {\"id\": \"one\", \"title\": \"One\"}]}}},"
        " \"delegate_to\": \"" + Real_Tools_Extractor() + "\", \"rewrite\": {\"" +
        Watch("two") + "\": \"" + g_media.Url("/two.mp4") + "\", \"" + Watch("three") + "\": \"" +
        g_media.Url("/three.mp4") + "\"}}";
    Fake_Extractor_Scenario(root_, scenario);
    WriteFile("/usr/local/AppYard/morvane/etc/subscription-65534.json",
              R"({"subscription": [{"id": 1, "account_type": "youtube-channel", "account": "E2E Channel",
                  "account_id": "UCe2e", "refresh_token": "UUe2e", "access_token": "one",
                  "enable_auto_download": true, "location_by_channel": true, "format": "morvane__best",
                  "virtual_location": "/Download"}]})");
    pid_ = StartDaemon();
    ASSERT_GT(pid_, 0);

    // Done: both tasks finished with the file in place (a finished run resets the progress).
    Json_Guard list;
    json_object *items = nullptr;
    auto done = [&] {
        list.reset(RequestJson(R"({"cmd":"list_download","list_type":-1,"start":0,"limit":0})"));
        items = nullptr;
        Jdict_Get_List(list.get(), "items", &items);
        if (Jlist_Length(items) != 2)
            return false;
        for (int i = 0; i < 2; i++) {
            int64_t state = Json_Int(Jlist_At(items, i), "state");
            if (state == 4 || (state == 3 && Json_Int(Jlist_At(items, i), "progress") == 0))
                continue;
            return false;
        }
        return true;
    };
    for (int64_t deadline = NowMs() + 180000; NowMs() < deadline && !done();)
        usleep(200000);
    ASSERT_EQ(Jlist_Length(items), 2) << json_object_to_json_string(list.get());

    const char *ids[] = {"two", "three"};   // queued nearest the marked entry first
    for (int i = 0; i < 2; i++) {
        json_object *task = Jlist_At(items, i);
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(Json_Str(task, "url"), Watch(ids[i]));
        ASSERT_EQ(Json_Int(task, "state"), 3) << json_object_to_json_string(task);
        EXPECT_EQ(Json_Str(task, "location"), "/Download/E2E Channel");
        std::string path = Json_Str(task, "video_path");
        EXPECT_EQ(path.rfind("/Download/E2E Channel/", 0), 0u) << path;
        bool exists = false;
        Jdict_Get_Bool(task, "video_exist", &exists);
        EXPECT_TRUE(exists);
        struct stat st;
        ASSERT_EQ(stat(At("/volume1" + path).c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_GT(st.st_size, 1000);
        EXPECT_EQ(Json_Int(task, "size"), (int64_t)st.st_size);
    }
}

}  // namespace
