// Identities and folder work as a user: a spawned child's ids, groups and umask; a thread's
// file-system identity next to a root thread; walks that refuse links; placing a file under a
// free name, on one file system and across two, never writing through a planted link.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/folder_ops.h"
#include "platform/guards.h"
#include "platform/identity.h"
#include "platform/process.h"
#include "tests/support/sandbox.h"

namespace {

const uid_t kNobody = 65534;

User_Identity Nobody()
{
    User_Identity id;
    EXPECT_EQ(User_Identity_Lookup((int32_t)kNobody, &id), 0);
    return id;
}

uid_t OwnerOf(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : (uid_t)-1;
}

class IdentityTest : public SandboxTest {};

TEST_F(IdentityTest, ChildrenTakeTheUsersIdsGroupsAndUmask)
{
    User_Identity nobody = Nobody();
    EXPECT_EQ(nobody.gid, 65534u);
    EXPECT_EQ(User_Identity_Lookup(-1, &nobody), -22);
    EXPECT_EQ(User_Identity_Lookup(2000000000, &nobody), -2);
    nobody = Nobody();

    mode_t old = umask(0);   // the daemon's own mask must not reach a child
    struct Case {
        const User_Identity *as;
        std::string want;
    } cases[] = {
        {nullptr, "0 0 0\n0022\n"},
        {&nobody, "65534 65534 65534\n0022\n"},
    };
    for (const Case &c : cases) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        char *argv[] = {(char *)"sh", (char *)"-c", (char *)"echo $(id -u) $(id -g) $(id -G); umask", nullptr};
        pid_t pid = 0;
        Process_Options options = {};
        options.as = c.as;
        ASSERT_EQ(Process_Spawn_With(&options, "/bin/sh", argv, nullptr, PROCESS_FD_NULL, out[1], PROCESS_FD_NULL, &pid), 0);
        close(out[1]);
        std::string text = Sandbox_Read_Fd(out[0]);
        close(out[0]);
        Process_Wait(pid, nullptr);
        EXPECT_EQ(text, c.want);
    }
    umask(old);
}

TEST_F(IdentityTest, AScopeChangesItsOwnThreadOnly)
{
    MakeDir("/rootonly", 0755);
    MakeDir("/shared", 0777);
    User_Identity nobody = Nobody();
    std::string in_scope_root;
    std::promise<void> entered, checked;
    std::thread user([&] {
        User_Fs_Scope scope(&nobody);
        EXPECT_TRUE(scope.ok());
        int fd = open(At("/rootonly/x").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        in_scope_root = fd < 0 ? strerror(errno) : "created";
        if (fd >= 0)
            close(fd);
        std::ofstream(At("/shared/mine")) << "x";
        entered.set_value();
        checked.get_future().wait();
    });
    // Meanwhile this thread is still root.
    entered.get_future().wait();
    std::ofstream(At("/rootonly/y")) << "x";
    checked.set_value();
    user.join();
    EXPECT_EQ(in_scope_root, strerror(EACCES));
    EXPECT_TRUE(Exists("/rootonly/y"));
    EXPECT_EQ(OwnerOf(At("/shared/mine")), kNobody);
    // Once the scope is over, the thread is root again.
    std::ofstream(At("/rootonly/z")) << "x";
    EXPECT_TRUE(Exists("/rootonly/z"));
    EXPECT_EQ(OwnerOf(At("/rootonly/z")), 0u);
}

TEST_F(IdentityTest, WalksNeverFollowALink)
{
    MakeDir("/share/a/b");
    MakeDir("/elsewhere");
    symlink(At("/elsewhere").c_str(), At("/share/a/link").c_str());
    symlink("b", At("/share/a/relative").c_str());
    WriteFile("/share/a/file", "x");
    Fd_Guard share(open(At("/share").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct Case {
        const char *rest;
        int rc;
        int missing;
    } cases[] = {
        {"", 0, 0},           {"/a/b", 0, 0},          {"/a/new", 0, 1},      {"/a/new/deeper", 0, 2},
        {"/a/link", -ENOTDIR, 0}, {"/a/link/x", -ENOTDIR, 0}, {"/a/relative", -ENOTDIR, 0},
        {"/a/file", -ENOTDIR, 0}, {"/a/../a", -EINVAL, 0}, {"a", -EINVAL, 0},   {"/a//b", -EINVAL, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rest);
        int fd = -1, missing = -1;
        EXPECT_EQ(Folder_Walk(share.get(), c.rest, &fd, &missing), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(missing, c.missing);
            close(fd);
        }
    }
    int fd = -1;
    EXPECT_EQ(Folder_Open_Creating_Last(share.get(), "/a/made", 0755, &fd), 0);
    close(fd);
    EXPECT_TRUE(Exists("/share/a/made"));
    EXPECT_EQ(Folder_Open_Creating_Last(share.get(), "/a/no/such", 0755, &fd), -ENOENT);
    EXPECT_EQ(Folder_Open_Creating_Last(share.get(), "/a/link", 0755, &fd), -ENOTDIR);
}

// Places "video.mp4" of a run folder as nobody into a folder where links to a root-only file
// hold the first names; on the same file system and across two (/dev/shm is a tmpfs).
TEST_F(IdentityTest, PlacingNeverReplacesAndNeverWritesThroughALink)
{
    char shm_template[] = "/dev/shm/morvane-place-XXXXXX";
    bool have_shm = mkdtemp(shm_template) != nullptr;
    std::string shm = have_shm ? shm_template : "";
    if (have_shm)
        chmod(shm_template, 0755);   // mkdtemp's 0700 would keep the user out
    User_Identity nobody = Nobody();
    WriteFile("/rootonly", "root's");
    chmod(At("/rootonly").c_str(), 0600);
    for (const std::string &dest : {At("/dest"), shm + "/dest"}) {
        if (dest[0] != '/')
            continue;   // no second file system here
        SCOPED_TRACE(dest);
        Sandbox_Make_Dirs(dest, 0777);
        MakeDir("/run", 0777);
        WriteFile("/run/video.mp4", "the download");
        chmod(At("/run/video.mp4").c_str(), 0644);
        chown(At("/run/video.mp4").c_str(), kNobody, kNobody);
        symlink(At("/rootonly").c_str(), (dest + "/Title.mp4").c_str());
        symlink(At("/rootonly").c_str(), (dest + "/Title (1).mp4").c_str());
        std::string placed;
        int rc = -1;
        {
            User_Fs_Scope scope(&nobody);
            ASSERT_TRUE(scope.ok());
            Fd_Guard from(open(At("/run").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            Fd_Guard to(open(dest.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            rc = Folder_Place_File(from.get(), "video.mp4", to.get(), "Title", ".mp4", 10, &placed);
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(placed, "Title (2).mp4");
        std::ifstream in(dest + "/Title (2).mp4");
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content, "the download");
        struct stat st;
        ASSERT_EQ(lstat((dest + "/Title (2).mp4").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_FALSE(Exists("/run/video.mp4"));
        EXPECT_EQ(ReadFile("/rootonly"), "root's");
        ASSERT_EQ(stat(At("/rootonly").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, 0u);
        Sandbox_Remove_Tree(dest);
    }
    // A folder the user may not write: nothing is created, the source stays.
    MakeDir("/closed", 0755);
    WriteFile("/run/video.mp4", "again");
    chown(At("/run/video.mp4").c_str(), kNobody, kNobody);
    std::string placed;
    {
        User_Fs_Scope scope(&nobody);
        Fd_Guard from(open(At("/run").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        Fd_Guard to(open(At("/closed").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        EXPECT_EQ(Folder_Place_File(from.get(), "video.mp4", to.get(), "Title", ".mp4", 10, &placed), -EACCES);
    }
    EXPECT_TRUE(Exists("/run/video.mp4"));
    EXPECT_FALSE(Exists("/closed/Title.mp4"));
    if (have_shm)
        Sandbox_Remove_Tree(shm);
}

}  // namespace
