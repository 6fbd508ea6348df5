// YouTube feeds against the fake Data API: the addresses asked for, video items, page tokens and
// the playlist page cache, element rules, status codes, ids that must not name cache files, keys in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "lib/extractor.h"
#include "lib/http_client.h"
#include "lib/youtube_feeds.h"
#include "platform/guards.h"
#include "platform/json_value.h"
#include "tests/support/fake_online.h"

namespace {

const char kPlaylistPath[] = "/youtube/v3/playlistItems";
const char kActivitiesPath[] = "/youtube/v3/activities";
const char kSearchPath[] = "/youtube/v3/search";
const char kPublished[] = "2020-01-02T03:04:05Z";
const int64_t kPublishedEpoch = 1577934245;

// Data API elements. `extra` goes inside the snippet (thumbnails, liveBroadcastContent, ...).
std::string Playlist_Element(const std::string &id, const std::string &extra = "")
{
    return R"({"snippet":{"publishedAt":")" + std::string(kPublished) + R"(","title":"Title )" + id + "\"" +
           extra + R"(,"resourceId":{"kind":"youtube#video","videoId":")" + id + R"("}}})";
}

std::string Activity_Element(const std::string &id, const std::string &type = "upload")
{
    return R"({"snippet":{"type":")" + type + R"(","publishedAt":")" + kPublished + R"(","title":"Title )" + id +
           R"(","thumbnails":{"default":{"url":"https://i.test/)" + id + R"(.jpg"}}},"contentDetails":{")" + type +
           R"(":{"videoId":")" + id + R"("}}})";
}

std::string Search_Element(const std::string &id, const std::string &extra = "")
{
    return R"({"id":{"kind":"youtube#video","videoId":")" + id + R"("},"snippet":{"publishedAt":")" + kPublished +
           R"(","title":"Title )" + id + "\"" + extra + "}}";
}

std::string Reply(const std::vector<std::string> &elements, const std::string &next_token = "")
{
    std::string text = "{\"kind\":\"youtube#listResponse\"";
    if (!next_token.empty())
        text += ",\"nextPageToken\":\"" + next_token + "\"";
    text += ",\"items\":[";
    for (size_t i = 0; i < elements.size(); i++)
        text += (i ? "," : "") + elements[i];
    return text + "]}";
}

enum Feed { PLAYLIST, ACTIVITIES, SEARCH };

const char *Feed_Name(Feed feed)
{
    return feed == PLAYLIST ? "playlist" : feed == ACTIVITIES ? "activities" : "search";
}

const char *Feed_Path(Feed feed)
{
    return feed == PLAYLIST ? kPlaylistPath : feed == ACTIVITIES ? kActivitiesPath : kSearchPath;
}

class YoutubeFeedsTest : public Online_Test {
protected:
    void SetUp() override
    {
        Online_Test::SetUp();
        array_.reset(json_object_new_array());
        sub_.account_type = OAUTH_TYPE_YOUTUBE;
        snprintf(sub_.access_token, sizeof sub_.access_token, "ya29.account-token");
    }

    int Run(Feed feed, const char *id, int32_t page, int32_t count = 50, int64_t after = 0, int64_t before = 0)
    {
        switch (feed) {
        case PLAYLIST:
            return Get_Playlist_Videos_Youtube(array_.get(), id, page, count);
        case ACTIVITIES:
            return Get_Channel_Activities_Youtube(array_.get(), id, after, before, page, count, &sub_);
        case SEARCH:
            return Get_Channel_Videos_Youtube(array_.get(), id, after, before, page, count, &sub_);
        }
        return 0;
    }

    // The "videoId" of every item appended so far; the array is emptied.
    std::vector<std::string> Take_Ids()
    {
        std::vector<std::string> ids;
        for (int i = 0; i < Jlist_Length(array_.get()); i++) {
            const char *id = nullptr;
            Jdict_Get_Str(Jlist_At(array_.get(), i), "videoId", &id);
            ids.push_back(id ? id : "?");
        }
        array_.reset(json_object_new_array());
        return ids;
    }

    std::string Item_Text(int index) { return Jvalue_To_Text(Jlist_At(array_.get(), index)); }
    std::string Watch_Url(const std::string &id) { return fake().Base() + "/watch?v=" + id; }

    // Names in a folder under the root.
    std::set<std::string> List(const std::string &rooted)
    {
        std::set<std::string> names;
        DIR *dir = opendir(At(rooted).c_str());
        if (!dir)
            return names;
        while (struct dirent *entry = readdir(dir))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, ".."))
                names.insert(entry->d_name);
        closedir(dir);
        return names;
    }
    std::set<std::string> Cache_Files() { return List("/volume1/.@tmp/morvane"); }
    static std::string Cache(const std::string &name) { return "/volume1/.@tmp/morvane/" + name; }

    // Ages a cache file this many seconds by the clock the cache reads.
    void Age(const std::string &name, int seconds) { ASSERT_TRUE(Sandbox_Age_File(At(Cache(name)), seconds)) << name; }

    Json_Guard array_;
    _T_VD_SUBSCRIPTION_OPTION_ sub_ = {};
};

TEST_F(YoutubeFeedsTest, PlaylistPageAsksForAtMostFiftyAndIsServedFromCacheAfterwards)
{
    std::vector<std::string> elements = {
        Playlist_Element("v0", R"(,"thumbnails":{"default":{"url":"https://i.test/d0.jpg"},"medium":{"url":"https://i.test/m0.jpg"}})"),
        Playlist_Element("v1", R"(,"thumbnails":{"default":{"url":"https://i.test/d1.jpg"}})"),
        Playlist_Element("v2"),
    };
    for (int i = 3; i < 60; i++)
        elements.push_back(Playlist_Element("v" + std::to_string(i)));
    fake().Set_Routes({Fake_Reply("GET", kPlaylistPath, 200, Reply(elements, "NEXT"))});

    ASSERT_EQ(Get_Playlist_Videos_Youtube(array_.get(), "PL-list_1", 0, 80), 0);
    std::vector<Fake_Request> requests = fake().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Param("part"), "snippet");
    EXPECT_EQ(requests[0].Param("maxResults"), "50");
    EXPECT_EQ(requests[0].Param("playlistId"), "PL-list_1");
    EXPECT_EQ(requests[0].Param("key"), kFakePlaylistKey);
    EXPECT_FALSE(requests[0].Has_Param("pageToken"));
    EXPECT_FALSE(requests[0].Has_Header("Authorization"));

    ASSERT_EQ(Jlist_Length(array_.get()), 50);
    EXPECT_EQ(Item_Text(0), R"({"published":1577934245,"title":"Title v0","thumbnail":"https://i.test/m0.jpg",)"
                            R"("videoId":"v0","url":")" + Watch_Url("v0") + "\"}");
    EXPECT_EQ(Item_Text(1), R"({"published":1577934245,"title":"Title v1","thumbnail":"https://i.test/d1.jpg",)"
                            R"("videoId":"v1","url":")" + Watch_Url("v1") + "\"}");
    EXPECT_EQ(Item_Text(2), R"({"published":1577934245,"title":"Title v2","videoId":"v2","url":")" + Watch_Url("v2") + "\"}");
    Json_Guard title(Get_Title_From_Cache(Watch_Url("v49").c_str()));
    ASSERT_NE(title.get(), nullptr);
    EXPECT_STREQ(Jvalue_To_Text(title.get()), Item_Text(49).c_str());
    Take_Ids();

    // The same page again: the stored reply, limited to the new count, and no request.
    ASSERT_EQ(Get_Playlist_Videos_Youtube(array_.get(), "PL-list_1", 0, 3), 0);
    EXPECT_EQ(Take_Ids(), (std::vector<std::string>{"v0", "v1", "v2"}));
    EXPECT_EQ(fake().Requests().size(), 1u);
}

TEST_F(YoutubeFeedsTest, PlaylistLaterPagesNeedTheStoredToken)
{
    fake().Set_Routes({Fake_Reply("GET", kPlaylistPath, 200, Reply({Playlist_Element("p1")}), {"pageToken="}),
                       Fake_Reply("GET", kPlaylistPath, 200, Reply({Playlist_Element("p0")}, "CAo+Q/="))});

    // Page 1 before page 0 was fetched: nothing, and no request.
    ASSERT_EQ(Get_Playlist_Videos_Youtube(array_.get(), "PL1", 1, 50), 0);
    EXPECT_EQ(Jlist_Length(array_.get()), 0);
    EXPECT_TRUE(fake().Requests().empty());

    ASSERT_EQ(Get_Playlist_Videos_Youtube(array_.get(), "PL1", 0, 50), 0);
    ASSERT_EQ(Get_Playlist_Videos_Youtube(array_.get(), "PL1", 1, 50), 0);
    EXPECT_EQ(Take_Ids(), (std::vector<std::string>{"p0", "p1"}));
    std::vector<Fake_Request> requests = fake().Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Param("pageToken"), "CAo%2BQ%2F%3D");

    // Page 1 gave no token: page 2 ends the list without a request.
    ASSERT_EQ(Get_Playlist_Videos_Youtube(array_.get(), "PL1", 2, 50), 0);
    EXPECT_EQ(Jlist_Length(array_.get()), 0);
    EXPECT_EQ(fake().Requests().size(), 2u);
}

TEST_F(YoutubeFeedsTest, CacheEntriesOlderThanTenMinutesAreMissesAndDeleted)
{
    fake().Set_Routes({Fake_Reply("GET", kPlaylistPath, 200, Reply({Playlist_Element("p0")}, "T1"))});
    ASSERT_EQ(Get_Playlist_Videos_Youtube(array_.get(), "PL1", 0, 50), 0);
    ASSERT_TRUE(Exists(Cache("youtube_playlist_PL1_0.info.json")));
    ASSERT_TRUE(Exists(Cache("PL1_1.page_token.json")));
    Age("youtube_playlist_PL1_0.info.json", 590);
    Age("PL1_1.page_token.json", 602);

    // A stale token: page 1 is unreachable, and the token file is gone.
    ASSERT_EQ(Get_Playlist_Videos_Youtube(array_.get(), "PL1", 1, 50), 0);
    EXPECT_FALSE(Exists(Cache("PL1_1.page_token.json")));
    // A page stored 590 s ago still serves; 602 s ago it is fetched again.
    ASSERT_EQ(Get_Playlist_Videos_Youtube(array_.get(), "PL1", 0, 50), 0);
    EXPECT_EQ(fake().Requests().size(), 1u);
    Age("youtube_playlist_PL1_0.info.json", 602);
    ASSERT_EQ(Get_Playlist_Videos_Youtube(array_.get(), "PL1", 0, 50), 0);
    EXPECT_EQ(fake().Requests().size(), 2u);
    EXPECT_EQ(Take_Ids(), (std::vector<std::string>{"p0", "p0", "p0"}));
}

struct Element_Case {
    const char *name;
    Feed feed;
    std::string bad;          // placed between two good elements "a" and "b"
    int expect_rc;
    std::vector<std::string> expect_ids;
};

TEST_F(YoutubeFeedsTest, ElementsWithoutRequiredMembersEndTheCallOthersAreSkipped)
{
    const std::vector<std::string> skipped = {"a", "b"}, ended = {"a"};
    const Element_Case cases[] = {
        {"playlist: null", PLAYLIST, "null", 0, skipped},
        {"playlist: no snippet", PLAYLIST, R"({"kind":"youtube#playlistItem"})", 0, skipped},
        {"playlist: no resourceId", PLAYLIST, R"({"snippet":{"publishedAt":"2020-01-01T00:00:00Z","title":"x"}})", 0, skipped},
        {"playlist: no title", PLAYLIST, R"({"snippet":{"publishedAt":"2020-01-01T00:00:00Z","resourceId":{"videoId":"x"}}})", -74, ended},
        {"playlist: no publishedAt", PLAYLIST, R"({"snippet":{"title":"x","resourceId":{"videoId":"x"}}})", -74, ended},
        {"activities: not an upload", ACTIVITIES, Activity_Element("x", "like"), 0, skipped},
        {"activities: no type", ACTIVITIES, R"({"snippet":{"title":"x","publishedAt":"2020-01-01T00:00:00Z"},"contentDetails":{"upload":{"videoId":"x"}}})", -74, ended},
        {"activities: no video id", ACTIVITIES, R"({"snippet":{"type":"upload","title":"x","publishedAt":"2020-01-01T00:00:00Z"}})", -74, ended},
        {"search: upcoming", SEARCH, Search_Element("x", R"(,"liveBroadcastContent":"upcoming")"), 0, skipped},
        {"search: no video id", SEARCH, R"({"id":{"kind":"youtube#channel"},"snippet":{"title":"x","publishedAt":"2020-01-01T00:00:00Z"}})", -74, ended},
    };
    int n = 0;
    for (const Element_Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string a, b;
        if (c.feed == PLAYLIST)
            a = Playlist_Element("a"), b = Playlist_Element("b");
        else if (c.feed == ACTIVITIES)
            a = Activity_Element("a"), b = Activity_Element("b");
        else
            a = Search_Element("a"), b = Search_Element("b");
        fake().Set_Routes({Fake_Reply("GET", Feed_Path(c.feed), 200, Reply({a, c.bad, b}))});
        std::string id = "ID" + std::to_string(n++);   // a fresh list each time
        EXPECT_EQ(Run(c.feed, id.c_str(), 0), c.expect_rc);
        EXPECT_EQ(Take_Ids(), c.expect_ids);
    }
}

struct Status_Case {
    Feed feed;
    int status;
    int expect_rc;
};

TEST_F(YoutubeFeedsTest, RefusedAndFailedRepliesStoreNothing)
{
    const Status_Case cases[] = {
        {PLAYLIST, 401, -126},   {PLAYLIST, 403, -74},   {PLAYLIST, 500, -74},
        {ACTIVITIES, 401, -126}, {ACTIVITIES, 404, -74},
        {SEARCH, 401, -74},      {SEARCH, 403, -74},
    };
    for (const Status_Case &c : cases) {
        SCOPED_TRACE(std::string(Feed_Name(c.feed)) + " " + std::to_string(c.status));
        fake().Set_Routes({Fake_Reply("GET", Feed_Path(c.feed), c.status, Reply({}, "NEXT"))});
        EXPECT_EQ(Run(c.feed, "UC1", 0), c.expect_rc);
        EXPECT_EQ(Jlist_Length(array_.get()), 0);
        EXPECT_TRUE(Cache_Files().empty());
    }
    // A reply of 200 without "items".
    for (Feed feed : {PLAYLIST, ACTIVITIES, SEARCH}) {
        SCOPED_TRACE(Feed_Name(feed));
        fake().Set_Routes({Fake_Reply("GET", Feed_Path(feed), 200, R"({"kind":"youtube#listResponse"})")});
        EXPECT_EQ(Run(feed, "UC2", 0), -22);
    }
    json_object *object = json_object_new_object();
    EXPECT_EQ(Get_Playlist_Videos_Youtube(object, "PL1", 0, 5), -22);
    json_object_put(object);
}

// The Data API answers 403 with reason "quotaExceeded" (or "rateLimitExceeded") when the
// installation's daily quota is spent: its own result, not a failed list. The playlist feed then
// stops asking for a while (other lists, other processes too: the mark is a cache file).
TEST_F(YoutubeFeedsTest, SpentQuotaIsItsOwnResult)
{
    auto error = [](const char *reason, const char *domain) {
        return std::string(R"({"error": {"code": 403, "message": "The request cannot be completed because you have )"
                           R"(exceeded your quota.", "errors": [{"message": "quota", "domain": ")") +
               domain + R"(", "reason": ")" + reason + "\"}]}}";
    };
    const struct {
        Feed feed;
        std::string body;
        int expect_rc;
    } cases[] = {
        {ACTIVITIES, error("quotaExceeded", "youtube.quota"), VD_RC_QUOTA},
        {SEARCH, error("rateLimitExceeded", "usageLimits"), VD_RC_QUOTA},
        {ACTIVITIES, error("forbidden", "youtube.activities"), -74},
        {PLAYLIST, error("forbidden", "youtube.playlistItem"), -74},
        {PLAYLIST, error("quotaExceeded", "youtube.quota"), VD_RC_QUOTA},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(Feed_Name(c.feed)) + " " + c.body);
        fake().Set_Routes({Fake_Reply("GET", Feed_Path(c.feed), 403, c.body)});
        EXPECT_EQ(Run(c.feed, "UC1", 0), c.expect_rc);
        EXPECT_EQ(Jlist_Length(array_.get()), 0);
    }
    // Asked again, for another list as well, the playlist feed answers at once; a page it still
    // holds in its cache is served.
    fake().Set_Routes({Fake_Reply("GET", Feed_Path(PLAYLIST), 200, Reply({}))});
    EXPECT_EQ(Run(PLAYLIST, "UC2", 0), VD_RC_QUOTA);
    EXPECT_TRUE(fake().Requests().empty());
    Age("youtube_quota_spent.json", 601);
    EXPECT_EQ(Run(PLAYLIST, "UC2", 0), 0);
    EXPECT_EQ(fake().Requests().size(), 1u);
}

TEST_F(YoutubeFeedsTest, IdsThatCannotNameACacheFileAreEscapedAndNeverCached)
{
    fake().Set_Routes({Fake_Reply("GET", kPlaylistPath, 200, Reply({Playlist_Element("p0")}, "T1")),
                       Fake_Reply("GET", kActivitiesPath, 200, Reply({Activity_Element("a0")}, "T1"))});
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(Get_Playlist_Videos_Youtube(array_.get(), "../x", 0, 50), 0);
        ASSERT_EQ(Get_Channel_Activities_Youtube(array_.get(), "../x", 0, 0, 0, 50, nullptr), 0);
    }
    EXPECT_EQ(Take_Ids(), (std::vector<std::string>{"p0", "a0", "p0", "a0"}));
    std::vector<Fake_Request> requests = fake().Requests();
    ASSERT_EQ(requests.size(), 4u);   // no page served from a cache
    EXPECT_EQ(requests[0].Param("playlistId"), "..%2Fx");
    EXPECT_EQ(requests[1].Param("channelId"), "..%2Fx");
    // Page 1 has no stored token to go by: the playlist stops there.
    ASSERT_EQ(Get_Playlist_Videos_Youtube(array_.get(), "../x", 1, 50), 0);
    EXPECT_EQ(fake().Requests().size(), 4u);

    EXPECT_EQ(List("/volume1/.@tmp"), (std::set<std::string>{"morvane"}));
    for (const std::string &name : Cache_Files())   // only the title cache of the items
        EXPECT_NE(name.find(".title.json"), std::string::npos) << name;
}

TEST_F(YoutubeFeedsTest, ActivitiesAskWithTheChannelAndTimeWindow)
{
    fake().Set_Routes({Fake_Reply("GET", kActivitiesPath, 200, Reply({Activity_Element("b")}), {"pageToken=N1"}),
                       Fake_Reply("GET", kActivitiesPath, 200,
                                  Reply({Activity_Element("a"), Activity_Element("x", "like")}, "N1"))});
    ASSERT_EQ(Set_Channel_Page_Token("UC1", 1, "STORED"), 0);

    // With a start time the stored token is neither used nor replaced: page 1 is walked to.
    ASSERT_EQ(Get_Channel_Activities_Youtube(array_.get(), "UC1", kPublishedEpoch, kPublishedEpoch + 3600, 1, 80, &sub_), 0);
    EXPECT_EQ(Take_Ids(), (std::vector<std::string>{"b"}));
    std::vector<Fake_Request> requests = fake().Requests();
    ASSERT_EQ(requests.size(), 2u);
    const Fake_Request &first = requests[0];
    EXPECT_EQ(first.Param("part"), "snippet%2CcontentDetails");
    EXPECT_EQ(first.Param("maxResults"), "50");
    EXPECT_EQ(first.Param("channelId"), "UC1");
    EXPECT_EQ(first.Param("publishedAfter"), "2020-01-02T03%3A04%3A05%2B0000");
    EXPECT_EQ(first.Param("publishedBefore"), "2020-01-02T04%3A04%3A05%2B0000");
    EXPECT_FALSE(first.Has_Param("pageToken"));
    EXPECT_FALSE(first.Has_Header("Authorization"));   // the activity list is public
    EXPECT_EQ(requests[1].Param("pageToken"), "N1");
    EXPECT_EQ(Get_Channel_Page_Token("UC1", 1), "STORED");
    EXPECT_FALSE(Exists(Cache("UC1_2.page_token.json")));

    // Without one, page 1 starts from the stored token; items in the channel order of members.
    fake().Set_Routes({Fake_Reply("GET", kActivitiesPath, 200, Reply({Activity_Element("s")}), {"pageToken=STORED"})});
    ASSERT_EQ(Get_Channel_Activities_Youtube(array_.get(), "UC1", 0, 0, 1, 80, &sub_), 0);
    ASSERT_EQ(fake().Requests().size(), 1u);
    EXPECT_FALSE(fake().Requests()[0].Has_Param("publishedAfter"));
    ASSERT_EQ(Jlist_Length(array_.get()), 1);
    EXPECT_EQ(Item_Text(0), R"({"title":"Title s","thumbnail":"https://i.test/s.jpg","published":1577934245,)"
                            R"("videoId":"s","url":")" + Watch_Url("s") + "\"}");
}

TEST_F(YoutubeFeedsTest, ActivitiesUseTheKeysInTurnWhateverTheOutcome)
{
    Fake_Route ok = Fake_Reply("GET", kActivitiesPath, 200, Reply({}));
    ok.times = 2;
    fake().Set_Routes({ok, Fake_Reply("GET", kActivitiesPath, 500, "{}")});
    YoutubeApiKey::iIndex = 0;
    std::vector<std::string> used;
    for (int i = 0; i < 6; i++) {
        Get_Channel_Activities_Youtube(array_.get(), "UC1", 0, 0, 0, 10, nullptr);
        std::vector<Fake_Request> requests = fake().Requests();
        ASSERT_EQ(requests.size(), (size_t)i + 1);
        used.push_back(requests.back().Param("key"));
    }
    EXPECT_EQ(used, (std::vector<std::string>{kFakeActivityKeys[0], kFakeActivityKeys[1], kFakeActivityKeys[2],
                                              kFakeActivityKeys[3], kFakeActivityKeys[4], kFakeActivityKeys[0]}));
}

TEST_F(YoutubeFeedsTest, SearchKeepsLiveVideosAndSendsTheAccountInsteadOfAKey)
{
    fake().Set_Routes({Fake_Reply("GET", kSearchPath, 200,
                                  Reply({Search_Element("live", R"(,"liveBroadcastContent":"live")"),
                                         Search_Element("soon", R"(,"liveBroadcastContent":"upcoming")"),
                                         Search_Element("none", R"(,"liveBroadcastContent":"none")"),
                                         Search_Element("plain")}))});
    ASSERT_EQ(Get_Channel_Videos_Youtube(array_.get(), "UC1", 0, 0, 0, 80, &sub_), 0);
    EXPECT_EQ(Take_Ids(), (std::vector<std::string>{"live", "none", "plain"}));
    std::vector<Fake_Request> requests = fake().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Param("part"), "snippet,id");
    EXPECT_EQ(requests[0].Param("maxResults"), "80");   // not limited to one page of 50
    EXPECT_EQ(requests[0].Param("channelId"), "UC1");
    EXPECT_EQ(requests[0].Param("type"), "video");
    EXPECT_EQ(requests[0].Param("order"), "date");
    EXPECT_FALSE(requests[0].Has_Param("key"));
    EXPECT_EQ(requests[0].Header("Authorization"), "Bearer ya29.account-token");
}

TEST_F(YoutubeFeedsTest, ChannelFeedsWalkFromPageZeroAndThenReuseTheToken)
{
    for (Feed feed : {ACTIVITIES, SEARCH}) {
        SCOPED_TRACE(Feed_Name(feed));
        const char *path = Feed_Path(feed);
        auto element = [feed](const std::string &id) { return feed == ACTIVITIES ? Activity_Element(id) : Search_Element(id); };
        fake().Set_Routes({Fake_Reply("GET", path, 200, Reply({element("p2")}), {"pageToken=T2"}),
                           Fake_Reply("GET", path, 200, Reply({element("p1")}, "T2"), {"pageToken=T1"}),
                           Fake_Reply("GET", path, 200, Reply({element("p0")}, "T1"))});
        std::string channel = std::string("UC-") + Feed_Name(feed);

        ASSERT_EQ(Run(feed, channel.c_str(), 2), 0);
        EXPECT_EQ(Take_Ids(), (std::vector<std::string>{"p2"}));
        ASSERT_EQ(Run(feed, channel.c_str(), 2), 0);
        EXPECT_EQ(Take_Ids(), (std::vector<std::string>{"p2"}));
        // Page 3 is past the end: walked to page 2, which names no next page.
        ASSERT_EQ(Run(feed, channel.c_str(), 3), 0);
        EXPECT_TRUE(Take_Ids().empty());

        std::vector<std::string> tokens;
        for (const Fake_Request &request : fake().Requests())
            tokens.push_back(request.Param("pageToken"));
        EXPECT_EQ(tokens, (std::vector<std::string>{"", "T1", "T2", "T2", "", "T1", "T2"}));
    }
}

}  // namespace
