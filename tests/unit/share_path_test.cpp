// Share paths (VirPath_to_PhyPath, PhyPath_to_VirPath, VD_Copy_Text) in a sandboxed root,
// and the debug log writer (mylog; the log switch as a user turns it on: debug_log_test).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/debug_log.h"
#include "lib/share_path.h"
#include "tests/support/sandbox.h"

namespace {

// A buffer pre-filled with '#' so that writes past the capacity given, and writes on
// failure, show.
struct Buffer {
    Buffer() { memset(text, '#', sizeof text); text[sizeof text - 1] = '\0'; }
    bool Untouched() const
    {
        for (size_t i = 0; i + 1 < sizeof text; i++)
            if (text[i] != '#')
                return false;
        return true;
    }
    char text[4096];
};

using SharePathTest = SandboxTest;

TEST_F(SharePathTest, VirtualToPhysical)
{
    MakeDir("/volume2/Media");
    struct Case {
        const char *virtual_path;
        std::string physical;
    };
    const Case cases[] = {
        {"/Download/clips", At("/volume1/Download/clips")},
        {"/Download", At("/volume1/Download")},
        {"/Media/a/b.mp4", At("/volume2/Media/a/b.mp4")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.virtual_path);
        Buffer b;
        EXPECT_EQ(VirPath_to_PhyPath(c.virtual_path, b.text, sizeof b.text), 0);
        EXPECT_EQ(std::string(b.text), c.physical);
    }
}

TEST_F(SharePathTest, PhysicalToVirtual)
{
    MakeDir("/volume2/Media");
    struct Case {
        std::string physical;
        const char *virtual_path;
    };
    const Case cases[] = {
        {At("/volume1/Download/clips"), "/Download/clips"},
        {At("/volume1/Download"), "/Download"},
        {At("/volume2/Media/a/b.mp4"), "/Media/a/b.mp4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.physical);
        Buffer b;
        EXPECT_EQ(PhyPath_to_VirPath(c.physical.c_str(), b.text, sizeof b.text), 0);
        EXPECT_STREQ(b.text, c.virtual_path);
    }
}

TEST_F(SharePathTest, ResultsAreCutToCapacity)
{
    Buffer b;
    ASSERT_EQ(VirPath_to_PhyPath("/Download/clips", b.text, 10), 0);
    EXPECT_EQ(std::string(b.text), At("/volume1/Download/clips").substr(0, 9));
    EXPECT_EQ(b.text[10], '#');

    Buffer v;
    ASSERT_EQ(PhyPath_to_VirPath(At("/volume1/Download/clips").c_str(), v.text, 6), 0);
    EXPECT_STREQ(v.text, "/Down");
    EXPECT_EQ(v.text[6], '#');

    Buffer one;
    ASSERT_EQ(PhyPath_to_VirPath(At("/volume1/Download").c_str(), one.text, 1), 0);
    EXPECT_STREQ(one.text, "");
}

TEST_F(SharePathTest, MissingArgumentsAreRejected)
{
    Buffer b;
    const std::string physical = At("/volume1/Download");
    EXPECT_EQ(VirPath_to_PhyPath(nullptr, b.text, sizeof b.text), -22);
    EXPECT_EQ(VirPath_to_PhyPath("/Download", nullptr, 16), -22);
    EXPECT_EQ(VirPath_to_PhyPath("/Download", b.text, 0), -22);
    EXPECT_EQ(PhyPath_to_VirPath(nullptr, b.text, sizeof b.text), -22);
    EXPECT_EQ(PhyPath_to_VirPath(physical.c_str(), nullptr, 16), -22);
    EXPECT_EQ(PhyPath_to_VirPath(physical.c_str(), b.text, 0), -22);
    EXPECT_TRUE(b.Untouched());
}

TEST_F(SharePathTest, FailuresLeaveTheBufferUntouched)
{
    struct Case {
        std::string path;
        int rc;
    };
    const Case virtual_cases[] = {
        {"/Nope/clips", -2},            // no such share
        {"Download/clips", -22},        // not share-relative
        {"/Download/../etc", -22},      // climbs out of the share
        {"/.@tmp/morvane", -2},         // hidden folders are no shares
    };
    for (const Case &c : virtual_cases) {
        SCOPED_TRACE(c.path);
        Buffer b;
        EXPECT_EQ(VirPath_to_PhyPath(c.path.c_str(), b.text, sizeof b.text), c.rc);
        EXPECT_TRUE(b.Untouched());
    }
    const Case physical_cases[] = {
        {"volume1/Download", -22},                    // no leading "/"
        {At("/volume1"), -22},                        // no share part
        {"/elsewhere/volume1/Download", -22},         // outside the root
        {root_ + "x/volume1/Download", -22},          // the root is only a name prefix
        {At("/volume1/Nope/clips"), -2},              // share missing
        {At("/volume1/Download/../../etc"), -22},     // climbs out of the share
    };
    for (const Case &c : physical_cases) {
        SCOPED_TRACE(c.path);
        Buffer b;
        EXPECT_EQ(PhyPath_to_VirPath(c.path.c_str(), b.text, sizeof b.text), c.rc);
        EXPECT_TRUE(b.Untouched());
    }
}

TEST_F(SharePathTest, WithoutRootTheSystemLayoutIsUsed)
{
    unsetenv("MORVANE_ROOT");
    struct stat st;
    if (stat("/volume1/Download", &st) == 0)
        GTEST_SKIP() << "/volume1/Download exists on this machine";
    Buffer b;
    EXPECT_NE(VirPath_to_PhyPath("/Download/clips", b.text, sizeof b.text), 0);
    EXPECT_NE(PhyPath_to_VirPath("/volume1/Download/clips", b.text, sizeof b.text), 0);
    EXPECT_TRUE(b.Untouched());
}

TEST(CopyText, CutsToCapacityAndTerminates)
{
    struct Case {
        const char *text;
        int capacity;
        const char *expected;
    };
    const Case cases[] = {
        {"abcdef", 4, "abc"},
        {"abc", 4, "abc"},
        {"abc", 1, ""},
        {nullptr, 8, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        Buffer b;
        VD_Copy_Text(b.text, c.capacity, c.text);
        EXPECT_STREQ(b.text, c.expected);
        EXPECT_EQ(b.text[c.capacity], '#');
    }
    Buffer b;
    VD_Copy_Text(b.text, 0, "abc");
    VD_Copy_Text(nullptr, 8, "abc");
    EXPECT_TRUE(b.Untouched());
}

// Runs f with standard error sent to a pipe; returns what was written there.
template <typename F>
std::string CaptureStderr(F f)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    fflush(stderr);
    int saved = dup(2);
    dup2(fds[1], 2);
    close(fds[1]);
    f();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    char chunk[256];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, (size_t)n);
    close(fds[0]);
    return text;
}

using DebugLogTest = SandboxTest;

TEST_F(DebugLogTest, AppendsRecordsToTheLogAndStderr)
{
    MakeDir("/home/admin");
    WriteFile("/home/admin/video_downloader.log", "earlier\n");
    std::string err = CaptureStderr([] {
        mylog("file", 12, "hello %d\n", 7);
        mylog("other.cpp", 12345, "%s\n", "bye");
    });
    const std::string tid = std::to_string((int)syscall(SYS_gettid));
    EXPECT_EQ(ReadFile("/home/admin/video_downloader.log"),
              "earlier\n"
              "[file:  12][" + tid + "]->\thello 7\n"
              "[other.cpp:12345][" + tid + "]->\tbye\n");
    EXPECT_EQ(err, "[file:  12]->\thello 7\n[other.cpp:12345]->\tbye\n");
}

TEST_F(DebugLogTest, WithoutTheFolderOnlyStderrIsWritten)
{
    std::string err = CaptureStderr([] { mylog("file", 12, "hello %d\n", 7); });
    EXPECT_EQ(err, "[file:  12]->\thello 7\n");
    EXPECT_FALSE(Exists("/home/admin/video_downloader.log"));
}

}  // namespace
