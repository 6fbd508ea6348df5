// The space check on real file systems: tmpfs mounts of known size over the destination and the
// temporary folder (apart, or one mount holding both), a partial download in the task's run
// folder, merges and joins that write the result beside its pieces, and an ext4 volume whose
// reserved blocks are root's. Root only: skipped with the reason when the machine refuses a mount.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "daemon/daemon_state.h"
#include "daemon/space_check.h"
#include "lib/temp_files.h"
#include "tests/support/full_disk.h"
#include "tests/support/real_tools.h"
#include "tests/support/sandbox.h"

namespace {

const int32_t kUser = 65534;   // nobody
const int64_t kMiB = 1 << 20;
const int64_t kKey = 77;        // the task's temp_key: its run folder is .@tmp_65534_77

enum Layout {
    APART,    // a tmpfs over the destination and another over the temporary folder
    SHARED,   // one tmpfs over volume1, holding both
};

struct Space_Case {
    const char *name;
    Layout layout;
    const char *dest_size;   // tmpfs sizes (SHARED: the one mount)
    const char *temp_size;
    int64_t size_mib;        // the task's expected size
    const char *format;
    int video_count;
    int64_t held_mib;        // already in the task's run folder
    bool run_short;          // VD_Check_Run_Space (before the extractor starts)
    bool start_short;        // Check_Disk_Space_Quota (the add and the start)
    const char *reason;      // the start of the run's reason ("" when not short); <temp> stands for the folder
};

void PrintTo(const Space_Case &c, std::ostream *os)
{
    *os << c.name;
}

// Margin: 16 MiB + 1/32 of the size. Free: what each tmpfs holds less the partial download.
const Space_Case kCases[] = {
    // 40 + 17.25 <= 64 in the temporary folder.
    {"fits", APART, "256m", "64m", 40, "18", 1, 0, false, false, ""},
    // 48 + 17.5 > 64: only the run looks at the temporary folder.
    {"temp_short", APART, "256m", "64m", 48, "18", 1, 0, true, false,
     "Not enough free space in the temporary folder <temp>: 65.5 MiB needed, 64.0 MiB free"},
    // 16 MiB already there leave 48 free; the rest, 28 + 17.4, fits (44 + 17.4 would not).
    {"partial_counts", APART, "256m", "64m", 44, "18", 1, 16, false, false, ""},
    // A merge or a join writes the whole result beside its pieces: 2 x 24 + 16.75 > 64.
    {"merge_writes_twice", APART, "256m", "64m", 24, "137+140", 1, 0, true, false,
     "Not enough free space in the temporary folder <temp>: 64.8 MiB needed"},
    {"join_writes_twice", APART, "256m", "64m", 24, "18", 5, 0, true, false,
     "Not enough free space in the temporary folder <temp>"},
    // Across mounts the move is a copy: the destination needs the whole file, whatever the
    // temporary folder holds.
    {"destination_needs_the_whole_file", APART, "64m", "256m", 48, "18", 1, 16, true, true,
     "Not enough free space in the destination folder /Download: 65.5 MiB needed, 64.0 MiB free"},
    // One mount: the move is a rename, so the need counts once (40 + 17.25 <= 64; twice, 97 would
    // not fit) ...
    {"shared_counts_once", SHARED, "64m", "", 40, "18", 1, 0, false, false, ""},
    // ... and the partial download too, at the start as at the run (28 + 17.4 <= 48).
    {"shared_partial_counts", SHARED, "64m", "", 44, "18", 1, 16, false, false, ""},
    {"shared_short", SHARED, "64m", "", 48, "18", 1, 0, true, true,
     "Not enough free space in the destination folder /Download and the temporary folder <temp>: 65.5 MiB"},
};

// A sandbox with the user's task: its helpers mount folders, fill its run folder and describe it.
class SpaceFixture : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        g_iIID = kUser;
        task_ = Download_Cmd_New();
        ASSERT_TRUE(task_);
    }
    void TearDown() override
    {
        Download_Cmd_Free(task_);
        disks_.clear();   // unmounted before the sandbox goes
        SandboxTest::TearDown();
    }
    // A tmpfs of `size` over a folder of the root; false when the machine refuses it.
    bool Mount(const std::string &rooted, const char *size)
    {
        disks_.emplace_back(new Full_Disk);
        return disks_.back()->Mount(At(rooted), size);
    }
    // `mib` MiB in the task's run folder, private to the user as the run makes it.
    void Hold(int64_t mib)
    {
        std::string folder = "/volume1/.@tmp/morvane/" + VD_Temp_Run_Folder_Name(kUser, kKey);
        MakeDir(folder, 0700);
        ASSERT_EQ(chown(At(folder).c_str(), kUser, kUser), 0);
        WriteFile(folder + "/video.mp4.part", std::string((size_t)(mib * kMiB), 'p'));
    }
    void Task(int64_t size_mib, const char *format, int video_count)
    {
        DOWNLOAD_CMD_SET(task_->location, At("/volume1/Download").c_str());
        DOWNLOAD_CMD_SET(task_->virtual_location, "/Download");
        DOWNLOAD_CMD_SET(task_->format_id, format);
        task_->size = size_mib * kMiB;
        task_->video_count = video_count;
        task_->temp_key = kKey;
    }
    _T_DOWNLOAD_CMD_ *task_ = nullptr;
    std::vector<std::unique_ptr<Full_Disk>> disks_;
};

class SpaceCheck : public SpaceFixture, public ::testing::WithParamInterface<Space_Case> {};

TEST_P(SpaceCheck, WhatTheRunStillWritesFitsOnEveryFileSystemItWrites)
{
    const Space_Case &c = GetParam();
    bool mounted = c.layout == SHARED ? Mount("/volume1", c.dest_size)
                                      : Mount("/volume1/Download", c.dest_size) &&
                                            Mount("/volume1/.@tmp/morvane", c.temp_size);
    if (!mounted)
        GTEST_SKIP() << "this machine refuses to mount a tmpfs: " << strerror(errno);
    if (c.layout == SHARED) {
        MakeDir("/volume1/Download", 0777);
        MakeDir("/volume1/.@tmp/morvane", 01777);
    }
    if (c.held_mib > 0)
        Hold(c.held_mib);
    Task(c.size_mib, c.format, c.video_count);

    bool short_of_space = !c.run_short;
    std::string reason = "stale";
    EXPECT_EQ(VD_Check_Run_Space(task_, &short_of_space, &reason), 0);
    EXPECT_EQ(short_of_space, c.run_short);
    std::string want = c.reason;
    size_t at = want.find("<temp>");
    if (at != std::string::npos)
        want.replace(at, 6, At("/volume1/.@tmp/morvane"));
    EXPECT_EQ(reason.substr(0, want.size()), want) << reason;
    if (!c.run_short) {
        EXPECT_EQ(reason, "");
    }

    short_of_space = !c.start_short;
    EXPECT_EQ(Check_Disk_Space_Quota(task_, &short_of_space), 0);
    EXPECT_EQ(short_of_space, c.start_short);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SpaceCheck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Space_Case> &info) { return info.param.name; });

// The superuser's reserve is not the user's, who writes the download: on an ext4 volume with
// half its blocks reserved, a size that fits the free blocks but not those available to users
// is refused.
class ReservedBlocks : public SpaceFixture {};

TEST_F(ReservedBlocks, AreNotCountedAsFreeSpace)
{
    std::string image = At("/volume.img");
    std::string folder = At("/volume1/.@tmp/morvane");
    int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 128 * kMiB), 0);
    close(fd);
    if (!Real_Tools_Run({"/usr/sbin/mkfs.ext4", "-q", "-F", "-m", "50", image}) ||
        !Real_Tools_Run({"/usr/bin/mount", "-o", "loop", image, folder}))
        GTEST_SKIP() << "this machine cannot make and mount an ext4 volume on a loop device";
    struct Unmount {
        std::string folder;
        ~Unmount() { umount2(folder.c_str(), MNT_DETACH); }
    } unmount{folder};
    ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
    ASSERT_TRUE(Mount("/volume1/Download", "256m"));
    // About 114 MiB free, about 48 of them the users': 20 + 16.6 fits, 40 + 17.25 does not.
    for (int64_t mib : {20, 40}) {
        Task(mib, "18", 1);
        bool short_of_space = false;
        std::string reason;
        EXPECT_EQ(VD_Check_Run_Space(task_, &short_of_space, &reason), 0);
        EXPECT_EQ(short_of_space, mib == 40) << mib << " MiB: " << reason;
    }
}

}  // namespace
