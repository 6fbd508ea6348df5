// Shares, quotas and users: share-relative paths to volume folders, share names and records,
// access from mode bits and for real users, registration, read-only volumes, quota.json.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/quota.h"
#include "platform/shares.h"
#include "platform/users.h"
#include "tests/support/sandbox.h"

namespace {

class SharesTest : public SandboxTest {};

TEST_F(SharesTest, PhysicalPathOfShareRelativePaths)
{
    struct Case {
        const char *share_path;
        int rc;
        const char *physical;   // under the root, when rc is 0
    } cases[] = {
        {"/Download", 0, "/volume1/Download"},
        {"/Download/a/b", 0, "/volume1/Download/a/b"},
        {"/Download/a b/c.mp4", 0, "/volume1/Download/a b/c.mp4"},
        {"/Download/..", -22, nullptr},
        {"/Download/../etc", -22, nullptr},
        {"/..", -22, nullptr},
        {"/Download/./a", -22, nullptr},
        {"/.", -22, nullptr},
        {"/Download//a", -22, nullptr},
        {"//Download", -22, nullptr},
        {"/Download/", -22, nullptr},
        {"/", -22, nullptr},
        {"", -22, nullptr},
        {"Download", -22, nullptr},
        {"Download/a", -22, nullptr},
        {"/.@tmp", -2, nullptr},
        {"/.@tmp/morvane", -2, nullptr},
        {"/Missing", -2, nullptr},
        {"/Missing/a", -2, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.share_path);
        char *out = (char *)"untouched";
        int rc = Share_Physical_Path(c.share_path, &out);
        EXPECT_EQ(rc, c.rc);
        if (rc == 0) {
            EXPECT_EQ(std::string(out), At(c.physical));
            free(out);
        } else {
            EXPECT_EQ(out, nullptr);
        }
        // Resolved into its share and the rest below it, the same folder or the same refusal.
        ShareInfo share;
        std::string rest;
        EXPECT_EQ(Share_Resolve(c.share_path, &share, &rest), c.rc);
        if (c.rc == 0) {
            EXPECT_STREQ(share.name, "Download");
            EXPECT_EQ(share.vol_id, 1);
            EXPECT_EQ(std::string(share.path) + rest, At(c.physical));
        }
    }
    char *out = nullptr;
    EXPECT_LT(Share_Physical_Path(nullptr, &out), 0);
    ShareInfo share;
    std::string rest;
    EXPECT_EQ(Share_Resolve(nullptr, &share, &rest), -22);
}

TEST_F(SharesTest, LowestVolumeWithTheShareWins)
{
    MakeDir("/volume2/Both");
    MakeDir("/volume3/Both");
    MakeDir("/volume1/Both");
    MakeDir("/volume2/Video");
    MakeDir("/volume10/Late");
    // A plain file of that name is not a share.
    WriteFile("/volume1/Video", "not a folder");

    struct Case {
        const char *share;
        int32_t volume;
    } cases[] = {{"Both", 1}, {"Video", 2}, {"Late", 10}, {"Download", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.share);
        ShareInfo *info = nullptr;
        ASSERT_EQ(Share_Info_Get(c.share, &info), 0);
        EXPECT_EQ(info->vol_id, c.volume);
        EXPECT_STREQ(info->name, c.share);
        std::string folder = At("/volume" + std::to_string(c.volume) + "/" + c.share);
        EXPECT_EQ(std::string(info->path), folder);
        Share_Info_Free(info);

        char *physical = nullptr;
        ASSERT_EQ(Share_Physical_Path(("/" + std::string(c.share) + "/x").c_str(), &physical), 0);
        EXPECT_EQ(std::string(physical), folder + "/x");
        free(physical);

        ShareInfo resolved;
        std::string rest;
        ASSERT_EQ(Share_Resolve(("/" + std::string(c.share) + "/x").c_str(), &resolved, &rest), 0);
        EXPECT_EQ(resolved.vol_id, c.volume);
        EXPECT_EQ(std::string(resolved.path), folder);
        EXPECT_EQ(rest, "/x");
    }
    ShareInfo *info = nullptr;
    EXPECT_LT(Share_Info_Get("Missing", &info), 0);
    EXPECT_EQ(info, nullptr);
    EXPECT_LT(Share_Info_Get(".@tmp", &info), 0);
}

TEST_F(SharesTest, ShareNameFromPath)
{
    char *name = nullptr;
    ASSERT_EQ(Share_Name_From_Path(0, "/Download/a/b", &name), 0);
    EXPECT_STREQ(name, "Download");
    free(name);
    EXPECT_LT(Share_Name_From_Path(0, "/Missing/a", &name), 0);
    EXPECT_LT(Share_Name_From_Path(0, "/Download/../x", &name), 0);

    char buffer[16];
    EXPECT_EQ(Share_Name_From_Path(0, "/Download/a/b", sizeof buffer, buffer), 8);
    EXPECT_STREQ(buffer, "Download");
    EXPECT_EQ(Share_Name_From_Path(0, "/Download", 9, buffer), 8);   // exactly fits
    EXPECT_EQ(Share_Name_From_Path(0, "/Download", 8, buffer), -34);
    EXPECT_LT(Share_Name_From_Path(0, "/Missing", sizeof buffer, buffer), 0);
    EXPECT_LT(Share_Name_From_Path(0, "Download", sizeof buffer, buffer), 0);
}

TEST(ShareAccessTest, FromModeBits)
{
    const uint32_t kOwner = 1000, kGroup = 50, kOther = 2000;
    const uint32_t in_group_primary[] = {kGroup};
    const uint32_t in_group_supplementary[] = {100, 101, kGroup};
    const uint32_t not_in_group[] = {100, 101};
    struct Case {
        const char *what;
        uint32_t mode, uid;
        const uint32_t *groups;
        int group_count;
        int32_t privilege;
    } cases[] = {
        {"owner rwx", 0700, kOwner, not_in_group, 2, 2},
        {"owner r-x", 0500, kOwner, not_in_group, 2, 1},
        {"owner -wx", 0300, kOwner, not_in_group, 2, 2},
        {"owner rw-", 0600, kOwner, not_in_group, 2, 0},
        {"owner r--", 0400, kOwner, not_in_group, 2, 0},
        {"owner --x", 0100, kOwner, not_in_group, 2, 0},
        {"owner ---, group and other rwx", 0077, kOwner, in_group_primary, 1, 0},
        {"group rwx via primary", 0070, kOther, in_group_primary, 1, 2},
        {"group r-x via supplementary", 0050, kOther, in_group_supplementary, 3, 1},
        {"group rwx via supplementary", 0070, kOther, in_group_supplementary, 3, 2},
        {"group ---, other rwx", 0707, kOther, in_group_supplementary, 3, 0},
        {"other rwx", 0007, kOther, not_in_group, 2, 2},
        {"other r-x", 0775, kOther, not_in_group, 2, 1},
        {"other ---", 0770, kOther, not_in_group, 2, 0},
        {"other rwx, no groups", 0777, kOther, nullptr, 0, 2},
        {"root, no bits", 0000, 0, nullptr, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Share_Access_From_Mode(c.mode, kOwner, kGroup, c.uid, c.groups, c.group_count), c.privilege);
    }
}

class ShareAccessOfUserTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        struct passwd *pw = getpwnam("nobody");
        ASSERT_NE(pw, nullptr);
        nobody_uid_ = pw->pw_uid;
        nobody_gid_ = pw->pw_gid;
    }
    void MakeShare(const char *name, unsigned mode, uid_t uid = 0, gid_t gid = 0)
    {
        std::string rooted = std::string("/volume1/") + name;
        MakeDir(rooted, mode);
        ASSERT_EQ(chown(At(rooted).c_str(), uid, gid), 0);
        ASSERT_EQ(chmod(At(rooted).c_str(), mode), 0);
    }
    uid_t nobody_uid_ = 0;
    gid_t nobody_gid_ = 0;
};

TEST_F(ShareAccessOfUserTest, RealUsersOnRealFolders)
{
    MakeShare("Open", 0777);
    MakeShare("Read", 0755);
    MakeShare("Closed", 0700);
    MakeShare("Nothing", 0000);
    MakeShare("Mine", 0700, nobody_uid_, 0);
    MakeShare("Team", 0070, 0, nobody_gid_);
    struct Case {
        const char *user, *share;
        int32_t privilege;
    } cases[] = {
        {"root", "Closed", 2},  {"root", "Nothing", 2}, {"nobody", "Open", 2},
        {"nobody", "Read", 1},  {"nobody", "Closed", 0}, {"nobody", "Nothing", 0},
        {"nobody", "Mine", 2},  {"nobody", "Team", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.user) + " on " + c.share);
        int32_t privilege = -1;
        ASSERT_EQ(Share_Access_Of_User(0, 0, c.user, c.share, &privilege), 0);
        EXPECT_EQ(privilege, c.privilege);
    }
    int32_t privilege = -1;
    EXPECT_LT(Share_Access_Of_User(0, 0, "no-such-user-xyz", "Open", &privilege), 0);
    EXPECT_LT(Share_Access_Of_User(0, 0, "nobody", "Missing", &privilege), 0);
    EXPECT_LT(Share_Access_Of_User(0, 0, "nobody", ".@tmp", &privilege), 0);
}

TEST(UsersTest, LookupsByNameAndUid)
{
    struct passwd *pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    int32_t uid = -1, gid = -1;
    EXPECT_EQ(User_Ids_Lookup("nobody", &uid, &gid), 0);
    EXPECT_EQ(uid, (int32_t)pw->pw_uid);
    EXPECT_EQ(gid, (int32_t)pw->pw_gid);
    EXPECT_EQ(User_Ids_Lookup("no-such-user-xyz", &uid, &gid), -2);
    EXPECT_EQ(User_Ids_Lookup("", &uid, &gid), -22);

    char name[16];
    EXPECT_EQ(User_Name_Of_Uid(0, name, sizeof name), 0);
    EXPECT_STREQ(name, "root");
    EXPECT_EQ(User_Name_Of_Uid(0, name, 4), -34);
    EXPECT_EQ(User_Name_Of_Uid(0, name, 5), 0);
    EXPECT_EQ(User_Name_Of_Uid(987654, name, sizeof name), -2);
}

TEST_F(SharesTest, RegisterAddsSharesOnce)
{
    MakeDir("/volume2/Video");
    const char *first[] = {"Download"};
    ASSERT_EQ(Share_Register("morvane", 1, first), 0);
    EXPECT_EQ(ReadFile("/etc/nas/app-shares.json"), R"({"morvane":["Download"]})");

    const char *more[] = {"Video", "Download", "Video"};
    ASSERT_EQ(Share_Register("morvane", 3, more), 0);
    ASSERT_EQ(Share_Register("other", 1, first), 0);
    EXPECT_EQ(ReadFile("/etc/nas/app-shares.json"),
              R"({"morvane":["Download","Video"],"other":["Download"]})");
}

TEST_F(SharesTest, RegisterRefusesMissingShares)
{
    const char *missing[] = {"Download", "Missing"};
    EXPECT_LT(Share_Register("morvane", 2, missing), 0);
    EXPECT_FALSE(Exists("/etc/nas/app-shares.json"));

    const char *hidden[] = {".@tmp"};
    EXPECT_LT(Share_Register("morvane", 1, hidden), 0);
    EXPECT_FALSE(Exists("/etc/nas/app-shares.json"));
}

TEST_F(SharesTest, ReadOnlyVolumesFromMarks)
{
    for (int v = 2; v <= 4; v++)
        MakeDir("/volume" + std::to_string(v));
    EXPECT_EQ(Volume_Read_Only(1), 0);   // no marks file
    WriteFile("/etc/nas/volumes.json",
              R"({"1": {"read_only": true}, "2": {"read_only": false}, "3": {}})");
    EXPECT_GT(Volume_Read_Only(1), 0);
    EXPECT_EQ(Volume_Read_Only(2), 0);
    EXPECT_EQ(Volume_Read_Only(3), 0);
    EXPECT_EQ(Volume_Read_Only(4), 0);
    EXPECT_EQ(Volume_Read_Only(0), 0);
    EXPECT_EQ(Volume_Read_Only(11), 0);
}

TEST_F(SharesTest, QuotaOfAUser)
{
    VolQuota *list = (VolQuota *)1;
    EXPECT_EQ(User_Quota_Get("alice", &list), 0);   // no quota file
    EXPECT_EQ(list, nullptr);

    WriteFile("/etc/nas/quota.json", R"({
        "alice": [{"volume": 1, "used": 5000000000, "limit": 9000000000000},
                  {"volume": 3, "used": 12, "limit": 0}],
        "bob": [{"volume": 2, "used": 1, "limit": 2}]
    })");
    ASSERT_EQ(User_Quota_Get("alice", &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->vol_id, 1);
    EXPECT_EQ(list->used, INT64_C(5000000000));
    EXPECT_EQ(list->limit, INT64_C(9000000000000));
    ASSERT_NE(list->next, nullptr);
    EXPECT_EQ(list->next->vol_id, 3);
    EXPECT_EQ(list->next->used, 12);
    EXPECT_EQ(list->next->limit, 0);
    EXPECT_EQ(list->next->next, nullptr);
    User_Quota_Free(list);

    list = (VolQuota *)1;
    EXPECT_EQ(User_Quota_Get("carol", &list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_LT(User_Quota_Get(nullptr, &list), 0);
}

}  // namespace
