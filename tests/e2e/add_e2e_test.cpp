// add_download with the real extractor against loopback media: a plain mp4, a DASH manifest
// with separate video and audio, and an RSS feed of three videos each become a queued task
// with the title, concrete format selector, extension and count the extractor's answer gives.
#include <gtest/gtest.h>

#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "tests/support/daemon_harness.h"
#include "tests/support/json_peek.h"
#include "tests/support/media_env.h"
#include "tests/support/real_tools.h"

namespace {

class AddEndToEnd : public DaemonTest {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        if (!Real_Tools_Install(root_))
            return;
        Start();
    }
};

TEST_F(AddEndToEnd, EachKindOfMediaBecomesAResolvedQueuedTask)
{
    struct Case {
        const char *path;
        const char *title;
        const char *format_id;
        const char *ext;
        int video_count;
    } cases[] = {
        {"/clip.mp4", "clip", "mp4", "mp4", 1},
        {"/dash/manifest.mpd", "manifest", "0+2", "mp4", 1},
        {"/feed.rss", "Test feed", "bestvideo+bestaudio", "", 3},
    };
    int cid = 0;
    for (const Case &c : cases) {
        std::string url = g_media.Url(c.path);
        Json_Guard reply(RequestJson(R"({"cmd":"add_download","url":")" + url + R"(","format":"morvane__best"})"));
        ASSERT_EQ(Json_Member(reply.get(), "success"), "true") << c.path;
        EXPECT_EQ(Json_Member(reply.get(), "cid"), std::to_string(cid)) << c.path;
        Json_Guard saved(Jfile_Read(TaskListPath().c_str()));
        json_object *task = Jlist_At(saved.get(), cid);
        EXPECT_EQ(Json_Member(task, "title"), std::string("\"") + c.title + "\"") << c.path;
        EXPECT_EQ(Json_Member(task, "format_id"), std::string("\"") + c.format_id + "\"") << c.path;
        EXPECT_EQ(Json_Member(task, "ext"), std::string("\"") + c.ext + "\"") << c.path;
        EXPECT_EQ(Json_Member(task, "video_count"), std::to_string(c.video_count)) << c.path;
        EXPECT_EQ(Json_Member(task, "state"), "0") << c.path;
        EXPECT_EQ(Json_Member(task, "provider"), "\"generic\"") << c.path;
        cid++;
    }
    // The same address again is a duplicate, answered from the cache without a new lookup.
    Json_Guard reply(RequestJson(R"({"cmd":"add_download","url":")" + g_media.Url("/clip.mp4") +
                                 R"(","format":"morvane__best"})"));
    EXPECT_EQ(Json_Member(reply.get(), "error_code"), "5008");
}

}  // namespace
