// Extractor adapter against the fake extractor: the child runner's wiring and environment,
// line reading, the digest, youtube-dl argument lists and the proxy retry, the info and title
// caches, the cache sweep, the daily update check, maintenance runs and the host test.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <glob.h>
#include <string>
#include <thread>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lib/extractor.h"
#include "lib/extractor_update.h"
#include "lib/settings.h"
#include "platform/file_lock.h"
#include "platform/guards.h"
#include "platform/json_value.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_extractor.h"
#include "tests/support/sandbox.h"

namespace {

const char kProxy[] = "https://127.0.0.1:3128";
const char kUrl[] = "https://video.example/watch?v=1";
const char kUrlDigest[] = "1a4287470aa839da0838e10018f9490e";   // md5 of kUrl
const char kCache[] = "/volume1/.@tmp/morvane/";

// Settings are read once per process: before any test, load a file that names the proxy.
class Proxy_Settings : public ::testing::Environment {
public:
    void SetUp() override
    {
        char tmpl[] = "/tmp/morvane-settings-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        std::string dir = tmpl;
        Sandbox_Write_Settings(dir, Sandbox_Offline_Base(), std::string("{\"verification_proxy\": \"") + kProxy + "\"}");
        setenv("MORVANE_ROOT", tmpl, 1);
        ASSERT_EQ(VD_Settings_Get().verification_proxy, kProxy);
        unsetenv("MORVANE_ROOT");
        Sandbox_Remove_Tree(dir);
    }
};
::testing::Environment *const kSettings = ::testing::AddGlobalTestEnvironment(new Proxy_Settings);

using Args = std::vector<std::string>;

class ExtractorTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        Fake_Extractor_Install(root_);
    }
    void Answer(const std::string &url, const char *json)
    {
        Json_Guard doc(json_tokener_parse(json));
        Fake_Extractor_Answer(root_, url, doc.get());
    }
    size_t Calls() const { return Fake_Extractor_Calls(root_).size(); }
    // Moves a path's modification time `seconds` into the past.
    void Age(const std::string &rooted, int seconds) const
    {
        struct timeval tv[2];
        gettimeofday(&tv[0], nullptr);
        tv[0].tv_sec -= seconds;
        tv[1] = tv[0];
        ASSERT_EQ(lutimes(At(rooted).c_str(), tv), 0);
    }
    std::vector<std::string> CacheFiles(const char *pattern) const
    {
        std::vector<std::string> names;
        glob_t g;
        if (glob(At(std::string(kCache) + pattern).c_str(), 0, nullptr, &g) == 0)
            for (size_t i = 0; i < g.gl_pathc; i++)
                names.push_back(g.gl_pathv[i]);
        globfree(&g);
        return names;
    }
};

std::string Str(json_object *obj, const char *key)
{
    const char *v = nullptr;
    return Jdict_Get_Str(obj, key, &v) == 0 ? v : "<missing>";
}

int ProxyFlag(json_object *obj)
{
    bool v = false;
    return Jdict_Get_Bool(obj, "cn-verification-proxy", &v) == 0 ? v : -1;
}

// ---- GetMD5 -----------------------------------------------------------------------------

TEST(GetMD5, StandardDigestInLowercaseHex)
{
    const struct {
        const char *text;
        const char *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {kUrl, kUrlDigest},
    };
    for (const auto &c : cases) {
        char buf[64];
        memset(buf, 'x', sizeof buf);
        ASSERT_EQ(GetMD5(buf, sizeof buf, c.text), 0) << c.text;
        EXPECT_STREQ(buf, c.digest);
    }
    char small[33];
    EXPECT_EQ(GetMD5(small, 32, "abc"), -22);
    EXPECT_EQ(GetMD5(small, 33, "abc"), 0);
    EXPECT_STREQ(small, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(GetMD5(small, 33, nullptr), -22);
    EXPECT_EQ(GetMD5(nullptr, 33, "abc"), -22);
}

// ---- One extractor run ------------------------------------------------------------------

TEST_F(ExtractorTest, RunPassesTheExactArgumentsAndMarksTheProxy)
{
    Answer(kUrl, "{\"id\": \"v1\", \"title\": \"First\"}");
    const struct {
        bool flat, proxy;
        Args args;
    } cases[] = {
        {false, false, {"--no-check-certificate", "-i", "--playlist-end", "200", "-J", kUrl}},
        {true, true,
         {"--no-check-certificate", "-i", "--playlist-end", "200", "-J", kUrl, "--flat-playlist",
          "--cn-verification-proxy", kProxy}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flat ? "flat, proxy" : "plain");
        Json_Guard doc(Get_JsonInfo_From_YoutubeDL(kUrl, c.flat, c.proxy));
        ASSERT_NE(doc.get(), nullptr);
        EXPECT_EQ(Str(doc.get(), "title"), "First");
        EXPECT_EQ(ProxyFlag(doc.get()), c.proxy ? 1 : 0);
        EXPECT_EQ(Fake_Extractor_Calls(root_).back(), c.args);
    }
    EXPECT_EQ(Calls(), 2u);
}

TEST_F(ExtractorTest, OnlyYoukuAndTudouAreRetriedThroughTheProxy)
{
    Fake_Extractor_Scenario(root_, R"({"urls": {
        "https://v.youku.com/v_show/id_1": {"json": {"id": "y"}, "needs_proxy": true},
        "https://www.tudou.com/v/2": {"json": {"id": "t"}, "needs_proxy": true},
        "https://other.example/3": {"json": {"id": "o"}, "needs_proxy": true}}})");
    const struct {
        const char *url;
        bool document;
    } cases[] = {
        {"https://v.youku.com/v_show/id_1", true},
        {"https://www.tudou.com/v/2", true},
        {"https://other.example/3", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        size_t before = Calls();
        Json_Guard doc(Get_JsonInfo_From_YoutubeDL(c.url, true, false));
        auto calls = Fake_Extractor_Calls(root_);
        if (c.document) {
            ASSERT_NE(doc.get(), nullptr);
            EXPECT_EQ(ProxyFlag(doc.get()), 1);
            ASSERT_EQ(calls.size(), before + 2);
            EXPECT_EQ(calls.back().back(), kProxy);
        } else {
            EXPECT_EQ(doc.get(), nullptr);
            EXPECT_EQ(calls.size(), before + 1);
        }
    }
}

TEST_F(ExtractorTest, OutputThatIsNotADocumentYieldsNoneAndNoCacheFile)
{
    const char *outputs[] = {"not json", "", "[1, 2]", "{\"id\": \"cut"};
    for (const char *out : outputs) {
        SCOPED_TRACE(out);
        Json_Guard text(json_object_new_string(out));
        std::string scenario = std::string("{\"urls\": {\"") + kUrl + "\": {\"stdout\": " +
                               json_object_to_json_string(text.get()) + "}}}";
        Fake_Extractor_Scenario(root_, scenario);
        Json_Guard doc(Get_JsonInfo_From_URL(kUrl, true));
        EXPECT_EQ(doc.get(), nullptr);
        EXPECT_TRUE(CacheFiles("*").empty());
    }
    EXPECT_EQ(Calls(), 4u);
}

// A format list begins with the extractor's choice: an info cache entry an add's download run
// kept (taken before that choice) is looked up afresh and replaced by the full answer; any
// other entry serves as it is.
TEST_F(ExtractorTest, AFormatListLooksUpAgainOnlyWhenTheCachedDocumentLacksTheChoice)
{
    Answer(kUrl, R"({"id": "v1", "format_id": "18", "formats": [{"format_id": "18"}]})");
    const struct {
        const char *cached;
        size_t runs;
    } cases[] = {
        {R"({"id": "v1", "formats": [{"format_id": "18"}], "format_not_chosen": true})", 1},
        {R"({"id": "v1", "format_id": "18", "formats": [{"format_id": "18"}]})", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cached);
        Json_Guard cached(json_tokener_parse(c.cached));
        ASSERT_EQ(Set_JsonInfo_To_Cache(kUrl, true, cached.get()), 0);
        size_t before = Calls();
        Json_Guard doc(Get_JsonInfo_For_Formats(kUrl));
        EXPECT_EQ(Str(doc.get(), "format_id"), "18");
        Json_Guard again(Get_JsonInfo_For_Formats(kUrl));   // the full answer serves from now on
        EXPECT_EQ(Str(again.get(), "format_id"), "18");
        EXPECT_EQ(Calls() - before, c.runs);
    }
}

TEST_F(ExtractorTest, AddressStartingWithDashStartsNothing)
{
    Answer("--exec=touch /tmp/x", "{\"id\": \"x\"}");
    for (const char *url : {"--exec=touch /tmp/x", "-U", "-"}) {
        Json_Guard a(Get_JsonInfo_From_YoutubeDL(url, true, false));
        Json_Guard b(Get_JsonInfo_From_URL(url, true));
        EXPECT_EQ(a.get(), nullptr) << url;
        EXPECT_EQ(b.get(), nullptr) << url;
    }
    EXPECT_EQ(Calls(), 0u);
}

// ---- The extractor's reason -------------------------------------------------------------

TEST(ExtractorErrorLine, TheLastErrorLineCutAndReadable)
{
    const size_t kMost = 400;   // the documented bound of a task's "error_msg"
    const std::string long_line = "ERROR: " + std::string(600, 'x');
    std::string accents, accents_kept;   // two-byte characters: 200, and as many as fit whole
    for (int i = 0; i < 200; i++)
        accents += "\xC3\xA9";
    accents_kept = accents.substr(0, 392);   // 400 less "ERROR: ", whole characters
    const struct {
        const char *name;
        std::string errors;
        std::string line;
    } cases[] = {
        {"none", "WARNING: [generic] Falling back on generic information extractor\n", ""},
        {"empty", "", ""},
        {"the last of several",
         "ERROR: first\nWARNING: w\r\nERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found\n",
         "ERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found"},
        {"only at a line start", "WARNING: see ERROR: inside\n", ""},
        {"the upstream request dropped",
         "ERROR: [generic] x: HTTP Error 404: File not found (caused by <HTTPError 404>); please report this issue on "
         " https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template.\n",
         "ERROR: [generic] x: HTTP Error 404: File not found (caused by <HTTPError 404>)"},
        {"no line end", "ERROR: Unsupported URL: http://127.0.0.1:9/a", "ERROR: Unsupported URL: http://127.0.0.1:9/a"},
        {"control characters", "ERROR: a\tb\x1b[0m\n", "ERROR: a b [0m"},
        {"invalid bytes replaced", "ERROR: \xff\xc3(\xe2\x82\n", "ERROR: \xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut", long_line + "\n", long_line.substr(0, kMost)},
        {"never inside a character", "ERROR: " + accents, "ERROR: " + accents_kept},
    };
    for (const auto &c : cases) {
        std::string line = VD_Extractor_Error_Line(c.errors);
        EXPECT_EQ(line, c.line) << c.name;
        EXPECT_LE(line.size(), kMost) << c.name;
    }
}

// The reason is read from the extractor's error stream while its output is read: a long error
// stream cannot stall the run, and a run that gives a document reports no reason.
TEST_F(ExtractorTest, ALookupWithoutADocumentGivesTheExtractorsErrorLine)
{
    Json_Guard noise(json_object_new_string((std::string(200000, 'w') + "\nERROR: [generic] gone: HTTP Error 410: Gone\n").c_str()));
    Fake_Extractor_Scenario(root_, std::string(R"({"urls": {"http://127.0.0.1:9/gone": {"exit": 1, "stderr": )") +
                                       json_object_to_json_string(noise.get()) +
                                       R"(}, "http://127.0.0.1:9/fine": {"json": {"id": "f"}, "stderr": "ERROR: not this\n"}}})");
    std::string line = "left over";
    Json_Guard none(Get_JsonInfo_From_URL("http://127.0.0.1:9/gone", true, &line));
    EXPECT_EQ(none.get(), nullptr);
    EXPECT_EQ(line, "ERROR: [generic] gone: HTTP Error 410: Gone");

    Json_Guard fine(Get_JsonInfo_From_URL("http://127.0.0.1:9/fine", true, &line));
    EXPECT_NE(fine.get(), nullptr);
    EXPECT_EQ(line, "");
    // From the cache, and for an address never given to the extractor: no reason either.
    line = "left over";
    Json_Guard cached(Get_JsonInfo_From_URL("http://127.0.0.1:9/fine", true, &line));
    EXPECT_EQ(line, "");
    line = "left over";
    Json_Guard dash(Get_JsonInfo_From_URL("-U", true, &line));
    EXPECT_EQ(line, "");
    EXPECT_EQ(Calls(), 2u);
}

// True while a process runs (a zombie left to init to reap has ended).
bool Running(pid_t pid)
{
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    if (!f)
        return false;
    char buf[512] = "";
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    const char *close = strrchr(buf, ')');
    return n > 0 && close && close[1] == ' ' && close[2] != 'Z' && close[2] != 'X';
}

// A bounded lookup whose extractor does not answer: ended at its deadline, or as soon as its
// cancel descriptor is readable, with its whole process group (a child holding its output
// included); no document, no cache entry, nothing left running, and no retry through the proxy.
TEST_F(ExtractorTest, BoundedLookupsEndTheExtractorsWholeGroup)
{
    std::string held = At("/grandchild.pid");
    Fake_Extractor_Scenario(root_, R"({"any": {"json": {"id": "late"}, "sleep": 600, "grandchild": ")" + held + "\"}}");
    Fd_Guard cancel(eventfd(0, EFD_CLOEXEC));
    struct Case {
        const char *name;
        const char *url;
        bool by_deadline;
        int ended;
    } cases[] = {
        {"deadline", "http://127.0.0.1:9/youku-slow", true, -ETIMEDOUT},
        {"cancel", "http://127.0.0.1:9/cancelled", false, -ECANCELED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("/grandchild.pid", "");
        VD_Run_Bounds bounds;
        std::thread canceller;
        if (c.by_deadline) {
            bounds.deadline_ms = Process_Monotonic_Ms() + 5000;   // long past the fake's start
        } else {
            // Cancelled once the fake runs and has started its child (or after 20 s).
            bounds.cancel_fd = cancel.get();
            canceller = std::thread([this, fd = cancel.get()] {
                for (int i = 0; i < 400 && ReadFile("/grandchild.pid").empty(); i++)
                    usleep(50000);
                uint64_t one = 1;
                (void)!write(fd, &one, sizeof one);
            });
        }
        size_t calls = Calls();
        std::string line = "left over";
        Json_Guard doc(Get_JsonInfo_From_URL(c.url, true, &line, &bounds));
        if (canceller.joinable())
            canceller.join();
        EXPECT_EQ(doc.get(), nullptr);
        EXPECT_EQ(bounds.ended, c.ended);
        EXPECT_EQ(line, "");
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child is left unreaped";
        pid_t grandchild = (pid_t)atoi(ReadFile("/grandchild.pid").c_str());
        ASSERT_GT(grandchild, 0) << "the fake never got as far as its child";
        EXPECT_EQ(Calls(), calls + 1);   // not tried again through the proxy
        for (int i = 0; i < 100 && Running(grandchild); i++)
            usleep(20000);   // closing its output was its last act but one
        EXPECT_FALSE(Running(grandchild)) << "the extractor's child " << grandchild << " survived";
    }
    EXPECT_TRUE(CacheFiles("*.info.json").empty());
}

// ---- Caches -----------------------------------------------------------------------------

TEST_F(ExtractorTest, LookupsWithinTheWindowRunOnceAndAStaleEntryRunsAgain)
{
    Answer(kUrl, "{\"id\": \"v1\", \"title\": \"First\"}");
    std::string file = std::string(kCache) + kUrlDigest + "_.info.json";
    for (int i = 0; i < 2; i++) {
        Json_Guard doc(Get_JsonInfo_From_URL(kUrl, true));
        ASSERT_NE(doc.get(), nullptr);
        EXPECT_EQ(Str(doc.get(), "title"), "First");
        EXPECT_EQ(ProxyFlag(doc.get()), 0);
    }
    EXPECT_EQ(Calls(), 1u);
    ASSERT_TRUE(Exists(file));

    Age(file, VD_CACHE_SECONDS + 5);
    Answer(kUrl, "{\"id\": \"v1\", \"title\": \"Second\"}");
    Json_Guard doc(Get_JsonInfo_From_URL(kUrl, true));
    ASSERT_NE(doc.get(), nullptr);
    EXPECT_EQ(Str(doc.get(), "title"), "Second");
    EXPECT_EQ(Calls(), 2u);
    Json_Guard again(Get_JsonInfo_From_Cache(kUrl, true));   // rewritten fresh
    EXPECT_EQ(Str(again.get(), "title"), "Second");
}

TEST_F(ExtractorTest, CacheFilesAreNamedAfterTheDigestAndKind)
{
    Answer(kUrl, "{\"id\": \"v1\"}");
    Json_Guard flat(Get_JsonInfo_From_URL(kUrl, true));
    Json_Guard full(Get_JsonInfo_From_URL(kUrl, false));
    ASSERT_NE(flat.get(), nullptr);
    ASSERT_NE(full.get(), nullptr);
    EXPECT_EQ(Fake_Extractor_Calls(root_).back().back(), kUrl);   // not flat: no "--flat-playlist"
    const std::string stem = At(kCache + std::string(kUrlDigest));
    EXPECT_EQ(CacheFiles("*"), (std::vector<std::string>{stem + "_.info.json", stem + "_flat.info.json"}));
}

TEST_F(ExtractorTest, TitleCacheRoundTripAndExpiry)
{
    Json_Guard entry(json_tokener_parse(R"({"title": "A video", "thumbnail": "https://t/1.jpg"})"));
    ASSERT_EQ(Set_Title_To_Cache(kUrl, entry.get()), 0);
    std::string file = std::string(kCache) + kUrlDigest + ".title.json";
    ASSERT_TRUE(Exists(file));
    Json_Guard back(Get_Title_From_Cache(kUrl));
    EXPECT_EQ(Str(back.get(), "title"), "A video");
    EXPECT_EQ(Str(back.get(), "thumbnail"), "https://t/1.jpg");

    Age(file, VD_CACHE_SECONDS + 5);
    EXPECT_EQ(Get_Title_From_Cache(kUrl), nullptr);
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(Get_Title_From_Cache("https://never.example/"), nullptr);
}

TEST_F(ExtractorTest, AnInvalidEntryIsAMissAndIsRemoved)
{
    const std::string file = std::string(kCache) + kUrlDigest + "_.info.json";
    const struct {
        const char *name;
        std::function<void()> make;
    } cases[] = {
        {"stale", [&] { WriteFile(file, "{\"id\": 1}"); Age(file, VD_CACHE_SECONDS + 2); }},
        {"directory", [&] { MakeDir(file); }},
        {"unparseable", [&] { WriteFile(file, "{\"id\": "); }},
        {"not an object", [&] { WriteFile(file, "[1]"); }},
        {"symlink to a fresh file", [&] {
             WriteFile("/elsewhere.json", "{\"id\": 1}");
             ASSERT_EQ(symlink(At("/elsewhere.json").c_str(), At(file).c_str()), 0);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        EXPECT_EQ(Get_JsonInfo_From_Cache(kUrl, true), nullptr);
        EXPECT_FALSE(Exists(file));
    }
    // A fresh regular file of an object is a hit.
    WriteFile(file, "{\"id\": 1}");
    Json_Guard hit(Get_JsonInfo_From_Cache(kUrl, true));
    EXPECT_NE(hit.get(), nullptr);
}

TEST_F(ExtractorTest, SweepRemovesStaleAndOddEntriesOnly)
{
    const std::string dir = kCache;
    for (const char *name : {"fresh.json", "stale.json", ".@tmp_1_2.mp4", ".@tmp_1_2.json",
                             ".stale.info.json.Ab12Cd", "stale.txt"})
        WriteFile(dir + name, "{}");
    MakeDir(dir + "folder.json");
    for (const char *name : {"stale.json", ".@tmp_1_2.mp4", ".@tmp_1_2.json", ".stale.info.json.Ab12Cd",
                             "stale.txt"})
        Age(dir + name, VD_CACHE_SECONDS + 5);

    EXPECT_EQ(Remove_Expired_Cache_File(), 0);
    for (const char *kept : {"fresh.json", ".@tmp_1_2.mp4", ".@tmp_1_2.json", ".stale.info.json.Ab12Cd",
                             "stale.txt"})
        EXPECT_TRUE(Exists(dir + kept)) << kept;
    for (const char *gone : {"stale.json", "folder.json"})
        EXPECT_FALSE(Exists(dir + gone)) << gone;
}

// ---- Update check and maintenance runs --------------------------------------------------

// Calls Try_Update_Youtube `times` times in a forked child, whose per-process clock is still
// unset because this process never runs the check itself; returns the results.
std::vector<int> TryUpdateInFreshProcess(int times)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return {};
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        for (int i = 0; i < times; i++) {
            int r = Try_Update_Youtube();
            if (write(p[1], &r, sizeof r) != (ssize_t)sizeof r)
                _exit(1);
        }
        _exit(0);
    }
    close(p[1]);
    std::vector<int> results;
    int r;
    while (read(p[0], &r, sizeof r) == (ssize_t)sizeof r)
        results.push_back(r);
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return results;
}

TEST_F(ExtractorTest, UpdateRunsOnceInTheBackgroundThenWritesTheStamp)
{
    const std::string stamp = "/var/run/yt_check_date";
    Sandbox_Install_Daemon(root_);   // the updater is the daemon's program in its updater role
    // No stamp: the first look starts the update; the second, within the day, starts nothing.
    EXPECT_EQ(TryUpdateInFreshProcess(2), (std::vector<int>{1, 0}));
    ASSERT_TRUE(Eventually([&] { return Exists(stamp); }, 10000, 10));
    EXPECT_EQ(Fake_Extractor_Calls(root_), (std::vector<Args>{{"-U"}}));

    // Another process that finds a fresh stamp starts nothing either.
    EXPECT_EQ(TryUpdateInFreshProcess(1), (std::vector<int>{0}));

    // A day-old stamp is due again, unless someone else holds the stamp lock.
    Age(stamp, 86400 + 5);
    int lock = -1;
    ASSERT_EQ(File_Lock_Acquire(At(stamp).c_str(), 0, &lock), 0);
    EXPECT_EQ(TryUpdateInFreshProcess(1), (std::vector<int>{-11}));
    File_Lock_Release(lock);
    EXPECT_EQ(Calls(), 1u);
    EXPECT_TRUE(If_Check_YoutubeDL_Update());
}

TEST_F(ExtractorTest, MaintenanceRunsPassTheirOneOption)
{
    EXPECT_EQ(Remove_Youtube_DL_Catch_Dir(), 0);
    EXPECT_EQ(Update_Youtube_DL(), 0);   // the fake refuses to update; the run itself succeeded
    EXPECT_EQ(Fake_Extractor_Calls(root_), (std::vector<Args>{{"--rm-cache-dir"}, {"-U"}}));
    EXPECT_FALSE(Exists("/var/run/yt_check_date"));
}

// Names in the extractor's folder that an update run left behind (its private copies).
std::vector<std::string> UpdateCopiesLeft(const std::string &root)
{
    std::vector<std::string> left;
    glob_t g;
    if (glob((root + "/usr/local/AppYard/morvane/util/.youtube-dl.update.*").c_str(), 0, nullptr, &g) == 0)
        left.assign(g.gl_pathv, g.gl_pathv + g.gl_pathc);
    globfree(&g);
    return left;
}

// The extractor replaces itself only through its private copy: a changed copy that answers
// "--version" takes the installed file's place; a refusal, a copy that does not run, an empty
// one, or a run stopped at the limit (even one that had already written a good file) leave
// the installed extractor as it was. Nothing is left behind.
TEST_F(ExtractorTest, UpdateReplacesTheExtractorOnlyWithAChangedCopyThatRuns)
{
    const std::string good = "import sys\nprint('2099.01.01')\n";   // a new version that runs
    const std::string good_json = R"(import sys\nprint('2099.01.01')\n)";
    const struct Case {
        const char *name;
        std::string update;   // the fake's "update" scenario
        int limit_ms;
        int rc;
        bool replaced;
    } cases[] = {
        {"refused", "{}", 60000, 0, false},
        {"new version", R"({"write": ")" + good_json + R"("})", 60000, 0, true},
        {"does not run", R"({"write": "def (:\n"})", 60000, 0, false},
        {"empty", R"({"write": ""})", 60000, 0, false},
        {"hangs", R"({"hang": true})", 1000, -110, false},
        {"written, then hangs", R"({"write": ")" + good_json + R"(", "hang": true})", 1000, -110, false},
    };
    const std::string installed = At("/usr/local/AppYard/morvane/util/youtube-dl");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Extractor_Install(root_);
        Fake_Extractor_Scenario(root_, R"({"urls": {}, "update": )" + c.update + "}");
        bool replaced = !c.replaced;
        EXPECT_EQ(VD_Extractor_Update(c.limit_ms, &replaced), c.rc);
        EXPECT_EQ(replaced, c.replaced);
        EXPECT_EQ(Fake_Extractor_Calls(root_), (std::vector<Args>{{"-U"}}));
        struct stat st;
        ASSERT_EQ(lstat(installed.c_str(), &st), 0);
        if (c.replaced) {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0755u);
            EXPECT_EQ(ReadFile("/usr/local/AppYard/morvane/util/youtube-dl"), good);
        } else {
            EXPECT_TRUE(S_ISLNK(st.st_mode));   // still the installed fake
        }
        EXPECT_EQ(UpdateCopiesLeft(root_), std::vector<std::string>{});
    }
}

// ---- Supported hosts --------------------------------------------------------------------

TEST(SupportedHosts, DefaultHostsMatchInAnyLetterCase)
{
    const struct {
        const char *url;
        int supported;
    } cases[] = {
        {"https://www.YouTube.com/watch?v=1", 1}, {"HTTPS://VIMEO.COM/1", 1},
        {"https://www.azubu.tv/x", 1},           {"https://www.twitch.tv/x", 1},
        {"https://screen.yahoo.com/x", 1},       {"https://example.com/youtube", 0},
        {"", 0},
    };
    for (const auto &c : cases) {
        int32_t flag = -5;
        EXPECT_EQ(VD_Is_Youtube_DL_Supported(c.url, &flag), 0);
        EXPECT_EQ(flag, c.supported) << c.url;
    }
    int32_t flag = 0;
    EXPECT_EQ(VD_Is_Youtube_DL_Supported(nullptr, &flag), -1);
    EXPECT_EQ(VD_Is_Youtube_DL_Supported("https://youtube.com/", nullptr), -1);
}

}   // namespace
