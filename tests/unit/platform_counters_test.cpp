// Usage counters under concurrent processes, the plain file copy (content, mode, failures),
// and the fixed paths placed under MORVANE_ROOT.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/file_copy.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/paths.h"
#include "platform/usage.h"
#include "tests/support/sandbox.h"

namespace {

class UsageTest : public SandboxTest {};

TEST_F(UsageTest, ConcurrentProcessesLoseNoCount)
{
    const int kProcesses = 4, kEach = 50;
    ASSERT_EQ(Usage_Counter_Add("other"), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; i++) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failures = 0;
            for (int n = 0; n < kEach; n++)
                failures += Usage_Counter_Add("download") != 0;
            _exit(failures ? 1 : 0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Json_Guard counters(Jfile_Read(At("/etc/nas/usage.json").c_str()));
    int64_t count = 0;
    ASSERT_EQ(Jdict_Get_Int64(counters.get(), "download", &count), 0);
    EXPECT_EQ(count, kProcesses * kEach);
    ASSERT_EQ(Jdict_Get_Int64(counters.get(), "other", &count), 0);
    EXPECT_EQ(count, 1);
}

TEST_F(UsageTest, UnreadableCounterFileStartsAgain)
{
    WriteFile("/etc/nas/usage.json", "not json");
    ASSERT_EQ(Usage_Counter_Add("download"), 0);
    EXPECT_EQ(ReadFile("/etc/nas/usage.json"), R"({"download":1})");
}

class FileCopyTest : public SandboxTest {
protected:
    static unsigned ModeOf(const std::string &path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xffff;
    }
};

TEST_F(FileCopyTest, KeepsContentAndMode)
{
    // Larger than one copy chunk, with every byte value.
    std::string content;
    for (int i = 0; i < 200000; i++)
        content += (char)(i * 7 % 256);
    mode_t old_umask = umask(022);
    for (unsigned mode : {0640u, 0666u, 0755u}) {
        SCOPED_TRACE("mode 0" + std::to_string(mode >> 6) + std::to_string(mode >> 3 & 7) +
                     std::to_string(mode & 7));
        WriteFile("/src.bin", content);
        chmod(At("/src.bin").c_str(), mode);
        int status = -1;
        int64_t copied = -1;
        ASSERT_EQ(File_Copy_Plain(At("/src.bin").c_str(), At("/dst.bin").c_str(), &status, &copied), 0);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(copied, (int64_t)content.size());
        EXPECT_TRUE(ReadFile("/dst.bin") == content);
        EXPECT_EQ(ModeOf(At("/dst.bin")), mode);
        unlink(At("/dst.bin").c_str());
    }
    umask(old_umask);
}

TEST_F(FileCopyTest, ReplacesAnExistingDestination)
{
    WriteFile("/src.bin", "new");
    chmod(At("/src.bin").c_str(), 0644);
    WriteFile("/dst.bin", "a much longer old content");
    chmod(At("/dst.bin").c_str(), 0600);
    int status = -1;
    ASSERT_EQ(File_Copy_Plain(At("/src.bin").c_str(), At("/dst.bin").c_str(), &status, nullptr), 0);
    EXPECT_EQ(ReadFile("/dst.bin"), "new");
    EXPECT_EQ(ModeOf(At("/dst.bin")), 0644u);
}

TEST_F(FileCopyTest, FailuresSetStatus)
{
    int status = 0;
    int64_t copied = -1;
    EXPECT_EQ(File_Copy_Plain(At("/missing").c_str(), At("/dst.bin").c_str(), &status, &copied), -ENOENT);
    EXPECT_EQ(status, ENOENT);
    EXPECT_EQ(copied, 0);
    EXPECT_FALSE(Exists("/dst.bin"));

    WriteFile("/src.bin", "data");
    status = 0;
    EXPECT_EQ(File_Copy_Plain(At("/src.bin").c_str(), At("/no/such/dst.bin").c_str(), &status, nullptr),
              -ENOENT);
    EXPECT_EQ(status, ENOENT);

    // A read failure after the destination was created leaves no partial copy behind.
    MakeDir("/folder");
    status = 0;
    EXPECT_EQ(File_Copy_Plain(At("/folder").c_str(), At("/dst.bin").c_str(), &status, nullptr), -EISDIR);
    EXPECT_EQ(status, EISDIR);
    EXPECT_FALSE(Exists("/dst.bin"));
}

// Keeps the caller's MORVANE_ROOT around each test.
class PathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *root = getenv("MORVANE_ROOT");
        had_root_ = root != nullptr;
        saved_root_ = root ? root : "";
    }
    void TearDown() override
    {
        if (had_root_)
            setenv("MORVANE_ROOT", saved_root_.c_str(), 1);
        else
            unsetenv("MORVANE_ROOT");
    }
    bool had_root_ = false;
    std::string saved_root_;
};

TEST_F(PathsTest, PlacedUnderTheRoot)
{
    for (const char *root : {"/tmp/x", "/tmp/x/", "/tmp/x//"}) {
        SCOPED_TRACE(root);
        setenv("MORVANE_ROOT", root, 1);
        EXPECT_EQ(VD_Path_Root(), "/tmp/x");
        EXPECT_EQ(VD_Path_Socket(5), "/tmp/x/var/run/video-downloader/IPC-VIDEO-DOWNLOADER-5");
        EXPECT_EQ(VD_Path_Pid_File(2), "/tmp/x/var/run/video-downloader/video-downloader_2.pid");
        EXPECT_EQ(VD_Path_Var_Run(), "/tmp/x/var/run");
        EXPECT_EQ(VD_Path_Settings(), "/tmp/x/usr/local/AppYard/morvane/etc/settings.json");
        EXPECT_EQ(VD_Path_Task_List(3), "/tmp/x/usr/local/AppYard/morvane/etc/vd_list_3.json");
        EXPECT_EQ(VD_Path_Login_Log(), "/tmp/x/var/run/login.log");
        EXPECT_EQ(VD_Path_Volume(2), "/tmp/x/volume2");
        EXPECT_EQ(VD_Path_Nas_File("quota.json"), "/tmp/x/etc/nas/quota.json");
        EXPECT_EQ(VD_Path_Child_Env_Path(), "PATH=/tmp/x/usr/local/bin/");
    }
}

TEST_F(PathsTest, UnsetOrEmptyRootIsTheSystemLayout)
{
    for (const char *root : {static_cast<const char *>(nullptr), "", "/"}) {
        SCOPED_TRACE(root ? root : "(unset)");
        if (root)
            setenv("MORVANE_ROOT", root, 1);
        else
            unsetenv("MORVANE_ROOT");
        EXPECT_EQ(VD_Path_Root(), "");
        EXPECT_EQ(VD_Path_Socket(5), "/var/run/video-downloader/IPC-VIDEO-DOWNLOADER-5");
        EXPECT_EQ(VD_Path_Run_Dir(), "/var/run/video-downloader");
        EXPECT_EQ(VD_Path_Cache_Dir(), "/volume1/.@tmp/morvane");
        EXPECT_EQ(VD_Path_Daemon_Program(), "/usr/local/AppYard/morvane/daemon/fetchd");
        EXPECT_EQ(VD_Path_Child_Env_Path(), "PATH=/usr/local/bin/");
    }
}

TEST_F(PathsTest, StripRootRefusesPathsOutsideIt)
{
    struct Case {
        const char *root, *physical;
        bool ok;
        const char *rest;
    } cases[] = {
        {"/tmp/x", "/tmp/x/volume1/Download/a", true, "/volume1/Download/a"},
        {"/tmp/x/", "/tmp/x/volume1", true, "/volume1"},
        {"/tmp/x", "/tmp/xy/volume1", false, nullptr},
        {"/tmp/x", "/tmp/x", false, nullptr},
        {"/tmp/x", "/volume1/Download", false, nullptr},
        {"/tmp/x", "tmp/x/volume1", false, nullptr},
        {"/tmp/x", "", false, nullptr},
        {"", "/volume1/Download", true, "/volume1/Download"},
        {"", "volume1/Download", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.root) + " : " + c.physical);
        setenv("MORVANE_ROOT", c.root, 1);
        std::string rest = "untouched";
        EXPECT_EQ(VD_Path_Strip_Root(c.physical, &rest), c.ok);
        if (c.ok) {
            EXPECT_EQ(rest, c.rest);
        }
    }
    std::string rest;
    EXPECT_FALSE(VD_Path_Strip_Root(nullptr, &rest));
}

}  // namespace
