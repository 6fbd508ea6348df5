// Download runs and the scheduler of fetchd, with a fake extractor and the real ffmpeg/ffprobe:
// output lines to progress, joined parts, found and named files, slots, stop, remove, restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/md5.h"
#include "tests/support/daemon_harness.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_extractor.h"
#include "tests/support/json_peek.h"
#include "tests/support/processes.h"
#include "tests/support/real_tools.h"

namespace {

const int kQueued = 0, kDownloading = 1, kStopped = 2, kFinished = 3, kFailed = 4;
const uid_t kNobody = 65534;

// Small real media made once for the whole program: a 1 s 160x120 video and a 1 s aac sound.
std::string g_media_dir, g_clip, g_audio;

bool Make_Media()
{
    char tmpl[] = "/tmp/morvane-clips-XXXXXX";
    if (!mkdtemp(tmpl))
        return false;
    chmod(tmpl, 0755);   // the fake extractor copies from here with the user's identity
    g_media_dir = tmpl;
    g_clip = g_media_dir + "/clip.mp4";
    g_audio = g_media_dir + "/sound.m4a";
    std::string video = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v libx264 "
                        "-pix_fmt yuv420p '" + g_clip + "'";
    std::string sound = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=1 -c:a aac '" +
                        g_audio + "'";
    return system(video.c_str()) == 0 && system(sound.c_str()) == 0;
}

std::string Replace_All(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The extractor's document of one video as these runs offer it: format 18 (ext, 160x120,
// 6502 bytes) and the DASH pair 137 (video) + 140 (audio). An empty ext leaves the video's
// and format 18's "ext" out, as flat entries do.
std::string Video_Doc(const std::string &title, const std::string &ext = "mp4")
{
    return Fake_Extractor_Video_Doc(title, ext, 6502, true);
}

// A playlist of three videos; with an empty ext its entries are flat (no formats, no ext).
std::string Playlist_Doc(const std::string &title, const std::string &ext)
{
    Json_Guard doc(json_object_new_object());
    Jdict_Set_Str(doc.get(), "title", title.c_str());
    Jdict_Set_Str(doc.get(), "extractor", "generic");
    json_object *entries = json_object_new_array();
    for (int i = 1; i <= 3; i++) {
        std::string id = "part" + std::to_string(i);
        json_object *entry = json_tokener_parse(
            ext.empty() ? "{}" : R"({"formats": [{"format_id": "18", "width": 160, "height": 120, "filesize": 6502}]})");
        Jdict_Set_Str(entry, "id", id.c_str());
        Jdict_Set_Str(entry, "url", ("http://127.0.0.1:9/" + id + ".mp4").c_str());
        json_object *formats = nullptr;
        if (Jdict_Get_List(entry, "formats", &formats) == 0)
            Jdict_Set_Str(Jlist_At(formats, 0), "ext", ext.c_str());
        json_object_array_add(entries, entry);
    }
    json_object_object_add(doc.get(), "entries", entries);
    return Json_Text(doc.get());
}

bool Valid_Utf8(const std::string &s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; k++)
            if (((unsigned char)s[i + k] & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

class DownloadRun : public DaemonTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(Make_Media()); }
    static void TearDownTestSuite()
    {
        if (!g_media_dir.empty())
            Sandbox_Remove_Tree(g_media_dir);
    }
    void SetUp() override
    {
        DaemonTest::SetUp();
        if (!Real_Tools_Install(root_))
            return;
        Fake_Extractor_Install(root_);
        MakeDir("/release");
        scenario_.reset(json_tokener_parse(R"({"urls": {}})"));
    }

    static std::string Url(const std::string &name) { return "http://127.0.0.1:9/" + name; }
    // What the fake does for a name's address: the document, and the download run (JSON,
    // where $CLIP, $AUDIO and $RELEASE stand for the media and the name's release file).
    void Script(const std::string &name, const std::string &doc_json, const std::string &run_json)
    {
        std::string run = Replace_All(run_json, "$CLIP", g_clip);
        run = Replace_All(run, "$AUDIO", g_audio);
        run = Replace_All(run, "$RELEASE", At("/release/" + name));
        Fake_Extractor_Script(scenario_.get(), Url(name), doc_json, run);
        Fake_Extractor_Scenario(root_, Json_Text(scenario_.get()));
    }
    // Lets a name's fake go on past its "wait_for".
    void Release(const std::string &name) { WriteFile("/release/" + name, ""); }
    int Add(const std::string &name, const std::string &format)
    {
        Json_Guard reply(RequestJson(R"({"cmd":"add_download","url":")" + Url(name) + R"(","format":")" + format + "\"}"));
        int32_t cid = -1;
        EXPECT_EQ(Json_Member(reply.get(), "success"), "true") << name << ": " << Json_Text(reply.get());
        Jdict_Get_Int(reply.get(), "cid", &cid);
        return cid;
    }
    json_object *Request_Cids(const char *cmd, int cid, const std::string &more = R"("list_type":0)")
    {
        return RequestJson(std::string(R"({"cmd":")") + cmd + R"(","cid":[)" + std::to_string(cid) + "]," + more + "}");
    }

    // The listed task of a name's address (nullptr when absent), from a fresh listing.
    json_object *Task(const std::string &name)
    {
        listing_.reset(RequestJson(R"({"cmd":"list_download","list_type":-1,"start":0,"limit":0})"));
        json_object *items = nullptr;
        Jdict_Get_List(listing_.get(), "items", &items);
        for (int i = 0; i < Jlist_Length(items); i++)
            if (Json_Member(Jlist_At(items, i), "url") == "\"" + Url(name) + "\"")
                return Jlist_At(items, i);
        return nullptr;
    }
    int State(const std::string &name) { return (int)Json_Number(Task(name), "state"); }
    // The run has come to `state`; a finished one has also moved its file into place (the
    // state turns finished at the last progress line, before the move).
    bool Settled(const std::string &name, int state)
    {
        json_object *t = Task(name);
        return Json_Number(t, "state") == state &&
               (state != kFinished || (Json_Member(t, "video_exist") == "true" && Json_Number(t, "progress") == 0));
    }
    // The extractor's download calls (not -J) for a name's address.
    std::vector<std::vector<std::string>> Downloads(const std::string &name)
    {
        return Fake_Extractor_Select(Fake_Extractor_Calls(root_), Url(name), false);
    }
    static std::string After(const std::vector<std::string> &call, const std::string &option)
    {
        for (size_t i = 0; i + 1 < call.size(); i++)
            if (call[i] == option)
                return call[i + 1];
        return "<absent>";
    }
    // The format the last download of a name's address was told: its "-f", or for an add's own
    // run ("-f -") what it read on its input.
    std::string Told_Format(const std::string &name)
    {
        std::string given = After(Downloads(name).back(), "-f");
        std::vector<std::string> read = Fake_Extractor_Selectors(root_, Url(name));
        return given == "-" && !read.empty() ? read.back() : given;
    }
    // Processes of this root still alive (their command line names the root, and `also`),
    // and zombies left to the daemon or to this test process.
    std::vector<std::string> Leftovers(const std::string &also = "") { return Proc_Leftovers(root_, pid_, also); }
    // A file in the run folder of a name's task (root-relative): the folder is named by the
    // task's temporary-file key, read from the saved task list.
    std::string RunFile(const std::string &name, const std::string &file)
    {
        Json_Guard saved(Jfile_Read(TaskListPath().c_str()));
        for (int i = 0; i < Jlist_Length(saved.get()); i++)
            if (Json_As_Str(Jlist_At(saved.get(), i), "url") == Url(name))
                return "/volume1/.@tmp/morvane/.@tmp_65534_" + Json_Member(Jlist_At(saved.get(), i), "temp_key") + "/" + file;
        return "<no task for " + name + ">";
    }

    Json_Guard scenario_;
    Json_Guard listing_;
};

// Progress lines in the wording of the installed extractor.
const char kUnknownStart[] = "[download]   0.0% of   10.00MiB at  Unknown B/s ETA Unknown";
const char kDone[] = "[download] 100% of    6.35KiB in 00:00:00 at  1.00MiB/s";

TEST_F(DownloadRun, OutputLinesWhileDownloadingAndTheFinishedFile)
{
    Start(R"({"max_download_count": 20})");
    // Each fake prints `lines`, waits for its release, prints `then` and exits.
    struct Case {
        const char *name;
        std::string doc;
        const char *format;
        std::string run;
        // While waiting: the listed progress, size, speed and duration (-1: not looked at).
        int64_t progress, size, speed, duration;
        const char *final_path;   // a pattern for video_path once finished
        int64_t final_duration;   // from ffprobe
    } cases[] = {
        {"plain", Video_Doc("A clip: part 1/2"), "18",
         std::string(R"({"outputs": [{"copy_from": "$CLIP"}], "lines": [")") + kUnknownStart +
             R"(", "[download]  42.5% of   10.00MiB at    1.50MiB/s ETA 00:05"], "wait_for": "$RELEASE",
             "then": ["[download] 100% of   10.00MiB in 00:00:07 at  1.43MiB/s"]})",
         42, 10485760, 1572864, -1, "/Download/A clip_ part 1_2\\.mp4", 1},
        {"kib", Video_Doc("Kibibytes"), "18",
         R"({"outputs": [{"copy_from": "$CLIP"}], "wait_for": "$RELEASE",
             "lines": ["[download]  12.0% of    1.00MiB at  512.00KiB/s ETA 00:02"]})",
         12, 1048576, 524288, -1, "/Download/Kibibytes\\.mp4", 1},
        {"bytes", Video_Doc("Bytes"), "18",
         R"({"outputs": [{"copy_from": "$CLIP"}], "wait_for": "$RELEASE",
             "lines": ["[download]  50.0% of  200.00B at  100.0B/s ETA 00:01"]})",
         50, 200, 100, -1, "/Download/Bytes\\.mp4", 1},
        // An estimated total ("~" and a space) leaves the size unknown but keeps the speed.
        {"estimate", Video_Doc("Estimated"), "18",
         R"({"outputs": [{"copy_from": "$CLIP"}], "wait_for": "$RELEASE",
             "lines": ["[download]  25.0% of ~  10.00MiB at    2.00MiB/s ETA 00:04"]})",
         25, 0, 2097152, -1, "/Download/Estimated\\.mp4", 1},
        {"unknown", Video_Doc("Unknown speed"), "18",
         R"({"outputs": [{"copy_from": "$CLIP"}], "wait_for": "$RELEASE",
             "lines": ["[download]  10.0% of    1.00MiB at    1.00MiB/s ETA 00:01",
                       "[download]  30.0% of    1.00MiB at  Unknown B/s ETA Unknown"]})",
         30, 1048576, 0, -1, "/Download/Unknown speed\\.mp4", 1},
        // A pair reaches 100 % once per stream; only the merge ends it (lines after it are
        // not read, so the speed stays that of the second stream).
        {"pair", Video_Doc("Pair"), "137+140",
         R"({"outputs": [{"copy_from": "$CLIP", "after_lines": true}], "wait_for": "$RELEASE",
             "lines": ["[download] 100.0% of  512.00KiB at    1.00MiB/s ETA 00:00",
                       "[download] 100% of  512.00KiB in 00:00:01 at  1.00MiB/s",
                       "[download] 100.0% of  128.00KiB at    2.00MiB/s ETA 00:00"],
             "then": ["[Merger] Merging formats into \"x.mp4\"",
                      "[download]  50.0% of    1.00MiB at  100.0B/s ETA 00:01"]})",
         100, 131072, 2097152, -1, "/Download/Pair\\.mp4", 1},
        {"pair-ffmpeg", Video_Doc("Pair again"), "bestvideo+bestaudio",
         R"({"outputs": [{"copy_from": "$CLIP", "after_lines": true}], "wait_for": "$RELEASE",
             "lines": ["[download] 100.0% of  512.00KiB at    1.00MiB/s ETA 00:00",
                       "[download] 100.0% of  128.00KiB at    2.00MiB/s ETA 00:00"],
             "then": ["[ffmpeg] Merging formats into \"x.mp4\"",
                      "[download]  50.0% of    1.00MiB at  100.0B/s ETA 00:01"]})",
         100, 131072, 2097152, -1, "/Download/Pair again\\.mp4", 1},
        {"live", Video_Doc("Live show"), "18",
         R"({"outputs": [{"copy_from": "$CLIP", "after_lines": true}], "wait_for": "$RELEASE",
             "lines": ["Input #0, hls, from 'http://127.0.0.1:9/live.m3u8':",
                       "frame= 1625 fps= 25 q=-1.0 size=    1024kB time=00:01:05.00 bitrate= 129.1kbits/s speed=   1x"]})",
         100, 1048576, -1, 65, "/Download/Live show-([0-9]+)\\.mp4", 1},
        {"parts", Playlist_Doc("Three parts", "mp4"), "18",
         std::string(R"({"outputs": [{"autonumber": 1, "copy_from": "$CLIP"}, {"autonumber": 2, "copy_from": "$CLIP"},
                                     {"autonumber": 3, "copy_from": "$CLIP"}], "wait_for": "$RELEASE",
             "lines": ["[download] Downloading item 1 of 3", ")") + kDone + R"(",
                       "[download] Downloading item 2 of 3",
                       "[download]  50.0% of    6.35KiB at    1.00MiB/s ETA 00:00"],
             "then": [")" + kDone + R"(", "[download] Downloading item 3 of 3", ")" + kDone + R"("]})",
         50, -1, -1, -1, "/Download/Three parts\\.mp4", 3},
        {"untyped-parts", Playlist_Doc("Three untyped parts", ""), "18",
         std::string(R"({"outputs": [{"autonumber": 1, "copy_from": "$CLIP"}, {"autonumber": 2, "copy_from": "$CLIP"},
                                     {"autonumber": 3, "copy_from": "$CLIP"}], "wait_for": "$RELEASE",
             "lines": ["[download] Downloading video 1 of 3", ")") + kDone + R"(",
                       "[download] Downloading video 2 of 3",
                       "[download]  50.0% of    6.35KiB at    1.00MiB/s ETA 00:00"],
             "then": [")" + kDone + R"(", "[download] Downloading video 3 of 3", ")" + kDone + R"("]})",
         50, -1, -1, -1, "/Download/Three untyped parts\\.mp4", 3},
    };
    std::map<std::string, int> cid;
    for (const Case &c : cases) {
        Script(c.name, c.doc, c.run);
        cid[c.name] = Add(c.name, c.format);
    }

    auto waiting_as_expected = [&](const Case &c) {
        json_object *t = Task(c.name);
        return Json_Number(t, "state") == kDownloading && Json_Number(t, "progress") == c.progress &&
               (c.size < 0 || Json_Number(t, "size") == c.size) &&
               (c.speed < 0 || Json_Number(t, "speed") == c.speed) &&
               (c.duration < 0 || Json_Number(t, "duration") == c.duration);
    };
    Eventually([&] {
        for (const Case &c : cases)
            if (!waiting_as_expected(c))
                return false;
        return true;
    });
    for (const Case &c : cases)
        EXPECT_TRUE(waiting_as_expected(c)) << c.name << ": " << Json_Text(Task(c.name));

    // A joined file left by an earlier attempt is replaced by the join.
    for (const char *name : {"parts", "untyped-parts"}) {
        WriteFile(RunFile(name, "video.mp4"), "left by an earlier attempt");
        ASSERT_EQ(chown(At(RunFile(name, "video.mp4")).c_str(), kNobody, kNobody), 0);
    }
    int64_t released = (int64_t)time(nullptr);
    for (const Case &c : cases)
        Release(c.name);
    Eventually([&] {
        for (const Case &c : cases)
            if (!Settled(c.name, kFinished))
                return false;
        return true;
    });
    int64_t ended = (int64_t)time(nullptr);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        json_object *t = Task(c.name);
        ASSERT_EQ(Json_Number(t, "state"), kFinished) << Json_Text(t);
        std::smatch m;
        std::string path = Json_As_Str(t, "video_path");
        ASSERT_TRUE(std::regex_match(path, m, std::regex(c.final_path))) << path;
        if (std::string(c.name) == "live") {
            int64_t saved = std::stoll(m[1]);
            EXPECT_GE(saved, released);
            EXPECT_LE(saved, ended);
        }
        EXPECT_EQ(Json_Member(t, "location"), "\"/Download\"");
        EXPECT_EQ(Json_Member(t, "video_exist"), "true");
        EXPECT_EQ(Json_Number(t, "progress"), 0);
        struct stat st;
        ASSERT_EQ(stat(At("/volume1" + path).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(st.st_gid, kNobody);
        EXPECT_EQ(Json_Number(t, "size"), (int64_t)st.st_size);
        EXPECT_EQ(Json_Number(t, "duration"), c.final_duration);
        EXPECT_EQ(Json_As_Str(t, "format"), std::string(c.format) + " - 160x120");
    }
    EXPECT_EQ(Json_Number(Task("pair"), "speed"), 2097152);
    EXPECT_EQ(Json_Number(Task("pair-ffmpeg"), "speed"), 2097152);

    // What the extractor was told.

    // A multi-part video's own add run ended at its document; the run that downloaded it is
    // the usual one.
    EXPECT_EQ(Told_Format("pair"), "137+140");
    EXPECT_EQ(Told_Format("pair-ffmpeg"), "bestvideo+bestaudio/best");
    EXPECT_EQ(After(Downloads("parts").back(), "--autonumber-size"), "5");
    EXPECT_EQ(After(Downloads("parts").back(), "-o"), At(RunFile("parts", "video_%(autonumber)s.mp4")));
    EXPECT_EQ(After(Downloads("untyped-parts").back(), "-o"),
              At(RunFile("untyped-parts", "video_%(autonumber)s.%(ext)s")));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(DownloadRun, CompletionFindsTheFileAndNamesItInsideTheFolder)
{
    Start(R"({"max_download_count": 20})");
    std::string e_acute, odd_long = "x";
    for (int i = 0; i < 300; i++) {
        e_acute += "\xC3\xA9";
        odd_long += "\xC3\xA9";
    }
    const char kClip[] = R"({"outputs": [{"copy_from": "$CLIP"}]})";
    const char kCodec[] = "[ffmpeg] Could not find codec parameters for stream 0 (Video: h264, none): unspecified size";
    struct Case {
        const char *name;
        std::string doc;
        const char *format;
        std::string run;
        int want;
        const char *path;        // exact video_path; nullptr: a long name, checked by rule
        const char *saved_ext;   // the task's ext in the saved list (nullptr: not looked at)
    } cases[] = {
        // Written as .mkv although the task expected mp4: found, and named for what it is.
        {"mkv", Video_Doc("Matroska instead"), "18", R"({"outputs": [{"ext": "mkv", "copy_from": "$CLIP"}]})",
         kFinished, "/Download/Matroska instead.mkv", "mkv"},
        {"missing", Video_Doc("Never written"), "18", R"({"lines": ["[download] 100% of 1.00MiB in 00:00:01 at 1.00MiB/s"]})",
         kFailed, nullptr, nullptr},
        {"codec", Video_Doc("Codec trouble"), "18", std::string(R"({"lines": [")") + kCodec + "\"]}", kFailed, nullptr,
         nullptr},
        {"codec-but-file", Video_Doc("Codec trouble, saved"), "18",
         std::string(R"({"outputs": [{"copy_from": "$CLIP"}], "lines": [")") + kCodec + "\"]}", kFinished,
         "/Download/Codec trouble, saved.mp4", nullptr},
        {"untyped", Video_Doc("Untyped", ""), "18", R"({"outputs": [{"ext": "webm", "copy_from": "$CLIP"}]})",
         kFinished, "/Download/Untyped.webm", "webm"},
        {"audio", Video_Doc("Only sound"), "140", R"({"outputs": [{"copy_from": "$AUDIO"}]})", kFinished,
         "/Download/Only sound.m4a", "m4a"},
        {"dots", Video_Doc(".."), "18", kClip, kFinished, "/Download/...mp4", nullptr},
        {"long", Video_Doc(e_acute), "18", kClip, kFinished, nullptr, nullptr},
        {"long-live", Video_Doc(odd_long), "18",
         R"({"outputs": [{"copy_from": "$CLIP"}], "lines": ["Input #0, hls, from 'http://127.0.0.1:9/live.m3u8':"]})",
         kFinished, nullptr, nullptr},
    };
    std::map<std::string, int> cid;
    for (const Case &c : cases) {
        Script(c.name, c.doc, c.run);
        cid[c.name] = Add(c.name, c.format);
    }
    Eventually([&] {
        for (const Case &c : cases)
            if (!Settled(c.name, c.want))
                return false;
        return true;
    });

    std::string folder = At("/volume1/Download");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        json_object *t = Task(c.name);
        ASSERT_EQ(Json_Number(t, "state"), c.want) << Json_Text(t);
        if (c.want != kFinished)
            continue;
        std::string path = Json_As_Str(t, "video_path");
        if (c.path) {
            EXPECT_EQ(path, c.path);
        } else {
            std::string name = path.substr(path.rfind('/') + 1);
            EXPECT_LE(name.size(), 255u);
            EXPECT_GT(name.size(), 200u);
            EXPECT_TRUE(Valid_Utf8(name)) << name;
            EXPECT_TRUE(std::regex_search(name, std::regex(std::string(c.name) == "long-live" ? "-[0-9]+\\.mp4$" : "\\.mp4$")))
                << name;
            // The title itself is cut to its field's capacity on a character boundary too.
            EXPECT_TRUE(Valid_Utf8(Json_As_Str(t, "title"))) << Json_As_Str(t, "title").size() << " bytes";
        }
        char *real = realpath(At("/volume1" + path).c_str(), nullptr);
        ASSERT_NE(real, nullptr) << path;
        std::string real_path = real;
        free(real);
        EXPECT_EQ(real_path.substr(0, real_path.rfind('/')), folder);
        EXPECT_EQ(Json_Member(t, "video_exist"), "true");
    }
    std::smatch m;
    std::string audio_format = Json_As_Str(Task("audio"), "format");
    EXPECT_TRUE(std::regex_match(audio_format, m, std::regex("140 - aac@[0-9]+k"))) << audio_format;
    EXPECT_EQ(Json_Number(Task("audio"), "duration"), 1);
    EXPECT_EQ(After(Downloads("untyped").at(0), "-o"),
              At(RunFile("untyped", "video.%(ext)s")));
    EXPECT_FALSE(Exists("/volume1/Download/Never written.mp4"));
    EXPECT_FALSE(Exists("/volume1/Download/Codec trouble.mp4"));

    ASSERT_EQ(StopDaemon(pid_), 0);
    pid_ = 0;
    Json_Guard saved(Jfile_Read(TaskListPath().c_str()));
    EXPECT_TRUE(Valid_Utf8(Sandbox_Read_File(TaskListPath())));
    for (int i = 0; i < Jlist_Length(saved.get()); i++) {
        json_object *t = Jlist_At(saved.get(), i);
        for (const Case &c : cases) {
            if (c.saved_ext && Json_As_Str(t, "url") == Url(c.name)) {
                EXPECT_EQ(Json_As_Str(t, "ext"), c.saved_ext) << c.name;
            }
        }
    }
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// A playlist's entries come with the titles their listing showed; the run's own lookup of a
// plain file names only the file (the generic extractor gives "e01" for ".../e01.mp4"). The
// given title then stays the task's title and its file's name (cleaned like every title); a
// real title of the lookup still wins, and without a given title the file's name is taken.
TEST_F(DownloadRun, AGivenTitleOutlivesALookupThatOnlyNamesTheFile)
{
    Start(R"({"max_download_count": 10})");
    auto doc = [](const std::string &title, const std::string &id) {
        Json_Guard d(json_tokener_parse(Video_Doc(title).c_str()));
        Jdict_Set_Str(d.get(), "id", id.c_str());
        return Json_Text(d.get());
    };
    struct Case {
        const char *name;        // of the address
        std::string doc;         // the lookup's answer
        const char *given;       // the title the add came with
        const char *title;       // the task's title once finished
        const char *file;        // its file in /Download
    } cases[] = {
        {"e01.mp4", doc("e01", "e01"), "Episode 01, the start", "Episode 01, the start", "Episode 01, the start.mp4"},
        {"e02.mp4", doc("e02.mp4", "v2"), "Episode 02: a/b", "Episode 02: a/b", "Episode 02_ a_b.mp4"},
        {"Ep%2003+x.mp4", doc("Ep 03+x", "v3"), "Episode 03", "Episode 03", "Episode 03.mp4"},
        {"e04", doc("x7", "x7"), "Episode 04", "Episode 04", "Episode 04.mp4"},
        {"e05.mp4", doc("", "v5"), "Episode 05", "Episode 05", "Episode 05.mp4"},
        {"e06.mp4", doc("The real title", "e06"), "Episode 06", "The real title", "The real title.mp4"},
        {"e07.mp4", doc("e07", "e07"), "", "e07", "e07.mp4"},
    };
    Json_Guard urls(json_object_new_array()), titles(json_object_new_array());
    for (const Case &c : cases) {
        Script(c.name, c.doc, R"({"outputs": [{"copy_from": "$CLIP"}]})");
        Jlist_Append_Str(urls.get(), Url(c.name).c_str());
        Jlist_Append_Str(titles.get(), c.given);
    }
    Json_Guard reply(RequestJson(R"({"cmd":"add_playlist","format":"18","url_list":)" + Json_Text(urls.get()) +
                                 R"(,"titles":)" + Json_Text(titles.get()) + "}"));
    ASSERT_EQ(Json_Member(reply.get(), "success"), "true") << Json_Text(reply.get());
    for (const Case &c : cases) {
        ASSERT_TRUE(Eventually([&] { return Settled(c.name, kFinished); })) << c.name << ": " << Json_Text(Task(c.name));
        json_object *task = Task(c.name);
        EXPECT_EQ(Json_As_Str(task, "title"), c.title) << c.name;
        EXPECT_EQ(Json_As_Str(task, "video_path"), std::string("/Download/") + c.file) << c.name;
        EXPECT_TRUE(Exists(std::string("/volume1/Download/") + c.file)) << c.name;
    }
}

TEST_F(DownloadRun, ExtractorCommandLine)
{
    Start(R"({"max_download_count": 20, "max_download_speed": -1})");
    // The run's cache clearing takes longer than the add's go to its run: the go must not end it.
    json_object_object_add(scenario_.get(), "clear_seconds", json_object_new_double(0.5));
    Script("unlimited", Video_Doc("Unlimited"), R"({"outputs": [{"copy_from": "$CLIP"}]})");
    Script("limited", Video_Doc("Limited"), R"({"outputs": [{"copy_from": "$CLIP"}]})");
    Script("late", Video_Doc("Late"), R"({"outputs": [{"copy_from": "$CLIP"}]})");
    Script("waited", Video_Doc("Waited"), R"({"outputs": [{"copy_from": "$CLIP"}]})");
    Add("unlimited", "18");
    // An address that the extractor would read as an option is never given to it.
    const std::string dash = "-o/tmp/owned";
    Json_Guard reply(RequestJson(R"({"cmd":"add_playlist","url_list":[")" + dash + R"("],"title":"Dash","format":"18"})"));
    ASSERT_EQ(Json_Member(reply.get(), "success"), "true");
    ASSERT_TRUE(Eventually([&] { return Settled("unlimited", kFinished); }));

    // Added while a slot was free: one extractor run looked the address up for the add and
    // downloaded it, told the format on its input once the add had chosen it from the document.
    const std::vector<std::string> common = {
        "--no-mtime", "--retries", "100", "--fragment-retries", "100", "--skip-unavailable-fragments", "--no-cache-dir",
        "--ffmpeg-location", At("/usr/local/AppYard/ffmpeg/bin/ffmpeg"), "--external-downloader-args",
        "-analyzeduration 30000000 -probesize 30000000"};
    std::vector<std::string> want = {"--no-check-certificate", Url("unlimited")};
    want.insert(want.end(), common.begin(), common.end());
    want.insert(want.end(), {"--print-to-file", "after_filter:%()j", At(RunFile("unlimited", ".lookup.json")), "-f", "-",
                             "-o", At(RunFile("unlimited", "video.%(ext)s")), "--newline"});
    std::vector<std::vector<std::string>> calls = Fake_Extractor_Calls(root_);
    EXPECT_EQ(Fake_Extractor_Select(calls, Url("unlimited"), false), std::vector<std::vector<std::string>>{want});
    EXPECT_EQ(Fake_Extractor_Select(calls, Url("unlimited"), true), std::vector<std::vector<std::string>>{want});
    EXPECT_EQ(Fake_Extractor_Selectors(root_, Url("unlimited")), std::vector<std::string>{"18"});
    EXPECT_FALSE(Exists(RunFile("unlimited", "")));   // the document went with the run folder
    // That first run, started while none ran, also cleared the extractor's cache (beside the one
    // clearing of the daemon's start), and nothing of it outlived the run.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::vector<std::string>{"--rm-cache-dir"}), 2);
    EXPECT_EQ(Sandbox_Read_File(At("/usr/local/AppYard/morvane/util/fake-cleared.txt")), "cleared\ncleared\n");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});

    // No slot free at the add: its lookup is the extractor's own run, and the task's run starts
    // from that document while it is fresh (waited), which names the task's address, instead
    // of having the extractor look the address up again. Without a fresh document the run goes
    // by the address: a task queued without a lookup (limited, rate 0), and one whose add's
    // answer has passed the cache's 600 s while it waited (late).
    // (Whole option files: one without its folder is rewritten by the daemon's next read, which
    // may have read the file before this write.)
    const std::string options = "/usr/local/AppYard/morvane/etc/general-65534.json";
    WriteFile(options, R"({"max_download_count": 0, "max_download_speed": 0, "virtual_location": "/Download"})");
    Add("waited", "18");
    Add("late", "18");
    reply.reset(RequestJson(R"({"cmd":"add_playlist","url_list":[")" + Url("limited") + R"("],"format":"18"})"));
    ASSERT_EQ(Json_Member(reply.get(), "success"), "true");
    std::string cached = Sandbox_Info_Cache_File(root_, Url("late"));
    ASSERT_TRUE(Sandbox_Age_File(cached, 601)) << cached;
    WriteFile(options, R"({"max_download_count": 20, "max_download_speed": 0, "virtual_location": "/Download"})");
    ASSERT_TRUE(Eventually([&] { return Settled("waited", kFinished); })) << Json_Text(Task("waited"));
    want = {"--no-check-certificate", "--load-info-json", At(RunFile("waited", ".info.json"))};
    want.insert(want.end(), common.begin(), common.end());
    want.insert(want.end(), {"-f", "18", "-o", At(RunFile("waited", "video.mp4")), "--newline", "-r", "0"});
    EXPECT_EQ(Downloads("waited"), std::vector<std::vector<std::string>>{want});
    for (const char *name : {"late", "limited"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Eventually([&] { return Settled(name, kFinished); })) << Json_Text(Task(name));
        ASSERT_EQ(Downloads(name).size(), 1u);
        std::vector<std::string> call = Downloads(name)[0];
        EXPECT_EQ(call[1], Url(name));
        EXPECT_EQ(std::count(call.begin(), call.end(), "--load-info-json"), 0);
        std::vector<std::string> tail(call.end() - 3, call.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"--newline", "-r", "0"}));
    }
    // The stale answer was not taken: the run looked the address up again.
    EXPECT_EQ(Fake_Extractor_Select(Fake_Extractor_Calls(root_), Url("late"), true).size(), 2u);

    // The dash address: failed, and no process was ever given it.
    json_object *listing = RequestJson(R"({"cmd":"list_download","list_type":-1,"start":0,"limit":0})");
    listing_.reset(listing);
    json_object *items = nullptr;
    Jdict_Get_List(listing, "items", &items);
    int dash_state = -1;
    for (int i = 0; i < Jlist_Length(items); i++)
        if (Json_As_Str(Jlist_At(items, i), "url") == dash)
            dash_state = (int)Json_Number(Jlist_At(items, i), "state");
    EXPECT_EQ(dash_state, kFailed);
    for (const auto &call : Fake_Extractor_Calls(root_))
        for (const std::string &a : call)
            EXPECT_EQ(a.find(dash), std::string::npos);

    // A format of more than one line is never written to an add's own run, which reads it on
    // its input: the run ends and the task fails with the reason.
    Script("two-lines", Video_Doc("Two lines"), R"({"outputs": [{"copy_from": "$CLIP"}]})");
    Add("two-lines", "18\\n19");
    ASSERT_TRUE(Eventually([&] { return Settled("two-lines", kFailed); })) << Json_Text(Task("two-lines"));
    EXPECT_EQ(Json_As_Str(Task("two-lines"), "error_msg"), "The format cannot be given to the extractor");
    EXPECT_EQ(Fake_Extractor_Selectors(root_, Url("two-lines")), std::vector<std::string>{});
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// Five stored tasks whose fakes wait for their release; a partial file stays beside each.
class Scheduler : public DownloadRun {
protected:
    void Queue_Five()
    {
        Json_Guard list(json_object_new_array());
        for (int i = 0; i < 5; i++) {
            std::string name = "task" + std::to_string(i);
            Script(name, Video_Doc("Task " + std::to_string(i)),
                   R"({"outputs": [{"ext": "mp4.part", "content": "partial"},
                                   {"copy_from": "$CLIP", "after_lines": true}],
                       "lines": ["[download]  10.0% of    1.00MiB at    1.00MiB/s ETA 00:01"],
                       "wait_for": "$RELEASE", "then": [")" + std::string(kDone) + R"("]})");
            json_object *t = json_object_new_object();
            Jdict_Set_Str(t, "virtual_location", "/Download");
            Jdict_Set_Str(t, "url", Url(name).c_str());
            Jdict_Set_Str(t, "format_id", "18");
            Jdict_Set_Int(t, "state", kQueued);
            Jlist_Append_Dict(list.get(), t);
        }
        ASSERT_EQ(Jfile_Write(TaskListPath().c_str(), list.get()), 0);
    }
    std::vector<int> States()
    {
        std::vector<int> states;
        for (int i = 0; i < 5; i++)
            states.push_back(State("task" + std::to_string(i)));
        return states;
    }
    bool Running(int i)
    {
        json_object *t = Task("task" + std::to_string(i));
        return Json_Number(t, "state") == kDownloading && Json_Number(t, "progress") == 10;
    }
};

TEST_F(Scheduler, SlotsStopStartAndRemove)
{
    Queue_Five();
    Start(R"({"max_download_count": 3})");
    // Three in list order; the others wait.
    ASSERT_TRUE(Eventually([&] { return Running(0) && Running(1) && Running(2); })) << ::testing::PrintToString(States());
    EXPECT_EQ(States(), (std::vector<int>{1, 1, 1, 0, 0}));

    // One finishes: the fourth starts on the next pass, the fifth still waits.
    Release("task1");
    ASSERT_TRUE(Eventually([&] { return Settled("task1", kFinished) && Running(3); }))
        << ::testing::PrintToString(States());
    EXPECT_EQ(State("task4"), kQueued);

    // A stopped download is stopped, keeping its progress and its partial file, its extractor
    // gone; the freed slot goes to the fifth.
    Json_Guard reply(Request_Cids("stop_download", 0));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    EXPECT_EQ(State("task0"), kStopped);
    EXPECT_EQ(Json_Number(Task("task0"), "progress"), 10);
    EXPECT_EQ(Json_Member(Task("task0"), "error_msg"), "\"\"");
    EXPECT_EQ(Leftovers(Url("task0")), std::vector<std::string>{});
    EXPECT_TRUE(Exists(RunFile("task0", "video.mp4.part")));
    ASSERT_TRUE(Eventually([&] { return Running(4); })) << ::testing::PrintToString(States());

    // Started again at the limit: queued until a slot frees.
    reply.reset(Request_Cids("start_download", 0));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    EXPECT_EQ(State("task0"), kQueued);

    // Removing a running task ends its extractor; the watcher deletes its run folder.
    Release("task0");
    std::string task2_folder = RunFile("task2", "");
    ASSERT_TRUE(Exists(task2_folder + "video.mp4.part"));
    reply.reset(Request_Cids("remove_download", 2, R"("remove_way":0,"remove_by_type":0)"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    EXPECT_EQ(Task("task2"), nullptr);
    EXPECT_TRUE(Eventually([&] { return Leftovers(Url("task2")).empty(); }, 8000))
        << ::testing::PrintToString(Leftovers(Url("task2")));
    EXPECT_TRUE(Eventually([&] { return !Exists(task2_folder); }, 8000));
    EXPECT_TRUE(Exists(RunFile("task3", "video.mp4.part")));

    // task0 takes the freed slot and runs again, to the end this time.
    ASSERT_TRUE(Eventually([&] { return Settled("task0", kFinished); })) << ::testing::PrintToString(States());
    EXPECT_EQ(Downloads("task0").size(), 2u);
    EXPECT_TRUE(Exists("/volume1/Download/Task 0.mp4"));

    // Shutdown with two downloads running leaves no process behind.
    EXPECT_EQ(StopDaemon(pid_), 0);
    pid_t stopped = pid_;
    pid_ = 0;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << "daemon " << stopped;
}

// The extractor's 100 % line (and a merge line) come before its file is whole: the task stays
// downloading, at 100 %, until the run has moved the file into place; only then is it finished,
// with the file there. A live recording stopped while the extractor holds only its ".part" file
// is saved under the "-<time>" name (the extension of what it holds), and the task is finished.
TEST_F(DownloadRun, FinishedOnlyOnceTheFileIsInPlace)
{
    Start(R"({"max_download_count": 5})");
    Script("plain", Video_Doc("Plain"), R"({"outputs": [{"copy_from": "$CLIP", "after_lines": true}],
        "lines": [")" + std::string(kDone) + R"("], "wait_for": "$RELEASE"})");
    Script("pair", Video_Doc("Pair"), R"({"outputs": [{"copy_from": "$CLIP", "after_lines": true}],
        "lines": ["[download] 100% of 1.00KiB in 00:00:01 at 1.00KiB/s", "[Merger] Merging formats into \"x.mp4\""],
        "wait_for": "$RELEASE"})");
    Script("live", Video_Doc("Live show"), R"({"outputs": [{"ext": "mp4.part", "copy_from": "$CLIP"}],
        "lines": ["Input #0, hls, from 'http://127.0.0.1:9/live.m3u8':",
                  "frame=  100 fps= 25 q=-1.0 size=     512kB time=00:00:04.00 bitrate= 1.0kbits/s speed=1x"],
        "hang": true})");
    Add("plain", "18");
    Add("pair", "137+140");
    Add("live", "18");
    auto waiting = [&](const std::string &name) {
        json_object *t = Task(name);
        return Json_Number(t, "state") == kDownloading && Json_Number(t, "progress") == 100;
    };
    ASSERT_TRUE(Eventually([&] { return waiting("plain") && waiting("pair") && waiting("live"); }))
        << Json_Text(listing_.get());
    // Held at the end of the extractor's output for a while: never "finished" meanwhile.
    for (int i = 0; i < 10; i++) {
        for (const char *name : {"plain", "pair"})
            EXPECT_EQ(State(name), kDownloading) << name;
        usleep(50000);
    }
    for (const char *name : {"plain", "pair"})
        Release(name);
    Json_Guard reply(Request_Cids("stop_download", (int)Json_Number(Task("live"), "cid")));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    for (const char *name : {"plain", "pair", "live"}) {
        SCOPED_TRACE(name);
        // Each listing that says "finished" also finds the file.
        EXPECT_TRUE(Eventually([&] {
            json_object *t = Task(name);
            if (Json_Number(t, "state") == kFinished) {
                EXPECT_EQ(Json_Member(t, "video_exist"), "true");
            }
            return Json_Number(t, "state") == kFinished;
        })) << Json_Text(Task(name));
    }
    std::string live_path = Json_As_Str(Task("live"), "video_path");
    EXPECT_TRUE(std::regex_match(live_path, std::regex("/Download/Live show-[0-9]+\\.mp4"))) << live_path;
    EXPECT_EQ(Json_Number(Task("live"), "duration"), 1);   // probed: the clip's second
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// The probe of a single video's file begins once the extractor has ended its progress and put
// the file under its final name, while the extractor still runs (here it waits until ffprobe has
// probed its file, which it would wait for in vain if the probe came only after its exit).
// Completion takes that probe only for the same file unchanged: a file a post-processor wrote
// again after the last line (here once the first probe is done) is probed again, and its own
// streams describe the task.
TEST_F(DownloadRun, TheProbeBeginsWhileTheExtractorEndsAndServesOnlyAnUnchangedFile)
{
    // ffprobe behind a script that notes each file it is given, runs the real one, then marks
    // the probe done by the file's name (shell built-ins only: the children's PATH holds
    // nothing else).
    MakeDir("/probes", 0777);
    std::string probes = At("/probes");
    unlink(At("/usr/local/bin/ffprobe").c_str());
    WriteFile("/usr/local/bin/ffprobe", "#!/bin/sh\nfor last; do :; done\necho \"$last\" >> '" + probes +
                                            "/log'\n/usr/bin/ffprobe \"$@\"\nrc=$?\n: > '" + probes + "/'\"${last##*/}\"\nexit $rc\n");
    chmod(At("/usr/local/bin/ffprobe").c_str(), 0755);
    Start(R"({"max_download_count": 5})");
    struct Case {
        const char *name;
        const char *file;          // the extractor's file in the run folder
        std::string run;
        int probes;                // ffprobe's runs on that file
        const char *format;        // the task's format afterwards (a regular expression)
    } cases[] = {
        {"kept", "video.mp4",
         R"({"outputs": [{"copy_from": "$CLIP"}], "lines": [")" + std::string(kDone) + R"("],
             "wait_for": ")" + probes + R"(/video.mp4"})",
         1, "18 - 160x120"},
        // Written again after its last line (as a fix-up of the container does): the sound's.
        {"rewritten", "video.mkv",
         R"({"outputs": [{"ext": "mkv", "copy_from": "$CLIP"}, {"ext": "mkv", "copy_from": "$AUDIO", "after_lines": true}],
             "lines": [")" + std::string(kDone) + R"("], "wait_for": ")" + probes + R"(/video.mkv"})",
         2, "18 - aac@[0-9]+k"},
    };
    for (const Case &c : cases) {
        Script(c.name, Video_Doc(c.name), c.run);
        Add(c.name, "18");
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Eventually([&] { return Settled(c.name, kFinished); })) << Json_Text(Task(c.name));
        std::string format = Json_As_Str(Task(c.name), "format");
        EXPECT_TRUE(std::regex_match(format, std::regex(c.format))) << format;
        std::istringstream log(Sandbox_Read_File(probes + "/log"));
        int runs = 0;
        for (std::string probed; std::getline(log, probed);)
            runs += probed == At(RunFile(c.name, c.file));
        EXPECT_EQ(runs, c.probes);
    }
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(DownloadRun, ShutdownDuringADownloadQueuesItForTheNextDaemon)
{
    Script("video", Video_Doc("Interrupted"),
           std::string(R"({"outputs": [{"copy_from": "$CLIP", "after_lines": true}],
                           "lines": ["[download]  10.0% of    1.00MiB at    1.00MiB/s ETA 00:01"],
                           "wait_for": "$RELEASE", "then": [")") + kDone + "\"]}");
    Start("{}");
    Add("video", "18");
    ASSERT_TRUE(Eventually([&] { return Json_Number(Task("video"), "progress") == 10; }));
    ASSERT_EQ(State("video"), kDownloading);

    ASSERT_EQ(StopDaemon(pid_, SIGTERM), 0);
    pid_ = 0;
    Json_Guard saved(Jfile_Read(TaskListPath().c_str()));
    ASSERT_EQ(Jlist_Length(saved.get()), 1);
    EXPECT_EQ(Json_Number(Jlist_At(saved.get(), 0), "state"), kQueued);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});

    Release("video");
    Start("{}");
    EXPECT_TRUE(Eventually([&] { return Settled("video", kFinished); })) << Json_Text(Task("video"));
    EXPECT_EQ(Downloads("video").size(), 2u);
    EXPECT_TRUE(Exists("/volume1/Download/Interrupted.mp4"));
}

TEST_F(DownloadRun, StartRefusedByTheQuotaFailsTheTask)
{
    Json_Guard list(json_tokener_parse(
        R"([{"virtual_location": "/Download", "url": "http://127.0.0.1:9/big", "title": "Big",
             "format_id": "18", "ext": "mp4", "size": 5000, "state": 2}])"));
    ASSERT_EQ(Jfile_Write(TaskListPath().c_str(), list.get()), 0);
    WriteFile("/etc/nas/quota.json", R"({"nobody": [{"volume": 1, "used": 0, "limit": 10}]})");
    Start("{}");
    Json_Guard reply(Request_Cids("start_download", 0));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "false");
    EXPECT_EQ(Json_Member(reply.get(), "error_code"), "5043");
    EXPECT_EQ(Json_Member(reply.get(), "error_msg"), "\"Disk free spaces are not enough\"");
    EXPECT_EQ(Json_Member(reply.get(), "errorno"), "-28");
    EXPECT_EQ(State("big"), kFailed);
    EXPECT_EQ(Downloads("big").size(), 0u);
}

}  // namespace
