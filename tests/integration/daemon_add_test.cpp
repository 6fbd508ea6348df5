// Adding downloads through fetchd's socket with a fake extractor: the resolved task, the
// task limits of both add commands, duplicates, missing members, the default folder, the
// quota refusal, and the destination checks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "tests/support/daemon_harness.h"
#include "tests/support/fake_extractor.h"
#include "tests/support/json_peek.h"
#include "tests/support/processes.h"

namespace {

// The address that SetUp tells the fake extractor to answer with kVideoDoc. Every add of it in
// these tests is resolved from that document, and its upper-case form tests the duplicate check.
const char kVideo[] = "http://127.0.0.1:9/clip.mp4";

// A single video with a combined format, a DASH pair and a stray HLS format.
const char kVideoDoc[] = R"json({
  "id": "clip", "title": "A clip: part 1/2", "extractor": "generic", "duration": 12.5,
  "thumbnail": "http://127.0.0.1:9/clip.jpg", "format": "2 - 640x360", "format_id": "2", "ext": "mp4",
  "formats": [
    {"format_id": "1", "format": "1 - audio only", "ext": "m4a", "acodec": "mp4a.40.2", "vcodec": "none", "abr": 127.9, "filesize": 1000},
    {"format_id": "2", "format": "2 - 640x360", "ext": "mp4", "acodec": "mp4a.40.2", "vcodec": "avc1", "width": 640, "height": 360, "filesize": 5000},
    {"format_id": "3", "format": "3 - 1280x720 (DASH video)", "ext": "mp4", "acodec": "none", "vcodec": "avc1", "width": 1280, "height": 720, "filesize": 9000}
  ]})json";

// Each test installs a fake extractor under root_ that has a document only for kVideo. Listed and
// Count share listing_, and each call replaces the stored reply, so an item returned by Listed
// stays usable only until the next Listed or Count.
class DaemonAdd : public DaemonTest {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        Fake_Extractor_Install(root_);
        Json_Guard doc(json_tokener_parse(kVideoDoc));
        Fake_Extractor_Answer(root_, kVideo, doc.get());
    }
    // Writes stored tasks (url, state) before the daemon starts.
    void Stored(const std::vector<std::pair<std::string, int>> &tasks)
    {
        // Each entry is put under /Download with only a url and a state, with no title or format,
        // so that is all the daemon gets from a stored task.
        Json_Guard list(json_object_new_array());
        for (const auto &t : tasks) {
            json_object *o = json_object_new_object();
            Jdict_Set_Str(o, "virtual_location", "/Download");
            Jdict_Set_Str(o, "url", t.first.c_str());
            Jdict_Set_Int(o, "state", t.second);
            Jlist_Append_Dict(list.get(), o);
        }
        // ASSERT_EQ in a void helper returns from the helper only, so the calling test carries on
        // after a failed write.
        ASSERT_EQ(Jfile_Write(TaskListPath().c_str(), list.get()), 0);
    }
    json_object *Add(const std::string &members)
    {
        // members is the request's inner text without braces, e.g. Add(R"("format":"2")") sends
        // {"cmd":"add_download","format":"2"}. An empty members string leaves a trailing comma, so
        // it is not valid JSON.
        return RequestJson(R"({"cmd":"add_download",)" + members + "}");
    }
    json_object *AddPlaylist(const std::string &members)
    {
        return RequestJson(R"({"cmd":"add_playlist",)" + members + "}");
    }
    json_object *Listed(int index)
    {
        // list_type -1 with limit 0 asks for every task of every type with no bound on the count,
        // so an index here follows the full task list.
        listing_.reset(RequestJson(R"({"cmd":"list_download","list_type":-1,"start":0,"limit":0})"));
        json_object *items = nullptr;
        Jdict_Get_List(listing_.get(), "items", &items);
        return Jlist_At(items, index);
    }
    int Count()
    {
        // Called only to refresh listing_; the returned item is ignored.
        Listed(0);
        json_object *items = nullptr;
        Jdict_Get_List(listing_.get(), "items", &items);
        return Jlist_Length(items);
    }
    Json_Guard listing_;
};

TEST_F(DaemonAdd, AddDownloadResolvesTheVideoBeforeQueueing)
{
    Start(R"({"max_download_count": 0})");   // no slot: the task stays as the add queued it
    // Each case pairs a requested format with the format_id the daemon must save, the label it
    // must list and the size. "3+1" is format 3 (video only, 1280x720) joined with the audio
    // format 1.
    struct Case {
        const char *format;
        const char *format_id;
        const char *description;
        const char *size;
    } cases[] = {
        // The best choice pairs the tallest video-only stream with the best audio.
        {"morvane__best", "3+1", "\" - 1280x720\"", "9000"},
        {"2", "2", "\" - 640x360\"", "5000"},
        {"morvane__audio", "1", "\" - mp4a@127\"", "1000"},
    };
    // Never incremented: every case starts a fresh daemon on an empty list, so each add is
    // expected to get cid 0.
    int cid = 0;
    for (const Case &c : cases) {
        // The daemon is stopped before its list file is unlinked, so the restarted daemon begins
        // with no stored task and index 0 below is this case's task.
        StopDaemon(pid_);
        unlink(TaskListPath().c_str());
        pid_ = StartDaemon();
        Json_Guard reply(Add(std::string(R"("url":")") + kVideo + R"(","format":")" + c.format + "\""));
        EXPECT_EQ(Json_Member(reply.get(), "success"), "true") << c.format;
        EXPECT_EQ(Json_Member(reply.get(), "cid"), std::to_string(cid)) << c.format;
        json_object *task = Listed(0);
        EXPECT_EQ(Json_Member(task, "title"), "\"A clip: part 1/2\"");
        EXPECT_EQ(Json_Member(task, "thumbnail"), "\"http://127.0.0.1:9/clip.jpg\"");
        EXPECT_EQ(Json_Member(task, "provider"), "\"generic\"");
        // The document's 12.5 seconds is expected as 12, a whole number.
        EXPECT_EQ(Json_Member(task, "duration"), "12");
        // For "morvane__audio" the label " - mp4a@127" is built from format 1's codec prefix and
        // its abr of 127.9 cut down to 127.
        EXPECT_EQ(Json_Member(task, "format"), c.description) << c.format;
        // The pair "3+1" is expected to report 9000, format 3's filesize alone rather than 9000 +
        // 1000.
        EXPECT_EQ(Json_Member(task, "size"), c.size) << c.format;
        EXPECT_EQ(Json_Member(task, "state"), "0");
        EXPECT_EQ(Json_Member(task, "location"), "\"/Download\"");
        Json_Guard saved(Jfile_Read(TaskListPath().c_str()));
        EXPECT_EQ(Json_Member(Jlist_At(saved.get(), 0), "format_id"), std::string("\"") + c.format_id + "\"");
        // Only the audio case has a format_id starting with '1', so it alone expects m4a. "3+1"
        // starts with '3' and expects mp4.
        EXPECT_EQ(Json_Member(Jlist_At(saved.get(), 0), "ext"), c.format_id[0] == '1' ? "\"m4a\"" : "\"mp4\"");
    }
}

TEST_F(DaemonAdd, DuplicatesAndMissingMembers)
{
    Start();
    // An empty location is accepted, and the task goes to the default folder.
    Json_Guard reply(Add(std::string(R"("url":")") + kVideo + R"(","format":"2","location":"")"));
    ASSERT_EQ(Json_Member(reply.get(), "success"), "true");
    // The same address in capitals counts as a duplicate, so it is refused with 5008 and an empty
    // message.
    std::string upper = "HTTP://127.0.0.1:9/CLIP.MP4";
    reply.reset(Add(R"("url":")" + upper + R"(","format":"2")"));
    EXPECT_EQ(Json_Member(reply.get(), "error_code"), "5008");
    EXPECT_EQ(Json_Member(reply.get(), "error_msg"), "\"\"");

    // One of the two addresses is already queued. The add still succeeds, reports one duplicate
    // and queues only the other, which makes 2 tasks.
    reply.reset(AddPlaylist(std::string(R"("url_list":[")") + kVideo + R"(","http://127.0.0.1:9/other"]})"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    EXPECT_EQ(Json_Member(reply.get(), "duplicate"), "1");
    EXPECT_EQ(Count(), 2);

    // Both commands report a missing address list as 5303, each with its own message.
    reply.reset(Add(R"("format":"2")"));
    EXPECT_EQ(Json_Member(reply.get(), "error_code"), "5303");
    EXPECT_EQ(Json_Member(reply.get(), "error_msg"), "\"Miss parameter url\"");
    reply.reset(AddPlaylist(R"("format":"2")"));
    EXPECT_EQ(Json_Member(reply.get(), "error_code"), "5303");
    EXPECT_EQ(Json_Member(reply.get(), "error_msg"), "\"URL list not found\"");
    // A number among the addresses ends the walk; the addresses before it stay queued.
    reply.reset(AddPlaylist(R"("url_list":["http://127.0.0.1:9/p1", 7, "http://127.0.0.1:9/p2"])"));
    EXPECT_EQ(Json_Member(reply.get(), "error_code"), "5303");
    EXPECT_EQ(Json_Member(reply.get(), "error_msg"), "\"Miss parameter url\"");
    // There were 2 tasks before, plus p1, which is queued ahead of the number; p2 is never
    // reached.
    EXPECT_EQ(Count(), 3);
}

// add_playlist's "titles" gives each address its own title, in order: queued tasks are listed
// under them (commas and all), an empty one falls back to the request's "title" for every
// address, and a list that does not match the addresses adds nothing.
TEST_F(DaemonAdd, PlaylistTitlesGoToTheirOwnAddresses)
{
    Start(R"({"max_download_count": 0})");
    // The first address carries a fragment, yet its title must still come from titles, as the loop
    // below checks.
    const std::string urls = R"("url_list":["http://127.0.0.1:9/e01.mp4#__youtubedl_smuggle=%7B%22force_videoid%22%3A+%22e01%22%7D",)"
                             R"("http://127.0.0.1:9/e02.mp4","http://127.0.0.1:9/e03.mp4"])";
    Json_Guard reply(AddPlaylist(urls + R"(,"titles":["Episode 01, the start","","Episode 03: a/b"],"title":"Every")"));
    ASSERT_EQ(Json_Member(reply.get(), "success"), "true") << Json_Text(reply.get());
    const char *titles[] = {"\"Episode 01, the start\"", "\"Every\"", "\"Episode 03: a/b\""};
    for (int i = 0; i < 3; i++) {
        // Listed is called again for each check, so each check reads a fresh listing.
        EXPECT_EQ(Json_Member(Listed(i), "title"), titles[i]) << i;
        EXPECT_EQ(Json_Member(Listed(i), "state"), "0") << i;
    }

    // Without a title the label is the address's file name, never its fragment.
    reply.reset(AddPlaylist(R"("url_list":["http://127.0.0.1:9/e04.mp4#__youtubedl_smuggle=%7B%7D"])"));
    ASSERT_EQ(Json_Member(reply.get(), "success"), "true");
    // Index 3, because the three earlier tasks keep their places.
    EXPECT_EQ(Json_Member(Listed(3), "title"), "\"e04.mp4\"");

    // Three bad shapes: two titles for three addresses, a single string instead of a list, and a
    // number among the titles. Each is refused as a whole.
    for (const char *bad : {R"("titles":["One","Two"])", R"("titles":"One, Two, Three")", R"("titles":["One",2,"Three"])"}) {
        reply.reset(AddPlaylist(R"("url_list":["http://127.0.0.1:9/f1","http://127.0.0.1:9/f2","http://127.0.0.1:9/f3"],)" +
                                std::string(bad)));
        EXPECT_EQ(Json_Member(reply.get(), "error_code"), "5303") << bad;
        EXPECT_EQ(Json_Member(reply.get(), "error_msg"), "\"Miss parameter titles\"") << bad;
    }
    // Still 4: unlike a bad url_list entry, bad titles queue none of the three addresses.
    EXPECT_EQ(Count(), 4);
}

TEST_F(DaemonAdd, TaskLimitOfAddDownload)
{
    // With max_task_count 2 the two stored tasks already fill the list. Task a has state 3, the
    // state this test treats as finished.
    Stored({{"http://127.0.0.1:9/a", 3}, {"http://127.0.0.1:9/b", 0}});
    Start(R"({"max_task_count": 2, "clear_finished_task": 0})");
    Json_Guard reply(Add(std::string(R"("url":")") + kVideo + R"(","format":"2")"));
    EXPECT_EQ(Json_Member(reply.get(), "error_code"), "5017");
    EXPECT_EQ(Json_Member(reply.get(), "error_msg"), "\"exceed limit of overall task!\"");

    StopDaemon(pid_);
    // With clear_finished_task 1 the finished task is cleared to make room, so the add succeeds
    // and the list stays at 2.
    Start(R"({"max_task_count": 2, "clear_finished_task": 1})");
    reply.reset(Add(std::string(R"("url":")") + kVideo + R"(","format":"2")"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(Json_Member(Listed(0), "url"), "\"http://127.0.0.1:9/b\"");   // the finished one went
}

TEST_F(DaemonAdd, TaskLimitOfAddPlaylistCountsAFullListAndFinishedTasks)
{
    // 3 of 5 tasks, one finished: two more would fill the list and 2 > 1 finished.
    Stored({{"http://127.0.0.1:9/a", 3}, {"http://127.0.0.1:9/b", 0}, {"http://127.0.0.1:9/c", 2}});
    Start(R"({"max_task_count": 5})");
    const std::string two = R"("url_list":["http://127.0.0.1:9/d","http://127.0.0.1:9/e"])";
    Json_Guard reply(AddPlaylist(two));
    EXPECT_EQ(Json_Member(reply.get(), "error_code"), "5017");
    EXPECT_EQ(Count(), 3);

    StopDaemon(pid_);
    // Now 2 of the 3 are finished: 3 + 2 fills the list, and 2 is not more than the 2 finished.
    // The add goes through, and Count shows all 5, with nothing cleared.
    Stored({{"http://127.0.0.1:9/a", 3}, {"http://127.0.0.1:9/b", 3}, {"http://127.0.0.1:9/c", 2}});
    Start(R"({"max_task_count": 5})");
    reply.reset(AddPlaylist(two));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    EXPECT_EQ(Count(), 5);
}

TEST_F(DaemonAdd, QuotaShortRefusesTheAdd)
{
    // 5500 - 1000 leaves 4500: format 2's filesize of 5000 does not fit, but format 1's 1000 does.
    WriteFile("/etc/nas/quota.json", R"({"nobody": [{"volume": 1, "used": 1000, "limit": 5500}]})");
    Start();
    Json_Guard reply(Add(std::string(R"("url":")") + kVideo + R"(","format":"2")"));
    EXPECT_EQ(Json_Member(reply.get(), "error_code"), "5043");
    EXPECT_EQ(Json_Member(reply.get(), "error_msg"), "\"Disk free spaces are not enough\"");
    // Refused after its own run's document: that run is ended and its folder gone.
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(Proc_Leftovers(root_, pid_), std::vector<std::string>{});
    EXPECT_EQ(Sandbox_Run_Folders(root_), std::set<std::string>{});
    // The same address in format 1 (1000) fits the 4500 left and is queued, so the refusal was
    // about size alone.
    reply.reset(Add(std::string(R"("url":")") + kVideo + R"(","format":"1")"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
}

TEST_F(DaemonAdd, DestinationMustBeWritableAndInsideItsShare)
{
    MakeDir("/volume1/Private", 0755);       // the user may not write here
    MakeDir("/outside", 0777);
    // The link sits inside the share but leads to /outside. Although /outside is 0777, paths
    // through the link are refused like the unwritable folder.
    symlink(At("/outside").c_str(), At("/volume1/Download/escape").c_str());
    Start();
    struct Case {
        const char *location;
        const char *message;
    } cases[] = {
        {"/Private", "\"failed to VirPath_to_PhyPath /Private iRet = -13\""},
        {"/Download/escape", "\"failed to VirPath_to_PhyPath /Download/escape iRet = -13\""},
        {"/Download/escape/deeper", "\"failed to VirPath_to_PhyPath /Download/escape/deeper iRet = -13\""},
        {"/Download/../Private", "\"failed to VirPath_to_PhyPath /Download/../Private iRet = -22\""},
        {"/Nowhere", "\"failed to VirPath_to_PhyPath /Nowhere iRet = -2\""},
    };
    // Every case is refused with 5401. The message names the path and a negated errno: -13
    // (EACCES) for no write access or a path that leaves the share, -22 (EINVAL) for a path with
    // "..", and -2 (ENOENT) for a share that does not exist.
    for (const Case &c : cases) {
        Json_Guard reply(Add(std::string(R"("url":")") + kVideo + R"(","format":"2","location":")" + c.location + "\""));
        EXPECT_EQ(Json_Member(reply.get(), "error_code"), "5401") << c.location;
        EXPECT_EQ(Json_Member(reply.get(), "error_msg"), c.message) << c.location;
    }
    // add_playlist applies the same destination check and queues nothing, so Count stays 0.
    Json_Guard reply(AddPlaylist(R"("url_list":["http://127.0.0.1:9/a"],"location":"/Private")"));
    EXPECT_EQ(Json_Member(reply.get(), "error_code"), "5401");
    EXPECT_EQ(Count(), 0);
    // A new folder inside the share is fine.
    reply.reset(Add(std::string(R"("url":")") + kVideo + R"(","format":"2","location":"/Download/new")"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
}

TEST_F(DaemonAdd, AddressesTheExtractorCannotDescribe)
{
    Start();
    // No document: queued with what the request gave (the run fails it later on its title).
    Json_Guard reply(Add(R"("url":"http://127.0.0.1:9/unknown","format":"2")"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    // An address that looks like an option is never handed to the extractor.
    reply.reset(Add(R"("url":"--exec=touch /tmp/pwned","format":"2")"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    // Every argument of every recorded extractor call is searched, so the option text must not
    // reach the extractor in any position.
    for (const auto &call : Fake_Extractor_Calls(root_))
        for (const std::string &arg : call)
            EXPECT_EQ(arg.find("--exec"), std::string::npos);
}

}  // namespace
