// Subscription video collection against the fake services: followed channels of both account kinds, token
// renewal before listing (saved to the file), the share asked of each channel, the newest-first merge, check-only.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "lib/http_client.h"
#include "lib/subscription_videos.h"
#include "lib/time_text.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "tests/support/fake_extractor.h"
#include "tests/support/fake_online.h"

namespace {

const int32_t kIid = 1234;
const char kFile[] = "/usr/local/AppYard/morvane/etc/subscription-1234.json";
const char kToken[] = "/oauth2/token";
const char kFollows[] = "/helix/channels/followed";
const char kVideos[] = "/helix/videos";
const char kYoutubeSubscriptions[] = "/youtube/v3/subscriptions";
const char kPlaylist[] = "/youtube/v3/playlistItems";

// A stored Twitch video published at `published` (epoch seconds).
std::string Twitch_Video(const std::string &id, int64_t published)
{
    return R"({"id":")" + id + R"(","title":"Title )" + id + R"(","url":"https://twitch.test/videos/)" + id +
           R"(","thumbnail_url":"https://static.test/)" + id + R"(.jpg","published_at":")" + TimeToString(published) +
           "\"}";
}

std::string Data(const std::vector<std::string> &elements)
{
    std::string text = "{\"data\":[";
    for (size_t i = 0; i < elements.size(); i++)
        text += (i ? "," : "") + elements[i];
    return text + "],\"pagination\":{}}";
}

// One followed channel as Get Followed Channels lists it.
std::string Follow(const char *id, const char *name)
{
    return std::string(R"({"broadcaster_id":")") + id + R"(","broadcaster_login":"login)" + id +
           R"(","broadcaster_name":")" + name + R"(","followed_at":"2022-05-24T22:22:08Z"})";
}

class SubscriptionVideosTest : public Online_Test {
protected:
    void SetUp() override
    {
        Online_Test::SetUp();
        array_.reset(json_object_new_array());
        sub_.id = 5;
        sub_.account_type = OAUTH_TYPE_TWITCH;
        snprintf(sub_.account, sizeof sub_.account, "viewer");
        snprintf(sub_.account_id, sizeof sub_.account_id, "77");
        snprintf(sub_.refresh_token, sizeof sub_.refresh_token, "refresh-5");
        snprintf(sub_.access_token, sizeof sub_.access_token, "valid-token");
        sub_.token_expired_time = (int64_t)time(nullptr) + 3600;
        snprintf(sub_.format, sizeof sub_.format, "morvane__best");
        snprintf(sub_.virtual_location, sizeof sub_.virtual_location, "/Videos");
        sub_.location_by_channel = 1;
        WriteFile(kFile, R"({"subscription":[{"id":5,"account":"viewer","account_type":"twitch","account_id":"77",)"
                         R"("refresh_token":"refresh-5","access_token":"stale","token_expired_time":1,)"
                         R"("enable_auto_download":1}]})");
    }

    int Collect(int32_t count = 50, int64_t since = 0, bool check_only = false)
    {
        return Get_Subscrip_Videos(kIid, array_.get(), &sub_, 0, count, since, check_only);
    }

    // "videoId@published location" of every item collected; the array is emptied.
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        for (int i = 0; i < Jlist_Length(array_.get()); i++) {
            json_object *item = Jlist_At(array_.get(), i);
            const char *id = "?", *location = "?";
            int64_t published = 0;
            Jdict_Get_Str(item, "videoId", &id);
            Jdict_Get_Str(item, "location", &location);
            Jdict_Get_Int64(item, "published", &published);
            out.push_back(std::string(id) + "@" + std::to_string(published) + " " + location);
        }
        array_.reset(json_object_new_array());
        return out;
    }

    std::vector<std::string> Paths()
    {
        std::vector<std::string> paths;
        for (const Fake_Request &request : fake().Requests())
            paths.push_back(request.path);
        return paths;
    }

    // The token stored in the file's entry.
    std::string Saved_Token()
    {
        Json_Guard file(Jfile_Read(At(kFile).c_str()));
        json_object *entries = nullptr;
        const char *token = nullptr;
        if (Jdict_Get_List(file.get(), "subscription", &entries) != 0 ||
            Jdict_Get_Str(Jlist_At(entries, 0), "access_token", &token) != 0)
            return "?";
        return token;
    }

    Json_Guard array_;
    _T_VD_SUBSCRIPTION_OPTION_ sub_ = {};
};

TEST_F(SubscriptionVideosTest, FollowedChannelsOfBothKindsSkipIncompleteElements)
{
    struct Case {
        OauthType kind;
        Fake_Route route;
        const char *query;
        std::vector<std::string> expected;   // "name/id"
    } cases[] = {
        {OAUTH_TYPE_YOUTUBE,
         Fake_Reply("GET", kYoutubeSubscriptions, 200,
                    R"({"items":[{"snippet":{"title":"First","resourceId":{"channelId":"UC1"}}},)"
                    R"({"snippet":{"title":"No id","resourceId":{}}},{"snippet":{"resourceId":{"channelId":"UC3"}}},)"
                    R"(null,{"kind":"x"},{"snippet":{"title":"Second","resourceId":{"channelId":"UC2"}}}]})"),
         "part=snippet&mine=true&maxResults=50", {"First/UC1", "Second/UC2"}},
        {OAUTH_TYPE_TWITCH,
         Fake_Reply("GET", kFollows, 200,
                    Data({Follow("10", "Alpha"), R"({"broadcaster_id":"11"})", R"({"broadcaster_name":"Nobody"})",
                          Follow("20", "Beta")})),
         "user_id=7%267&first=100", {"Alpha/10", "Beta/20"}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.kind);
        fake().Set_Routes({c.route});
        sub_.account_type = c.kind;
        snprintf(sub_.account_id, sizeof sub_.account_id, "7&7");
        std::vector<Channel> channels;
        channels.push_back(Channel());   // appended to, not replaced
        ASSERT_EQ(Get_Subscrip_Channels(channels, &sub_), 0);
        std::vector<std::string> got;
        for (size_t i = 1; i < channels.size(); i++) {
            got.push_back(channels[i].name + "/" + channels[i].id);
            EXPECT_EQ(channels[i].playlist_id, "");
        }
        EXPECT_EQ(got, c.expected);
        std::vector<Fake_Request> requests = fake().Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].query, c.query);
        EXPECT_EQ(requests[0].Header("Authorization"), "Bearer valid-token");
    }
}

TEST_F(SubscriptionVideosTest, FollowedChannelListFailures)
{
    struct Case {
        int status;
        const char *body;
        int expected;
    } cases[] = {
        {401, R"({"error":"Unauthorized","status":401,"message":"Invalid OAuth token"})", -126},
        // An account linked before the scope was asked for: it must be linked again.
        {401, R"({"error":"Unauthorized","status":401,"message":"Missing scope: user:read:follows"})",
         VD_RC_LINK_AGAIN},
        {500, R"({"status":500})", -74},
        {200, R"({"pagination":{}})", -74},
        {200, R"({"data":null})", -74},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        fake().Set_Routes({Fake_Reply("GET", kFollows, c.status, c.body)});
        std::vector<Channel> channels;
        EXPECT_EQ(Get_Subscrip_Channels(channels, &sub_), c.expected);
        EXPECT_TRUE(channels.empty());
        EXPECT_EQ(Collect(), c.expected);
    }
    sub_.account_type = OAUTH_TYPE_YOUTUBE_CHANNEL;
    std::vector<Channel> channels;
    EXPECT_EQ(Get_Subscrip_Channels(channels, &sub_), -22);
}

TEST_F(SubscriptionVideosTest, DueTokenIsRenewedAndSavedBeforeTheChannelList)
{
    const int64_t now = (int64_t)time(nullptr);
    struct Case {
        const char *name;
        int64_t expiry;
        const char *token;
        bool renewed;
    } cases[] = {
        {"never set", 0, "valid-token", true},
        {"expired", now - 10, "valid-token", true},
        {"no access token", now + 3600, "", true},
        {"fresh", now + 3600, "valid-token", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake().Set_Routes({Fake_Reply("POST", kToken, 200, R"({"access_token":"new-token","expires_in":3600})"),
                           Fake_Reply("GET", kFollows, 200, Data({}))});
        sub_.token_expired_time = c.expiry;
        snprintf(sub_.access_token, sizeof sub_.access_token, "%s", c.token);
        ASSERT_EQ(Collect(), 0);
        EXPECT_EQ(Jlist_Length(array_.get()), 0);
        std::vector<Fake_Request> requests = fake().Requests();
        if (c.renewed) {
            ASSERT_EQ(Paths(), (std::vector<std::string>{kToken, kFollows}));
            EXPECT_EQ(requests[0].Form("refresh_token"), "refresh-5");
            EXPECT_EQ(requests[1].Header("Authorization"), "Bearer new-token");
            EXPECT_EQ(Saved_Token(), "new-token");
            EXPECT_GT(sub_.token_expired_time, now);
        } else {
            ASSERT_EQ(Paths(), (std::vector<std::string>{kFollows}));
            EXPECT_EQ(requests[0].Header("Authorization"), "Bearer valid-token");
        }
        WriteFile(kFile, R"({"subscription":[{"id":5,"account":"viewer","account_type":"twitch",)"
                         R"("refresh_token":"refresh-5","access_token":"stale","enable_auto_download":1}]})");
    }

    // A refused renewal ends the call before the channel list, and nothing is saved: a refused
    // refresh token, or the installation's client secret.
    struct Refusal {
        const char *body;
        int expected;
    } refusals[] = {{R"({"status":400,"message":"Invalid refresh token"})", -126},
                    {R"({"status":400,"message":"invalid client secret"})", VD_RC_CONFIGURATION}};
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.body);
        fake().Set_Routes({Fake_Reply("POST", kToken, 400, r.body), Fake_Reply("GET", kFollows, 200, Data({}))});
        sub_.token_expired_time = 0;
        EXPECT_EQ(Collect(), r.expected);
        EXPECT_EQ(Paths(), (std::vector<std::string>{kToken}));
        EXPECT_EQ(Saved_Token(), "stale");
    }
}

// Followed channels as Twitch lists them today: every page, asked after the last cursor, from
// Get Followed Channels (the old follows list answers 410 Gone); an account whose grant lacks
// user:read:follows must be linked again.
TEST_F(SubscriptionVideosTest, TwitchFollowedChannelsComeFromEveryPage)
{
    const std::string channels =
        R"("channels": [{"id": "10", "login": "a", "display_name": "Alpha"}, {"id": "20", "login": "b", "display_name": "Beta"},)"
        R"( {"id": "30", "login": "c", "display_name": "Gamma"}, {"id": "40", "login": "d", "display_name": "Delta"},)"
        R"( {"id": "50", "login": "e", "display_name": "Epsilon"}])";
    struct Case {
        const char *name;
        const char *scopes;
        int expected;
        std::vector<std::string> got;
        size_t requests;
    } cases[] = {
        {"paged", R"(["user:read:follows", "user:read:email"])", 0,
         {"Alpha/10", "Beta/20", "Gamma/30", "Delta/40", "Epsilon/50"}, 3},
        {"scope missing", R"(["user:read:email"])", VD_RC_LINK_AGAIN, {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake().Set_Scenario(R"({"twitch": )" +
                            Fake_Twitch(std::string(R"("page_size": 2, "users": [{"id": "77", "login": "viewer",)") +
                                        R"( "follows": ["10", "20", "30", "40", "50"]}], )" + channels +
                                        R"(, "grants": [{"user": "77", "access": "valid-token", "refresh": "r",)" +
                                        R"( "scopes": )" + c.scopes + "}]") +
                            "}");
        std::vector<Channel> got;
        EXPECT_EQ(Get_Subscrip_Channels(got, &sub_), c.expected);
        std::vector<std::string> names;
        for (const Channel &channel : got)
            names.push_back(channel.name + "/" + channel.id);
        EXPECT_EQ(names, c.got);
        std::vector<Fake_Request> requests = fake().Requests();
        ASSERT_EQ(requests.size(), c.requests);
        for (size_t i = 0; i < requests.size(); i++) {
            EXPECT_EQ(requests[i].path, kFollows) << i;
            EXPECT_EQ(requests[i].Param("user_id"), "77") << i;
            // The first page without a cursor, each later one after the cursor of the one before.
            EXPECT_EQ(requests[i].Has_Param("after"), i > 0) << i;
            if (i > 1) {
                EXPECT_NE(requests[i].Param("after"), requests[i - 1].Param("after")) << i;
            }
        }
    }
}

class TwitchCollectTest : public SubscriptionVideosTest {
protected:
    // Alpha (10) has videos at 300 and 100, Beta (20) at 200, Gamma (30) none.
    void Three_Channels()
    {
        fake().Set_Routes({Fake_Reply("GET", kFollows, 200, Data({Follow("10", "Alpha"), Follow("20", "Beta"),
                                                             Follow("30", "Gamma")})),
                           Fake_Reply("GET", kVideos, 200, Data({Twitch_Video("a300", 300), Twitch_Video("a100", 100)}),
                                      {"user_id=10&"}),
                           Fake_Reply("GET", kVideos, 200, Data({Twitch_Video("b200", 200)}), {"user_id=20&"}),
                           Fake_Reply("GET", kVideos, 200, Data({}), {"user_id=30&"})});
    }
};

TEST_F(TwitchCollectTest, ChannelsShareTheCountAndMergeNewestFirst)
{
    Three_Channels();
    ASSERT_EQ(Collect(50), 0);
    EXPECT_EQ(Take(), (std::vector<std::string>{"a300@300 /Videos/Alpha", "b200@200 /Videos/Beta",
                                                "a100@100 /Videos/Alpha"}));
    std::vector<Fake_Request> requests = fake().Requests();
    ASSERT_EQ(requests.size(), 4u);
    for (size_t i = 1; i < requests.size(); i++) {
        EXPECT_EQ(requests[i].path, kVideos);
        EXPECT_EQ(requests[i].Param("first"), "17");
        EXPECT_EQ(requests[i].Header("Client-ID"), kFakeTwitchClientId);
    }

    // `since` reaches the feed: Alpha stops before its video at 100.
    ASSERT_EQ(Collect(50, 150), 0);
    EXPECT_EQ(Take(), (std::vector<std::string>{"a300@300 /Videos/Alpha", "b200@200 /Videos/Beta"}));

    // Without location_by_channel every item goes to the subscription's folder.
    sub_.location_by_channel = 0;
    ASSERT_EQ(Collect(50), 0);
    std::vector<std::string> flat = Take();
    ASSERT_EQ(flat.size(), 3u);
    EXPECT_EQ(flat[0], "a300@300 /Videos");
}

TEST_F(TwitchCollectTest, EqualTimesPutTheOneFoundLastFirstAndUntimedItemsAreDropped)
{
    fake().Set_Routes({Fake_Reply("GET", kFollows, 200, Data({Follow("10", "Alpha"), Follow("20", "Beta")})),
                       Fake_Reply("GET", kVideos, 200,
                                  Data({Twitch_Video("a1", 100), Twitch_Video("a-neg", -5), Twitch_Video("a3", 100)}),
                                  {"user_id=10&"}),
                       Fake_Reply("GET", kVideos, 200, Data({Twitch_Video("b1", 100), Twitch_Video("b-neg", -60)}),
                                  {"user_id=20&"})});
    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(Take(), (std::vector<std::string>{"b1@100 /Videos/Beta", "a3@100 /Videos/Alpha",
                                                "a1@100 /Videos/Alpha"}));
}

TEST_F(SubscriptionVideosTest, CheckOnlyRenewsAndListsButCollectsNothing)
{
    sub_.token_expired_time = 0;
    fake().Set_Routes({Fake_Reply("POST", kToken, 200, R"({"access_token":"new-token","expires_in":3600})"),
                       Fake_Reply("GET", kFollows, 200, Data({Follow("10", "Alpha")})),
                       Fake_Reply("GET", kVideos, 200, Data({Twitch_Video("a300", 300)}))});
    ASSERT_EQ(Collect(50, 0, true), 0);
    EXPECT_EQ(Jlist_Length(array_.get()), 0);
    EXPECT_EQ(Paths(), (std::vector<std::string>{kToken, kFollows}));
    EXPECT_EQ(Saved_Token(), "new-token");
}

TEST_F(SubscriptionVideosTest, YoutubeAccountYieldsNothing)
{
    sub_.account_type = OAUTH_TYPE_YOUTUBE;
    fake().Set_Routes({Fake_Reply("GET", kYoutubeSubscriptions, 200,
                                  R"({"items":[{"snippet":{"title":"First","resourceId":{"channelId":"UC1"}}}]})"),
                       Fake_Reply("", "/oauth2/v4/token", 200, R"({"access_token":"g","expires_in":3600})")});
    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(Jlist_Length(array_.get()), 0);
    EXPECT_EQ(Paths(), (std::vector<std::string>{kYoutubeSubscriptions}));

    // Check-only asks nothing at all, even with a token that is due.
    fake().Set_Routes({});
    sub_.token_expired_time = 0;
    ASSERT_EQ(Collect(50, 0, true), 0);
    EXPECT_TRUE(fake().Requests().empty());
}

TEST_F(SubscriptionVideosTest, PublicChannelListsItsPlaylistWithoutAToken)
{
    sub_.account_type = OAUTH_TYPE_YOUTUBE_CHANNEL;
    snprintf(sub_.account, sizeof sub_.account, "ChanName");
    snprintf(sub_.account_id, sizeof sub_.account_id, "UCchan");
    snprintf(sub_.refresh_token, sizeof sub_.refresh_token, "UUchan");
    sub_.access_token[0] = '\0';
    sub_.token_expired_time = 0;
    auto element = [](const char *id, const char *published) {
        return std::string(R"({"snippet":{"publishedAt":")") + published + R"(","title":"T )" + id +
               R"(","resourceId":{"videoId":")" + id + "\"}}}";
    };
    fake().Set_Routes({Fake_Reply("GET", kPlaylist, 200,
                                  "{\"items\":[" + element("e1", "2020-01-01T00:00:00Z") + "," +
                                      element("e2", "2020-03-01T00:00:00Z") + "," +
                                      element("e3", "2020-02-01T00:00:00Z") + "]}",
                                  {"playlistId=UUchan"})});
    ASSERT_EQ(Collect(80), 0);
    EXPECT_EQ(Take(), (std::vector<std::string>{"e2@1583020800 /Videos/ChanName", "e3@1580515200 /Videos/ChanName",
                                                "e1@1577836800 /Videos/ChanName"}));
    std::vector<Fake_Request> requests = fake().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, kPlaylist);
    EXPECT_EQ(requests[0].Param("maxResults"), "50");
    EXPECT_FALSE(requests[0].Has_Header("Authorization"));
}

// When the installation's Data API quota is spent, a public channel is listed through the
// extractor (the same positions of its uploads playlist, in playlist order), so following
// public channels needs no quota; when that fails too, the quota is the reason given.
TEST_F(SubscriptionVideosTest, PublicChannelIsListedThroughTheExtractorWhenTheQuotaIsSpent)
{
    Fake_Extractor_Install(root_);
    sub_.account_type = OAUTH_TYPE_YOUTUBE_CHANNEL;
    snprintf(sub_.account, sizeof sub_.account, "ChanName");
    snprintf(sub_.account_id, sizeof sub_.account_id, "UCchan");
    snprintf(sub_.refresh_token, sizeof sub_.refresh_token, "UUchan");
    fake().Set_Scenario(R"({"google": )" +
                        Fake_Google(R"("quota_exceeded": true, "playlists": {"UUchan": [)"
                                    R"({"videoId": "e1", "title": "T e1", "publishedAt": "2020-01-01T00:00:00Z"}]})") +
                        "}");
    const std::string playlist = fake().Base() + "/playlist?list=UUchan";
    // Pages 0 and 1 of two videos: the first asks the API once, which says the quota is spent;
    // the second does not ask again.
    struct Page {
        int32_t page;
        const char *entries;
        std::vector<std::string> got;
        const char *first, *last;
    } pages[] = {
        {0, R"([{"id": "p1", "title": "One"}, {"id": "p2", "title": "Two"}])",
         {"p1 /Videos/ChanName youtube-channel", "p2 /Videos/ChanName youtube-channel"}, "1", "2"},
        {1, R"([{"id": "p3", "title": "Three"}, {"id": "p4"}])",
         {"p3 /Videos/ChanName youtube-channel", "p4 /Videos/ChanName youtube-channel"}, "3", "4"},
    };
    for (const Page &p : pages) {
        SCOPED_TRACE(p.page);
        Json_Guard answer(json_tokener_parse((std::string(R"({"_type": "playlist", "entries": )") + p.entries + "}").c_str()));
        Fake_Extractor_Answer(root_, playlist, answer.get());
        size_t calls_before = Fake_Extractor_Calls(root_).size();
        array_.reset(json_object_new_array());
        ASSERT_EQ(Get_Subscrip_Videos(kIid, array_.get(), &sub_, p.page, 2, 0, false), 0);
        std::vector<std::string> got;
        for (int i = 0; i < Jlist_Length(array_.get()); i++) {
            json_object *item = Jlist_At(array_.get(), i);
            const char *id = "?", *location = "?", *provider = "?";
            Jdict_Get_Str(item, "id", &id);
            Jdict_Get_Str(item, "location", &location);
            Jdict_Get_Str(item, "provider", &provider);
            got.push_back(std::string(id) + " " + location + " " + provider);
        }
        EXPECT_EQ(got, p.got);
        std::vector<std::vector<std::string>> calls = Fake_Extractor_Calls(root_);
        ASSERT_EQ(calls.size(), calls_before + 1);
        EXPECT_EQ(calls.back(), (std::vector<std::string>{"-i", "--playlist-start", p.first, "--playlist-end", p.last,
                                                          "--flat-playlist", "-J", playlist}));
    }
    std::vector<Fake_Request> requests = fake().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, kPlaylist);

    Fake_Extractor_Answer(root_, playlist, nullptr);
    array_.reset(json_object_new_array());
    EXPECT_EQ(Get_Subscrip_Videos(kIid, array_.get(), &sub_, 0, 50, 0, false), VD_RC_QUOTA);
    EXPECT_EQ(Jlist_Length(array_.get()), 0);
}

TEST_F(SubscriptionVideosTest, StampsProviderAndFormatAndRefusesBadArguments)
{
    fake().Set_Routes({Fake_Reply("GET", kFollows, 200, Data({Follow("10", "Alpha")})),
                       Fake_Reply("GET", kVideos, 200, Data({Twitch_Video("a1", 100)}))});
    ASSERT_EQ(Collect(), 0);
    ASSERT_EQ(Jlist_Length(array_.get()), 1);
    const char *provider = nullptr, *format = nullptr;
    Jdict_Get_Str(Jlist_At(array_.get(), 0), "provider", &provider);
    Jdict_Get_Str(Jlist_At(array_.get(), 0), "format", &format);
    EXPECT_STREQ(provider, "twitch");
    EXPECT_STREQ(format, "morvane__best");

    fake().Set_Routes({});
    Json_Guard object(json_object_new_object());
    EXPECT_EQ(Get_Subscrip_Videos(kIid, object.get(), &sub_, 0, 50, 0, false), -22);
    EXPECT_EQ(Get_Subscrip_Videos(kIid, nullptr, &sub_, 0, 50, 0, false), -22);
    EXPECT_EQ(Get_Subscrip_Videos(kIid, array_.get(), nullptr, 0, 50, 0, false), -22);
    EXPECT_TRUE(fake().Requests().empty());
}

}  // namespace
