// The debug log as a user turns it on: fetchweb built with -DFETCH_DEBUG_LOG=ON (the
// debug_log_build fixture) and the normal build answer the same failing requests alike; the
// logged one leaves one line per failure in home/admin/video_downloader.log, the normal one no
// log at all, and no line holds a secret. The logged fetchd tells its start, its stop and a
// provider's refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/cgi_harness.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_online.h"

namespace {

const char kLog[] = "/home/admin/video_downloader.log";
const std::string kSubscriptionFile = "/usr/local/AppYard/morvane/etc/subscription-65534.json";
// MD5 of the fixture's session id "7f3c9a2e51b04d6c".
const char kSessionDigest[] = "7d3f14f6fa2b815b2c53069c6311ad39";
const char kCode[] = "4/0Adeu-authorization-code";

class DebugLog : public CgiTest {
protected:
    void SetUp() override
    {
        CgiTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(Fake_Online_Shared(), nullptr) << "the fake online services did not start";
        Sandbox_Write_Settings(root_, fake().Base(), Fake_Settings(fake().Base()));
        MakeDir("/home/admin");
    }
    Fake_Online &fake() { return *Fake_Online_Shared(); }

    // The requests, each failing one way, with the replies they got.
    std::vector<std::string> Ask()
    {
        if (!Exists(kSubscriptionFile)) {
            FakeDaemon(R"({"success":true})");
            // The subscription file cannot be replaced: a folder holds its name.
            MakeDir(kSubscriptionFile);
        }
        Fake_Route refused;
        refused.method = "POST";
        refused.path = "/oauth2/token";
        refused.status = 400;
        refused.body = R"({"error": "invalid_grant", "error_description": "Bad code"})";
        fake().Set_Routes({refused});
        std::vector<std::string> replies;
        // The playlist feed has no such playlist (404) and the extractor is not installed.
        replies.push_back(RunAs("act=list_playlist&url=" + Cgi_Encode(fake().Base() + "/playlist?list=PLx")).body);
        // The provider refuses the code.
        replies.push_back(Run(std::string("act=login&type=twitch&id=") + kSessionDigest + "&code=" + Cgi_Encode(kCode)).body);
        // The subscription file cannot be saved.
        replies.push_back(RunAs("act=remove_subscription&id=1").body);
        return replies;
    }
};

TEST_F(DebugLog, OnlyTheLoggedBuildWritesALineForEachFailureAndNoSecret)
{
    const char *logged = getenv("FETCH_LOGGED_FETCHWEB");
    ASSERT_TRUE(logged && *logged) << "FETCH_LOGGED_FETCHWEB names the fetchweb built with the debug log";
    struct stat st;
    ASSERT_EQ(stat(logged, &st), 0) << logged << ": the debug_log_build fixture builds it";

    std::vector<std::string> plain = Ask();
    EXPECT_FALSE(Exists(kLog)) << ReadFile(kLog);
    EXPECT_EQ(plain[2], Cgi_Message_Line(5401, "Save Fail"));

    fetchweb_ = logged;
    EXPECT_EQ(Ask(), plain);
    const std::string log = ReadFile(kLog);
    const std::string base = fake().Base();
    // "[source:line][thread]->\t" and the line, the source named from the top of the tree.
    const std::vector<std::string> lines = {
        "GET " + base + "/youtube/v3/playlistItems answered 404\n",
        "starting " + At("/usr/local/bin/python") + " failed: No such file or directory\n",
        "POST " + base + "/oauth2/token answered 400\n",
        "saving " + At(kSubscriptionFile) + " failed: Is a directory\n",
        "[lib/http_client.cpp:", "[platform/process.cpp:", "[platform/json_file.cpp:",
    };
    for (const std::string &line : lines)
        EXPECT_NE(log.find(line), std::string::npos) << line << " in:\n" << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << "one line each:\n" << log;
    for (const std::string &secret : {std::string(kCode), Cgi_Encode(kCode), std::string(kFakeTwitchClientSecret),
                                      std::string(kFakeGoogleClientSecret), std::string(kFakePlaylistKey), sid_})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
}

// fetchd built with the log: its start and its stop, and a provider that refuses a Twitch
// account's token (the subscription is skipped for the pass), one line each, no token.
TEST_F(DebugLog, TheLoggedDaemonTellsItsStartItsStopAndAProvidersRefusal)
{
    const char *logged = getenv("FETCH_LOGGED_FETCHD");
    ASSERT_TRUE(logged && *logged) << "FETCH_LOGGED_FETCHD names the fetchd built with the debug log";
    struct stat st;
    ASSERT_EQ(stat(logged, &st), 0) << logged << ": the debug_log_build fixture builds it";
    fetchd_ = logged;
    // The Twitch fake knows no grant: the stored tokens are refused, their renewal too.
    fake().Set_Scenario(R"({"twitch": )" + Fake_Twitch() + "}");
    const char kAccess[] = "access-token-of-the-viewer", kRefresh[] = "refresh-token-of-the-viewer";
    WriteFile(kSubscriptionFile,
              std::string(R"({"subscription": [{"id": 7, "account_type": "twitch", "account": "viewer",)") +
                  R"( "account_id": "1000", "refresh_token": ")" + kRefresh + R"(", "access_token": ")" + kAccess +
                  R"(", "token_expired_time": 4102444800, "enable_auto_download": true,)" +
                  R"( "location_by_channel": false, "format": "morvane__best", "virtual_location": "/Videos"}]})");

    Start();
    ASSERT_TRUE(Eventually([&] { return ReadFile(kLog).find("subscription 7 skipped") != std::string::npos; },
                           30000, 50))
        << ReadFile(kLog);
    Stop();

    const std::string log = ReadFile(kLog);
    const std::string user = std::to_string(iid_);
    for (const std::string &line :
         {"fetchd for user " + user + " started (pid ", std::string("subscription 7 skipped: validating or renewing"),
          "fetchd for user " + user + " stopped (status 0)\n", std::string("[daemon/fetchd.cpp:"),
          std::string("[daemon/subscription_updater.cpp:")})
        EXPECT_NE(log.find(line), std::string::npos) << line << " in:\n" << log;
    EXPECT_LT(log.find("started (pid"), log.find("stopped (status")) << log;
    for (const std::string &secret : {std::string(kAccess), std::string(kRefresh),
                                      std::string(kFakeTwitchClientSecret)})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
}

}  // namespace
