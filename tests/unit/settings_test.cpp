// Settings file loading: defaults for a missing or unreadable file, members overriding them,
// base-address normalisation, wrong-typed members and the cap on activity keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/settings.h"
#include "tests/support/sandbox.h"

namespace {

const std::vector<std::string> kDefaultHosts = {"youtube.com", "vimeo.com", "azubu.tv", "twitch.tv",
                                                "screen.yahoo"};

void ExpectDefaults(const VD_Settings &s)
{
    EXPECT_EQ(s.youtube_web, "https://www.youtube.com/");
    EXPECT_EQ(s.youtube_thumbnail_host, "i.ytimg.com");
    EXPECT_EQ(s.youtube_api, "https://www.googleapis.com");
    EXPECT_EQ(s.google_api, "https://www.googleapis.com");
    EXPECT_EQ(s.google_accounts, "https://accounts.google.com");
    EXPECT_EQ(s.google_oauth2, "https://oauth2.googleapis.com");
    EXPECT_EQ(s.twitch_id, "https://id.twitch.tv");
    EXPECT_EQ(s.twitch_api, "https://api.twitch.tv");
    EXPECT_EQ(s.twitch_web, "https://www.twitch.tv");
    EXPECT_EQ(s.oauth_relay, "");
    EXPECT_EQ(s.google_client_id, "");
    EXPECT_EQ(s.google_client_secret, "");
    EXPECT_EQ(s.twitch_client_id, "");
    EXPECT_EQ(s.twitch_client_secret, "");
    EXPECT_EQ(s.youtube_playlist_key, "");
    EXPECT_EQ(s.verification_proxy, "");
    EXPECT_TRUE(s.youtube_activity_keys.empty());
    EXPECT_EQ(s.supported_hosts, kDefaultHosts);
}

// A settings value left over from an earlier load: Load must start from the defaults.
VD_Settings Stale()
{
    VD_Settings s;
    s.youtube_web = "stale";
    s.oauth_relay = "stale";
    s.google_client_secret = "stale";
    s.youtube_activity_keys = {"stale"};
    s.supported_hosts = {"stale"};
    return s;
}

class SettingsTest : public SandboxTest {
protected:
    int Load(const std::string &text, VD_Settings *out)
    {
        WriteFile("/settings.json", text);
        return VD_Settings_Load(At("/settings.json").c_str(), out);
    }
};

TEST_F(SettingsTest, MissingFileGivesDefaults)
{
    VD_Settings s = Stale();
    EXPECT_EQ(VD_Settings_Load(At("/no-such-settings.json").c_str(), &s), -2);
    ExpectDefaults(s);
}

TEST_F(SettingsTest, EmptyObjectGivesDefaults)
{
    VD_Settings s = Stale();
    EXPECT_EQ(Load("{}", &s), 0);
    ExpectDefaults(s);
}

TEST_F(SettingsTest, NonObjectFileGivesDefaults)
{
    const char *texts[] = {"[1, 2]", "\"text\"", "42", "null", "", "not json {",
                           "{\"youtube_api\": \"http://127.0.0.1:8123\""};
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        VD_Settings s = Stale();
        EXPECT_EQ(Load(text, &s), -22);
        ExpectDefaults(s);
    }
}

TEST_F(SettingsTest, MembersOverrideDefaultsAndBasesAreNormalised)
{
    VD_Settings s = Stale();
    ASSERT_EQ(Load(R"({
        "youtube_web": "http://127.0.0.1:8123",
        "youtube_thumbnail_host": "127.0.0.1:8124",
        "youtube_api": "http://127.0.0.1:8123/",
        "google_api": "http://127.0.0.1:8123/google//",
        "google_oauth2": "http://127.0.0.1:8127/",
        "twitch_id": "http://127.0.0.1:8125",
        "oauth_relay": "http://127.0.0.1:8126/relay/",
        "google_client_id": "gid",
        "google_client_secret": "gsecret",
        "twitch_client_id": "tid",
        "twitch_client_secret": "tsecret",
        "youtube_playlist_key": "pkey",
        "youtube_activity_keys": ["k1", "k2"],
        "verification_proxy": "http://127.0.0.1:3128",
        "supported_hosts": ["127.0.0.1"]
    })", &s), 0);

    EXPECT_EQ(s.youtube_web, "http://127.0.0.1:8123/");
    EXPECT_EQ(s.youtube_thumbnail_host, "127.0.0.1:8124");
    EXPECT_EQ(s.youtube_api, "http://127.0.0.1:8123");
    EXPECT_EQ(s.google_api, "http://127.0.0.1:8123/google");
    EXPECT_EQ(s.google_oauth2, "http://127.0.0.1:8127");
    EXPECT_EQ(s.twitch_id, "http://127.0.0.1:8125");
    EXPECT_EQ(s.oauth_relay, "http://127.0.0.1:8126/relay");
    EXPECT_EQ(s.google_client_id, "gid");
    EXPECT_EQ(s.google_client_secret, "gsecret");
    EXPECT_EQ(s.twitch_client_id, "tid");
    EXPECT_EQ(s.twitch_client_secret, "tsecret");
    EXPECT_EQ(s.youtube_playlist_key, "pkey");
    EXPECT_EQ(s.youtube_activity_keys, (std::vector<std::string>{"k1", "k2"}));
    EXPECT_EQ(s.verification_proxy, "http://127.0.0.1:3128");
    EXPECT_EQ(s.supported_hosts, std::vector<std::string>{"127.0.0.1"});
    // Members the file leaves out keep their defaults.
    EXPECT_EQ(s.google_accounts, "https://accounts.google.com");
    EXPECT_EQ(s.twitch_api, "https://api.twitch.tv");
    EXPECT_EQ(s.twitch_web, "https://www.twitch.tv");
}

TEST_F(SettingsTest, SiteRootKeepsASingleTrailingSlash)
{
    VD_Settings s;
    ASSERT_EQ(Load(R"({"youtube_web": "http://127.0.0.1:8123/", "twitch_web": "http://127.0.0.1:8123/"})", &s), 0);
    EXPECT_EQ(s.youtube_web, "http://127.0.0.1:8123/");
    EXPECT_EQ(s.twitch_web, "http://127.0.0.1:8123");
}

TEST_F(SettingsTest, WrongTypedMembersAreIgnored)
{
    VD_Settings s = Stale();
    ASSERT_EQ(Load(R"({
        "youtube_web": 5,
        "youtube_api": null,
        "twitch_api": ["http://127.0.0.1:8123"],
        "google_client_id": {"id": "x"},
        "oauth_relay": true,
        "youtube_activity_keys": "k1",
        "supported_hosts": {"host": "127.0.0.1"}
    })", &s), 0);
    ExpectDefaults(s);
}

TEST_F(SettingsTest, ListItemsThatAreNotTextsAreSkipped)
{
    VD_Settings s;
    ASSERT_EQ(Load(R"({"youtube_activity_keys": [1, "k1", null, "k2"], "supported_hosts": []})", &s), 0);
    EXPECT_EQ(s.youtube_activity_keys, (std::vector<std::string>{"k1", "k2"}));
    EXPECT_TRUE(s.supported_hosts.empty());
}

TEST_F(SettingsTest, AtMostFiveActivityKeysAreKept)
{
    VD_Settings s;
    ASSERT_EQ(Load(R"({"youtube_activity_keys": ["k1", "k2", "k3", "k4", "k5", "k6", "k7"]})", &s), 0);
    EXPECT_EQ(s.youtube_activity_keys, (std::vector<std::string>{"k1", "k2", "k3", "k4", "k5"}));
}

}  // namespace
