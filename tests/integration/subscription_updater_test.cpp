// fetchd's subscriptions: the updater pass at start (public channels through the fake extractor,
// Twitch accounts through the fake Twitch: validated, renewed, listed) and
// list_video_by_subscription with task states and each reason a subscription cannot be listed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "platform/process.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/paths.h"
#include "tests/support/daemon_harness.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_extractor.h"
#include "tests/support/fake_online.h"
#include "tests/support/json_peek.h"

namespace {

const char kSubscriptionFile[] = "/usr/local/AppYard/morvane/etc/subscription-65534.json";
const char kUsageFile[] = "/etc/nas/usage.json";
// Listed last in the updater tests: its listing shows that the pass has handled every
// subscription before it.
const char kSentinelPlaylist[] = "UUsentinel";
// The time the test videos are dated around (2023-11-14T22:13:20Z), and a Twitch mark.
const int64_t kTime = 1700000000;

// "2023-11-14T22:13:20Z" for an epoch time.
std::string Stamp(int64_t epoch)
{
    time_t t = (time_t)epoch;
    struct tm tm;
    gmtime_r(&t, &tm);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// One subscription entry of the file.
struct Sub {
    int id;
    std::string type;         // "youtube-channel" or "twitch"
    std::string account;
    std::string refresh;      // a channel's uploads playlist
    std::string access;       // a channel's mark
    bool enabled = true;
    std::string folder = "/Videos";
    std::string format = "morvane__best";
    int64_t latest = 0;       // 0: not stored

    std::string Json() const
    {
        std::string text = "{\"id\": " + std::to_string(id) + ", \"account_type\": \"" + type +
                           "\", \"account\": \"" + account + "\", \"account_id\": \"" +
                           (type == "twitch" ? std::string("1000") : "UC" + account) + "\", \"refresh_token\": \"" +
                           refresh + "\", \"access_token\": \"" + access +
                           "\", \"token_expired_time\": 4102444800, \"enable_auto_download\": " +
                           (enabled ? "true" : "false") + ", \"location_by_channel\": false, \"format\": \"" + format +
                           "\", \"virtual_location\": \"" + folder + "\"";
        if (latest)
            text += ", \"latest_published\": " + std::to_string(latest);
        return text + "}";
    }
};

Sub PublicChannel(int id, const std::string &name, const std::string &playlist, const std::string &mark = "")
{
    return Sub{id, "youtube-channel", name, playlist, mark};
}

Sub Twitch(int id, int64_t latest = 0)
{
    Sub s{id, "twitch", "viewer", "refresh-1", "access-1"};
    s.latest = latest;
    return s;
}

Sub Disabled(Sub s)
{
    s.enabled = false;
    return s;
}

// Helix video objects of a channel: (id, published) newest first, as a JSON array text.
std::string HelixVideoList(const std::string &base, const std::vector<std::pair<std::string, int64_t>> &videos)
{
    std::string data;
    for (const auto &v : videos)
        data += std::string(data.empty() ? "" : ",") + "{\"id\": \"" + v.first + "\", \"title\": \"Video " + v.first +
                "\", \"url\": \"" + base + "/videos/" + v.first + "\", \"thumbnail_url\": \"" + base + "/t/" +
                v.first + "-%{width}x%{height}.jpg\", \"published_at\": \"" + Stamp(v.second) + "\"}";
    return "[" + data + "]";
}

// Twitch as the fake provider: the viewer (user 1000) follows "first" (111) and "second" (222),
// whose videos are given; the viewer's grant is access-1 / refresh-1, where with `expired`
// access-1 no longer works (refresh-1 does). `more`: further members of the Twitch object,
// which win over these.
std::string TwitchViewer(const std::string &first_videos, const std::string &second_videos, bool expired = false,
                         const std::string &more = "")
{
    return Fake_Twitch(std::string(R"("page_size": 1, "users": [{"id": "1000", "login": "viewer",)") +
                       R"( "follows": ["111", "222"]}], "channels": [)" +
                       R"({"id": "111", "login": "first", "display_name": "First", "videos": )" + first_videos + "}, " +
                       R"({"id": "222", "login": "second", "display_name": "Second", "videos": )" + second_videos +
                       "}], " + R"("grants": [{"user": "1000", "access": "access-1", "refresh": "refresh-1", )" +
                       R"("access_expired": )" + (expired ? "true" : "false") + "}]" + (more.empty() ? "" : ", " + more));
}

// A Data API playlistItems reply: (video id, published) in the order given.
std::string PlaylistItems(const std::vector<std::pair<std::string, int64_t>> &videos)
{
    std::string items;
    for (const auto &v : videos)
        items += std::string(items.empty() ? "" : ",") + "{\"snippet\": {\"publishedAt\": \"" + Stamp(v.second) +
                 "\", \"title\": \"Title " + v.first + "\", \"resourceId\": {\"videoId\": \"" + v.first +
                 "\"}, \"thumbnails\": {\"medium\": {\"url\": \"http://127.0.0.1/" + v.first + ".jpg\"}}}}";
    return "{\"items\": [" + items + "]}";
}

class Subscriptions : public DaemonTest {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        Fake_Extractor_Install(root_);
        ASSERT_NE(Fake_Online_Shared(), nullptr) << "the fake online services did not start";
        base_ = fake().Base();
        fake().Set_Routes({});
        Sandbox_Write_Settings(root_, base_, Fake_Settings(base_));
        ASSERT_FALSE(HasFatalFailure());
        // Queued tasks stay queued: the extractor is only asked for listings.
        WriteFile("/usr/local/AppYard/morvane/etc/general-65534.json", R"({"max_download_count": 0})");
        MakeDir("/volume1/Videos", 0777);
        Playlist(kSentinelPlaylist, {});
    }
    void WriteSubs(const std::vector<Sub> &subs)
    {
        std::string list;
        for (const Sub &s : subs)
            list += (list.empty() ? "" : ", ") + s.Json();
        WriteFile(kSubscriptionFile, "{\"subscription\": [" + list + "]}");
    }
    // The stored entry with the id (a copy the caller puts), or nullptr.
    json_object *Entry(int id)
    {
        Json_Guard file(Jfile_Read(At(kSubscriptionFile).c_str()));
        json_object *list = nullptr;
        Jdict_Get_List(file.get(), "subscription", &list);
        for (int i = 0; i < Jlist_Length(list); i++)
            if (Json_Int(Jlist_At(list, i), "id") == id)
                return json_object_get(Jlist_At(list, i));
        return nullptr;
    }
    std::string Mark(int id)
    {
        Json_Guard entry(Entry(id));
        return entry.get() ? Json_Str(entry.get(), "access_token") : "<no entry>";
    }
    std::string Usage()
    {
        Json_Guard usage(Jfile_Read(At(kUsageFile).c_str()));
        return Json_Member(usage.get(), "morvane_sub");
    }

    std::string PlaylistUrl(const std::string &playlist) { return base_ + "/playlist?list=" + playlist; }
    std::string WatchUrl(const std::string &video) { return base_ + "/watch?v=" + video; }
    // What the fake extractor answers for the playlist: entry ids, playlist order (newest first).
    void Playlist(const std::string &playlist, const std::vector<std::string> &ids, double sleep = 0)
    {
        std::string entries;
        for (const std::string &id : ids)
            entries += (entries.empty() ? "" : ", ") + ("{\"id\": \"" + id + "\", \"title\": \"Title " + id + "\"}");
        Json_Guard doc(json_tokener_parse(("{\"_type\": \"playlist\", \"entries\": [" + entries + "]}").c_str()));
        Fake_Extractor_Answer(root_, PlaylistUrl(playlist), doc.get(), sleep);
    }
    // Listings ("-J") of the playlist asked of the extractor so far.
    size_t Listings(const std::string &playlist)
    {
        return Fake_Extractor_Select(Fake_Extractor_Calls(root_), PlaylistUrl(playlist), true).size();
    }

    // The addresses of every task in list order; `keep` receives the listed tasks (valid until
    // the next listing).
    std::vector<std::string> TaskUrls(std::vector<json_object *> *keep = nullptr)
    {
        listing_.reset(RequestJson(R"({"cmd":"list_download","list_type":-1,"start":0,"limit":0})"));
        json_object *items = nullptr;
        Jdict_Get_List(listing_.get(), "items", &items);
        std::vector<std::string> urls;
        for (int i = 0; i < Jlist_Length(items); i++) {
            urls.push_back(Json_Str(Jlist_At(items, i), "url"));
            if (keep)
                keep->push_back(Jlist_At(items, i));
        }
        return urls;
    }

    // One updater pass: starts the daemon, waits until the pass has listed the sentinel channel
    // (so every subscription before it is handled), takes the task list and stops the daemon
    // (which lets the pass end).
    std::vector<std::string> Pass()
    {
        size_t before = Listings(kSentinelPlaylist);
        Start();
        EXPECT_TRUE(Eventually([&] { return Listings(kSentinelPlaylist) > before; }, 15000))
            << "the daemon's first pass did not reach the last subscription";
        std::vector<std::string> urls = TaskUrls();
        Stop();
        return urls;
    }
    Sub Sentinel() { return PublicChannel(99, "Last", kSentinelPlaylist); }

    json_object *List(const std::string &members = "")
    {
        return RequestJson("{\"cmd\":\"list_video_by_subscription\"" + (members.empty() ? "" : "," + members) + "}");
    }

    Fake_Online &fake() { return *Fake_Online_Shared(); }

    std::string base_;
    Json_Guard listing_;
};

// ---- the updater ------------------------------------------------------------------------

TEST_F(Subscriptions, ChannelPassesMarkTheFirstEntryThenQueueWhatCameInFrontOfIt)
{
    WriteSubs({PublicChannel(1, "Alpha", "UUalpha"), PublicChannel(2, "Beta", "UUbeta"), Sentinel()});

    // A channel's first pass takes what it already holds as seen.
    Playlist("UUalpha", {"a3", "a2", "a1"});
    Playlist("UUbeta", {"b1"});
    EXPECT_TRUE(Pass().empty());
    EXPECT_EQ(Mark(1), "a3");
    EXPECT_EQ(Mark(2), "b1");
    EXPECT_EQ(Usage(), "<absent>");

    // New entries in front of the marks: queued nearest the mark first, the marks move, and
    // the pass counts once however many subscriptions queued.
    Playlist("UUalpha", {"a5", "a4", "a3", "a2", "a1"});
    Playlist("UUbeta", {"b2", "b1"});
    size_t listed = Listings("UUalpha");
    Start();
    ASSERT_TRUE(Eventually([&] { return Listings(kSentinelPlaylist) == 2; }, 15000));
    std::vector<json_object *> tasks;
    EXPECT_EQ(TaskUrls(&tasks), (std::vector<std::string>{WatchUrl("a4"), WatchUrl("a5"), WatchUrl("b2")}));
    for (json_object *task : tasks) {
        EXPECT_EQ(Json_Str(task, "location"), "/Videos") << Json_Str(task, "url");
        EXPECT_EQ(Json_Int(task, "state"), 0) << "queued, not resolved";
    }
    EXPECT_EQ(Json_Str(tasks.at(0), "title"), "Title a4");
    Stop();
    EXPECT_EQ(Listings("UUalpha"), listed + 1);
    EXPECT_EQ(Mark(1), "a5");
    EXPECT_EQ(Mark(2), "b2");
    EXPECT_EQ(Usage(), "1");

    // Nothing new: nothing queued, the counter stays.
    EXPECT_EQ(Pass().size(), 3u);
    EXPECT_EQ(Mark(1), "a5");
    EXPECT_EQ(Usage(), "1");
}

TEST_F(Subscriptions, ChannelWhoseMarkLeftTheListingQueuesEveryListedEntry)
{
    // 50 entries, p1 first; the marked video is no longer among them. p30 is already a task:
    // its add fails, and the later adds still move the mark past it.
    std::vector<std::string> ids;
    for (int i = 1; i <= 50; i++)
        ids.push_back("p" + std::to_string(i));
    Playlist("UUgamma", ids);
    WriteSubs({PublicChannel(1, "Gamma", "UUgamma", "gone"), Sentinel()});
    Json_Guard stored(json_tokener_parse(
        ("[{\"url\": \"" + WatchUrl("p30") + "\", \"virtual_location\": \"/Download\", \"state\": 3}]").c_str()));
    ASSERT_EQ(Jfile_Write(TaskListPath().c_str(), stored.get()), 0);

    std::vector<std::string> expected = {WatchUrl("p30")};
    for (int i = 50; i >= 1; i--)
        if (i != 30)
            expected.push_back(WatchUrl("p" + std::to_string(i)));
    EXPECT_EQ(Pass(), expected);
    EXPECT_EQ(Mark(1), "p1");
    EXPECT_EQ(Usage(), "1");
}

TEST_F(Subscriptions, TwitchPassQueuesVideosFromTheMarkOnAndStoresTheNewestPlusOne)
{
    fake().Set_Scenario("{\"twitch\": " +
                        TwitchViewer(HelixVideoList(base_, {{"v300", kTime + 300}, {"old10", kTime - 10}}),
                                     HelixVideoList(base_, {{"v100", kTime + 100}, {"v0", kTime}, {"old50", kTime - 50}})) +
                        "}");
    WriteSubs({Twitch(1, kTime), Sentinel()});

    // Newest first over both followed channels; what is older than the mark is left.
    EXPECT_EQ(Pass(), (std::vector<std::string>{base_ + "/videos/v300", base_ + "/videos/v100", base_ + "/videos/v0"}));
    Json_Guard entry(Entry(1));
    EXPECT_EQ(Json_Int(entry.get(), "latest_published"), kTime + 301);
    EXPECT_EQ(Usage(), "1");
    // The token was validated first (Twitch asks that of applications), found valid, and not
    // renewed; the followed channels came from every page of the list.
    std::vector<Fake_Request> requests = fake().Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].path, "/oauth2/validate");
    EXPECT_EQ(requests[0].Header("Authorization"), "OAuth access-1");
    EXPECT_TRUE(fake().Requests_To("/oauth2/token").empty());
    EXPECT_EQ(fake().Requests_To("/helix/channels/followed").size(), 2u);
    EXPECT_TRUE(fake().Requests_To("/helix/users/follows").empty());
}

// A token Twitch no longer accepts is found at the validation before the pass and renewed;
// Twitch rotates the refresh token, and both new tokens are stored. A renewal that is refused,
// for the refresh token or for the installation's client secret, skips the account for this
// pass and leaves its subscription as it was.
TEST_F(Subscriptions, TwitchPassRenewsATokenTheValidationRefuses)
{
    struct Case {
        const char *name;
        std::string more;            // of the Twitch object
        bool renewed;
    } cases[] = {
        {"renewed", "", true},
        {"refresh token refused", R"("grants": [])", false},
        {"client secret refused", R"("client_secret": "another secret")", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // access-1 no longer works.
        fake().Set_Scenario(R"({"twitch": )" + TwitchViewer(HelixVideoList(base_, {{"n1", kTime + 1}}), "[]", true, c.more) +
                            "}");
        WriteSubs({Twitch(1, kTime), Sentinel()});
        unlink(TaskListPath().c_str());
        std::vector<std::string> queued = Pass();
        Json_Guard entry(Entry(1));
        ASSERT_TRUE(entry.get()) << "the subscription is kept";
        std::vector<Fake_Request> requests = fake().Requests();
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(requests[0].path, "/oauth2/validate");
        EXPECT_EQ(requests[1].path, "/oauth2/token");
        EXPECT_EQ(requests[1].Form("refresh_token"), "refresh-1");
        if (c.renewed) {
            EXPECT_EQ(queued, std::vector<std::string>{base_ + "/videos/n1"});
            std::string access = Json_Str(entry.get(), "access_token"), refresh = Json_Str(entry.get(), "refresh_token");
            EXPECT_NE(access, "access-1");
            EXPECT_NE(refresh, "refresh-1");
            for (const Fake_Request &r : fake().Requests_To("/helix/channels/followed"))
                EXPECT_EQ(r.Header("Authorization"), "Bearer " + access);
        } else {
            EXPECT_TRUE(queued.empty());
            EXPECT_EQ(requests.size(), 2u);
            EXPECT_EQ(Json_Str(entry.get(), "access_token"), "access-1");
            EXPECT_EQ(Json_Str(entry.get(), "refresh_token"), "refresh-1");
            EXPECT_EQ(Json_Int(entry.get(), "latest_published"), kTime);
        }
    }
}

TEST_F(Subscriptions, SubscriptionsWithoutAutomaticDownloadAreNeverVisited)
{
    Playlist("UUoff", {"x2", "x1"});
    fake().Set_Routes({Fake_Reply("", "", 200, R"({"data": []})")});
    WriteSubs({Disabled(PublicChannel(1, "Off", "UUoff")), Disabled(Twitch(2)), Sentinel()});

    EXPECT_TRUE(Pass().empty());
    EXPECT_EQ(Listings("UUoff"), 0u);
    EXPECT_TRUE(fake().Requests().empty());
    EXPECT_EQ(Mark(1), "");
    EXPECT_EQ(Usage(), "<absent>");
}

TEST_F(Subscriptions, PassStopsVisitingSubscriptionsOnceTheDaemonStops)
{
    Playlist("UUslow", {"s1"}, 2.0);
    Playlist("UUnext", {"n1"});
    WriteSubs({PublicChannel(1, "Slow", "UUslow"), PublicChannel(2, "Next", "UUnext")});
    Start();
    ASSERT_TRUE(Eventually([&] { return Listings("UUslow") == 1; }, 15000));
    EXPECT_EQ(StopDaemon(pid_), 0);
    pid_ = 0;
    EXPECT_EQ(Listings("UUnext"), 0u);
    EXPECT_EQ(Mark(2), "");
}

// ---- list_video_by_subscription -----------------------------------------------------------

TEST_F(Subscriptions, ListingGivesEverySubscriptionsVideosWithTheirTasks)
{
    fake().Set_Routes({
        Fake_Reply("GET", "/youtube/v3/playlistItems", 200,
                   PlaylistItems({{"oneC", kTime + 30}, {"oneB", kTime + 20}, {"oneA", kTime + 10}}),
                   {"playlistId=PLone"}),
        Fake_Reply("GET", "/youtube/v3/playlistItems", 200,
                   PlaylistItems({{"twoB", kTime + 5}, {"twoA", kTime + 1}}), {"playlistId=PLtwo"}),
    });
    Sub one = Disabled(PublicChannel(1, "One", "PLone"));
    Sub two = Disabled(PublicChannel(2, "Two", "PLtwo"));
    two.folder = "/Download";
    two.format = "morvane__audio";
    WriteSubs({one, two});
    // Finished tasks for oneB (its file is there) and twoA (its file is gone), both addresses
    // in capitals; a queued task for another address.
    auto upper = [](std::string s) {
        for (char &c : s)
            c = (char)toupper((unsigned char)c);
        return s;
    };
    WriteFile("/volume1/Download/b.mp4", "video");
    Json_Guard stored(json_tokener_parse(
        ("[{\"url\": \"" + base_ + "/watch?v=other\", \"virtual_location\": \"/Download\", \"state\": 0},"
         " {\"url\": \"" + upper(WatchUrl("oneB")) + "\", \"virtual_location\": \"/Download\", \"state\": 3,"
         " \"virtual_path\": \"/Download/b.mp4\"},"
         " {\"url\": \"" + upper(WatchUrl("twoA")) + "\", \"virtual_location\": \"/Download\", \"state\": 3,"
         " \"virtual_path\": \"/Download/a.mp4\"}]").c_str()));
    ASSERT_EQ(Jfile_Write(TaskListPath().c_str(), stored.get()), 0);
    Start();

    Json_Guard reply(List());
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    EXPECT_EQ(Json_Member(reply.get(), "video_count"), "5");
    json_object *videos = nullptr;
    ASSERT_EQ(Jdict_Get_List(reply.get(), "video_list", &videos), 0);
    struct Expect {
        const char *id, *location, *format;
        int state, cid;
        const char *path;
        bool exists;
    } expected[] = {
        {"oneC", "/Videos", "morvane__best", -1, -1, "", false},
        {"oneB", "/Videos", "morvane__best", 3, 1, "/Download/b.mp4", true},
        {"oneA", "/Videos", "morvane__best", -1, -1, "", false},
        {"twoB", "/Download", "morvane__audio", -1, -1, "", false},
        {"twoA", "/Download", "morvane__audio", 3, 2, "/Download/a.mp4", false},
    };
    ASSERT_EQ(Jlist_Length(videos), 5);
    for (int i = 0; i < 5; i++) {
        const Expect &e = expected[i];
        json_object *v = Jlist_At(videos, i);
        EXPECT_EQ(Json_Str(v, "url"), WatchUrl(e.id)) << i;
        EXPECT_EQ(Json_Str(v, "title"), std::string("Title ") + e.id) << i;
        EXPECT_EQ(Json_Str(v, "location"), e.location) << i;
        EXPECT_EQ(Json_Str(v, "format"), e.format) << i;
        EXPECT_EQ(Json_Int(v, "state"), e.state) << e.id;
        EXPECT_EQ(Json_Int(v, "cid"), e.cid) << e.id;
        EXPECT_EQ(Json_Str(v, "video_path"), e.path) << e.id;
        EXPECT_EQ(Json_Member(v, "video_exist"), e.exists ? "true" : "false") << e.id;
    }
    EXPECT_EQ(Json_Int(Jlist_At(videos, 0), "published"), kTime + 30);
    EXPECT_EQ(Json_Int(Jlist_At(videos, 0), "duration"), -1);
    EXPECT_EQ(Json_Str(Jlist_At(videos, 0), "thumbnail"), "http://127.0.0.1/oneC.jpg");

    // "id" picks one subscription; "max_video_count" caps its videos.
    reply.reset(List(R"("id": 2, "max_video_count": 1)"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    EXPECT_EQ(Json_Member(reply.get(), "video_count"), "1");
    Jdict_Get_List(reply.get(), "video_list", &videos);
    EXPECT_EQ(Json_Str(Jlist_At(videos, 0), "url"), WatchUrl("twoB"));
}

TEST_F(Subscriptions, ListingRenewsARefusedTwitchTokenSavesItAndListsAgain)
{
    fake().Set_Scenario(R"({"twitch": )" +
                        TwitchViewer(HelixVideoList(base_, {{"v2", kTime + 2}, {"v1", kTime + 1}}), "[]", true) + "}");
    WriteSubs({Disabled(Twitch(1))});
    Start();

    Json_Guard reply(List());
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true") << Json_Text(reply.get());
    EXPECT_EQ(Json_Member(reply.get(), "video_count"), "2");
    Json_Guard entry(Entry(1));
    std::string access = Json_Str(entry.get(), "access_token"), refresh = Json_Str(entry.get(), "refresh_token");
    EXPECT_NE(access, "access-1");
    EXPECT_NE(refresh, "refresh-1");   // Twitch rotated it; the new one is what renews next
    EXPECT_GT(Json_Int(entry.get(), "token_expired_time"), (int64_t)time(nullptr));
    std::vector<Fake_Request> tokens = fake().Requests_To("/oauth2/token");
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].Form("grant_type"), "refresh_token");
    EXPECT_EQ(tokens[0].Form("refresh_token"), "refresh-1");
    std::vector<Fake_Request> lists = fake().Requests_To("/helix/channels/followed");
    ASSERT_GE(lists.size(), 2u);
    EXPECT_EQ(lists[0].Header("Authorization"), "Bearer access-1");
    EXPECT_EQ(lists[1].Header("Authorization"), "Bearer " + access);
}

// A subscription whose videos cannot be listed fails the listing there, each reason with its
// own code; only a refused refresh token (the account's grant is gone) removes the subscription.
TEST_F(Subscriptions, ListingFailsAtASubscriptionItCannotList)
{
    const char kInvalidToken[] = R"({"error": "Unauthorized", "status": 401, "message": "Invalid OAuth token"})";
    struct Case {
        const char *name;
        bool channel;                 // the second subscription: a public channel, else Twitch
        std::vector<Fake_Route> routes;
        int code;
        const char *message;
        size_t list_requests;         // of its list (followed channels, or the uploads playlist)
        bool kept;
    } cases[] = {
        {"refused renewal", false,
         {Fake_Reply("GET", "/helix/channels/followed", 401, kInvalidToken),
          Fake_Reply("POST", "/oauth2/token", 400, R"({"status": 400, "message": "Invalid refresh token"})")},
         5501, "Subscription account 'viewer' is invalid.", 1, false},
        {"client secret refused", false,
         {Fake_Reply("GET", "/helix/channels/followed", 401, kInvalidToken),
          Fake_Reply("POST", "/oauth2/token", 400, R"({"status": 400, "message": "invalid client secret"})")},
         5503, "The Twitch client id or secret of this installation was refused.", 1, true},
        {"scope missing", false,
         {Fake_Reply("GET", "/helix/channels/followed", 401,
                     R"({"error": "Unauthorized", "status": 401, "message": "Missing scope: user:read:follows"})")},
         5502, "Subscription account 'viewer' must be linked again.", 1, true},
        // The feed keeps failing: three attempts, then the failure.
        {"failing feed", false, {Fake_Reply("GET", "/helix/channels/followed", 500, R"({"error": "no"})")}, 5042,
         "Failed to get videos info = -74", 3, true},
        // Last: the spent quota is remembered. The extractor does not answer either.
        {"quota spent", true,
         {Fake_Reply("GET", "/youtube/v3/playlistItems", 403,
                     R"({"error": {"code": 403, "message": "quota", "errors": [{"message": "quota", "domain": )"
                     R"("youtube.quota", "reason": "quotaExceeded"}]}})", {"playlistId=PLsecond"})},
         5504, "The YouTube quota of this installation is used up for today.", 1, true},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.routes.push_back(Fake_Reply("GET", "/youtube/v3/playlistItems", 200,
                                      PlaylistItems({{"f2", kTime + 2}, {"f1", kTime + 1}}), {"playlistId=PLfirst"}));
        fake().Set_Routes(c.routes);
        WriteSubs({Disabled(PublicChannel(1, "First", "PLfirst")),
                   c.channel ? Disabled(PublicChannel(2, "Second", "PLsecond")) : Disabled(Twitch(2)),
                   Disabled(PublicChannel(3, "Third", "PLthird"))});
        Start();
        Json_Guard reply(List());
        EXPECT_EQ(Json_Member(reply.get(), "success"), "false");
        EXPECT_EQ(Json_Int(reply.get(), "error_code"), c.code);
        EXPECT_EQ(Json_Str(reply.get(), "error_msg"), c.message);
        // The videos gathered before the failure stay; no count.
        json_object *videos = nullptr;
        ASSERT_EQ(Jdict_Get_List(reply.get(), "video_list", &videos), 0);
        EXPECT_EQ(Jlist_Length(videos), 2);
        EXPECT_EQ(Json_Member(reply.get(), "video_count"), "<absent>");
        size_t listed = c.channel ? 0 : fake().Requests_To("/helix/channels/followed").size();
        for (const Fake_Request &r : fake().Requests_To("/youtube/v3/playlistItems")) {
            // The subscriptions after it are not visited.
            EXPECT_NE(r.Param("playlistId"), "PLthird");
            listed += c.channel && r.Param("playlistId") == "PLsecond";
        }
        EXPECT_EQ(listed, c.list_requests);
        Json_Guard entry(Entry(2));
        EXPECT_EQ(entry.get() != nullptr, c.kept);
        Json_Guard first(Entry(1)), third(Entry(3));
        EXPECT_NE(first.get(), nullptr);
        EXPECT_NE(third.get(), nullptr);
        Stop();
    }
}

// When the YouTube quota is spent, a public channel's videos are listed through the extractor.
TEST_F(Subscriptions, ListingAPublicChannelNeedsNoQuota)
{
    fake().Set_Scenario(R"({"google": )" + Fake_Google(R"("quota_exceeded": true, "playlists": {"PLone": []})") + "}");
    Playlist("PLone", {"n2", "n1"});
    WriteSubs({Disabled(PublicChannel(1, "One", "PLone"))});
    Start();
    Json_Guard reply(List());
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    json_object *videos = nullptr;
    ASSERT_EQ(Jdict_Get_List(reply.get(), "video_list", &videos), 0);
    ASSERT_EQ(Jlist_Length(videos), 2);
    EXPECT_EQ(Json_Str(Jlist_At(videos, 0), "url"), WatchUrl("n2"));
    EXPECT_EQ(Json_Str(Jlist_At(videos, 0), "title"), "Title n2");
    EXPECT_EQ(Json_Str(Jlist_At(videos, 1), "url"), WatchUrl("n1"));
    EXPECT_EQ(Listings("PLone"), 1u);
    EXPECT_EQ(fake().Requests_To("/youtube/v3/playlistItems").size(), 1u);
}

TEST_F(Subscriptions, ListingFailsWhenTheSubscriptionsCannotBeRead)
{
    WriteSubs({Disabled(PublicChannel(1, "One", "PLone"))});
    MakeDir(std::string(kSubscriptionFile) + ".lock");   // the file lock cannot be taken
    Start();
    Json_Guard reply(List());
    EXPECT_EQ(Json_Member(reply.get(), "success"), "false");
    EXPECT_EQ(Json_Int(reply.get(), "error_code"), 5005);
    EXPECT_EQ(Json_Str(reply.get(), "error_msg").rfind("failed to get active subscription. rc = -", 0), 0u)
        << Json_Str(reply.get(), "error_msg");
    EXPECT_EQ(Json_Member(reply.get(), "video_list"), "<absent>");
}

}  // namespace
