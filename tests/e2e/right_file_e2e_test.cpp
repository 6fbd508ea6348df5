// Every download ends as the right file, through the real extractor, ffmpeg and ffprobe against
// loopback media: a partial file is continued only by its own task across a restart that gives
// its id to another task; same-named videos never overwrite each other; merges into another
// container, and a file served without an extension, get the extension of what they hold; every
// file and created folder has mode 0644/0755 and the user as owner; a failure keeps its reason;
// a stopped live recording is saved. After each: names, bytes or streams against the source,
// what is left in the temporary folder, and the process table. A multi-part video stopped in its
// last part keeps its part files for its next start, which continues them; removed, it takes
// them with it. Run with each extractor.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/process.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/md5.h"
#include "tests/e2e/download_fixture.h"
#include "tests/support/json_peek.h"

namespace {

const uid_t kNobody = 65534;

// The codec names of a file's streams, in order ("h264,aac"), by ffprobe.
std::string Codecs(const std::string &path)
{
    std::string command = "/usr/bin/ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + path + "'";
    std::string out;
    if (FILE *p = popen(command.c_str(), "re")) {
        char line[256];
        while (fgets(line, sizeof line, p)) {
            std::string codec(line);
            codec.erase(codec.find_last_not_of("\r\n,") + 1);
            out += (out.empty() ? "" : ",") + codec;
        }
        pclose(p);
    }
    return out;
}

double Duration(const std::string &path)
{
    std::string command = "/usr/bin/ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'";
    double seconds = 0;
    if (FILE *p = popen(command.c_str(), "re")) {
        if (fscanf(p, "%lf", &seconds) != 1)
            seconds = 0;
        pclose(p);
    }
    return seconds;
}

class RightFile : public DownloadEndToEnd {
protected:
    std::string Source(const std::string &path) const { return Sandbox_Read_File(g_media.dir + "/www" + path); }
    // The user's entries in the temporary folder (run folders of unfinished tasks).
    std::set<std::string> TempEntries() { return Sandbox_Run_Folders(root_); }
    // The names in the user's one run folder ({} when there is none, or more than one).
    std::set<std::string> RunFolderNames()
    {
        std::set<std::string> entries = TempEntries(), names;
        DIR *dir = entries.size() == 1 ? opendir(At("/volume1/.@tmp/morvane/" + *entries.begin()).c_str()) : nullptr;
        while (struct dirent *e = dir ? readdir(dir) : nullptr)
            if (e->d_name[0] != '.')
                names.insert(e->d_name);
        if (dir)
            closedir(dir);
        return names;
    }
    // The five-part feed, throttled, once its fifth part is under way (under 1 MB of it, at
    // 150 kB/s: seconds to go).
    int FivePartsInTheLastPart()
    {
        Start(R"({"max_download_speed": 150000})");
        int cid = Add("/five.rss");
        Json_Guard t(WaitFor(cid, [](json_object *t) { return Json_Int(t, "state") == 1 && Json_Int(t, "progress") >= 81; }));
        EXPECT_EQ(Json_Int(t.get(), "state"), 1) << Json_Text(t.get());
        EXPECT_LT(Json_Int(t.get(), "progress"), 100) << Json_Text(t.get());
        return cid;
    }
    // The finished task's file: its share-relative path checked for owner and mode, the
    // physical path returned.
    std::string FileOf(json_object *task)
    {
        EXPECT_EQ(Json_Int(task, "state"), 3) << Json_Text(task);
        std::string file = At("/volume1" + Json_As_Str(task, "video_path"));
        struct stat st = {};
        EXPECT_EQ(lstat(file.c_str(), &st), 0) << file;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
        EXPECT_EQ(st.st_uid, kNobody) << file;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << file;
        return file;
    }
};

// The fault that spliced files: a throttled download is interrupted by a shutdown with part of
// the video in its partial file; after the restart the task has another id, and a new task gets
// the old one. Each continues only its own partial file: both files equal their sources.
TEST_F(RightFile, APartialFileIsContinuedOnlyByItsOwnTaskAfterARestart)
{
    Start(R"({"max_download_speed": 700000})");
    int first = Add("/clip.mp4");
    Json_Guard task(WaitDone(first));
    ASSERT_EQ(Json_Int(task.get(), "state"), 3);
    int old_id = Add("/big.mp4");
    task.reset(WaitFor(old_id, [](json_object *t) { return Json_Int(t, "state") == 1 && Json_Int(t, "progress") >= 10; }));
    ASSERT_EQ(Json_Int(task.get(), "state"), 1) << Json_Text(task.get());
    Json_Guard removed(RequestJson(R"({"cmd":"remove_download","cid":[)" + std::to_string(first) +
                                   R"(],"remove_way":0,"remove_by_type":1})"));
    ASSERT_EQ(Json_Member(removed.get(), "success"), "true");
    ASSERT_EQ(StopDaemon(pid_), 0);
    pid_ = 0;
    std::set<std::string> left = TempEntries();
    ASSERT_EQ(left.size(), 1u);
    std::string partial = At("/volume1/.@tmp/morvane/" + *left.begin() + "/video.mp4.part");
    struct stat st = {};
    ASSERT_EQ(stat(partial.c_str(), &st), 0);
    ASSERT_GT(st.st_size, 500000);
    EXPECT_EQ(ProcessesOfRoot(), 0);

    Start(R"({"max_download_speed": -1})");
    int newcomer = Add("/big2.mp4");
    EXPECT_EQ(newcomer, old_id);   // the id the interrupted task had before the restart
    int resumed = 0;               // the interrupted task, renumbered in file order
    Json_Guard a(WaitDone(resumed)), b(WaitDone(newcomer));
    EXPECT_EQ(Json_As_Str(a.get(), "url"), g_media.Url("/big.mp4"));
    EXPECT_TRUE(Sandbox_Read_File(FileOf(a.get())) == Source("/big.mp4"));
    EXPECT_TRUE(Sandbox_Read_File(FileOf(b.get())) == Source("/big2.mp4"));
    EXPECT_EQ(TempEntries(), std::set<std::string>{});
    EXPECT_EQ(ProcessesOfRoot(), 0);
}

// A download starts from its add's lookup document while the info cache holds it (the extractor
// given "--load-info-json" and the document in the task's own run folder), and from its address
// once that entry has passed its 600 s while the task waited: each file is its own source.
TEST_F(RightFile, ARunStartsFromItsAddsDocumentOrFromItsAddress)
{
    Start(R"({"max_download_speed": 700000, "max_download_count": 0})");
    int fresh = Add("/big.mp4"), stale = Add("/big2.mp4");
    std::string url = g_media.Url("/big2.mp4");
    std::string cached = Sandbox_Info_Cache_File(root_, url);
    ASSERT_TRUE(Sandbox_Age_File(cached, 601)) << cached;
    WriteFile("/usr/local/AppYard/morvane/etc/general-65534.json",
              R"({"max_download_speed": 700000, "max_download_count": 2, "virtual_location": "/Download"})");

    // Both extractors at once, as the process table shows them while the speed limit holds them.
    std::string from_document, from_address;
    EXPECT_TRUE(Eventually([&] {
        for (const Proc_Entry &p : Proc_Scan()) {
            if (p.cmd.find(root_) == std::string::npos || p.cmd.find("--newline") == std::string::npos)
                continue;
            (p.cmd.find("--load-info-json") != std::string::npos ? from_document : from_address) = p.cmd;
        }
        return !from_document.empty() && !from_address.empty();
    }, 60000, 20)) << "document: " << from_document << "\naddress: " << from_address;
    EXPECT_TRUE(std::regex_search(from_document, std::regex("--load-info-json [^ ]*/volume1/\\.@tmp/morvane/"
                                                            "\\.@tmp_65534_[0-9]+/\\.info\\.json ")))
        << from_document;
    EXPECT_EQ(from_document.find(g_media.Url("/big")), std::string::npos) << from_document;
    EXPECT_NE(from_address.find(" " + url + " "), std::string::npos) << from_address;

    Json_Guard a(WaitDone(fresh)), b(WaitDone(stale));
    EXPECT_TRUE(Sandbox_Read_File(FileOf(a.get())) == Source("/big.mp4"));
    EXPECT_TRUE(Sandbox_Read_File(FileOf(b.get())) == Source("/big2.mp4"));
    EXPECT_EQ(TempEntries(), std::set<std::string>{});
    EXPECT_EQ(ProcessesOfRoot(), 0);
}

// With a slot free and nobody queued, the add's lookup is the run that downloads the video: the
// interpreter starts once for the address (its starts are logged here), the file equals its
// source, is the user's with mode 0644, and nothing is left in the temporary folder or the
// process table. A stop or a removal right after the add's reply ends that run like any other
// (the stopped one continues on its next start), and an address the extractor cannot describe
// is answered as an add whose lookup gave nothing always was: queued, then failed with a reason.
TEST_F(RightFile, WithASlotFreeOneExtractorRunAnswersTheAddAndDownloads)
{
    const std::string starts = At("/interpreter-starts.log");
    WriteFile("/interpreter-starts.log", "");
    ASSERT_EQ(chmod(starts.c_str(), 0666), 0);
    WriteFile("/usr/local/bin/python.logged", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + starts +
                                                  "'\nexec /usr/bin/python3 \"$@\"\n");
    ASSERT_EQ(chmod(At("/usr/local/bin/python.logged").c_str(), 0755), 0);
    ASSERT_EQ(rename(At("/usr/local/bin/python.logged").c_str(), At("/usr/local/bin/python").c_str()), 0);
    auto starts_for = [&](const std::string &path) {
        std::istringstream lines(Sandbox_Read_File(starts));
        int count = 0;
        for (std::string line; std::getline(lines, line);)
            count += line.find(g_media.Url(path)) != std::string::npos;
        return count;
    };
    Start(R"({"max_download_count": 1, "max_download_speed": 700000})");

    Json_Guard task(WaitDone(Add("/clip.mp4")));
    EXPECT_TRUE(Sandbox_Read_File(FileOf(task.get())) == Source("/clip.mp4"));
    EXPECT_EQ(starts_for("/clip.mp4"), 1) << Sandbox_Read_File(starts);
    // Its document, taken before the extractor chose a format, is kept in the info cache
    // marked so (a format list looks the address up afresh).
    Json_Guard kept(json_tokener_parse(Sandbox_Read_File(Sandbox_Info_Cache_File(root_, g_media.Url("/clip.mp4"))).c_str()));
    EXPECT_EQ(Json_Member(kept.get(), "format_not_chosen"), "true");
    EXPECT_EQ(TempEntries(), std::set<std::string>{});
    EXPECT_EQ(ProcessesOfRoot(), 0);

    int stopped = Add("/big.mp4");
    Json_Guard reply(RequestJson(R"({"cmd":"stop_download","cid":[)" + std::to_string(stopped) + R"(],"list_type":0})"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    task.reset(Task(stopped));
    EXPECT_EQ(Json_Int(task.get(), "state"), 2) << Json_Text(task.get());
    EXPECT_TRUE(Eventually([&] { return ProcessesOfRoot() == 0; }, 10000));
    reply.reset(RequestJson(R"({"cmd":"start_download","cid":[)" + std::to_string(stopped) + R"(],"list_type":0})"));
    task.reset(WaitDone(stopped));
    EXPECT_TRUE(Sandbox_Read_File(FileOf(task.get())) == Source("/big.mp4"));

    int removed = Add("/big2.mp4");
    reply.reset(RequestJson(R"({"cmd":"remove_download","cid":[)" + std::to_string(removed) +
                            R"(],"remove_way":0,"remove_by_type":1})"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    EXPECT_TRUE(Eventually([&] { return ProcessesOfRoot() == 0 && TempEntries().empty(); }, 10000))
        << ProcessesOfRoot() << " processes, " << TempEntries().size() << " run folders left";
    EXPECT_EQ(Json_Guard(Task(removed)).get(), nullptr);

    task.reset(WaitDone(Add("/missing.mp4")));
    EXPECT_EQ(Json_Int(task.get(), "state"), 4) << Json_Text(task.get());
    EXPECT_NE(Json_As_Str(task.get(), "error_msg"), "");
    EXPECT_EQ(TempEntries(), std::set<std::string>{});
    EXPECT_EQ(ProcessesOfRoot(), 0);
}

// Five feed entries whose files are all video.mp4: five files, each the bytes of its own source,
// under the first free names; removing one task with its file removes that file only.
TEST_F(RightFile, SameNamedVideosAllLandUnderNamesOfTheirOwn)
{
    Start(R"({"max_download_count": 5})");
    std::string urls;
    for (int i = 1; i <= 5; i++)
        urls += std::string(i > 1 ? "," : "") + "\"" + g_media.Url("/same/" + std::to_string(i) + "/video.mp4") + "\"";
    Json_Guard reply(RequestJson(R"({"cmd":"add_playlist","format":"morvane__best","url_list":[)" + urls + "]}"));
    ASSERT_EQ(Json_Member(reply.get(), "success"), "true");
    std::set<std::string> names;
    std::map<int, std::string> file_of;
    for (int cid = 0; cid < 5; cid++) {
        Json_Guard t(WaitDone(cid));
        std::string file = FileOf(t.get());
        names.insert(Json_As_Str(t.get(), "video_path"));
        std::string source = Json_As_Str(t.get(), "url").substr(g_media.Url("").size());
        EXPECT_TRUE(Sandbox_Read_File(file) == Source(source)) << file << " from " << source;
        file_of[cid] = file;
    }
    EXPECT_EQ(names, (std::set<std::string>{"/Download/video.mp4", "/Download/video (1).mp4", "/Download/video (2).mp4",
                                            "/Download/video (3).mp4", "/Download/video (4).mp4"}));
    reply.reset(RequestJson(R"({"cmd":"remove_download","cid":[2],"remove_way":1,"remove_by_type":1})"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    for (const auto &f : file_of)
        EXPECT_EQ(access(f.second.c_str(), F_OK) == 0, f.first != 2) << f.second;
    EXPECT_EQ(TempEntries(), std::set<std::string>{});
    EXPECT_EQ(ProcessesOfRoot(), 0);
}

const std::set<std::string> kFiveParts = {"video_00001.mp4", "video_00002.mp4", "video_00003.mp4", "video_00004.mp4",
                                           "video_00005.mp4.part"};

// A multi-part video stopped in its fifth part keeps its five part files (four whole, the fifth
// partial) for its next start, which continues them: the rest of the fifth is asked for from
// where it stopped, and the joined file holds all five.
TEST_F(RightFile, AStoppedMultiPartVideoKeepsItsPartsForItsNextStart)
{
    int cid = FivePartsInTheLastPart();
    Json_Guard reply(RequestJson(R"({"cmd":"stop_download","cid":[)" + std::to_string(cid) + R"(],"list_type":0})"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    Json_Guard t(Task(cid));
    EXPECT_EQ(Json_Int(t.get(), "state"), 2);
    EXPECT_EQ(ProcessesOfRoot(), 0);
    ASSERT_EQ(RunFolderNames(), kFiveParts);
    std::string partial = At("/volume1/.@tmp/morvane/" + *TempEntries().begin() + "/video_00005.mp4.part");
    struct stat st = {};
    ASSERT_EQ(stat(partial.c_str(), &st), 0);
    ASSERT_GT(st.st_size, 0);
    const std::string resumed = "GET /slow.mp4 HTTP/1.1 bytes=" + std::to_string((long long)st.st_size) + "- 206";

    WriteFile("/usr/local/AppYard/morvane/etc/general-65534.json", R"({"max_download_speed": -1})");
    reply.reset(RequestJson(R"({"cmd":"start_download","cid":[)" + std::to_string(cid) + R"(],"list_type":0})"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    t.reset(WaitDone(cid));
    std::string file = FileOf(t.get());
    EXPECT_EQ(Json_As_Str(t.get(), "video_path"), "/Download/Five parts.mp4");
    EXPECT_GE(Duration(file), 2 + 2 + 2 + 3 + 15 - 1.0);
    // The server's log is written a moment after the request.
    bool continued = Eventually(
        [&] { return Sandbox_Read_File(g_media.dir + "/access.log").find(resumed) != std::string::npos; }, 10000, 100);
    EXPECT_TRUE(continued) << resumed << " not in\n" << Sandbox_Read_File(g_media.dir + "/access.log");
    EXPECT_EQ(TempEntries(), std::set<std::string>{});
    EXPECT_EQ(ProcessesOfRoot(), 0);
}

// Removing a multi-part video in its fifth part ends its extractor and deletes its five part
// files with its run folder; nothing of it reaches the share.
TEST_F(RightFile, ARemovedMultiPartVideoTakesItsPartsWithIt)
{
    int cid = FivePartsInTheLastPart();
    ASSERT_EQ(RunFolderNames(), kFiveParts);
    Json_Guard reply(RequestJson(R"({"cmd":"remove_download","cid":[)" + std::to_string(cid) +
                                 R"(],"remove_way":0,"remove_by_type":1})"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    bool gone = Eventually([&] { return TempEntries().empty(); }, 15000, 100);
    EXPECT_TRUE(gone) << ::testing::PrintToString(RunFolderNames());
    EXPECT_EQ(ProcessesOfRoot(), 0);
    std::set<std::string> share;
    DIR *dir = opendir(At("/volume1/Download").c_str());
    while (struct dirent *e = dir ? readdir(dir) : nullptr)
        if (e->d_name[0] != '.')
            share.insert(e->d_name);
    if (dir)
        closedir(dir);
    EXPECT_EQ(share, std::set<std::string>{});
}

// Streams from two containers merged into Matroska ("video.webm.mkv", "video.mp4.mkv" in the
// run folder), a file the extractor saves as ".unknown_video", and a folder the run creates:
// each file named for what it holds, the streams of its sources, the folder the user's, 0755.
TEST_F(RightFile, EveryContainerGetsItsOwnExtension)
{
    Start(R"({"max_download_count": 5})");
    struct Case {
        const char *path;
        const char *more;
        const char *video_path;
        const char *codecs;
    } cases[] = {
        {"/vp9aac/manifest.mpd", "", "/Download/manifest", "vp9,aac"},
        {"/h264opus/manifest.mpd", R"(,"location":"/Download/made")", "/Download/made/manifest.mkv", "h264,opus"},
        {"/noext/clip", "", "/Download/clip.mp4", "h264,aac"},
    };
    std::vector<int> cids;
    for (const Case &c : cases)
        cids.push_back(Add(c.path, c.more));
    for (size_t i = 0; i < cids.size(); i++) {
        SCOPED_TRACE(cases[i].path);
        Json_Guard t(WaitDone(cids[i]));
        std::string file = FileOf(t.get());
        std::string path = Json_As_Str(t.get(), "video_path");
        EXPECT_EQ(path.substr(0, strlen(cases[i].video_path)), cases[i].video_path);
        EXPECT_EQ(path.substr(path.size() - 4), std::string(".") + (i == 2 ? "mp4" : "mkv"));
        EXPECT_EQ(Codecs(file), cases[i].codecs);
        EXPECT_GE(Duration(file), 1.5);
    }
    struct stat st = {};
    ASSERT_EQ(stat(At("/volume1/Download/made").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(TempEntries(), std::set<std::string>{});
    EXPECT_EQ(ProcessesOfRoot(), 0);
}

// A failed download keeps the extractor's reason, in the listing and in the task list file,
// until a start; a feed entry that never got a title is listed under its address's last path
// component, with our own reason.
TEST_F(RightFile, AFailureKeepsItsReasonUntilTheNextStart)
{
    std::string gone = g_media.dir + "/www/gone-" + std::to_string(getpid()) + ".mp4";
    ASSERT_EQ(link((g_media.dir + "/www/clip.mp4").c_str(), gone.c_str()), 0);
    Start(R"({"max_download_count": 0})");
    int cid = Add(gone.substr(g_media.dir.size() + 4));   // described now, gone when it runs
    unlink(gone.c_str());
    Json_Guard reply(RequestJson(R"({"cmd":"add_playlist","format":"morvane__best","url_list":[")" +
                                 g_media.Url("/nothing/here.mp4") + "\"]}"));
    ASSERT_EQ(Json_Member(reply.get(), "success"), "true");
    WriteFile("/usr/local/AppYard/morvane/etc/general-65534.json", R"({"max_download_count": 3})");
    reply.reset(RequestJson(R"({"cmd":"start_download","cid":[-1],"list_type":0})"));
    Json_Guard failed(WaitDone(cid)), unknown(WaitDone(cid + 1));
    ASSERT_EQ(Json_Int(failed.get(), "state"), 4);
    std::string reason = Json_As_Str(failed.get(), "error_msg");
    EXPECT_NE(reason.find("404"), std::string::npos) << reason;
    EXPECT_EQ(reason.rfind("ERROR", 0), std::string::npos) << reason;
    ASSERT_EQ(Json_Int(unknown.get(), "state"), 4);
    EXPECT_EQ(Json_As_Str(unknown.get(), "title"), "here.mp4");
    EXPECT_EQ(Json_As_Str(unknown.get(), "format"), " - ");
    EXPECT_EQ(Json_As_Str(unknown.get(), "error_msg"), "The extractor could not describe the address");

    ASSERT_EQ(StopDaemon(pid_), 0);
    pid_ = 0;
    Json_Guard saved(Jfile_Read(TaskListPath().c_str()));
    EXPECT_EQ(Json_As_Str(Jlist_At(saved.get(), cid), "error_msg"), reason);
    Start();
    ASSERT_EQ(link((g_media.dir + "/www/clip.mp4").c_str(), gone.c_str()), 0);
    reply.reset(RequestJson(R"({"cmd":"start_download","cid":[)" + std::to_string(cid) + R"(],"list_type":2})"));
    Json_Guard started(Task(cid));
    EXPECT_EQ(Json_As_Str(started.get(), "error_msg"), "");
    Json_Guard done(WaitDone(cid));
    unlink(gone.c_str());
    EXPECT_TRUE(Sandbox_Read_File(FileOf(done.get())) == Source("/clip.mp4"));
    EXPECT_EQ(Json_As_Str(done.get(), "error_msg"), "");
}

// A live HLS stream is live only to today's extractor (Debian 12's does not see a sliding
// window without an end mark as live): this test runs in right_file_e2e_test_current. Stopping
// the recording ends it: what was recorded is in the share under the "-<time>" name, playable,
// and the task is finished.
TEST_F(RightFile, StoppingALiveRecordingSavesWhatWasRecorded)
{
    if (Real_Tools_Extractor() == "/usr/bin/yt-dlp")
        GTEST_SKIP() << "a stream without its end mark is live only to today's extractor: see right_file_e2e_test_current";
    struct Broadcast {
        pid_t pid = 0;
        ~Broadcast() { Media_Live_Stop(pid); }
    } live;
    std::string folder = "live-" + std::to_string(Process_Monotonic_Ms());
    ASSERT_TRUE(Media_Live_Start(g_media, folder, &live.pid));
    Start();
    int cid = Add("/" + folder + "/live.m3u8");
    Json_Guard t(WaitFor(cid, [](json_object *t) { return Json_Int(t, "state") == 1 && Json_Int(t, "duration") >= 3; }, 60));
    EXPECT_EQ(Json_Int(t.get(), "progress"), 100) << Json_Text(t.get());
    Json_Guard reply(RequestJson(R"({"cmd":"stop_download","cid":[)" + std::to_string(cid) + R"(],"list_type":0})"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    // The reply waits for the worker a bounded time; ffmpeg may still be closing the recording.
    t.reset(WaitDone(cid, 60));
    ASSERT_EQ(Json_Int(t.get(), "state"), 3) << Json_Text(t.get());
    std::string file = FileOf(t.get());
    EXPECT_TRUE(std::regex_match(Json_As_Str(t.get(), "video_path"), std::regex("/Download/live[^/]*-[0-9]+\\.(mp4|ts)")))
        << Json_As_Str(t.get(), "video_path");
    EXPECT_GE(Duration(file), 2.0);
    EXPECT_EQ(Codecs(file), "h264,aac");
    EXPECT_EQ(TempEntries(), std::set<std::string>{});
    EXPECT_EQ(ProcessesOfRoot(), 0);
}

}  // namespace
