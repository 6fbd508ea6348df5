// Channel listing against the fake extractor: which channel page is asked for and with which
// arguments, the accepted answer shapes (uploads playlist given, or derived from a yt-dlp
// "youtube:tab" answer), and a playlist listed newest last with its titles cached.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/channel_listing.h"
#include "lib/extractor.h"
#include "platform/guards.h"
#include "tests/support/fake_extractor.h"
#include "tests/support/sandbox.h"

namespace {

using Args = std::vector<std::string>;

const std::string kWeb = "https://www.youtube.com/";
const std::string kPlaylistUrl = kWeb + "playlist?list=UUxyz";

class ChannelListingTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        Fake_Extractor_Install(root_);
    }
    void Answer(const std::string &url, const char *json)
    {
        Json_Guard doc(json_tokener_parse(json));
        ASSERT_NE(doc.get(), nullptr) << json;
        Fake_Extractor_Answer(root_, url, doc.get());
    }
    // Answers `text` verbatim (not JSON) for every address.
    void AnswerText(const char *text)
    {
        Json_Guard scenario(json_object_new_object());
        Json_Guard any(json_object_new_object());
        json_object_object_add(any.get(), "stdout", json_object_new_string(text));
        json_object_object_add(scenario.get(), "any", any.release());
        Fake_Extractor_Scenario(root_, json_object_to_json_string(scenario.get()));
    }
};

// ---- Get_Youtube_Channel_Info: the page asked for ----

struct Lookup {
    const char *channel_id;
    const char *user_name;
    std::string url;
};

class ChannelAddressTest : public ChannelListingTest, public ::testing::WithParamInterface<Lookup> {};

TEST_P(ChannelAddressTest, AsksForThePageWithTheFixedArguments)
{
    const Lookup &c = GetParam();
    Answer(c.url, R"({"extractor": "youtube:playlist", "id": "UUxyz", "uploader": "Name", "uploader_id": "UCxyz"})");
    Channel channel;
    ASSERT_EQ(Get_Youtube_Channel_Info(c.channel_id, c.user_name, channel), 0);
    EXPECT_EQ(Fake_Extractor_Calls(root_),
              std::vector<Args>({{"--flat-playlist", "--playlist-items", "1", "-J", c.url}}));
}

INSTANTIATE_TEST_SUITE_P(Pages, ChannelAddressTest, ::testing::Values(
    Lookup{"UCxyz", "someone", kWeb + "channel/UCxyz"},   // the id wins over the user name
    Lookup{"", "some-one_2", kWeb + "user/some-one_2"},
    Lookup{nullptr, nullptr, kWeb},
    // Pasted text never reaches the page address raw.
    Lookup{"UC1/../x?y=1&z", nullptr, kWeb + "channel/UC1%2F..%2Fx%3Fy%3D1%26z"},
    Lookup{nullptr, "-o x", kWeb + "user/-o%20x"}));

// ---- VD_Youtube_Channel_Page: what users paste ----

TEST_F(ChannelListingTest, EveryFormOfAChannelAddressNamesItsPageAndNothingElseDoes)
{
    const char kId[] = "UCK9V2B22uJYu3N7eR_BT9QA";
    const std::string by_id = kWeb + "channel/" + kId;
    struct Case {
        std::string pasted;
        std::string page;   // "": not a channel address (-2)
    } cases[] = {
        {"https://www.youtube.com/channel/" + std::string(kId), by_id},
        {"https://youtube.com/channel/" + std::string(kId) + "/videos", by_id},
        {"https://m.youtube.com/channel/" + std::string(kId) + "?si=x#top", by_id},
        {"HTTP://WWW.YOUTUBE.COM/channel/" + std::string(kId) + "/", by_id},
        {"www.youtube.com/channel/" + std::string(kId), by_id},
        {kId, by_id},
        {"  " + std::string(kId) + "/videos?feature=share\n", by_id},
        {"https://www.youtube.com/@some.handle", kWeb + "@some.handle"},
        {"http://youtube.com/@Some_Handle/videos#about", kWeb + "@Some_Handle"},
        {"m.youtube.com/@handle?si=1", kWeb + "@handle"},
        {"@handle", kWeb + "@handle"},
        {"@handle/videos", kWeb + "@handle"},
        {"@%E3%81%82-1", kWeb + "@%E3%81%82-1"},   // decoded, then encoded again
        {"@a&b=c", kWeb + "@a%26b%3Dc"},
        {"https://www.youtube.com/c/CustomName/videos", kWeb + "c/CustomName"},
        {"https://www.youtube.com/user/someone", kWeb + "user/someone"},
        {"youtube.com/user/someone/?x=1", kWeb + "user/someone"},
        // None of these is a channel: nothing is made up for them.
        {"https://vimeo.com/channel/" + std::string(kId), ""},
        {"https://www.youtube.com.evil.example/@x", ""},
        {"https://evil.example/www.youtube.com/@x", ""},
        {"https://www.youtube.com/watch?v=abc", ""},
        {"https://www.youtube.com/playlist?list=PL1", ""},
        {"https://www.youtube.com/", ""},
        {"https://www.youtube.com/channel/notanid", ""},
        {"https://www.youtube.com/channel/", ""},
        {"https://www.youtube.com/@", ""},
        {"https://www.youtube.com/@x%0Ay", ""},
        {"@", ""},
        {"some text", ""},
        {"-o x", ""},
        {"", ""},
        {"   ", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pasted);
        std::string page = "untouched";
        EXPECT_EQ(VD_Youtube_Channel_Page(c.pasted.c_str(), &page), c.page.empty() ? -2 : 0);
        EXPECT_EQ(page, c.page.empty() ? "untouched" : c.page);
    }
    std::string page;
    EXPECT_EQ(VD_Youtube_Channel_Page(nullptr, &page), -22);
}

// ---- Get_Youtube_Channel_Info: the answer ----

struct Reply {
    const char *label;
    const char *json;   // nullptr: the extractor prints text that is not JSON
    int result;
    Channel expected;   // when the result is 0
};

class ChannelAnswerTest : public ChannelListingTest, public ::testing::WithParamInterface<Reply> {};

TEST_P(ChannelAnswerTest, TakesTheChannelOrLeavesItAlone)
{
    const Reply &c = GetParam();
    if (c.json)
        Answer(kWeb + "user/someone", c.json);
    else
        AnswerText("ERROR: [youtube:tab] someone: Unable to download API page\n");
    Channel channel;
    channel.name = "old name";
    channel.id = "old id";
    channel.playlist_id = "old playlist";
    ASSERT_EQ(Get_Youtube_Channel_Info(nullptr, "someone", channel), c.result);
    const Channel &want = c.result == 0 ? c.expected : Channel{"old name", "old id", "old playlist"};
    EXPECT_EQ(channel.name, want.name);
    EXPECT_EQ(channel.id, want.id);
    EXPECT_EQ(channel.playlist_id, want.playlist_id);
}

// The "youtube:tab" rows follow yt-dlp 2023.03.04's channel answer (-J --flat-playlist): a
// channel with several tabs is answered as a playlist of the tabs whose "id" is the id from the
// address (here the user name), with "uploader"/"channel" and "uploader_id"/"channel_id" set
// from the channel's metadata; "uploader_id" is null when the page had none.
INSTANTIATE_TEST_SUITE_P(Shapes, ChannelAnswerTest, ::testing::Values(
    Reply{"UploadsPlaylist",
          R"({"_type": "playlist", "extractor": "youtube:playlist", "extractor_key": "YoutubePlaylist",
              "id": "UUxyz", "title": "Uploads from Name", "uploader": "Name", "uploader_id": "UCxyz"})",
          0, {"Name", "UCxyz", "UUxyz"}},
    Reply{"ChannelTabs",
          R"({"_type": "playlist", "extractor": "youtube:tab", "extractor_key": "YoutubeTab", "id": "someone",
              "title": "Polka", "uploader": "Polka", "uploader_id": "UCK9V2B22uJYu3N7eR_BT9QA",
              "uploader_url": "https://www.youtube.com/channel/UCK9V2B22uJYu3N7eR_BT9QA",
              "channel": "Polka", "channel_id": "UCK9V2B22uJYu3N7eR_BT9QA",
              "channel_url": "https://www.youtube.com/channel/UCK9V2B22uJYu3N7eR_BT9QA",
              "webpage_url": "https://www.youtube.com/user/someone",
              "entries": [{"_type": "url", "ie_key": "YoutubeTab", "id": "UCK9V2B22uJYu3N7eR_BT9QA",
                           "url": "https://www.youtube.com/user/someone/videos"}]})",
          0, {"Polka", "UCK9V2B22uJYu3N7eR_BT9QA", "UUK9V2B22uJYu3N7eR_BT9QA"}},
    Reply{"ChannelTabsHandleAsUploaderId",
          R"({"extractor": "youtube:tab", "id": "UCabc", "uploader": "Name", "uploader_id": "@name",
              "channel": "Name", "channel_id": "UCabc"})",
          0, {"Name", "UCabc", "UUabc"}},
    Reply{"ChannelTabsWithoutChannelId",
          R"({"extractor": "youtube:tab", "id": "UCabc", "uploader": "Name", "uploader_id": null,
              "channel": "Name", "channel_id": null})",
          -22, {}},
    Reply{"ChannelTabsWithoutName",
          R"({"extractor": "youtube:tab", "id": "UCabc", "uploader": null, "uploader_id": "UCabc",
              "channel": null, "channel_id": "UCabc"})",
          -22, {}},
    Reply{"OtherExtractor",
          R"({"extractor": "youtube", "id": "UUxyz", "uploader": "Name", "uploader_id": "UCxyz",
              "channel_id": "UCxyz"})",
          -22, {}},
    Reply{"NoExtractor", R"({"id": "UUxyz", "uploader": "Name", "uploader_id": "UCxyz"})", -22, {}},
    Reply{"PlaylistWithoutUploaderId",
          R"({"extractor": "youtube:playlist", "id": "UUxyz", "uploader": "Name", "channel_id": "UCxyz"})",
          -22, {}},
    Reply{"NotJson", nullptr, -22, {}}),
    [](const ::testing::TestParamInfo<Reply> &info) { return std::string(info.param.label); });

// ---- Get_YT_Playlist_BY_Youtube_DL ----

const char kThreeEntries[] = R"({"_type": "playlist", "extractor": "youtube:tab", "id": "UUxyz", "entries": [
    {"_type": "url", "ie_key": "Youtube", "id": "vid-1", "url": "https://www.youtube.com/watch?v=vid-1", "title": "First"},
    {"_type": "url", "ie_key": "Youtube", "id": "vid_2", "url": "https://www.youtube.com/watch?v=vid_2"},
    {"_type": "url", "ie_key": "Youtube", "id": "vid3", "url": "https://www.youtube.com/watch?v=vid3", "title": "Third"}]})";

TEST_F(ChannelListingTest, ListsTheRangeNewestLastAndCachesTitledItems)
{
    Answer(kPlaylistUrl, kThreeEntries);
    Json_Guard array(json_tokener_parse(R"([{"id": "earlier"}])"));
    ASSERT_EQ(Get_YT_Playlist_BY_Youtube_DL(array.get(), "UUxyz", 1, 50), 0);

    EXPECT_EQ(Fake_Extractor_Calls(root_),
              std::vector<Args>({{"-i", "--playlist-start", "1", "--playlist-end", "50", "--flat-playlist", "-J",
                                  kPlaylistUrl}}));
    EXPECT_STREQ(json_object_to_json_string_ext(array.get(), JSON_C_TO_STRING_PLAIN),
                 R"([{"id":"earlier"},)"
                 R"({"id":"vid3","url":"https:\/\/www.youtube.com\/watch?v=vid3","provider":"youtube","title":"Third",)"
                 R"("thumbnail":"https:\/\/i.ytimg.com\/vi\/vid3\/maxresdefault.jpg"},)"
                 R"({"id":"vid_2","url":"https:\/\/www.youtube.com\/watch?v=vid_2","provider":"youtube",)"
                 R"("thumbnail":"https:\/\/i.ytimg.com\/vi\/vid_2\/maxresdefault.jpg"},)"
                 R"({"id":"vid-1","url":"https:\/\/www.youtube.com\/watch?v=vid-1","provider":"youtube","title":"First",)"
                 R"("thumbnail":"https:\/\/i.ytimg.com\/vi\/vid-1\/maxresdefault.jpg"}])");

    Json_Guard cached(Get_Title_From_Cache((kWeb + "watch?v=vid-1").c_str()));
    ASSERT_NE(cached.get(), nullptr);
    json_object *title = nullptr, *thumbnail = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(cached.get(), "title", &title));
    EXPECT_STREQ(json_object_get_string(title), "First");
    ASSERT_TRUE(json_object_object_get_ex(cached.get(), "thumbnail", &thumbnail));
    EXPECT_STREQ(json_object_get_string(thumbnail), "https://i.ytimg.com/vi/vid-1/maxresdefault.jpg");
    Json_Guard untitled(Get_Title_From_Cache((kWeb + "watch?v=vid_2").c_str()));
    EXPECT_EQ(untitled.get(), nullptr);
}

TEST_F(ChannelListingTest, SkipsEntriesWithoutId)
{
    Answer(kPlaylistUrl, R"({"entries": [{"title": "No id"}, {"id": null, "title": "Null id"}, {"id": "vid9"}]})");
    Json_Guard array(json_object_new_array());
    ASSERT_EQ(Get_YT_Playlist_BY_Youtube_DL(array.get(), "UUxyz", 2, 4), 0);
    ASSERT_EQ(json_object_array_length(array.get()), 1u);
    json_object *id = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(json_object_array_get_idx(array.get(), 0), "id", &id));
    EXPECT_STREQ(json_object_get_string(id), "vid9");
    EXPECT_EQ(Fake_Extractor_Calls(root_)[0][2], "2");
    EXPECT_EQ(Fake_Extractor_Calls(root_)[0][4], "4");
}

TEST_F(ChannelListingTest, AnswerWithoutEntriesLeavesTheArrayAlone)
{
    Json_Guard array(json_tokener_parse(R"([{"id": "earlier"}])"));
    for (const char *json : {R"({"id": "UUxyz", "title": "Uploads"})", R"({"id": "UUxyz", "entries": null})"}) {
        Answer(kPlaylistUrl, json);
        EXPECT_EQ(Get_YT_Playlist_BY_Youtube_DL(array.get(), "UUxyz", 1, 50), -22) << json;
    }
    AnswerText("WARNING: nothing\n");
    EXPECT_EQ(Get_YT_Playlist_BY_Youtube_DL(array.get(), "UUxyz", 1, 50), -22);
    EXPECT_EQ(json_object_array_length(array.get()), 1u);
}

}  // namespace
