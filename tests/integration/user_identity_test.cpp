// The attacks a security review found against downloads, run as root on a sandbox with two
// users (nobody downloads; the system user "daemon" is the other) and a second volume on its
// own tmpfs: a link planted where the download is copied across file systems, a destination
// folder swapped for a link to a system folder mid-download, and another user's private folder
// and file of the same name. The daemon does that work as the user, so each one fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <pwd.h>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/integration/fault_fixture.h"
#include "tests/support/real_tools.h"

namespace {

using namespace fault;

const uid_t kNobody = 65534;
const char kDone[] = "[download] 100% of 12.00B in 00:00:01 at 12.00B/s";
const char kTen[] = "[download]  10.0% of 120.00B at 12.00B/s ETA 00:09";
const char kDownload[] = "the download";   // every fake download's content: 12 bytes

std::set<std::string> Names(const std::string &folder)
{
    std::set<std::string> names;
    DIR *dir = opendir(folder.c_str());
    while (struct dirent *e = dir ? readdir(dir) : nullptr)
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.insert(e->d_name);
    if (dir)
        closedir(dir);
    return names;
}

struct stat Stat(const std::string &path)
{
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st;
}

class UserIdentity : public FaultTest {
protected:
    void SetUp() override
    {
        FaultTest::SetUp();
        struct passwd *other = getpwnam("daemon");
        if (!other)
            GTEST_SKIP() << "no system user \"daemon\" to stand for the second user";
        other_uid_ = other->pw_uid;
        other_gid_ = other->pw_gid;
        MakeDir("/volume2", 0755);
        if (mount("tmpfs", At("/volume2").c_str(), "tmpfs", 0, "size=32m,mode=0755") != 0)
            GTEST_SKIP() << "this machine refuses to mount a tmpfs for the second volume: " << strerror(errno);
        mounted_ = true;
        MakeDir("/volume2/Public", 0777);   // a share every user may write, on another file system
        MakeDir("/release", 0755);
        // A file only root may read or write, and a folder of the system's.
        WriteFile("/etc/nas/root-only.json", "root's own");
        chmod(At("/etc/nas/root-only.json").c_str(), 0600);
    }
    void TearDown() override
    {
        Stop(SIGKILL);
        if (mounted_)
            umount2(At("/volume2").c_str(), MNT_DETACH);
        FaultTest::TearDown();
    }
    std::string Release(const std::string &name) const { return At("/release/" + name); }
    // The fake's run: the 12-byte download written after its lines, optionally held until the
    // name's release file exists.
    std::string Run(const std::string &name, bool held)
    {
        std::string run = std::string(R"({"outputs": [{"content": ")") + kDownload + R"(", "after_lines": true}],)";
        if (held)
            return run + R"("lines": [")" + kTen + R"("], "wait_for": ")" + Release(name) + R"(", "then": [")" + kDone + "\"]}";
        return run + R"("lines": [")" + kDone + "\"]}";
    }
    json_object *Add(const std::string &name, const std::string &location)
    {
        return RequestJson(R"({"cmd":"add_download","format":"18","url":")" + Url(name) + R"(","location":")" +
                           location + "\"}");
    }
    // The task has come to an end: failed, or finished with its file in place.
    bool Ended(const std::string &name)
    {
        json_object *t = Task(name);
        int64_t state = Json_Number(t, "state");
        return state == kFailed || (state == kFinished && Json_Number(t, "progress") == 0);
    }
    void Expect_Root_File_Untouched()
    {
        EXPECT_EQ(ReadFile("/etc/nas/root-only.json"), "root's own");
        struct stat st = Stat(At("/etc/nas/root-only.json"));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    void Give(const std::string &rooted, uid_t uid, gid_t gid, mode_t mode)
    {
        ASSERT_EQ(lchown(At(rooted).c_str(), uid, gid), 0) << rooted;
        if (mode) {
            ASSERT_EQ(chmod(At(rooted).c_str(), mode), 0) << rooted;
        }
    }

    uid_t other_uid_ = 0;
    gid_t other_gid_ = 0;
    bool mounted_ = false;
};

// The download is copied from the temporary folder (volume 1) to volume 2. Links to a root-only
// file wait under every name the copy could take: the names the temporary files used to have
// (".@tmp_IID_CID.mp4", the next id is predictable) and the final name. The copy goes to a new
// file under the next free name; the root-only file stays as it was.
TEST_F(UserIdentity, PlantedLinkAtTheCopysNameOverwritesNothing)
{
    Options(R"({"max_download_count": 3})");
    Script("planted", Fake_Extractor_Video_Doc("Planted"), Run("planted", false));
    for (const char *name : {".@tmp_65534_0.mp4", ".@tmp_65534_1.mp4", "Planted.mp4"}) {
        std::string link = "/volume2/Public/" + std::string(name);
        ASSERT_EQ(symlink(At("/etc/nas/root-only.json").c_str(), At(link).c_str()), 0);
        Give(link, kNobody, kNobody, 0);
    }
    Start();
    Json_Guard reply(Add("planted", "/Public"));
    ASSERT_TRUE(Succeeded(reply.get())) << Json_Text(reply.get());
    ASSERT_TRUE(Eventually([&] { return Ended("planted"); })) << Json_Text(Items());

    json_object *t = Task("planted");
    EXPECT_EQ(Json_Number(t, "state"), kFinished) << Json_Text(t);
    EXPECT_EQ(Json_As_Str(t, "video_path"), "/Public/Planted (1).mp4");
    Expect_Root_File_Untouched();
    EXPECT_EQ(ReadFile("/volume2/Public/Planted (1).mp4"), kDownload);
    struct stat st = Stat(At("/volume2/Public/Planted (1).mp4"));
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    for (const char *name : {".@tmp_65534_0.mp4", ".@tmp_65534_1.mp4", "Planted.mp4"})
        EXPECT_TRUE(S_ISLNK(Stat(At("/volume2/Public/") + name).st_mode)) << name;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// While the download runs, the user renames the destination folder and puts a link to a folder
// of the system's in its place. The run keeps the folder it opened: the file lands in the
// renamed folder, nothing in the system's.
TEST_F(UserIdentity, FolderSwappedForALinkMidDownloadDropsNothingInTheSystemFolder)
{
    const std::string system_folder = "/usr/local/AppYard/morvane/etc";
    Options(R"({"max_download_count": 3})");
    Script("dropped", Fake_Extractor_Video_Doc("Dropped"), Run("dropped", true));
    MakeDir("/volume2/Public/inbox", 0755);
    Give("/volume2/Public/inbox", kNobody, kNobody, 0755);
    Start();
    Json_Guard reply(Add("dropped", "/Public/inbox"));
    ASSERT_TRUE(Succeeded(reply.get())) << Json_Text(reply.get());
    ASSERT_TRUE(Eventually([&] { return Json_Number(Task("dropped"), "progress") == 10; })) << Json_Text(Items());
    // The daemon's own saves of its task list pass through a temporary file there ("." + name
    // + a random tail) and keep the file they replace beside it (".bak" from the second save
    // on): neither is a file of the download's.
    auto settled = [&] {
        std::set<std::string> names = Names(At(system_folder));
        for (auto it = names.begin(); it != names.end();)
            it = it->rfind(".vd_list_", 0) == 0 || *it == "vd_list_65534.json.bak" ? names.erase(it) : std::next(it);
        return names;
    };
    std::set<std::string> system_before = settled();

    ASSERT_EQ(rename(At("/volume2/Public/inbox").c_str(), At("/volume2/Public/moved").c_str()), 0);
    ASSERT_EQ(symlink(At(system_folder).c_str(), At("/volume2/Public/inbox").c_str()), 0);
    WriteFile("/release/dropped", "");
    ASSERT_TRUE(Eventually([&] { return Ended("dropped"); })) << Json_Text(Items());

    EXPECT_EQ(settled(), system_before);
    EXPECT_EQ(ReadFile("/volume2/Public/moved/Dropped.mp4"), kDownload);
    EXPECT_EQ(Stat(At("/volume2/Public/moved/Dropped.mp4")).st_uid, kNobody);
}

// Another user's private folder inside a share both may write, and that user's file of the
// same name in a shared folder: nobody's downloads neither write into the one nor replace the
// other, and nothing of the other user's file (its size, its duration) reaches nobody's task.
TEST_F(UserIdentity, AnotherUsersPrivateFolderAndFileStayTheirs)
{
    Options(R"({"max_download_count": 0})");
    for (const char *name : {"shared", "later", "private"})
        Script(name, Fake_Extractor_Video_Doc("Secret"), Run(name, false));
    // The other user's video (2 s) and its copies: in a private folder, in a shared folder,
    // and in a folder that becomes private after nobody's add.
    ASSERT_TRUE(Real_Tools_Make_Clip(At("/secret.mp4"), 2, "160x120", 500));
    std::string secret = ReadFile("/secret.mp4");
    for (const char *folder : {"bob", "shared", "later"}) {
        std::string dir = std::string("/volume2/Public/") + folder;
        MakeDir(dir, 0777);
        WriteFile(dir + "/Secret.mp4", secret);
        Give(dir + "/Secret.mp4", other_uid_, other_gid_, std::string(folder) == "shared" ? 0644 : 0600);
    }
    Give("/volume2/Public/bob", other_uid_, other_gid_, 0700);
    Start();

    // The private folder is refused at once.
    Json_Guard reply(Add("private", "/Public/bob"));
    EXPECT_EQ(Json_Number(reply.get(), "error_code"), 5401) << Json_Text(reply.get());
    EXPECT_EQ(Json_As_Str(reply.get(), "error_msg"), "failed to VirPath_to_PhyPath /Public/bob iRet = -13");
    for (const char *name : {"shared", "later"}) {
        reply.reset(Add(name, std::string("/Public/") + name));
        ASSERT_TRUE(Succeeded(reply.get())) << name << ": " << Json_Text(reply.get());
    }
    Give("/volume2/Public/later", other_uid_, other_gid_, 0700);
    Options(R"({"max_download_count": 3})");
    reply.reset(RequestJson(R"({"cmd":"start_download","cid":[-1],"list_type":0})"));
    ASSERT_TRUE(Eventually([&] { return Ended("shared") && Ended("later"); })) << Json_Text(Items());

    json_object *shared = Task("shared");
    EXPECT_EQ(Json_Number(shared, "state"), kFinished) << Json_Text(shared);
    EXPECT_EQ(Json_As_Str(shared, "video_path"), "/Public/shared/Secret (1).mp4");
    EXPECT_EQ(Json_Number(shared, "size"), (int64_t)strlen(kDownload));
    EXPECT_EQ(Json_Number(shared, "duration"), 0);
    json_object *later = Task("later");
    EXPECT_EQ(Json_Number(later, "state"), kFailed) << Json_Text(later);
    EXPECT_EQ(Json_As_Str(later, "error_msg"), "The destination folder cannot be used: Permission denied");
    EXPECT_NE(Json_Number(later, "size"), (int64_t)secret.size());
    EXPECT_EQ(Json_Number(later, "duration"), 0);
    EXPECT_EQ(Json_As_Str(later, "video_path"), "");
    for (const char *folder : {"bob", "shared", "later"}) {
        SCOPED_TRACE(folder);
        std::string file = std::string("/volume2/Public/") + folder + "/Secret.mp4";
        EXPECT_TRUE(ReadFile(file) == secret);
        EXPECT_EQ(Stat(At(file)).st_uid, other_uid_);
    }
    EXPECT_EQ(Names(At("/volume2/Public/bob")), std::set<std::string>{"Secret.mp4"});
    EXPECT_EQ(Names(At("/volume2/Public/later")), std::set<std::string>{"Secret.mp4"});
}

}  // namespace
