// Subscriptions end to end, through fetchweb and fetchd with the real extractor and ffmpeg on the
// loopback media server: a followed public channel's new videos queued by the updater's pass;
// a Twitch account linked through the callback, its followed channels listed, a followed
// channel's new video queued and downloaded, its token renewed with a rotated refresh token and
// the account removed with its revocation; the same for a Google account (which yields no videos).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/process.h"
#include "lib/time_text.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "tests/support/cgi_harness.h"
#include "tests/support/daemon_harness.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_extractor.h"
#include "tests/support/fake_online.h"
#include "tests/support/json_peek.h"
#include "tests/support/media_env.h"
#include "tests/support/real_tools.h"

namespace {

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
        Sandbox_Write_Settings(root_, Sandbox_Offline_Base(),
                               "{\"youtube_web\": \"" + g_media.Url("/") + "\", \"youtube_thumbnail_host\": \"127.0.0.1\"}");
    }
    std::string Watch(const std::string &id) { return g_media.Url("/watch?v=" + id); }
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
    ASSERT_NO_FATAL_FAILURE(Start());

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
    Eventually(done, 180000, 200);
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

// ---- linked accounts ----

// fetchweb as the page and the relay call it, fetchd started by it, the fake Twitch and Google
// on 127.0.0.1, the real extractor and ffmpeg.
class AccountEndToEnd : public CgiTest {
protected:
    void SetUp() override
    {
        CgiTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        Real_Tools_Install(root_);
        ASSERT_NE(Fake_Online_Shared(), nullptr) << "the fake online services did not start";
        base_ = fake().Base();
        Sandbox_Write_Settings(root_, base_, Fake_Settings(base_));
        ASSERT_FALSE(HasFatalFailure());
    }

    Fake_Online &fake() { return *Fake_Online_Shared(); }
    json_object *Web(const std::string &query)
    {
        last_ = RunAs(query);
        return json_tokener_parse(last_.body.c_str());
    }
    // The state digits of a consent address ("state=id%3D<digits>%26type%3D<kind>"), which the
    // relay hands back to the callback.
    static std::string StateOf(const std::string &consent)
    {
        size_t at = consent.find("state=id%3D");
        return at == std::string::npos ? "" : consent.substr(at + 11, 32);
    }
    // Links an account through the provider's consent address and the callback, then confirms
    // it; the consent address of `kind` ("twitch_login_url", "youtube_login_url") is returned.
    std::string LinkAndConfirm(const char *kind, const std::string &code, const std::string &type)
    {
        Json_Guard list(Web("act=list_subscription"));
        std::string consent = Json_Str(list.get(), kind);
        EXPECT_EQ(StateOf(consent).size(), 32u) << consent;
        Cgi_Result page = Run("act=login&code=" + code + "&id=" + StateOf(consent) + "&type=" + type);
        EXPECT_EQ(page.body, kCgiLinkedPage);
        Json_Guard pending(Web("act=check_new_subscription"));
        EXPECT_EQ(Json_Member(pending.get(), "login"), "true") << last_.body;
        EXPECT_EQ(RunAs("act=add_subscription&enable_auto_download=true&location_by_channel=1"
                        "&format=morvane__best&location=%2FDownload").body,
                  "{ \"success\": true }\n");
        return consent;
    }
    json_object *Subscription()
    {
        Json_Guard file(Jfile_Read(At("/usr/local/AppYard/morvane/etc/subscription-65534.json").c_str()));
        json_object *list = nullptr;
        Jdict_Get_List(file.get(), "subscription", &list);
        return Jlist_Length(list) > 0 ? json_object_get(Jlist_At(list, 0)) : nullptr;
    }
    std::string base_;
    Cgi_Result last_;
};

// A Helix video object for a file of the media server published at `published`.
std::string TwitchVideo(const std::string &id, const std::string &title, const std::string &file, int64_t published)
{
    return R"({"id": ")" + id + R"(", "user_id": "111", "title": ")" + title + R"(", "url": ")" + g_media.Url(file) +
           R"(", "thumbnail_url": ")" + g_media.Url("/thumb-%{width}x%{height}.jpg") + R"(", "published_at": ")" +
           TimeToString(published) + R"(", "type": "archive", "duration": "2s"})";
}

TEST_F(AccountEndToEnd, TwitchAccountLinkedFollowedDownloadedRenewedAndRemoved)
{
    const int64_t linked_at = (int64_t)time(nullptr);
    auto twitch = [&](const std::string &videos) {
        return Fake_Twitch(R"("redirect_uri": ")" + base_ + R"(/morvane.php", "page_size": 1,)"
                           R"( "users": [{"id": "4711", "login": "fan", "display_name": "Fan", "code": "e2e-code",)"
                           R"( "follows": ["111", "222"]}], "channels": [{"id": "111", "login": "first",)"
                           R"( "display_name": "First Channel", "videos": )" + videos + R"(}, {"id": "222",)"
                           R"( "login": "quiet", "display_name": "Quiet", "videos": []}])");
    };
    const std::string old_video = TwitchVideo("v1", "Old One", "/one.mp4", linked_at - 7200);
    fake().Set_Scenario("{\"twitch\": " + twitch("[" + old_video + "]") + "}");

    // Linked: the consent address asks for the followed channels and the account's e-mail.
    std::string consent = LinkAndConfirm("twitch_login_url", "e2e-code", "twitch");
    EXPECT_NE(consent.find("&scope=user:read:follows+user:read:email&"), std::string::npos) << consent;
    Json_Guard entry(Subscription());
    ASSERT_TRUE(entry.get());
    EXPECT_EQ(Json_Str(entry.get(), "account"), "fan");
    EXPECT_EQ(Json_Str(entry.get(), "account_id"), "4711");
    const std::string first_refresh = Json_Str(entry.get(), "refresh_token");

    // A video published after the link. The daemon fetchweb started at the first request has
    // made its first pass already: stopped, it is started again by the next request, and its
    // pass (beside the listing, which asks for the followed channels of every page) queues the
    // new video only.
    pid_t first_daemon = (pid_t)atoi(ReadFile("/var/run/video-downloader/video-downloader_65534.pid").c_str());
    ASSERT_GT(first_daemon, 0);
    EXPECT_EQ(StopDaemon(first_daemon), 0);
    fake().Set_Scenario("{\"keep_grants\": true, \"twitch\": " +
                        twitch("[" + TwitchVideo("v2", "New Two", "/two.mp4", linked_at + 5) + ", " + old_video + "]") +
                        "}");
    Json_Guard videos(Web("act=list_video_by_subscription&id=1"));
    ASSERT_EQ(Json_Member(videos.get(), "success"), "true") << last_.body;
    json_object *list = nullptr;
    ASSERT_EQ(Jdict_Get_List(videos.get(), "video_list", &list), 0);
    ASSERT_EQ(Jlist_Length(list), 2) << last_.body;
    EXPECT_EQ(Json_Str(Jlist_At(list, 0), "title"), "New Two");
    EXPECT_EQ(Json_Str(Jlist_At(list, 0), "location"), "/Download/First Channel");
    EXPECT_EQ(Json_Str(Jlist_At(list, 1), "title"), "Old One");
    std::vector<Fake_Request> followed = fake().Requests_To("/helix/channels/followed");
    ASSERT_GE(followed.size(), 2u);
    EXPECT_EQ(followed[0].Param("user_id"), "4711");
    EXPECT_TRUE(fake().Requests_To("/helix/users/follows").empty());
    // The updater's pass at the daemon's start runs beside the listing; it validates the token first.
    EXPECT_TRUE(Eventually([&] { return !fake().Requests_To("/oauth2/validate").empty(); }, 60000, 100));

    // Downloaded by the real extractor: the source's bytes, in the channel's folder, the user's.
    Json_Guard tasks;
    json_object *items = nullptr;
    ASSERT_TRUE(Eventually([&] {
        tasks.reset(RequestJson(R"({"cmd":"list_download","list_type":-1,"start":0,"limit":0})"));
        items = nullptr;
        Jdict_Get_List(tasks.get(), "items", &items);
        return Jlist_Length(items) == 1 && Json_Int(Jlist_At(items, 0), "state") >= 3 &&
               Json_Int(Jlist_At(items, 0), "progress") == 0;
    }, 180000, 100)) << Json_Text(tasks.get());
    json_object *task = Jlist_At(items, 0);
    ASSERT_EQ(Json_Int(task, "state"), 3) << Json_Text(task);
    EXPECT_EQ(Json_Str(task, "url"), g_media.Url("/two.mp4"));
    std::string path = At("/volume1" + Json_Str(task, "video_path"));
    EXPECT_EQ(Json_Str(task, "video_path").rfind("/Download/First Channel/", 0), 0u) << path;
    EXPECT_EQ(Sandbox_Read_File(path), Sandbox_Read_File(g_media.dir + "/www/two.mp4"));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, (uid_t)iid_);
    entry.reset(Subscription());
    EXPECT_EQ(Json_Int(entry.get(), "latest_published"), linked_at + 6);

    // Twitch stops taking the access token: listing renews it, Twitch rotates the refresh
    // token, and both are stored (0600); the next renewal uses the rotated one.
    std::string refresh = first_refresh;
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        fake().Set_Scenario("{\"keep_grants\": true, \"expire_access\": true, \"twitch\": " + twitch("[" + old_video + "]") +
                            "}");
        videos.reset(Web("act=list_video_by_subscription&id=1"));
        EXPECT_EQ(Json_Member(videos.get(), "success"), "true") << last_.body;
        std::vector<Fake_Request> renewals = fake().Requests_To("/oauth2/token");
        ASSERT_EQ(renewals.size(), 1u);
        EXPECT_EQ(renewals[0].Form("refresh_token"), refresh);
        entry.reset(Subscription());
        EXPECT_NE(Json_Str(entry.get(), "refresh_token"), refresh);
        refresh = Json_Str(entry.get(), "refresh_token");
        struct stat file;
        ASSERT_EQ(stat(At("/usr/local/AppYard/morvane/etc/subscription-65534.json").c_str(), &file), 0);
        EXPECT_EQ(file.st_mode & 0777, 0600u);
    }

    // Removed: the refresh token is revoked with a POST, and the subscription is gone.
    fake().Set_Scenario("{\"keep_grants\": true, \"twitch\": " + twitch("[]") + "}");
    EXPECT_EQ(RunAs("act=remove_subscription&id=1").body, "{ \"success\": true }\n");
    std::vector<Fake_Request> revoked = fake().Requests_To("/oauth2/revoke");
    ASSERT_EQ(revoked.size(), 1u);
    EXPECT_EQ(revoked[0].method, "POST");
    EXPECT_EQ(revoked[0].Form("client_id"), kFakeTwitchClientId);
    EXPECT_EQ(revoked[0].Form("token"), refresh);
    EXPECT_EQ(Subscription(), nullptr);
}

TEST_F(AccountEndToEnd, GoogleAccountLinkedListedRenewedAndRemoved)
{
    const std::string google = Fake_Google(R"("users": [{"id": "1099", "email": "viewer@example.com", "code": "4/e2e",)"
                                           R"( "subscriptions": [{"title": "Some Channel", "channelId": "UCsome"}]}])");
    fake().Set_Scenario("{\"google\": " + google + "}");
    // The daemon runs already: a start drops YouTube-account subscriptions.
    EXPECT_NE(RunAs("act=list_download&list_type=-1").body.find("\"success\":true"), std::string::npos);

    std::string consent = LinkAndConfirm("youtube_login_url", "4%2Fe2e", "youtube");
    EXPECT_NE(consent.find("&access_type=offline"), std::string::npos) << consent;
    Json_Guard entry(Subscription());
    ASSERT_TRUE(entry.get());
    EXPECT_EQ(Json_Str(entry.get(), "account"), "viewer@example.com");
    const std::string refresh = Json_Str(entry.get(), "refresh_token");

    // Listed: the account's subscriptions are asked with its token; such an account yields no
    // videos. Refused later, the token is renewed (Google keeps the refresh token).
    for (bool expired : {false, true}) {
        SCOPED_TRACE(expired);
        fake().Set_Scenario(std::string("{\"keep_grants\": true, \"expire_access\": ") + (expired ? "true" : "false") +
                            ", \"google\": " + google + "}");
        Json_Guard videos(Web("act=list_video_by_subscription&id=1"));
        EXPECT_EQ(Json_Member(videos.get(), "success"), "true") << last_.body;
        EXPECT_EQ(Json_Member(videos.get(), "video_count"), "0") << last_.body;
        std::vector<Fake_Request> listed = fake().Requests_To("/youtube/v3/subscriptions");
        ASSERT_EQ(listed.size(), expired ? 2u : 1u);
        EXPECT_EQ(listed[0].Param("mine"), "true");
        EXPECT_EQ(fake().Requests_To("/oauth2/v4/token").size(), expired ? 1u : 0u);
        entry.reset(Subscription());
        EXPECT_EQ(Json_Str(entry.get(), "refresh_token"), refresh);
        EXPECT_EQ(listed.back().Header("Authorization"), "Bearer " + Json_Str(entry.get(), "access_token"));
    }

    EXPECT_EQ(RunAs("act=remove_subscription&id=1").body, "{ \"success\": true }\n");
    std::vector<Fake_Request> revoked = fake().Requests_To("/revoke");
    ASSERT_EQ(revoked.size(), 1u);
    EXPECT_EQ(revoked[0].method, "POST");
    EXPECT_EQ(revoked[0].Form("token"), refresh);
    EXPECT_EQ(Subscription(), nullptr);
}

}  // namespace
