// fetchweb's options, subscription and account-login actions run as the web server runs them:
// options saved, accounts linked through the callback, channels added, subscriptions changed and removed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "tests/support/cgi_harness.h"
#include "tests/support/fake_extractor.h"
#include "tests/support/fake_online.h"
#include "tests/support/full_disk.h"
#include "tests/support/json_peek.h"

namespace {

const char kHtmlHeader[] = "Content-Type: text/html\n\n";
const char kSuccessLine[] = "{ \"success\": true }\n";
const std::string kEtc = "/usr/local/AppYard/morvane/etc/";
const std::string kOptionsFile = kEtc + "general-65534.json";
const std::string kSubscriptionFile = kEtc + "subscription-65534.json";
const std::string kPendingFile = kEtc + "new-subscription-65534.json";
// MD5 of the fixture's session id "7f3c9a2e51b04d6c" (computed with md5sum).
const std::string kSessionDigest = "7d3f14f6fa2b815b2c53069c6311ad39";
const char kDaemonReply[] = R"({"success":true,"from":"daemon"})";

const char kNoCodePage[] = "<html><head><script language=\"JavaScript\" type=\"text/javascript\">window.close();"
                           "</script></head></html>";

// Compact text of JSON text, to compare members and their order whatever the spacing.
std::string Compact(const std::string &text)
{
    Json_Guard value(json_tokener_parse(text.c_str()));
    return value.get() ? Json_Text(value.get()) : "not JSON: " + text;
}

// Checks that a time member lies in [low, high] and sets it to 0, so the rest compares exactly.
void Stamp(json_object *obj, const char *key, int64_t low, int64_t high)
{
    int64_t value = -1;
    EXPECT_EQ(Jdict_Get_Int64(obj, key, &value), 0) << key;
    EXPECT_GE(value, low) << key;
    EXPECT_LE(value, high) << key;
    Jdict_Set_Int64(obj, key, 0);
}

const std::vector<Fake_Route> kTwitchLogin = {
    Fake_Reply("POST", "/oauth2/token", 200,
               R"({"access_token": "tw-access", "refresh_token": "tw-refresh", "expires_in": 14400,)"
               R"( "scope": ["user:read:email", "user:read:follows"], "token_type": "bearer"})"),
    Fake_Reply("GET", "/helix/users", 200,
               R"({"data": [{"id": "4711", "login": "streamer_one", "display_name": "Streamer_One"}]})"),
};
const std::vector<Fake_Route> kGoogleLogin = {
    Fake_Reply("POST", "/oauth2/v4/token", 200,
               R"({"access_token": "g-access", "refresh_token": "g-refresh", "expires_in": 3599,)"
               R"( "token_type": "Bearer"})"),
    Fake_Reply("GET", "/oauth2/v2/userinfo", 200,
               R"({"id": "1234", "email": "viewer@example.com", "verified_email": true})"),
};

class WebSubscription : public CgiTest {
protected:
    void SetUp() override
    {
        CgiTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(Fake_Online_Shared(), nullptr) << "the fake online services did not start";
        fake().Set_Routes({});
        Sandbox_Write_Settings(root_, fake().Base(), Fake_Settings(fake().Base()));
        ASSERT_FALSE(HasFatalFailure());
        // A stand-in daemon keeps the real fetchd (which tidies the subscription file at its
        // start) out of these tests and serves the forwarded action.
        FakeDaemon(kDaemonReply);
    }

    Fake_Online &fake() { return *Fake_Online_Shared(); }
    std::string Host() { return "127.0.0.1:" + std::to_string(fake().Port()); }

    int64_t Counter(const char *name)
    {
        Json_Guard counters(Jfile_Read(At("/etc/nas/usage.json").c_str()));
        int64_t count = 0;
        Jdict_Get_Int64(counters.get(), name, &count);
        return count;
    }
    json_object *ReadJson(const std::string &rooted) { return Jfile_Read(At(rooted).c_str()); }
    // The entry with that id in a parsed subscription file (borrowed), or nullptr.
    static json_object *Entry(json_object *file, int32_t id)
    {
        json_object *list = nullptr;
        Jdict_Get_List(file, "subscription", &list);
        for (int i = 0; i < Jlist_Length(list); i++) {
            int32_t entry_id = -1;
            if (Jdict_Get_Int(Jlist_At(list, i), "id", &entry_id) == 0 && entry_id == id)
                return Jlist_At(list, i);
        }
        return nullptr;
    }
    static std::vector<int32_t> Ids(json_object *file)
    {
        std::vector<int32_t> ids;
        json_object *list = nullptr;
        Jdict_Get_List(file, "subscription", &list);
        for (int i = 0; i < Jlist_Length(list); i++) {
            int32_t id = -1;
            Jdict_Get_Int(Jlist_At(list, i), "id", &id);
            ids.push_back(id);
        }
        return ids;
    }
    Cgi_Result Callback(const std::string &params) { return Run("act=login&" + params); }
};

// ---- set_general_option ----

TEST_F(WebSubscription, SetGeneralOptionSavesWithDefaultsOrNamesWhatIsWrong)
{
    const char kDefaults[] = R"({"max_download_count":2,"max_download_speed":-1,"virtual_location":"/Download",)"
                             R"("max_task_count":200,"clear_finished_task":0})";
    struct Case {
        std::string query;
        std::string reply;
        const char *saved;   // the file afterwards; nullptr: as before
    } cases[] = {
        {"max_download_count=2&max_download_speed=-1", kSuccessLine, kDefaults},
        {"max_download_count=5&max_download_speed=300&location=%2FDownload%2FClips&max_task_count=50"
         "&clear_finished_task=1",
         kSuccessLine,
         R"({"max_download_count":5,"max_download_speed":300,"virtual_location":"/Download/Clips",)"
         R"("max_task_count":50,"clear_finished_task":1})"},
        {"max_download_count=2&max_download_speed=-1&max_task_count=many&clear_finished_task=x", kSuccessLine,
         kDefaults},
        {"max_download_speed=-1", Cgi_Message_Line(5303, "max_download_count"), nullptr},
        {"max_download_count=3x&max_download_speed=-1", Cgi_Message_Line(5303, "max_download_count"), nullptr},
        {"max_download_count=3", Cgi_Message_Line(5303, "max_download_speed"), nullptr},
        {"max_download_count=3&max_download_speed=", Cgi_Message_Line(5303, "max_download_speed"), nullptr},
        // The bounds: 10 downloads at once, 10000 tasks.
        {"max_download_count=11&max_download_speed=-1", Cgi_Message_Line(5303, "max_download_count"), nullptr},
        {"max_download_count=100000&max_download_speed=-1&max_task_count=50",
         Cgi_Message_Line(5303, "max_download_count"), nullptr},
        {"max_download_count=3&max_download_speed=-1&max_task_count=10001", Cgi_Message_Line(5303, "max_task_count"),
         nullptr},
        {"max_download_count=3&max_download_speed=-1&max_task_count=2147483647",
         Cgi_Message_Line(5303, "max_task_count"), nullptr},
        {"max_download_count=10&max_download_speed=-1&max_task_count=10000", kSuccessLine,
         R"({"max_download_count":10,"max_download_speed":-1,"virtual_location":"/Download",)"
         R"("max_task_count":10000,"clear_finished_task":0})"},
        // The folder's share cannot be named: no such share (-2), not a share path (-22).
        {"max_download_count=3&max_download_speed=-1&location=%2FNoShare%2Fx", Cgi_Message_Line(2, "Save Fail"),
         nullptr},
        {"max_download_count=3&max_download_speed=-1&location=Download", Cgi_Message_Line(22, "Save Fail"), nullptr},
    };
    std::string saved;
    int64_t counted = 0;
    for (const Case &c : cases) {
        Cgi_Result r = RunAs("act=set_general_option&" + c.query);
        EXPECT_EQ(r.header, kCgiJsonHeader) << c.query;
        EXPECT_EQ(r.body, c.reply) << c.query;
        if (c.saved) {
            saved = c.saved;
            counted++;
        }
        EXPECT_EQ(Compact(ReadFile(kOptionsFile)), saved) << c.query;
        EXPECT_EQ(Counter("morvane"), counted) << c.query;
    }
    EXPECT_EQ(Counter("morvane_sub"), 0);
}

// ---- the account flow ----

// From the consent addresses through the provider's callback to the subscription, and the same
// account refused once it is subscribed.
TEST_F(WebSubscription, TwitchAccountIsLinkedConfirmedAndAddedOnce)
{
    const char *seeded[] = {
        R"({"id":2,"account":"viewer@example.com","refresh_token":"g-refresh","access_token":"g-access",)"
        R"("token_expired_time":1,"account_type":"youtube","account_id":"viewer@example.com",)"
        R"("enable_auto_download":1,"location_by_channel":0,"latest_published":1700000000,)"
        R"("format":"morvane__best","virtual_location":"/Download"})",
        // No kind: not listed, and dropped when a subscription is added.
        R"({"id":12,"account":"orphan","refresh_token":"x","enable_auto_download":0})",
        R"({"id":9,"account":"Channel Nine","refresh_token":"UUnine","access_token":"","token_expired_time":0,)"
        R"("account_type":"youtube-channel","account_id":"UCnine","enable_auto_download":false,)"
        R"("location_by_channel":true,"latest_published":1700000000,"format":"",)"
        R"("virtual_location":"/Download/Nine"})",
    };
    WriteFile(kSubscriptionFile,
              std::string(R"({"subscription":[)") + seeded[0] + "," + seeded[1] + "," + seeded[2] + "]}");
    const std::string base = fake().Base();

    // The page asks for the consent addresses; both carry the state of this session.
    Cgi_Result r = RunAs("act=list_subscription");
    EXPECT_EQ(r.header, kCgiJsonHeader);
    Json_Guard list(json_tokener_parse(r.body.c_str()));
    ASSERT_TRUE(list.get()) << r.body;
    int32_t total = -1;
    EXPECT_EQ(Jdict_Get_Int(list.get(), "total", &total), 0);
    EXPECT_EQ(total, 2);
    json_object *items = nullptr;
    ASSERT_EQ(Jdict_Get_List(list.get(), "subscription", &items), 0);
    ASSERT_EQ(Jlist_Length(items), 2);
    EXPECT_EQ(Json_Text(Jlist_At(items, 1)),
              R"({"id":9,"account":"Channel Nine","enable_auto_download":false,"account_type":"youtube-channel",)"
              R"("format":"","location":"/Download/Nine","location_by_channel":true,"type":"youtube-channel"})");
    const char *login = nullptr, *youtube = nullptr, *twitch = nullptr;
    ASSERT_EQ(Jdict_Get_Str(list.get(), "login_url", &login), 0);
    ASSERT_EQ(Jdict_Get_Str(list.get(), "youtube_login_url", &youtube), 0);
    ASSERT_EQ(Jdict_Get_Str(list.get(), "twitch_login_url", &twitch), 0);
    EXPECT_STREQ(login, twitch);
    std::string twitch_url = twitch, youtube_url = youtube;
    std::string twitch_start = base + "/oauth2/authorize?client_id=" + kFakeTwitchClientId + "&redirect_uri=" + base +
                               "/morvane.php&scope=user:read:follows+user:read:email&";
    std::string twitch_end = "&response_type=code&state=id%3D" + kSessionDigest + "%26type%3Dtwitch";
    EXPECT_EQ(twitch_url.rfind(twitch_start, 0), 0u) << twitch_url;
    ASSERT_GE(twitch_url.size(), twitch_end.size());
    EXPECT_EQ(twitch_url.substr(twitch_url.size() - twitch_end.size()), twitch_end) << twitch_url;
    std::string youtube_start = base + "/o/oauth2/auth?client_id=" + kFakeGoogleClientId + "&redirect_uri=" + base +
                                "/morvane.php&scope=";
    std::string youtube_end = "&response_type=code&prompt=consent&access_type=offline&state=id%3D" + kSessionDigest +
                              "%26type%3Dyoutube";
    EXPECT_EQ(youtube_url.rfind(youtube_start, 0), 0u) << youtube_url;
    ASSERT_GE(youtube_url.size(), youtube_end.size());
    EXPECT_EQ(youtube_url.substr(youtube_url.size() - youtube_end.size()), youtube_end) << youtube_url;

    // The provider calls back through the relay: the code (holding "&" and "=") is exchanged
    // as one value, the account looked up, and the popup closed.
    fake().Set_Routes(kTwitchLogin);
    int64_t before = time(nullptr);
    r = Callback("code=a%26b%3Dc&id=" + kSessionDigest + "&type=twitch");
    int64_t after = time(nullptr);
    EXPECT_EQ(r.header, kHtmlHeader);
    EXPECT_EQ(r.body, kCgiLinkedPage);
    EXPECT_EQ(r.status, 0);
    std::vector<Fake_Request> requests = fake().Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/oauth2/token");
    EXPECT_EQ(requests[0].Form("code"), "a&b=c") << requests[0].body;
    EXPECT_FALSE(requests[0].Has_Form("b")) << requests[0].body;
    EXPECT_EQ(requests[0].Form("grant_type"), "authorization_code");
    EXPECT_EQ(requests[0].Form("client_id"), kFakeTwitchClientId);
    EXPECT_EQ(requests[1].path, "/helix/users");
    Json_Guard pending(ReadJson(kPendingFile));
    ASSERT_TRUE(pending.get());
    Stamp(pending.get(), "token_expired_time", before + 14400 - 600, after + 14400 - 600);
    EXPECT_EQ(Json_Text(pending.get()),
              R"({"account":"streamer_one","refresh_token":"tw-refresh","access_token":"tw-access",)"
              R"("token_expired_time":0,"account_type":"twitch","account_id":"4711"})");

    // The page asks what waits, as often as it likes.
    for (int round = 0; round < 2; round++) {
        r = RunAs("act=check_new_subscription");
        EXPECT_EQ(Compact(r.body), R"({"success":true,"login":true,"account":"streamer_one","account_type":"twitch"})")
            << round;
        EXPECT_TRUE(Exists(kPendingFile)) << round;
    }

    // Confirmed: the next id after the highest kept one; the entry without a kind is gone.
    before = time(nullptr);
    r = RunAs("act=add_subscription&enable_auto_download=true&location_by_channel=1&format=morvane__720P"
              "&location=%2FDownload%2FTwitch");
    after = time(nullptr);
    EXPECT_EQ(r.body, kSuccessLine);
    EXPECT_FALSE(Exists(kPendingFile));
    Json_Guard file(ReadJson(kSubscriptionFile));
    ASSERT_TRUE(file.get());
    EXPECT_EQ(Ids(file.get()), (std::vector<int32_t>{2, 9, 10}));
    EXPECT_EQ(Json_Text(Entry(file.get(), 2)), Compact(seeded[0]));
    EXPECT_EQ(Json_Text(Entry(file.get(), 9)), Compact(seeded[2]));
    json_object *added = Entry(file.get(), 10);
    ASSERT_TRUE(added);
    Stamp(added, "token_expired_time", 1, after + 14400);
    Stamp(added, "latest_published", before, after);
    EXPECT_EQ(Json_Text(added),
              R"({"account":"streamer_one","refresh_token":"tw-refresh","access_token":"tw-access",)"
              R"("token_expired_time":0,"account_type":"twitch","account_id":"4711","enable_auto_download":1,)"
              R"("location_by_channel":1,"latest_published":0,"format":"morvane__720P",)"
              R"("virtual_location":"/Download/Twitch","id":10})");
    r = RunAs("act=list_subscription");
    Json_Guard relisted(json_tokener_parse(r.body.c_str()));
    EXPECT_EQ(Jdict_Get_Int(relisted.get(), "total", &total), 0);
    EXPECT_EQ(total, 3);

    // The same account linked again (as the page asks when its grant lacks a permission): the
    // check gives the subscription the new grant and name and keeps its choices and marks,
    // and drops the pending entry. The old refresh token is not revoked (with Google that would
    // end the new grant too).
    fake().Set_Routes({Fake_Reply("POST", "/oauth2/token", 200,
                                  R"({"access_token": "tw-access-2", "refresh_token": "tw-refresh-2",)"
                                  R"( "expires_in": 14400, "scope": ["user:read:email", "user:read:follows"],)"
                                  R"( "token_type": "bearer"})"),
                       Fake_Reply("GET", "/helix/users", 200,
                                  R"({"data": [{"id": "4711", "login": "streamer_renamed"}]})")});
    before = time(nullptr);
    r = Callback("code=second&id=" + kSessionDigest + "&type=twitch");
    after = time(nullptr);
    EXPECT_EQ(r.body, kCgiLinkedPage);
    r = RunAs("act=check_new_subscription");
    EXPECT_EQ(Compact(r.body),
              R"({"success":true,"login":false,"relinked":true,"account":"streamer_renamed","account_type":"twitch"})");
    EXPECT_FALSE(Exists(kPendingFile));
    EXPECT_EQ(RunAs("act=check_new_subscription").body, "{\"success\":true,\"login\":false}\n");
    file.reset(ReadJson(kSubscriptionFile));
    EXPECT_EQ(Ids(file.get()), (std::vector<int32_t>{2, 9, 10}));
    json_object *relinked = Entry(file.get(), 10);
    ASSERT_TRUE(relinked);
    Stamp(relinked, "token_expired_time", before + 14400 - 600, after + 14400 - 600);
    Stamp(relinked, "latest_published", 1, after);
    EXPECT_EQ(Json_Text(relinked),
              R"({"account":"streamer_renamed","refresh_token":"tw-refresh-2","access_token":"tw-access-2",)"
              R"("token_expired_time":0,"account_type":"twitch","account_id":"4711","enable_auto_download":1,)"
              R"("location_by_channel":1,"latest_published":0,"format":"morvane__720P",)"
              R"("virtual_location":"/Download/Twitch","id":10})");
    for (const Fake_Request &request : fake().Requests())
        EXPECT_NE(request.path, "/oauth2/revoke");

    // ...and so does an add that skips the check, leaving the file as it was.
    r = Callback("code=third&id=" + kSessionDigest + "&type=twitch");
    EXPECT_EQ(r.body, kCgiLinkedPage);
    std::string subscriptions = ReadFile(kSubscriptionFile);
    r = RunAs("act=add_subscription&enable_auto_download=true");
    EXPECT_EQ(r.body, Cgi_Code_Line(5044));
    EXPECT_EQ(ReadFile(kSubscriptionFile), subscriptions);
    EXPECT_FALSE(Exists(kPendingFile));
    // Linking and adding count nothing.
    EXPECT_EQ(Counter("morvane_sub"), 0);
    EXPECT_EQ(Counter("morvane"), 0);
}

// A callback without a Twitch "type" links a Google account: its token endpoint and its
// e-mail address as account and id.
TEST_F(WebSubscription, CallbackWithoutTwitchTypeLinksAYouTubeAccount)
{
    fake().Set_Routes(kGoogleLogin);
    for (const char *type : {"", "&type=vimeo"}) {
        Cgi_Result r = Callback("code=4%2F0Adeu&id=" + kSessionDigest + type);
        EXPECT_EQ(r.header, kHtmlHeader) << type;
        EXPECT_EQ(r.body, kCgiLinkedPage) << type;
        Json_Guard pending(ReadJson(kPendingFile));
        ASSERT_TRUE(pending.get()) << type;
        Stamp(pending.get(), "token_expired_time", 1, time(nullptr) + 3599);
        EXPECT_EQ(Json_Text(pending.get()),
                  R"({"account":"viewer@example.com","refresh_token":"g-refresh","access_token":"g-access",)"
                  R"("token_expired_time":0,"account_type":"youtube","account_id":"viewer@example.com"})")
            << type;
        std::vector<Fake_Request> requests = fake().Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].path, "/oauth2/v4/token");
        EXPECT_EQ(requests[0].Form("code"), "4/0Adeu");
        EXPECT_EQ(requests[0].Form("client_id"), kFakeGoogleClientId);
        ASSERT_EQ(unlink(At(kPendingFile).c_str()), 0);
        fake().Set_Routes(kGoogleLogin);
    }
    EXPECT_EQ(Compact(RunAs("act=check_new_subscription").body), R"({"success":true,"login":false})");
}

// Without a code the popup just closes: no session lookup (the login log is gone here), no
// provider asked.
TEST_F(WebSubscription, CallbackWithoutCodeOnlyClosesThePopup)
{
    fake().Set_Routes(kTwitchLogin);
    ASSERT_EQ(unlink(At("/var/run/login.log").c_str()), 0);
    for (const std::string &query : {"id=" + kSessionDigest + "&type=twitch", "code=&id=" + kSessionDigest}) {
        Cgi_Result r = Callback(query);
        EXPECT_EQ(r.header, kHtmlHeader) << query;
        EXPECT_EQ(r.body, kNoCodePage) << query;
        EXPECT_EQ(r.status, 0) << query;
    }
    // With a code the missing log is a failure.
    EXPECT_EQ(Callback("code=abc&id=" + kSessionDigest + "&type=twitch").body, Cgi_Failed_Page("\"\""));
    EXPECT_TRUE(fake().Requests().empty());
    EXPECT_FALSE(Exists(kPendingFile));
}

// Every failed callback answers the failed page, with the provider's explanation when it gave
// one (escaped so it cannot leave its script), and writes nothing.
TEST_F(WebSubscription, FailedCallbacksShowTheFailedPageAndWriteNothing)
{
    const std::string linked = "code=abc&id=" + kSessionDigest + "&type=twitch";
    const std::string session_only = "0000aaaa admin 10.0.0.9 1700000000\n";
    struct Case {
        const char *label;
        std::string query;
        std::vector<Fake_Route> routes;
        std::string body;
        size_t requests;
        bool session_ended = false;
        bool read_only = false;
    } cases[] = {
        {"session no longer live", linked, kTwitchLogin, Cgi_Failed_Page("\"\""), 0, true},
        {"no id", "code=abc&type=twitch", kTwitchLogin, Cgi_Failed_Page("\"\""), 0},
        {"id of no session", "code=abc&id=" + std::string(32, '0') + "&type=twitch", kTwitchLogin,
         Cgi_Failed_Page("\"\""), 0},
        {"refused with an explanation", linked,
         {Fake_Reply("POST", "/oauth2/token", 400,
                     R"({"status": 400, "error": "invalid_grant", )"
                     R"("error_description": "Code \"x\" </script><b>& expired\\"})")},
         Cgi_Failed_Page(R"("Code \"x\" \u003c\/script\u003e\u003cb\u003e\u0026 expired\\")"), 1},
        {"refused by Twitch", linked,
         {Fake_Reply("POST", "/oauth2/token", 400, R"({"status": 400, "message": "Invalid authorization code"})")},
         Cgi_Failed_Page("\"Invalid authorization code\""), 1},
        {"refused without a reason", linked,
         {Fake_Reply("POST", "/oauth2/token", 401, R"({"error": "invalid_client"})")}, Cgi_Failed_Page("\"\""), 1},
        {"account lookup fails", linked,
         {kTwitchLogin[0], Fake_Reply("GET", "/helix/users", 503, R"({"message": "down"})")},
         Cgi_Failed_Page("\"\""), 2},
        {"volume read-only", linked, kTwitchLogin,
         Cgi_Message_Line(5026, "System is migrating") + Cgi_Failed_Page("\"\""), 0, false, true},
    };
    const std::string log = ReadFile("/var/run/login.log");
    for (const Case &c : cases) {
        fake().Set_Routes(c.routes);
        WriteFile("/var/run/login.log", c.session_ended ? session_only : log);
        WriteFile("/etc/nas/volumes.json", c.read_only ? R"({"1": {"read_only": true}})" : "{}");
        Cgi_Result r = Callback(c.query);
        EXPECT_EQ(r.header, kHtmlHeader) << c.label;
        EXPECT_EQ(r.body, c.body) << c.label;
        EXPECT_EQ(r.status, 0) << c.label;
        EXPECT_EQ(fake().Requests().size(), c.requests) << c.label;
        EXPECT_FALSE(Exists(kPendingFile)) << c.label;
        // The page's own script end is the only one.
        EXPECT_EQ(r.body.find("</script>"), r.body.rfind("</script>")) << c.label;
    }
}

// ---- the pending entry ----

// A missing, broken or incomplete pending entry: nothing waits, and nothing is added.
TEST_F(WebSubscription, NoValidPendingEntryMeansNothingToCheckOrAdd)
{
    // The entry without a kind would be dropped by any rewrite.
    const std::string subscriptions =
        R"({"subscription":[{"id":3,"account":"orphan","refresh_token":"x","enable_auto_download":0}]})";
    WriteFile(kSubscriptionFile, subscriptions);
    struct Case {
        const char *pending;   // nullptr: no file
        bool kept_by_check;    // check_new_subscription leaves it
    } cases[] = {
        {nullptr, false},
        {"not json", true},
        // Without account_id.
        {R"({"account":"a","refresh_token":"r","access_token":"t","token_expired_time":0,"account_type":"twitch"})",
         false},
    };
    for (const Case &c : cases) {
        std::string label = c.pending ? c.pending : "(none)";
        if (c.pending)
            WriteFile(kPendingFile, c.pending);
        EXPECT_EQ(RunAs("act=check_new_subscription").body, "{\"success\":true,\"login\":false}\n") << label;
        EXPECT_EQ(Exists(kPendingFile), c.kept_by_check) << label;
        if (c.pending)
            WriteFile(kPendingFile, c.pending);
        Cgi_Result r = RunAs("act=add_subscription&enable_auto_download=true");
        EXPECT_EQ(r.header, kCgiJsonHeader) << label;
        EXPECT_EQ(r.body, Cgi_Code_Line(5005)) << label;
        EXPECT_FALSE(Exists(kPendingFile)) << label;
        EXPECT_EQ(ReadFile(kSubscriptionFile), subscriptions) << label;
    }
}

// The request's choices become integers 0 or 1 and texts, empty when not given.
TEST_F(WebSubscription, AddSubscriptionStoresTheChoices)
{
    struct Case {
        std::string params;
        const char *stored;   // the members after "account_id"
    } cases[] = {
        {"", R"("enable_auto_download":0,"location_by_channel":0,"latest_published":0,"format":"",)"
             R"("virtual_location":"","id":1})"},
        {"&enable_auto_download=TRUE&location_by_channel=false&format=140&location=%2FDownload",
         R"("enable_auto_download":1,"location_by_channel":0,"latest_published":0,"format":"140",)"
         R"("virtual_location":"/Download","id":2})"},
        {"&enable_auto_download=yes&location_by_channel=1",
         R"("enable_auto_download":0,"location_by_channel":1,"latest_published":0,"format":"",)"
         R"("virtual_location":"","id":3})"},
    };
    int32_t id = 0;
    for (const Case &c : cases) {
        id++;
        std::string pending = R"({"account":"user)" + std::to_string(id) +
                              R"(","refresh_token":"r","access_token":"a","token_expired_time":5,)"
                              R"("account_type":"twitch","account_id":")" +
                              std::to_string(id) + "\"}";
        WriteFile(kPendingFile, pending);
        int64_t before = time(nullptr);
        EXPECT_EQ(RunAs("act=add_subscription" + c.params).body, kSuccessLine) << c.params;
        int64_t after = time(nullptr);
        Json_Guard file(ReadJson(kSubscriptionFile));
        json_object *entry = Entry(file.get(), id);
        ASSERT_TRUE(entry) << c.params;
        Stamp(entry, "latest_published", before, after);
        EXPECT_EQ(Json_Text(entry), pending.substr(0, pending.size() - 1) + "," + c.stored) << c.params;
    }
}

// A public channel from any form of its address users paste: the channel page by id, a handle,
// a custom name or a user name (with or without "www." or "m.", a tab, a query, a fragment), or
// a bare id. The extractor's answer gives the "UC" id, and the channel waits with its uploads
// playlist.
TEST_F(WebSubscription, AddYoutubeChannelResolvesTheChannelAndLetsItWait)
{
    Fake_Extractor_Install(root_);
    const std::string web = fake().Base() + "/";
    auto tab = [](const char *id, const char *name, const char *uploader_id) {
        return std::string(R"({"extractor": "youtube:tab", "id": ")") + id + R"(", "uploader": ")" + name +
               R"(", "uploader_id": ")" + uploader_id + R"(", "channel": ")" + name + R"(", "channel_id": ")" + id +
               "\"}";
    };
    auto pending = [](const char *name, const char *id) {
        return std::string(R"({"account":")") + name + R"(","refresh_token":"UU)" + (id + 2) +
               R"(","access_token":"","token_expired_time":0,"account_type":"youtube-channel","account_id":")" + id +
               "\"}";
    };
    struct Case {
        std::string channel_url;
        std::string page;     // the address the extractor is asked for
        std::string answer;
        std::string pending;
    } cases[] = {
        {"https://" + Host() + "/channel/UCabc/videos?x=1", web + "channel/UCabc", tab("UCabc", "Channel A", "UCabc"),
         pending("Channel A", "UCabc")},
        {"https://" + Host() + "/@handle_1/videos#top", web + "@handle_1", tab("UChandle", "Handled", "@handle_1"),
         pending("Handled", "UChandle")},
        {"@handle_1", web + "@handle_1", tab("UChandle", "Handled", "@handle_1"), pending("Handled", "UChandle")},
        {"http://" + Host() + "/c/Custom", web + "c/Custom", tab("UCcustom", "Custom", "@custom"),
         pending("Custom", "UCcustom")},
        {"https://" + Host() + "/user/name/", web + "user/name", tab("UCuser", "Named User", "@name"),
         pending("Named User", "UCuser")},
        {"UCbare?feature=share", web + "channel/UCbare", tab("UCbare", "Bare", "UCbare"), pending("Bare", "UCbare")},
    };
    for (const Case &c : cases) {
        Json_Guard answer(json_tokener_parse(c.answer.c_str()));
        Fake_Extractor_Answer(root_, c.page, answer.get());
        Cgi_Result r = RunAs("act=add_youtube_channel&channel_url=" + Cgi_Encode(c.channel_url));
        EXPECT_EQ(r.header, kCgiJsonHeader) << c.channel_url;
        EXPECT_EQ(Compact(r.body), R"({"success":true})") << c.channel_url;
        EXPECT_EQ(Compact(ReadFile(kPendingFile)), c.pending) << c.channel_url;
        std::vector<std::vector<std::string>> calls = Fake_Extractor_Calls(root_);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().back(), c.page) << c.channel_url;
    }
    const std::string waiting = ReadFile(kPendingFile);
    size_t calls = Fake_Extractor_Calls(root_).size();

    Cgi_Result r = RunAs("act=add_youtube_channel");
    EXPECT_EQ(Compact(r.body), R"({"success":false,"error_code":5302,"error_msg":"channel_url."})");
    EXPECT_EQ(Fake_Extractor_Calls(root_).size(), calls);
    r = RunAs("act=add_youtube_channel&channel_url=UCunknown");
    EXPECT_EQ(Compact(r.body), R"({"success":false,"error_code":5302,"error_msg":"Can't get channel info.","errno":-22})");
    EXPECT_EQ(ReadFile(kPendingFile), waiting);
    // What is no channel address is not found, and no page is made up for it.
    calls = Fake_Extractor_Calls(root_).size();
    for (const char *text : {"https://vimeo.com/channel/UCabc", "my favourite channel", "https%3A%2F%2Fx"}) {
        r = RunAs("act=add_youtube_channel&channel_url=" + Cgi_Encode(text));
        EXPECT_EQ(Compact(r.body), R"({"success":false,"error_code":5302,"error_msg":"Can't get channel info.","errno":-2})")
            << text;
    }
    EXPECT_EQ(Fake_Extractor_Calls(root_).size(), calls);
    EXPECT_EQ(ReadFile(kPendingFile), waiting);

    // Confirmed, the channel is a subscription; the same channel again is refused at the check.
    EXPECT_EQ(RunAs("act=add_subscription").body, kSuccessLine);
    Json_Guard file(ReadJson(kSubscriptionFile));
    json_object *entry = Entry(file.get(), 1);
    ASSERT_TRUE(entry);
    const char *playlist = nullptr;
    EXPECT_EQ(Jdict_Get_Str(entry, "refresh_token", &playlist), 0);
    EXPECT_STREQ(playlist, "UUbare");
    EXPECT_EQ(Compact(RunAs("act=add_youtube_channel&channel_url=UCbare").body), R"({"success":true})");
    EXPECT_EQ(Compact(RunAs("act=check_new_subscription").body),
              R"({"success":false,"error_code":5044,"error_msg":"Account exist."})");
    EXPECT_FALSE(Exists(kPendingFile));
}

// ---- set_subscription and remove_subscription ----

// Switching auto-download on starts counting new videos from now; the other choices are
// replaced by the request's, "format" empty when not given.
TEST_F(WebSubscription, SetSubscriptionRewritesTheChoices)
{
    WriteFile(kSubscriptionFile,
              R"({"subscription":[)"
              R"({"id":1,"account":"a@x","refresh_token":"r1","account_type":"youtube","account_id":"a@x",)"
              R"("enable_auto_download":0,"latest_published":1000,"format":"old","virtual_location":"/Old",)"
              R"("location_by_channel":1},)"
              R"({"id":2,"account":"b","refresh_token":"r2","account_type":"twitch","account_id":"22",)"
              R"("enable_auto_download":true,"latest_published":2000,"format":"old","virtual_location":"/Old",)"
              R"("location_by_channel":0},)"
              R"({"id":3,"account":"C","refresh_token":"UUc","account_type":"youtube-channel","account_id":"UCc",)"
              R"("latest_published":3000}]})");
    struct Case {
        std::string query;
        int32_t id;
        bool moved;          // "latest_published" moved to now (shown as 0 below)
        const char *entry;   // the entry afterwards
    } cases[] = {
        {"id=1&enable_auto_download=true&format=morvane__best&location=%2FDownload%2FNew&location_by_channel=true", 1,
         true,
         R"({"id":1,"account":"a@x","refresh_token":"r1","account_type":"youtube","account_id":"a@x",)"
         R"("enable_auto_download":true,"latest_published":0,"format":"morvane__best",)"
         R"("virtual_location":"/Download/New","location_by_channel":true})"},
        // Already on: the mark stays.
        {"id=2&enable_auto_download=1", 2, false,
         R"({"id":2,"account":"b","refresh_token":"r2","account_type":"twitch","account_id":"22",)"
         R"("enable_auto_download":true,"latest_published":0,"format":"","virtual_location":"",)"
         R"("location_by_channel":false})"},
        {"id=2&enable_auto_download=false&location_by_channel=maybe&format=140", 2, false,
         R"({"id":2,"account":"b","refresh_token":"r2","account_type":"twitch","account_id":"22",)"
         R"("enable_auto_download":false,"latest_published":0,"format":"140","virtual_location":"",)"
         R"("location_by_channel":false})"},
        // Never set counts as off.
        {"id=3&enable_auto_download=TRUE&location=%2FDownload", 3, true,
         R"({"id":3,"account":"C","refresh_token":"UUc","account_type":"youtube-channel","account_id":"UCc",)"
         R"("latest_published":0,"enable_auto_download":true,"format":"","virtual_location":"/Download",)"
         R"("location_by_channel":false})"},
    };
    int64_t counted = 0;
    for (const Case &c : cases) {
        Json_Guard old_file(ReadJson(kSubscriptionFile));
        int64_t old_mark = 0;
        Jdict_Get_Int64(Entry(old_file.get(), c.id), "latest_published", &old_mark);
        int64_t before = time(nullptr);
        Cgi_Result r = RunAs("act=set_subscription&" + c.query);
        int64_t after = time(nullptr);
        EXPECT_EQ(r.body, kSuccessLine) << c.query;
        EXPECT_EQ(Counter("morvane_sub"), ++counted) << c.query;
        Json_Guard file(ReadJson(kSubscriptionFile));
        json_object *entry = Entry(file.get(), c.id);
        ASSERT_TRUE(entry) << c.query;
        if (c.moved)
            Stamp(entry, "latest_published", before, after);
        else
            Stamp(entry, "latest_published", old_mark, old_mark);
        EXPECT_EQ(Json_Text(entry), c.entry) << c.query;
    }

    const std::string saved = ReadFile(kSubscriptionFile);
    struct Refusal {
        const char *query;
        std::string reply;
    } refusals[] = {
        {"enable_auto_download=true", Cgi_Message_Line(5303, "id")},
        {"id=1x&enable_auto_download=true", Cgi_Message_Line(5303, "id")},
        {"id=1", Cgi_Message_Line(5303, "enable_auto_download")},
        {"id=1&enable_auto_download=yes", Cgi_Message_Line(5303, "enable_auto_download")},
        {"id=7&enable_auto_download=true", Cgi_Code_Line(5005)},
    };
    for (const Refusal &c : refusals) {
        EXPECT_EQ(RunAs(std::string("act=set_subscription&") + c.query).body, c.reply) << c.query;
        EXPECT_EQ(ReadFile(kSubscriptionFile), saved) << c.query;
    }
    EXPECT_EQ(Counter("morvane_sub"), counted);
    EXPECT_EQ(Counter("morvane"), 0);
}

// Removing revokes an account's stored token at its provider, as a POST form (Twitch for
// "twitch", Google for "youtube"); a public channel has no token, and its uploads playlist
// never goes to a revocation endpoint; a refused revocation or an unknown id still succeeds.
TEST_F(WebSubscription, RemoveSubscriptionRevokesAtTheRightProvider)
{
    WriteFile(kSubscriptionFile,
              R"({"subscription":[)"
              R"({"id":1,"account":"b","refresh_token":"tw&refresh","account_type":"twitch","enable_auto_download":0},)"
              R"({"id":2,"account":"a@x","refresh_token":"yt-refresh","account_type":"youtube","enable_auto_download":0},)"
              R"({"id":3,"account":"C","refresh_token":"UUchan","account_type":"youtube-channel",)"
              R"("enable_auto_download":0},)"
              R"({"id":4,"account":"D","account_type":"youtube","enable_auto_download":0}]})");
    // Twitch knows its token; Google no longer knows this one and refuses it.
    fake().Set_Scenario(R"({"twitch": )" + Fake_Twitch(R"("grants": [{"user": "1", "access": "a", "refresh": "tw&refresh"}])") +
                        R"(, "google": )" + Fake_Google() + "}");
    struct Case {
        const char *id;
        const char *path;    // the revocation asked for; nullptr: none
        const char *token;
        std::vector<int32_t> left;
    } cases[] = {
        {"99", nullptr, nullptr, {1, 2, 3, 4}},
        {"1", "/oauth2/revoke", "tw&refresh", {2, 3, 4}},
        {"2", "/revoke", "yt-refresh", {3, 4}},
        {"3", nullptr, nullptr, {4}},
        {"4", nullptr, nullptr, {}},
    };
    int64_t counted = 0;
    for (const Case &c : cases) {
        size_t asked = fake().Requests().size();
        Cgi_Result r = RunAs(std::string("act=remove_subscription&id=") + c.id);
        EXPECT_EQ(r.body, kSuccessLine) << c.id;
        EXPECT_EQ(Counter("morvane_sub"), ++counted) << c.id;
        Json_Guard file(ReadJson(kSubscriptionFile));
        EXPECT_EQ(Ids(file.get()), c.left) << c.id;
        std::vector<Fake_Request> requests = fake().Requests();
        ASSERT_EQ(requests.size(), asked + (c.path ? 1 : 0)) << c.id;
        if (!c.path)
            continue;
        const Fake_Request &revoke = requests.back();
        EXPECT_EQ(revoke.method, "POST") << c.id;
        EXPECT_EQ(revoke.path, c.path) << c.id;
        EXPECT_EQ(revoke.query, "") << c.id;
        EXPECT_EQ(revoke.Form("token"), c.token) << revoke.body;
        EXPECT_EQ(revoke.Form("client_id"), std::string(c.path) == "/oauth2/revoke" ? kFakeTwitchClientId : "");
    }
    for (const char *query : {"act=remove_subscription", "act=remove_subscription&id=one"})
        EXPECT_EQ(RunAs(query).body, Cgi_Message_Line(5303, "id")) << query;
    EXPECT_EQ(Counter("morvane_sub"), counted);
}

// ---- a full disk ----

// The folder of the per-user files on a full file system: every change that cannot be saved
// gets its failure reply, the files stay as they were, the waiting account stays for another
// try, and a removal revokes nothing; once there is space again the same requests go through.
TEST_F(WebSubscription, AChangeThatCannotBeSavedGetsTheFailureReplyAndLosesNothing)
{
    Full_Disk disk;
    if (!disk.Mount(At(kEtc)))
        GTEST_SKIP() << "this machine refuses to mount a tmpfs: " << strerror(errno);
    Sandbox_Write_Settings(root_, fake().Base(), Fake_Settings(fake().Base()));
    WriteFile(kOptionsFile, R"({"max_download_count":3,"max_download_speed":-1,"virtual_location":"/Download",)"
                            R"("max_task_count":200,"clear_finished_task":0})");
    WriteFile(kSubscriptionFile,
              R"({"subscription":[{"id":1,"account":"streamer_one","refresh_token":"tw-refresh",)"
              R"("access_token":"tw-access","token_expired_time":1,"account_type":"twitch","account_id":"4711",)"
              R"("enable_auto_download":1,"location_by_channel":0,"latest_published":1700000000,"format":"",)"
              R"("virtual_location":"/Download"}]})");
    // The same Twitch account linked again under a new name: a relink for the check, a new
    // account for add_subscription (which compares names).
    WriteFile(kPendingFile, R"({"account":"streamer_renamed","refresh_token":"tw-refresh-2","access_token":"tw-access-2",)"
                            R"("token_expired_time":5,"account_type":"twitch","account_id":"4711"})");
    Fake_Extractor_Install(root_);
    Json_Guard channel(json_tokener_parse(R"({"extractor": "youtube:tab", "id": "UCabc", "uploader": "Channel A",)"
                                          R"( "uploader_id": "UCabc"})"));
    Fake_Extractor_Answer(root_, fake().Base() + "/channel/UCabc", channel.get());
    fake().Set_Scenario(R"({"twitch": )" +
                        Fake_Twitch(R"("grants": [{"user": "1", "access": "tw-access", "refresh": "tw-refresh"}])") + "}");
    const std::string options = ReadFile(kOptionsFile), subscriptions = ReadFile(kSubscriptionFile),
                      pending = ReadFile(kPendingFile);
    disk.Fill();
    ASSERT_FALSE(HasFatalFailure());

    const std::string save_fail = Cgi_Message_Line(5401, "Save Fail");
    struct Case {
        std::string query;
        std::string reply;
    } cases[] = {
        {"act=set_general_option&max_download_count=2&max_download_speed=-1", Cgi_Message_Line(1, "Save Fail")},
        {"act=check_new_subscription", save_fail},
        {"act=add_subscription&enable_auto_download=true", save_fail},
        {"act=set_subscription&id=1&enable_auto_download=false&format=140", save_fail},
        {"act=remove_subscription&id=1", save_fail},
        {"act=add_youtube_channel&channel_url=UCabc",
         R"({ "success": false, "error_code": 5401, "error_msg": "Set_New_Youtube_Channel_Subscription.", "errno": -28 })"},
    };
    for (const Case &c : cases) {
        Cgi_Result r = RunAs(c.query);
        EXPECT_EQ(r.header, kCgiJsonHeader) << c.query;
        EXPECT_EQ(Compact(r.body), Compact(c.reply)) << c.query;
        EXPECT_EQ(ReadFile(kOptionsFile), options) << c.query;
        EXPECT_EQ(ReadFile(kSubscriptionFile), subscriptions) << c.query;
        EXPECT_EQ(ReadFile(kPendingFile), pending) << c.query;
    }
    // An account linked while the disk is full: the popup says it failed.
    fake().Set_Routes(kTwitchLogin);
    EXPECT_EQ(Callback("code=abc&id=" + kSessionDigest + "&type=twitch").body, Cgi_Failed_Page("\"\""));
    EXPECT_EQ(ReadFile(kPendingFile), pending);
    // Nothing was revoked, nothing counted.
    for (const Fake_Request &request : fake().Requests())
        EXPECT_EQ(request.path.find("revoke"), std::string::npos) << request.path;
    EXPECT_EQ(Counter("morvane_sub"), 0);
    EXPECT_EQ(Counter("morvane"), 0);

    // Space again: the waiting account is confirmed, and the rest goes through.
    disk.Free();
    EXPECT_EQ(RunAs("act=add_subscription&enable_auto_download=true").body, kSuccessLine);
    EXPECT_FALSE(Exists(kPendingFile));
    Json_Guard file(ReadJson(kSubscriptionFile));
    EXPECT_EQ(Ids(file.get()), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(RunAs("act=remove_subscription&id=1").body, kSuccessLine);
    file.reset(ReadJson(kSubscriptionFile));
    EXPECT_EQ(Ids(file.get()), (std::vector<int32_t>{2}));
    EXPECT_EQ(Counter("morvane_sub"), 1);
}

// ---- forwarding and the read-only check ----

TEST_F(WebSubscription, ListVideoBySubscriptionAsksForThePageCountedFromZero)
{
    struct Case {
        const char *query;
        const char *request;
    } cases[] = {
        {"", R"({"cmd":"list_video_by_subscription","page":0,"id":0})"},
        {"&page=1&id=4", R"({"cmd":"list_video_by_subscription","page":0,"id":4})"},
        {"&page=3&id=4", R"({"cmd":"list_video_by_subscription","page":2,"id":4})"},
        {"&page=0", R"({"cmd":"list_video_by_subscription","page":0,"id":0})"},
        {"&page=-5&id=x", R"({"cmd":"list_video_by_subscription","page":0,"id":0})"},
    };
    size_t sent = 0;
    for (const Case &c : cases) {
        Cgi_Result r = RunAs(std::string("act=list_video_by_subscription") + c.query);
        EXPECT_EQ(r.body, std::string(kDaemonReply) + "\n") << c.query;
        std::vector<std::string> requests = FakeDaemonRequests();
        ASSERT_EQ(requests.size(), ++sent) << c.query;
        EXPECT_EQ(requests.back(), c.request) << c.query;
    }
    EXPECT_EQ(Counter("morvane_sub"), 0);
}

// While a volume is read-only only the subscription list is served among these actions.
TEST_F(WebSubscription, ReadOnlyVolumeRefusesEveryChangingAction)
{
    WriteFile("/etc/nas/volumes.json", R"({"2": {"read_only": true}})");
    MakeDir("/volume2");
    WriteFile(kPendingFile, R"({"account":"a","refresh_token":"r","access_token":"t","token_expired_time":0,)"
                            R"("account_type":"twitch","account_id":"1"})");
    const std::string pending = ReadFile(kPendingFile);
    for (const char *query :
         {"act=set_general_option&max_download_count=2&max_download_speed=-1", "act=add_subscription",
          "act=set_subscription&id=1&enable_auto_download=true", "act=remove_subscription&id=1",
          "act=list_video_by_subscription", "act=check_new_subscription",
          "act=add_youtube_channel&channel_url=UCabc"}) {
        EXPECT_EQ(RunAs(query).body, Cgi_Message_Line(5026, "System is migrating")) << query;
    }
    EXPECT_EQ(ReadFile(kPendingFile), pending);
    EXPECT_FALSE(Exists(kOptionsFile));
    EXPECT_FALSE(Exists(kSubscriptionFile));
    EXPECT_TRUE(FakeDaemonRequests().empty());
    Json_Guard list(json_tokener_parse(RunAs("act=list_subscription").body.c_str()));
    bool success = false;
    EXPECT_EQ(Jdict_Get_Bool(list.get(), "success", &success), 0);
    EXPECT_TRUE(success);
}

}  // namespace
