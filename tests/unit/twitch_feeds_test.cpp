// Twitch feeds against the fake Helix API: stored videos as items (thumbnails, the "since" cut, cursors
// walked and kept as page tokens, element rules, status codes) and live streams matched to channels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/time_text.h"
#include "lib/twitch_feeds.h"
#include "lib/youtube_feeds.h"
#include "platform/guards.h"
#include "platform/json_value.h"
#include "tests/support/fake_online.h"

namespace {

const char kVideos[] = "/helix/videos";
const char kStreams[] = "/helix/streams";
const char kUsers[] = "/helix/users";
const char kUser[] = "31337";
// A video's published time is counted back from here in whole hours, so age 0 is kNewest itself.
const int64_t kNewest = 1600000000;

// A stored video published `age` hours before kNewest; "" for a member leaves it out.
std::string Video(const std::string &id, int age, const std::string &title = "",
                  const char *thumbnail = "https://static.test/thumb-%{width}x%{height}.jpg")
{
    // The object is built by plain concatenation with no escaping, so ids and titles given to it
    // must not hold quotes or backslashes.
    std::string text = "{\"id\":\"" + id + "\",\"user_id\":\"31337\",\"url\":\"https://twitch.test/videos/" + id + "\"";
    text += ",\"title\":\"" + (title.empty() ? "Video " + id : title) + "\"";
    // A null thumbnail leaves the member out, while an empty string still writes
    // "thumbnail_url":"".
    if (thumbnail)
        text += ",\"thumbnail_url\":\"" + std::string(thumbnail) + "\"";
    // For example, age 2 gives kNewest - 7200 = 1599992800, written by TimeToString with a +0000
    // offset.
    text += ",\"published_at\":\"" + std::string(TimeToString(kNewest - age * 3600)) + "\"}";
    return text;
}

std::string Page(const std::vector<std::string> &videos, const std::string &cursor = "")
{
    std::string text = "{\"data\":[";
    for (size_t i = 0; i < videos.size(); i++)
        text += (i ? "," : "") + videos[i];
    text += "],\"pagination\":{";
    // An empty cursor gives "pagination":{}, which the code under test takes as the last page.
    if (!cursor.empty())
        text += "\"cursor\":\"" + cursor + "\"";
    return text + "}}";
}

Channel Make_Channel(const char *name, const char *id)
{
    Channel channel;
    channel.name = name;
    channel.id = id;
    return channel;
}

// Each test gets a fresh result array and a subscription carrying a Twitch account type and bearer
// token, and uses the fake server from Online_Test.
class TwitchFeedsTest : public Online_Test {
protected:
    void SetUp() override
    {
        Online_Test::SetUp();
        array_.reset(json_object_new_array());
        sub_.account_type = OAUTH_TYPE_TWITCH;
        snprintf(sub_.access_token, sizeof sub_.access_token, "twitch-token");
    }

    int Videos(int32_t page, int32_t per_page = 20, int32_t since = 0)
    {
        // since comes before page in the call, and 0 lets every video through.
        return Get_Channel_Videos_Twitch(array_.get(), kUser, since, page, per_page, &sub_);
    }

    // The "videoId" of every item appended so far; the array is emptied.
    std::vector<std::string> Take_Ids()
    {
        std::vector<std::string> ids;
        for (int i = 0; i < Jlist_Length(array_.get()); i++) {
            const char *id = nullptr;
            Jdict_Get_Str(Jlist_At(array_.get(), i), "videoId", &id);
            // An item without a videoId is recorded as "?", so the count still matches the array
            // length.
            ids.push_back(id ? id : "?");
        }
        array_.reset(json_object_new_array());
        return ids;
    }

    Json_Guard array_;
    _T_VD_SUBSCRIPTION_OPTION_ sub_ = {};
};

TEST_F(TwitchFeedsTest, StoredVideosBecomeItemsAndIncompleteOnesAreLeftOut)
{
    // Of the six elements only v1 and v5 are complete; the null, v2 without a thumbnail, v3 with
    // an empty one and v4 without published_at are dropped and the call still succeeds.
    fake().Set_Routes({Fake_Reply("GET", kVideos, 200,
                                  Page({Video("v1", 0), "null", Video("v2", 1, "", nullptr), Video("v3", 2, "", ""),
                                        R"({"id":"v4","title":"No time","url":"u","thumbnail_url":"t"})", Video("v5", 4)},
                                       "cursor-1"))});
    ASSERT_EQ(Videos(0), 0);
    ASSERT_EQ(Jlist_Length(array_.get()), 2);
    // The %{width}x%{height} placeholders become 120x70, and published_at is turned into an epoch
    // number.
    EXPECT_STREQ(Jvalue_To_Text(Jlist_At(array_.get(), 0)),
                 (R"({"title":"Video v1","thumbnail":"https://static.test/thumb-120x70.jpg","published":)" +
                  std::to_string(kNewest) + R"(,"videoId":"v1","url":"https://twitch.test/videos/v1"})")
                     .c_str());
    EXPECT_EQ(Take_Ids(), (std::vector<std::string>{"v1", "v5"}));
    // The cursor of page 0 is stored as the token that reaches page 1.
    EXPECT_EQ(Get_Channel_Page_Token(kUser, 1), "cursor-1");

    std::vector<Fake_Request> requests = fake().Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The first page is asked for with no "after" parameter, and per_page goes out as "first".
    EXPECT_EQ(requests[0].query, std::string("user_id=") + kUser + "&first=20");
    EXPECT_EQ(requests[0].Header("Client-ID"), kFakeTwitchClientId);
    EXPECT_EQ(requests[0].Header("Authorization"), "Bearer twitch-token");
}

TEST_F(TwitchFeedsTest, SinceStopsAtTheFirstOlderVideo)
{
    // Newest first, an hour apart; the third was published at kNewest - 7200.
    fake().Set_Routes(
        {Fake_Reply("GET", kVideos, 200, Page({Video("v1", 0), Video("v2", 1), Video("v3", 2), Video("v4", 3)}))});
    const int32_t third = (int32_t)(kNewest - 2 * 3600);
    // With since one second past v3's time, the walk stops at v3, so v4 is not added either even
    // though it comes after.
    ASSERT_EQ(Videos(0, 20, third + 1), 0);
    EXPECT_EQ(Take_Ids(), (std::vector<std::string>{"v1", "v2"}));
    // since equal to v3's time keeps v3, so the cut lets through videos published at or after
    // since.
    ASSERT_EQ(Videos(0, 20, third), 0);
    EXPECT_EQ(Take_Ids(), (std::vector<std::string>{"v1", "v2", "v3"}));
}

TEST_F(TwitchFeedsTest, LaterPageIsWalkedToOnceAndReachedByItsCursorAfterwards)
{
    // Routes match the most specific cursor first.
    fake().Set_Routes({Fake_Reply("GET", kVideos, 200, Page({Video("p2", 10)}, "c/3"), {"after=c%2F2"}),
                       Fake_Reply("GET", kVideos, 200, Page({Video("p1", 5)}, "c/2"), {"after=c%2F1"}),
                       Fake_Reply("GET", kVideos, 200, Page({Video("p0", 0)}, "c/1"))});
    // No tokens are known yet, so pages 0 and 1 are fetched only to learn their cursors and only
    // page 2's items are appended.
    ASSERT_EQ(Videos(2), 0);
    EXPECT_EQ(Take_Ids(), (std::vector<std::string>{"p2"}));
    std::vector<Fake_Request> requests = fake().Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_FALSE(requests[0].Has_Param("after"));
    // The cursor "c/1" is sent percent-encoded as "c%2F1", while the stored token keeps the
    // decoded text.
    EXPECT_EQ(requests[1].Param("after"), "c%2F1");
    EXPECT_EQ(requests[2].Param("after"), "c%2F2");
    EXPECT_EQ(Get_Channel_Page_Token(kUser, 1), "c/1");
    EXPECT_EQ(Get_Channel_Page_Token(kUser, 2), "c/2");
    EXPECT_EQ(Get_Channel_Page_Token(kUser, 3), "c/3");

    // The tokens stored by the walk above persist between calls, so only the page-2 route is
    // needed and a single request is made.
    fake().Set_Routes({Fake_Reply("GET", kVideos, 200, Page({Video("p2", 10)}, "c/3"), {"after=c%2F2"})});
    ASSERT_EQ(Videos(2), 0);
    EXPECT_EQ(Take_Ids(), (std::vector<std::string>{"p2"}));
    EXPECT_EQ(fake().Requests().size(), 1u);
}

TEST_F(TwitchFeedsTest, PageBeyondTheLastCursorGivesNothing)
{
    // Page 0 carries no cursor, so page 1 cannot be reached: the result is 0 with nothing appended
    // after one request.
    fake().Set_Routes({Fake_Reply("GET", kVideos, 200, Page({Video("p0", 0)}))});
    EXPECT_EQ(Videos(1), 0);
    EXPECT_EQ(Jlist_Length(array_.get()), 0);
    EXPECT_EQ(fake().Requests().size(), 1u);
}

TEST_F(TwitchFeedsTest, FailuresKeepWhatWasAppended)
{
    struct Case {
        const char *name;
        int status;
        std::string body;
        int expected;
        size_t kept;
    } cases[] = {
        {"video without title", 200,
         Page({Video("v1", 0), R"({"id":"v2","url":"u","thumbnail_url":"t","published_at":"2020-01-01T00:00:00Z"})"}),
         -74, 1},
        {"video without id", 200,
         Page({Video("v1", 0), R"({"title":"t","url":"u","thumbnail_url":"t","published_at":"2020-01-01T00:00:00Z"})"}),
         -74, 1},
        {"video without url", 200,
         Page({Video("v1", 0), R"({"title":"t","id":"v2","thumbnail_url":"t","published_at":"2020-01-01T00:00:00Z"})"}),
         -74, 1},
        {"reply without data", 200, R"({"pagination":{}})", -22, 0},
        {"token refused", 401, R"({"status":401})", -126, 0},
        {"server error", 500, R"({"status":500})", -74, 0},
    };
    // A missing title, id or url gives -74 after keeping the items before it, unlike the silently
    // skipped elements above; no "data" gives -22, 401 gives -126 and 500 gives -74.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake().Set_Routes({Fake_Reply("GET", kVideos, c.status, c.body)});
        EXPECT_EQ(Videos(0), c.expected);
        EXPECT_EQ(Take_Ids().size(), c.kept);
    }
    // A target that is not an array is refused with -22.
    json_object *not_array = json_object_new_object();
    EXPECT_EQ(Get_Channel_Videos_Twitch(not_array, kUser, 0, 0, 20, &sub_), -22);
    json_object_put(not_array);
}

class TwitchLiveTest : public TwitchFeedsTest {
protected:
    void Live_Routes()
    {
        // Stream 1's thumbnail uses {width} without "%", stream 2 has none, and a null element
        // sits between them.
        fake().Set_Routes(
            {Fake_Reply("GET", kStreams, 200,
                        R"({"data":[)"
                        R"({"user_id":"1","title":"Live one","started_at":"2020-01-02T03:00:00Z",)"
                        R"("thumbnail_url":"https://static.test/live-{width}x{height}.jpg"},null,)"
                        R"({"user_id":"2","title":"Live two","started_at":"2020-01-02T05:00:00Z"}]})"),
             Fake_Reply("GET", kUsers, 200,
                        R"({"data":[{"id":"1","login":"one"},{"id":"2","login":"two"},{"id":"3","login":"three"}]})")});
    }

    // Channels A and B share user 1, C is user 2, D (user 3) is not live.
    std::vector<Channel> channels_ = {Make_Channel("A", "1"), Make_Channel("B", "1"), Make_Channel("C", "2"),
                                      Make_Channel("D", "3")};
};

TEST_F(TwitchLiveTest, LiveItemsGoToEveryChannelOfTheirUser)
{
    Live_Routes();
    Json_Guard a(json_object_new_array()), b(json_object_new_array()), c(json_object_new_array()),
        d(json_object_new_array());
    // The output arrays are matched to channels by position, so user 1's stream lands in both A's
    // and B's arrays.
    ASSERT_EQ(Get_Live_Videos_Twitch(channels_, {a.get(), b.get(), c.get(), d.get()}, &sub_, 0), 0);
    ASSERT_EQ(Jlist_Length(a.get()), 1);
    ASSERT_EQ(Jlist_Length(b.get()), 1);
    ASSERT_EQ(Jlist_Length(c.get()), 1);
    EXPECT_EQ(Jlist_Length(d.get()), 0);
    // The live url is the fake server's base followed by the user's login from the users reply.
    const std::string web = fake().Base();
    EXPECT_STREQ(Jvalue_To_Text(Jlist_At(a.get(), 0)),
                 (R"({"is_live":true,"title":"Live one","thumbnail":"https://static.test/live-120x70.jpg",)"
                  R"("published":1577934000,"user_id":"1","url":")" + web + "/one\"}")
                     .c_str());
    EXPECT_STREQ(Jvalue_To_Text(Jlist_At(b.get(), 0)), Jvalue_To_Text(Jlist_At(a.get(), 0)));
    EXPECT_STREQ(Jvalue_To_Text(Jlist_At(c.get(), 0)),
                 (R"({"is_live":true,"title":"Live two","published":1577941200,"user_id":"2","url":")" + web +
                  "/two\"}")
                     .c_str());

    std::vector<Fake_Request> requests = fake().Requests();
    ASSERT_EQ(requests.size(), 2u);
    // One user_id is sent per channel, duplicates included, each followed by "&".
    EXPECT_EQ(requests[0].query, "user_id=1&user_id=1&user_id=2&user_id=3&");
    EXPECT_EQ(requests[1].query, "id=1&id=1&id=2&id=3&");
    EXPECT_EQ(requests[1].Header("Authorization"), "Bearer twitch-token");

    // A stream that started before `since` is left out.
    Json_Guard a2(json_object_new_array()), c2(json_object_new_array());
    // since equals stream 2's start, so it is kept while stream 1 from 03:00 is left out; null
    // slots for B and D are accepted.
    ASSERT_EQ(Get_Live_Videos_Twitch(channels_, {a2.get(), nullptr, c2.get(), nullptr}, &sub_, 1577941200), 0);
    EXPECT_EQ(Jlist_Length(a2.get()), 0);
    EXPECT_EQ(Jlist_Length(c2.get()), 1);
}

TEST_F(TwitchLiveTest, SlotsAreSizedToTheChannelsAndFailuresReported)
{
    Live_Routes();
    // The vector starts with 6 slots and comes back resized to the 4 channels.
    std::vector<json_object *> slots(6, nullptr);
    ASSERT_EQ(Get_Channel_Users_Twitch(channels_, slots, &sub_), 0);
    ASSERT_EQ(slots.size(), channels_.size());
    EXPECT_STREQ(Jvalue_To_Text(slots[3]), R"({"login":"three","id":"3"})");
    // A and B both belong to user 1, so their slots hold the same object.
    EXPECT_EQ(slots[0], slots[1]);
    for (json_object *slot : slots)
        json_object_put(slot);

    fake().Set_Routes({Fake_Reply("GET", kStreams, 200, R"({"data":[{"user_id":"1","title":"no start"}]})")});
    std::vector<json_object *> streams;
    // A stream without started_at fails the whole call with -74, whereas stored videos without
    // published_at are only skipped.
    EXPECT_EQ(Get_Channel_Streams_Twitch(channels_, streams, &sub_), -74);
    Json_Guard a(json_object_new_array());
    // The same array serves all four channels, and the failed call leaves it empty.
    EXPECT_EQ(Get_Live_Videos_Twitch(channels_, {a.get(), a.get(), a.get(), a.get()}, &sub_, 0), -74);
    EXPECT_EQ(Jlist_Length(a.get()), 0);
    fake().Set_Routes({Fake_Reply("GET", kStreams, 401, R"({"status":401})")});
    // A refused token on the streams request is reported as -126.
    EXPECT_EQ(Get_Live_Videos_Twitch(channels_, {a.get(), a.get(), a.get(), a.get()}, &sub_, 0), -126);
    for (json_object *slot : streams)
        json_object_put(slot);
}

}  // namespace
