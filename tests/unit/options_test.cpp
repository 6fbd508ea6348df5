// General options store (VD_Get_General_Option, VD_Set_General_Option) in a sandboxed root:
// defaults, folder conversion and repair, when the file is rewritten, the save path and locking.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "lib/options.h"
#include "platform/file_lock.h"
#include "tests/support/sandbox.h"

namespace {

const int32_t kIid = 1000;
const char kFile[] = "/usr/local/AppYard/morvane/etc/general-1000.json";
const char kTemp[] = "/usr/local/AppYard/morvane/etc/general-1000.json.tmp";

// The file text the store writes: the five keys in their order, compact.
std::string Text(int count, int speed, const std::string &folder, int tasks, int clear)
{
    return "{\"max_download_count\":" + std::to_string(count) + ",\"max_download_speed\":" +
           std::to_string(speed) + ",\"virtual_location\":\"" + folder + "\",\"max_task_count\":" +
           std::to_string(tasks) + ",\"clear_finished_task\":" + std::to_string(clear) + "}";
}

std::string Replace(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class OptionsTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        MakeDir("/volume1/Media");
    }
    _T_VD_GENERAL_OPTION_ Get(int32_t expected_rc = 0)
    {
        _T_VD_GENERAL_OPTION_ option;
        memset(&option, 0x5a, sizeof option);
        EXPECT_EQ(VD_Get_General_Option(kIid, &option), expected_rc);
        return option;
    }
    _T_VD_GENERAL_OPTION_ Record(const char *folder) const
    {
        _T_VD_GENERAL_OPTION_ option;
        memset(&option, 0, sizeof option);
        option.max_download_count = 5;
        option.max_download_speed = 2048;
        strcpy(option.location, "ignored");
        strcpy(option.virtual_location, folder);
        option.max_task_count = 50;
        option.clear_finished_task = 1;
        return option;
    }
};

TEST_F(OptionsTest, MissingOrUnreadableFileGivesDefaultsAndIsWritten)
{
    const std::string defaults = Text(3, -1, "/Download", 200, 0);
    for (const char *content : {(const char *)nullptr, "not json", "[1,2]"}) {
        SCOPED_TRACE(content ? content : "(no file)");
        unlink(At(kFile).c_str());
        if (content)
            WriteFile(kFile, content);
        _T_VD_GENERAL_OPTION_ option = Get();
        EXPECT_EQ(option.max_download_count, 3);
        EXPECT_EQ(option.max_download_speed, -1);
        EXPECT_STREQ(option.virtual_location, "/Download");
        EXPECT_EQ(std::string(option.location), At("/volume1/Download"));
        EXPECT_EQ(option.max_task_count, 200);
        EXPECT_EQ(option.clear_finished_task, 0);
        EXPECT_EQ(ReadFile(kFile), defaults);
    }
}

TEST_F(OptionsTest, FolderIsTakenConvertedOrDefaulted)
{
    // ROOT stands for the sandbox root in file contents and expected physical paths.
    struct Case {
        const char *members;     // folder members of the file
        const char *folder;      // virtual_location read
        const char *physical;    // location read
        bool rewritten;
    } cases[] = {
        {"\"virtual_location\":\"/Media/clips\",\"location\":\"ROOT/volume1/Download\"",
         "/Media/clips", "ROOT/volume1/Media/clips", false},
        {"\"location\":\"ROOT/volume1/Media\"", "/Media", "ROOT/volume1/Media", true},
        {"\"virtual_location\":\"\",\"location\":\"ROOT/volume1/Media/a\"", "/Media/a",
         "ROOT/volume1/Media/a", true},
        {"\"virtual_location\":7,\"location\":\"ROOT/volume1/Media\"", "/Media", "ROOT/volume1/Media", true},
        {"\"location\":\"\"", "/Download", "ROOT/volume1/Download", true},
        {"\"location\":\"/outside/the/root\"", "/Download", "ROOT/volume1/Download", true},
        {"\"location\":\"ROOT/volume1/Gone/x\"", "/Download", "ROOT/volume1/Download", true},
        {"\"virtual_location\":\"\"", "/Download", "ROOT/volume1/Download", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.members);
        std::string original = "{\"max_download_count\":4,\"max_download_speed\":100," +
                               Replace(c.members, "ROOT", root_) + ",\"max_task_count\":9,\"clear_finished_task\":1}";
        WriteFile(kFile, original);
        _T_VD_GENERAL_OPTION_ option = Get();
        EXPECT_STREQ(option.virtual_location, c.folder);
        EXPECT_EQ(std::string(option.location), Replace(c.physical, "ROOT", root_));
        EXPECT_EQ(option.max_download_count, 4);
        EXPECT_EQ(option.max_task_count, 9);
        EXPECT_EQ(ReadFile(kFile), c.rewritten ? Text(4, 100, c.folder, 9, 1) : original);
    }
}

TEST_F(OptionsTest, DeletedShareEmptiesFolderOnceThenDefaults)
{
    WriteFile(kFile, Text(3, -1, "/Gone/videos", 200, 0));
    _T_VD_GENERAL_OPTION_ first = Get();
    EXPECT_STREQ(first.virtual_location, "");
    EXPECT_STREQ(first.location, "");
    EXPECT_EQ(ReadFile(kFile), Text(3, -1, "", 200, 0));

    _T_VD_GENERAL_OPTION_ second = Get();
    EXPECT_STREQ(second.virtual_location, "/Download");
    EXPECT_EQ(std::string(second.location), At("/volume1/Download"));
    EXPECT_EQ(ReadFile(kFile), Text(3, -1, "/Download", 200, 0));
}

TEST_F(OptionsTest, MissingOrMistypedNumbersDefaultWithoutRewrite)
{
    const std::string original =
        "{\"max_download_count\":\"7\",\"virtual_location\":\"/Media\",\"clear_finished_task\":true}";
    WriteFile(kFile, original);
    _T_VD_GENERAL_OPTION_ option = Get();
    EXPECT_EQ(option.max_download_count, 3);
    EXPECT_EQ(option.max_download_speed, -1);
    EXPECT_EQ(option.max_task_count, 200);
    EXPECT_EQ(option.clear_finished_task, 1);
    EXPECT_EQ(ReadFile(kFile), original);
}

TEST_F(OptionsTest, CountsAboveTheirBoundsReadAsTheBounds)
{
    struct Case {
        int64_t downloads, tasks;
        int32_t read_downloads, read_tasks;
    } cases[] = {
        {10, 10000, 10, 10000},
        {11, 10001, 10, 10000},
        {100000, 2147483647, 10, 10000},
        {1, 1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.downloads) + ", " + std::to_string(c.tasks));
        const std::string stored = Text((int)c.downloads, -1, "/Media", (int)c.tasks, 0);
        WriteFile(kFile, stored);
        _T_VD_GENERAL_OPTION_ option = Get();
        EXPECT_EQ(option.max_download_count, c.read_downloads);
        EXPECT_EQ(option.max_task_count, c.read_tasks);
        EXPECT_EQ(ReadFile(kFile), stored);   // read as bounded, not rewritten for it
    }
}

TEST_F(OptionsTest, SaveWritesFiveKeysAndRegistersShare)
{
    WriteFile("/etc/nas/app-shares.json", "{\"app#other\":[\"Download\"]}");
    _T_VD_GENERAL_OPTION_ record = Record("/Media/clips");
    ASSERT_EQ(VD_Set_General_Option(kIid, &record), 0);
    EXPECT_EQ(ReadFile(kFile), Text(5, 2048, "/Media/clips", 50, 1));
    EXPECT_FALSE(Exists(kTemp));
    EXPECT_EQ(ReadFile("/etc/nas/app-shares.json"), "{\"app#other\":[\"Download\"],\"app#morvane\":[\"Media\"]}");

    _T_VD_GENERAL_OPTION_ back = Get();
    EXPECT_EQ(back.max_download_count, 5);
    EXPECT_EQ(back.max_download_speed, 2048);
    EXPECT_STREQ(back.virtual_location, "/Media/clips");
    EXPECT_EQ(std::string(back.location), At("/volume1/Media/clips"));
    EXPECT_EQ(back.max_task_count, 50);
    EXPECT_EQ(back.clear_finished_task, 1);
}

TEST_F(OptionsTest, FailedSaveKeepsOldFileAndLeavesNoTemp)
{
    const std::string old = Text(3, -1, "/Download", 200, 0);
    for (const char *folder : {"/Gone/clips", "", "/Media/../Download"}) {
        SCOPED_TRACE(folder);
        WriteFile(kFile, old);
        _T_VD_GENERAL_OPTION_ record = Record(folder);
        EXPECT_LT(VD_Set_General_Option(kIid, &record), 0);
        EXPECT_EQ(ReadFile(kFile), old);
        EXPECT_FALSE(Exists(kTemp));
    }
    EXPECT_FALSE(Exists("/etc/nas/app-shares.json"));
    EXPECT_EQ(VD_Set_General_Option(kIid, nullptr), -22);
}

TEST_F(OptionsTest, FailedRenameGivesNegatedErrnoAndRemovesTemp)
{
    MakeDir(kFile);  // a folder where the file should be: rename cannot replace it
    _T_VD_GENERAL_OPTION_ record = Record("/Media");
    EXPECT_EQ(VD_Set_General_Option(kIid, &record), -EISDIR);
    EXPECT_FALSE(Exists(kTemp));
}

TEST_F(OptionsTest, LockNotObtainedFailsBothWays)
{
    // A folder in place of the lock's companion file: the lock cannot be taken at all.
    MakeDir(std::string(kFile) + ".lock");
    WriteFile(kFile, Text(4, 1, "/Media", 9, 1));
    WriteFile(kTemp, "stale");

    _T_VD_GENERAL_OPTION_ option = Get(-1);
    _T_VD_GENERAL_OPTION_ zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&option, &zero, sizeof option), 0);

    _T_VD_GENERAL_OPTION_ record = Record("/Media");
    EXPECT_EQ(VD_Set_General_Option(kIid, &record), -1);
    EXPECT_EQ(ReadFile(kFile), Text(4, 1, "/Media", 9, 1));
    EXPECT_FALSE(Exists(kTemp));
    EXPECT_EQ(VD_Get_General_Option(kIid, nullptr), 0);
}

TEST_F(OptionsTest, ReadWaitsForAHolderOfTheLock)
{
    // The holder writes the file only after a pause while holding the lock; a reader that
    // did not wait would find no file and see the defaults.
    int handle = -1;
    ASSERT_EQ(File_Lock_Acquire(At(kFile).c_str(), 0, &handle), 0);
    std::thread holder([this, handle] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        WriteFile(kFile, Text(8, 64, "/Media", 20, 1));
        File_Lock_Release(handle);
    });
    _T_VD_GENERAL_OPTION_ option = Get();
    holder.join();
    EXPECT_EQ(option.max_download_count, 8);
    EXPECT_STREQ(option.virtual_location, "/Media");
}

}  // namespace
