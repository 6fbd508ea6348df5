// fetchweb run as a web server runs it: session and action checks, the read-only refusal, the
// daemon started on demand, and the exact requests, replies and usage counts of forwarded actions.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/paths.h"
#include "tests/support/cgi_harness.h"
#include "tests/support/fake_online.h"

namespace {

class WebEntry : public CgiTest {
protected:
    // The "morvane" usage counter (0 while the counters file does not exist).
    int64_t Usage()
    {
        Json_Guard counters(Jfile_Read(At("/etc/nas/usage.json").c_str()));
        int64_t count = 0;
        Jdict_Get_Int64(counters.get(), "morvane", &count);
        return count;
    }
    std::string PidFile() const { return VD_Path_Pid_File(iid_).substr(root_.size()); }
};

// Nothing runs without a session: not the action, not the daemon.
TEST_F(WebEntry, AnInvalidSessionGets5000AndStartsNoDaemon)
{
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    ASSERT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a process of an earlier test is still running";
    // ("act=login" without a session is the account callback, answered with a page.)
    for (const char *query : {"act=list_download", "sid=0000ffff&act=list_download", "sid=&act=start_download&cid=1",
                              "act=login_now", "sid=0000ffff&act=login&code=abc"}) {
        Cgi_Result r = Run(query);
        EXPECT_EQ(r.header, kCgiJsonHeader) << query;
        EXPECT_EQ(r.body, Cgi_Code_Line(5000)) << query;
        EXPECT_NE(r.status, 0) << query;
    }
    // Any daemon started by a request would be left as this process's descendant.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_FALSE(Exists(PidFile()));
}

// With a session: a missing action, and every name that is not a served action (including
// "login" with a session, near misses of served names, and text that must not come back in
// the reply) get their fixed line; nothing is forwarded.
TEST_F(WebEntry, MissingAndUnknownActionsGetTheirFixedLines)
{
    FakeDaemon(R"({"success":true})");
    struct Case {
        std::string query;
        std::string body;
    } cases[] = {
        {"", Cgi_Code_Line(5301)},
        {"cid=1&url=x", Cgi_Code_Line(5301)},
        {"act=", Cgi_Code_Line(3202)},
        {"act=login", Cgi_Code_Line(3202)},
        {"act=LIST_DOWNLOAD", Cgi_Code_Line(3202)},
        {"act=list_download%20", Cgi_Code_Line(3202)},
        {"act=%22%7D%2C%22success%22%3Atrue%7B", Cgi_Code_Line(3202)},
        {"act=set_general_option_x", Cgi_Code_Line(3202)},
        {"act=list_subscriptions", Cgi_Code_Line(3202)},
        {"act=Add_Subscription", Cgi_Code_Line(3202)},
        {"act=get_login_url", Cgi_Code_Line(3202)},
    };
    for (const Case &c : cases) {
        Cgi_Result r = RunAs(c.query);
        EXPECT_EQ(r.header, kCgiJsonHeader) << c.query;
        EXPECT_EQ(r.body, c.body) << c.query;
    }
    EXPECT_TRUE(FakeDaemonRequests().empty());
    EXPECT_EQ(Usage(), 0);
}

TEST_F(WebEntry, PreferredFormatsAreTheTwoFixedChoicesAndSevenHeights)
{
    FakeDaemon("");
    Cgi_Result r = RunAs("act=get_prefer_format");
    EXPECT_EQ(r.header, kCgiJsonHeader);
    EXPECT_EQ(r.body, R"({"success":true,"formats":[{"format":"morvane__best","dimension":"Best"},)"
                      R"({"format":"morvane__audio","dimension":"Audio only"},)"
                      R"({"format":"morvane__2160P","dimension":"2160P"},)"
                      R"({"format":"morvane__1440P","dimension":"1440P"},)"
                      R"({"format":"morvane__1080P","dimension":"1080P"},)"
                      R"({"format":"morvane__720P","dimension":"720P"},)"
                      R"({"format":"morvane__480P","dimension":"480P"},)"
                      R"({"format":"morvane__360P","dimension":"360P"},)"
                      R"({"format":"morvane__240P","dimension":"240P"}]})"
                      "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(FakeDaemonRequests().empty());
}

// A volume being migrated refuses the actions that would change or look up downloads, while
// stopping and listing still reach the daemon.
TEST_F(WebEntry, ReadOnlyVolumeRefusesCheckedActionsOnly)
{
    const std::string reply = R"({"success":true,"total":0})";
    FakeDaemon(reply);
    WriteFile("/etc/nas/volumes.json", R"({"1": {"read_only": true}})");
    struct Case {
        const char *query;
        bool refused;
    } cases[] = {
        {"act=check_url&url=http://127.0.0.1/a.mp4", true},
        {"act=get_format&url=http://127.0.0.1/a.mp4", true},
        {"act=get_prefer_format", true},
        {"act=add_download&url=http://127.0.0.1/a.mp4&format=morvane__best", true},
        {"act=add_playlist&url=http://127.0.0.1/a.mp4&format=morvane__best", true},
        {"act=start_download&cid=1", true},
        {"act=remove_download&cid=1&remove_way=0", true},
        {"act=stop_download&cid=1", false},
        {"act=list_download", false},
        {"act=get_general_option", false},
    };
    size_t forwarded = 0;
    for (const Case &c : cases) {
        Cgi_Result r = RunAs(c.query);
        if (c.refused) {
            EXPECT_EQ(r.body, Cgi_Message_Line(5026, "System is migrating")) << c.query;
        } else {
            EXPECT_EQ(r.body, reply + "\n") << c.query;
            forwarded++;
        }
        EXPECT_EQ(FakeDaemonRequests().size(), forwarded) << c.query;
    }
    // stop_download alone counted.
    EXPECT_EQ(Usage(), 1);
    // list_playlist is not checked: its lookup runs (and fails here, no extractor installed).
    EXPECT_EQ(RunAs("act=list_playlist&url=http://127.0.0.1:9/list").body, Cgi_Code_Line(5401));

    // The last volume is checked too.
    WriteFile("/etc/nas/volumes.json", R"({"10": {"read_only": true}})");
    MakeDir("/volume10");
    EXPECT_EQ(RunAs("act=start_download&cid=1").body, Cgi_Message_Line(5026, "System is migrating"));
    WriteFile("/etc/nas/volumes.json", R"({"1": {"read_only": false}})");
    EXPECT_EQ(RunAs("act=start_download&cid=1").body, reply + "\n");
}

// No daemon runs: list_download starts the real fetchd for the user and relays its list.
TEST_F(WebEntry, ListDownloadStartsTheDaemonOnDemand)
{
    Json_Guard list(json_object_new_array());
    json_object *task = json_object_new_object();
    Jdict_Set_Str(task, "virtual_location", "/Download");
    Jdict_Set_Str(task, "url", "http://127.0.0.1/seeded.mp4");
    Jdict_Set_Str(task, "title", "Seeded");
    Jdict_Set_Int(task, "state", 0);
    Jlist_Append_Dict(list.get(), task);
    ASSERT_EQ(Jfile_Write(TaskListPath().c_str(), list.get()), 0);
    // No download slot, so the task stays queued.
    WriteFile("/usr/local/AppYard/morvane/etc/general-65534.json", R"({"max_download_count": 0})");
    ASSERT_FALSE(Exists(PidFile()));

    Cgi_Result r = RunAs("act=list_download");
    EXPECT_EQ(r.header, kCgiJsonHeader);
    EXPECT_EQ(r.status, 0);
    ASSERT_FALSE(r.body.empty());
    EXPECT_EQ(r.body.back(), '\n');
    Json_Guard reply(json_tokener_parse(r.body.c_str()));
    ASSERT_TRUE(reply.get()) << r.body;
    bool success = false;
    EXPECT_EQ(Jdict_Get_Bool(reply.get(), "success", &success), 0);
    EXPECT_TRUE(success);
    json_object *items = nullptr;
    ASSERT_EQ(Jdict_Get_List(reply.get(), "items", &items), 0) << r.body;
    ASSERT_EQ(Jlist_Length(items), 1);
    const char *url = nullptr;
    ASSERT_EQ(Jdict_Get_Str(Jlist_At(items, 0), "url", &url), 0);
    EXPECT_STREQ(url, "http://127.0.0.1/seeded.mp4");

    // The daemon stays for later requests.
    std::string pid_text = ReadFile(PidFile());
    ASSERT_FALSE(pid_text.empty());
    EXPECT_EQ(kill(atoi(pid_text.c_str()), 0), 0);
    EXPECT_EQ(RunAs("act=list_download").body, r.body);
    EXPECT_EQ(ReadFile(PidFile()), pid_text);
}

// Each forwarded action sends one request in its key order with its defaults, ended by
// shutting down fetchweb's sending side (the stand-in waits 30 s of silence, not the daemon's
// 200 ms, so only the end of stream ends a request in time); the daemon's reply comes back
// with a line end; the usage counter rises for the actions that change tasks.
TEST_F(WebEntry, ForwardedActionsSendTheirRequestsExactly)
{
    const std::string reply = R"({"success":true,"marker":"from the daemon"})";
    FakeDaemon(reply, 30000);
    struct Case {
        std::string query;
        std::string request;
        bool counted;
    } cases[] = {
        {"act=start_download&cid=3,,x,7", R"({"cmd":"start_download","list_type":-1,"cid":[3,0,7]})", true},
        {"act=stop_download&cid=-1&list_type=2", R"({"cmd":"stop_download","list_type":2,"cid":[-1]})", true},
        {"act=start_download&cid=12%2C4&list_type=abc", R"({"cmd":"start_download","list_type":-1,"cid":[12,4]})",
         true},
        {"act=stop_download&cid=", R"({"cmd":"stop_download","list_type":-1,"cid":[]})", true},
        {"act=remove_download&cid=1,2&remove_way=0",
         R"({"cmd":"remove_download","cid":[1,2],"remove_way":0,"remove_by_type":1})", true},
        {"act=remove_download&cid=-1&remove_way=1&remove_by_type=3",
         R"({"cmd":"remove_download","cid":[-1],"remove_way":1,"remove_by_type":3})", true},
        {"act=list_download", R"({"cmd":"list_download","list_type":-1,"start":0,"limit":-1})", false},
        {"act=list_download&list_type=5", R"({"cmd":"list_download","list_type":-1,"start":0,"limit":-1})", false},
        {"act=list_download&list_type=-2&start=x", R"({"cmd":"list_download","list_type":-1,"start":0,"limit":-1})",
         false},
        {"act=list_download&list_type=0&start=20&limit=10",
         R"({"cmd":"list_download","list_type":0,"start":20,"limit":10})", false},
        {"act=list_download&list_type=2&limit=0", R"({"cmd":"list_download","list_type":2,"start":0,"limit":0})",
         false},
        {"act=get_general_option&cid=1", R"({"cmd":"get_general_option"})", false},
        // A YouTube watch address keeps only its video id; others go unchanged.
        {"act=add_download&url=https%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%3DdQw4w9WgXcQ%26list%3DPL123%26t%3D42s"
         "&format=morvane__best",
         R"({"cmd":"add_download","url":"https://www.youtube.com/watch?v=dQw4w9WgXcQ","format":"morvane__best"})",
         true},
        {"act=add_download&url=https%3A%2F%2Fwww.youtube.com%2Fwatch%3Flist%3DPL123%26%26v%3Dabc_-9%26t%3D1"
         "&format=morvane__720P&location=%2FDownload%2FClips",
         R"({"cmd":"add_download","url":"https://www.youtube.com/watch?v=abc_-9","format":"morvane__720P",)"
         R"("location":"/Download/Clips"})",
         true},
        {"act=add_download&url=https%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%3D%26list%3DPL123&format=140",
         R"({"cmd":"add_download","url":"https://www.youtube.com/watch?v=&list=PL123","format":"140"})", true},
        {"act=add_download&url=https%3A%2F%2Fwww.youtube.com%2Fplaylist%3Flist%3DPL123%26vv%3D1&format=140",
         R"({"cmd":"add_download","url":"https://www.youtube.com/playlist?list=PL123&vv=1","format":"140"})", true},
        {"act=add_download&url=http%3A%2F%2F127.0.0.1%3A8080%2Fwatch%3Fv%3Dabc%26list%3DPL1&format=best",
         R"({"cmd":"add_download","url":"http://127.0.0.1:8080/watch?v=abc&list=PL1","format":"best"})", true},
        {"act=add_playlist&url=http%3A%2F%2F127.0.0.1%2Fone.mp4,http%3A%2F%2F127.0.0.1%2Ftwo.mp4,,"
         "http%3A%2F%2F127.0.0.1%2Fthree.mp4&format=morvane__best&location=%2FDownload",
         R"({"cmd":"add_playlist","format":"morvane__best","location":"/Download","url_list":)"
         R"(["http://127.0.0.1/one.mp4","http://127.0.0.1/two.mp4","http://127.0.0.1/three.mp4"]})",
         true},
    };
    size_t sent = 0;
    int64_t usage = 0;
    for (const Case &c : cases) {
        Cgi_Result r = RunAs(c.query);
        EXPECT_EQ(r.header, kCgiJsonHeader) << c.query;
        EXPECT_EQ(r.body, reply + "\n") << c.query;
        EXPECT_EQ(r.status, 0) << c.query;
        std::vector<std::string> requests = FakeDaemonRequests();
        ASSERT_EQ(requests.size(), ++sent) << c.query;
        EXPECT_EQ(requests.back(), c.request) << c.query;
        EXPECT_TRUE(FakeDaemonEndedByClient().back()) << c.query;
        usage += c.counted ? 1 : 0;
        EXPECT_EQ(Usage(), usage) << c.query;
    }
}

// Parameters of a POST body count like those of the address.
TEST_F(WebEntry, PostBodyParametersAreRead)
{
    FakeDaemon(R"({"success":true})");
    std::string body = "sid=" + sid_ + "&act=start_download&cid=8%2C9&list_type=1";
    Cgi_Result r = Run("", &body);
    EXPECT_EQ(r.body, "{\"success\":true}\n");
    body = "act=add_download&url=http%3A%2F%2F127.0.0.1%2Fa+b.mp4&format=morvane__best";
    r = Run("sid=" + sid_, &body);
    EXPECT_EQ(r.body, "{\"success\":true}\n");
    EXPECT_EQ(FakeDaemonRequests(),
              (std::vector<std::string>{
                  R"({"cmd":"start_download","list_type":1,"cid":[8,9]})",
                  R"({"cmd":"add_download","url":"http://127.0.0.1/a b.mp4","format":"morvane__best"})"}));
}

// A required parameter missing or malformed: 5303 naming it, nothing sent, nothing counted.
TEST_F(WebEntry, MissingParametersAreNamedAndNothingIsSent)
{
    FakeDaemon(R"({"success":true})");
    struct Case {
        const char *query;
        const char *name;
    } cases[] = {
        {"act=start_download", "cid"},
        {"act=stop_download&list_type=1", "cid"},
        {"act=remove_download&remove_way=0", "cid"},
        {"act=remove_download&cid=1", "remove_way"},
        {"act=remove_download&cid=1&remove_way=", "remove_way"},
        {"act=remove_download&cid=1&remove_way=1x", "remove_way"},
        {"act=add_download&format=morvane__best", "url"},
        {"act=add_download&url=http://127.0.0.1/a.mp4", "format"},
        {"act=add_playlist&format=morvane__best", "url"},
        {"act=add_playlist&url=http://127.0.0.1/a.mp4,http://127.0.0.1/b.mp4", "format"},
        {"act=check_url", "url"},
        {"act=get_format", "url"},
        {"act=list_playlist", "url"},
    };
    for (const Case &c : cases) {
        Cgi_Result r = RunAs(c.query);
        EXPECT_EQ(r.header, kCgiJsonHeader) << c.query;
        EXPECT_EQ(r.body, Cgi_Message_Line(5303, c.name)) << c.query;
        EXPECT_NE(r.status, 0) << c.query;
    }
    EXPECT_TRUE(FakeDaemonRequests().empty());
    EXPECT_EQ(Usage(), 0);
}

// add_playlist's "titles" is one JSON array of texts, one per address in the order of "url"
// (commas inside titles are text): forwarded as an array when it matches the addresses, a 5303
// naming "titles" with nothing sent when it is not JSON, not an array of texts, holds a NUL, or
// counts another number of titles than there are addresses.
TEST_F(WebEntry, PlaylistTitlesTravelAsOneArrayOfTexts)
{
    FakeDaemon(R"({"success":true,"duplicate":0})");
    const std::string add = "act=add_playlist&format=morvane__best&url=http%3A%2F%2F127.0.0.1%2Fe01.mp4,,"
                            "http%3A%2F%2F127.0.0.1%2Fe02.mp4&titles=";
    const std::string forwarded = R"({"cmd":"add_playlist","format":"morvane__best","url_list":)"
                                  R"(["http://127.0.0.1/e01.mp4","http://127.0.0.1/e02.mp4"],"titles":)";
    struct Case {
        std::string titles;   // the parameter's text
        const char *sent;     // the "titles" member sent; nullptr: refused with 5303 "titles"
    } cases[] = {
        {R"(["Episode 01, the start", "Ep. 2: \"quoted\" \u00e9 /x"])", "[\"Episode 01, the start\",\"Ep. 2: \\\"quoted\\\" \xC3\xA9 /x\"]"},
        {R"(["", "Only the second"])", R"(["","Only the second"])"},
        // Half a surrogate pair is no character: it arrives as U+FFFD.
        {R"(["Episode 01", "Episode \ud800"])", "[\"Episode 01\",\"Episode \xEF\xBF\xBD\"]"},
        {"", nullptr},
        {"Episode 01,Episode 02", nullptr},
        {R"(["Episode 01"])", nullptr},
        {R"(["Episode 01", "Episode 02", "Episode 03"])", nullptr},
        {R"({"0": "Episode 01", "1": "Episode 02"})", nullptr},
        {R"("Episode 01, Episode 02")", nullptr},
        {R"(["Episode 01", 2])", nullptr},
        {R"(["Episode 01", null])", nullptr},
        {R"(["Episode 01", ["Episode 02"]])", nullptr},
        {R"(["Episode 01", "Episode 02",])", nullptr},
        {R"(['Episode 01', 'Episode 02'])", nullptr},
        {R"(["Episode 01", "Episode 02"] and more)", nullptr},
        {R"(["Episode 01", "Episode\u000002"])", nullptr},
    };
    size_t sent = 0;
    for (const Case &c : cases) {
        Cgi_Result r = RunAs(add + Cgi_Encode(c.titles));
        std::vector<std::string> requests = FakeDaemonRequests();
        if (!c.sent) {
            EXPECT_EQ(r.body, Cgi_Message_Line(5303, "titles")) << c.titles;
            EXPECT_EQ(requests.size(), sent) << c.titles;
            continue;
        }
        EXPECT_EQ(r.body, "{\"success\":true,\"duplicate\":0}\n") << c.titles;
        ASSERT_EQ(requests.size(), ++sent) << c.titles;
        EXPECT_EQ(requests.back(), forwarded + c.sent + "}") << c.titles;
    }
    EXPECT_EQ(Usage(), (int64_t)sent);
}

// A daemon that closes without replying (it ignores requests it cannot parse) leaves just the
// line end, without an error.
TEST_F(WebEntry, DaemonClosingWithoutAReplyLeavesAnEmptyLine)
{
    FakeDaemon("");
    Cgi_Result r = RunAs("act=stop_download&cid=1");
    EXPECT_EQ(r.body, "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(FakeDaemonRequests().size(), 1u);
}

// The daemon's reply passes through unchanged whatever its size (here over two read chunks).
TEST_F(WebEntry, LargeDaemonReplyIsRelayedWhole)
{
    std::string reply = R"({"success":true,"items":[)";
    for (int i = 0; reply.size() < 1200000; i++)
        reply += (i ? "," : "") + std::string(R"({"cid":)") + std::to_string(i) + R"(,"title":"task )" +
                 std::to_string(i) + R"("})";
    reply += "]}";
    FakeDaemon(reply);
    Cgi_Result r = RunAs("act=list_download&list_type=1");
    EXPECT_EQ(r.body.size(), reply.size() + 1);
    EXPECT_TRUE(r.body == reply + "\n");
    EXPECT_EQ(r.status, 0);
}

// No daemon program at its path: nothing serves the socket, so after the connect retries
// (about 20 s) the failure names the connect error: -2, the socket file does not exist.
TEST_F(WebEntry, UnreachableDaemonReportsTheConnectError)
{
    ASSERT_EQ(unlink(At("/usr/local/AppYard/morvane/daemon/fetchd").c_str()), 0);
    Cgi_Result r = RunAs("act=get_general_option");
    EXPECT_EQ(r.header, kCgiJsonHeader);
    EXPECT_EQ(r.body, "{ \"success\": false, \"error_code\": 5401, \"error_msg\": "
                      "\"Failed to Send_Explorer_Command()! (-2)\" }\n");
    EXPECT_NE(r.status, 0);
}

// A YouTube playlist address is listed through the Data API feed: the video named by "v" is
// the only one ticked, and the page is served from the cache the second time.
TEST_F(WebEntry, YouTubePlaylistIsListedThroughTheFeedWithItsVideoTicked)
{
    Fake_Online api;
    ASSERT_TRUE(api.Start());
    Sandbox_Write_Settings(root_, Sandbox_Offline_Base(),
                           R"({"youtube_api": ")" + api.Base() + R"(", "youtube_web": ")" + api.Base() +
                               R"(/", "youtube_playlist_key": "AIzaFakePlaylistKey-0000000000000000000"})");
    FakeDaemon("{}");
    Fake_Route route;
    route.path = "/youtube/v3/playlistItems";
    route.body = R"({"nextPageToken": "NEXT", "items": [
        {"snippet": {"publishedAt": "2024-01-02T03:04:05Z", "title": "First",
                     "thumbnails": {"medium": {"url": "http://127.0.0.1/1.jpg"}}, "resourceId": {"videoId": "v1"}}},
        {"snippet": {"publishedAt": "2024-01-03T03:04:05Z", "title": "Second",
                     "thumbnails": {"default": {"url": "http://127.0.0.1/2.jpg"}}, "resourceId": {"videoId": "v2"}}}]})";
    api.Set_Routes({route});
    std::string url = api.Base() + "/watch?v=v2%26list=PL_fake-1";
    for (int round = 0; round < 2; round++) {
        Cgi_Result r = RunAs("act=list_playlist&url=" + url);
        Json_Guard reply(json_tokener_parse(r.body.c_str()));
        ASSERT_TRUE(reply.get()) << r.body;
        int32_t total = 0;
        EXPECT_EQ(Jdict_Get_Int(reply.get(), "total", &total), 0);
        EXPECT_EQ(total, 2);
        json_object *items = nullptr;
        ASSERT_EQ(Jdict_Get_List(reply.get(), "items", &items), 0);
        const char *expected[][2] = {{"v1", "0"}, {"v2", "1"}};
        for (int i = 0; i < 2; i++) {
            json_object *item = Jlist_At(items, i);
            const char *id = nullptr;
            int32_t check = -1;
            Jdict_Get_Str(item, "videoId", &id);
            Jdict_Get_Int(item, "check", &check);
            EXPECT_STREQ(id, expected[i][0]);
            EXPECT_EQ(std::to_string(check), expected[i][1]);
        }
    }
    std::vector<Fake_Request> requests = api.Requests();
    ASSERT_EQ(requests.size(), 1u);   // the second listing came from the page cache
    EXPECT_EQ(requests[0].Param("playlistId"), "PL_fake-1");
    EXPECT_EQ(requests[0].Param("maxResults"), "50");
    EXPECT_EQ(requests[0].Param("key"), "AIzaFakePlaylistKey-0000000000000000000");
}

}  // namespace
