// add_download with the real extractor against loopback media: a plain mp4, a DASH manifest
// with separate video and audio, and an RSS feed of three videos each become a queued task
// with the title, concrete format selector, extension and count the extractor's answer gives;
// an add whose server takes the connection and never answers holds no other command, and a
// shutdown while it waits leaves nothing of its lookup behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <thread>
#include <unistd.h>

#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/process.h"
#include "tests/support/daemon_harness.h"
#include "tests/support/eventually.h"
#include "tests/support/json_peek.h"
#include "tests/support/loopback.h"
#include "tests/support/media_env.h"
#include "tests/support/processes.h"
#include "tests/support/real_tools.h"

namespace {

// Live processes whose command line holds `text`, and `also` when given.
int Processes_With(const std::string &text, const std::string &also = "")
{
    int count = 0;
    for (const Proc_Entry &p : Proc_Scan())
        count += p.cmd.find(text) != std::string::npos && p.cmd.find(also) != std::string::npos;
    return count;
}

class AddEndToEnd : public DaemonTest {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        if (!Real_Tools_Install(root_))
            return;
        Start();
    }
    // An add of an address on a port that takes the connection and never answers, sent on a
    // thread of its own (the caller joins it; *reply then holds the reply), returned once an
    // extractor naming the address runs. *url is the address.
    std::thread AddSilent(const Loopback_Silent_Port &silent, std::string *url, std::string *reply)
    {
        *url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/silent.mp4";
        std::string request = R"({"cmd":"add_download","url":")" + *url + R"(","format":"18"})";
        std::thread add([this, request, reply] { *reply = Request(request); });
        EXPECT_TRUE(Eventually([&] { return Processes_With(*url) > 0; })) << "the lookup's extractor never ran";
        return add;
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

// A server that takes the connection and never answers: the add waits for its lookup while
// every other command is answered before the extractor has given up; the add then replies, and
// nothing of the lookup is left running.
TEST_F(AddEndToEnd, ASilentServerHoldsOnlyItsOwnAdd)
{
    Loopback_Silent_Port silent;
    ASSERT_GT(silent.port(), 0);
    // With a slot free the lookup is the add's own download run; either way its extractor
    // names the address.
    std::string url, add_reply;
    std::thread add = AddSilent(silent, &url, &add_reply);
    for (int i = 0; i < 3; i++) {
        Json_Guard listed(RequestJson(R"({"cmd":"list_download","list_type":-1,"start":0,"limit":0})"));
        EXPECT_EQ(Json_Member(listed.get(), "success"), "true");
        Json_Guard options(RequestJson(R"({"cmd":"get_general_option"})"));
        EXPECT_EQ(Json_Member(options.get(), "success"), "true");
    }
    EXPECT_GT(Processes_With(url), 0) << "the answers came only after the lookup";
    add.join();
    Json_Guard reply(json_tokener_parse(add_reply.c_str()));
    EXPECT_NE(Json_Member(reply.get(), "success"), "") << add_reply;
    Stop();
    EXPECT_EQ(Processes_With(url), 0);
}

// The daemon stops while an add waits for its lookup, made by the add's own download run (a
// slot is free): the run is ended with the daemon, the add is answered as any lookup that
// shutdown ends, and nothing of the run is left: no process naming the address, no run folder.
TEST_F(AddEndToEnd, ShutdownDuringAnAddsLookupLeavesNothingBehind)
{
    Loopback_Silent_Port silent;
    ASSERT_GT(silent.port(), 0);
    std::string url, add_reply;
    std::thread add = AddSilent(silent, &url, &add_reply);
    EXPECT_GT(Processes_With(url, "--print-to-file"), 0) << "the lookup was not the add's own run";
    Stop();
    add.join();
    EXPECT_EQ(Processes_With(url), 0);
    Json_Guard reply(json_tokener_parse(add_reply.c_str()));
    EXPECT_EQ(Json_Member(reply.get(), "error_code"), "5401") << add_reply;
    EXPECT_EQ(Json_Member(reply.get(), "error_msg"),
              "\"The lookup of the address was ended: the download service is stopping\"");
    EXPECT_EQ(Sandbox_Run_Folders(root_), std::set<std::string>{});
}

}  // namespace
