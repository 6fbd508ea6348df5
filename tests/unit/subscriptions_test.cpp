// Subscription store in a sandboxed root: listing and its stop and skip rules, saving tokens,
// removing, wiping a malformed file, adding, stamping video items, the Subscription view, locking.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "lib/subscriptions.h"
#include "platform/file_lock.h"
#include "platform/guards.h"
#include "platform/json_value.h"
#include "tests/support/sandbox.h"

namespace {

const int32_t kIid = 1000;
const char kFile[] = "/usr/local/AppYard/morvane/etc/subscription-1000.json";

// A complete entry as the web front end writes it, compact (the form the store rewrites).
std::string Entry(int id, const char *type, const std::string &account_id = "")
{
    std::string n = std::to_string(id);
    return "{\"account\":\"acc" + n + "\",\"account_type\":\"" + type + "\",\"account_id\":\"" +
           (account_id.empty() ? "uid" + n : account_id) + "\",\"refresh_token\":\"rt" + n +
           "\",\"access_token\":\"at" + n + "\",\"token_expired_time\":100" + n +
           ",\"enable_auto_download\":1,\"location_by_channel\":0,\"latest_published\":200" + n +
           ",\"format\":\"f" + n + "\",\"virtual_location\":\"/Videos\",\"id\":" + n + "}";
}

// The entry with one member left out, or with one more member set to a JSON text.
std::string Without(const std::string &entry, const char *key)
{
    Json_Guard obj(json_tokener_parse(entry.c_str()));
    json_object_object_del(obj.get(), key);
    return Jvalue_To_Text(obj.get());
}
std::string With(const std::string &entry, const char *key, const char *json)
{
    Json_Guard obj(json_tokener_parse(entry.c_str()));
    json_object_object_add(obj.get(), key, json_tokener_parse(json));
    return Jvalue_To_Text(obj.get());
}

std::string File(const std::vector<std::string> &entries)
{
    std::string text = "{\"subscription\":[";
    for (size_t i = 0; i < entries.size(); i++)
        text += (i ? "," : "") + entries[i];
    return text + "]}";
}

_T_VD_SUBSCRIPTION_OPTION_ Record(OauthType type, const char *account_id)
{
    _T_VD_SUBSCRIPTION_OPTION_ r;
    memset(&r, 0, sizeof r);
    r.id = 99;
    strcpy(r.account, "someone");
    strcpy(r.refresh_token, "refresh");
    strcpy(r.access_token, "access");
    r.token_expired_time = 1700000000;
    r.enable_auto_download = 1;
    strcpy(r.format, "morvane__best");
    strcpy(r.virtual_location, "/Videos");
    r.account_type = type;
    strcpy(r.account_id, account_id);
    r.location_by_channel = 1;
    r.latest_published = 1600000000;
    return r;
}

class SubscriptionsTest : public SandboxTest {
protected:
    std::vector<_T_VD_SUBSCRIPTION_OPTION_> List(bool lock, int expected_rc = 0)
    {
        std::vector<_T_VD_SUBSCRIPTION_OPTION_> list;
        EXPECT_EQ(VD_Get_Active_Subscriptions(kIid, list, lock), expected_rc);
        return list;
    }
    std::vector<int> Ids(const std::vector<_T_VD_SUBSCRIPTION_OPTION_> &list)
    {
        std::vector<int> ids;
        for (const auto &r : list)
            ids.push_back(r.id);
        return ids;
    }
    // The "id" members of the file's entries, in order.
    std::vector<int> FileIds()
    {
        Json_Guard obj(json_tokener_parse(ReadFile(kFile).c_str()));
        json_object *list = nullptr;
        EXPECT_EQ(Jdict_Get_List(obj.get(), "subscription", &list), 0);
        std::vector<int> ids;
        for (int i = 0; i < Jlist_Length(list); i++) {
            int32_t id = -1;
            Jdict_Get_Int(Jlist_At(list, i), "id", &id);
            ids.push_back(id);
        }
        return ids;
    }
    unsigned Mode()
    {
        struct stat st;
        return stat(At(kFile).c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }
};

// ---- Listing ----

TEST_F(SubscriptionsTest, ListingReadsEveryMember)
{
    WriteFile(kFile, File({Entry(3, "twitch", "4711")}));
    auto list = List(true);
    ASSERT_EQ(list.size(), 1u);
    const auto &r = list[0];
    EXPECT_EQ(r.id, 3);
    EXPECT_STREQ(r.account, "acc3");
    EXPECT_STREQ(r.refresh_token, "rt3");
    EXPECT_STREQ(r.access_token, "at3");
    EXPECT_EQ(r.token_expired_time, 1003);
    EXPECT_EQ(r.enable_auto_download, 1);
    EXPECT_STREQ(r.format, "f3");
    EXPECT_STREQ(r.virtual_location, "/Videos");
    EXPECT_EQ(r.account_type, OAUTH_TYPE_TWITCH);
    EXPECT_STREQ(r.account_id, "4711");
    EXPECT_EQ(r.location_by_channel, 0);
    EXPECT_EQ(r.latest_published, 2003);
}

TEST_F(SubscriptionsTest, ListingAppendsToTheCallersList)
{
    WriteFile(kFile, File({Entry(1, "twitch"), Entry(2, "youtube-channel")}));
    std::vector<_T_VD_SUBSCRIPTION_OPTION_> list(1);
    list[0].id = 42;
    EXPECT_EQ(VD_Get_Active_Subscriptions(kIid, list, false), 0);
    EXPECT_EQ(Ids(list), (std::vector<int>{42, 1, 2}));
}

TEST_F(SubscriptionsTest, FlagsAcceptIntegersAndBooleans)
{
    struct Case {
        const char *auto_download, *by_channel, *enable_account;
        int expect_auto, expect_by_channel;
    } cases[] = {
        {"true", "false", nullptr, 1, 0},
        {"false", "true", nullptr, 0, 1},
        {"1", "1", nullptr, 1, 1},
        {"0", "5", nullptr, 0, 1},
        {"true", nullptr, nullptr, 1, 0},  // location_by_channel absent: off
        {"true", "1", "0", 0, 1},          // account disabled: no automatic download
        {"1", "0", "1", 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.auto_download) + " " + (c.by_channel ? c.by_channel : "-") + " " +
                     (c.enable_account ? c.enable_account : "-"));
        std::string entry = With(Entry(1, "twitch"), "enable_auto_download", c.auto_download);
        entry = c.by_channel ? With(entry, "location_by_channel", c.by_channel) : Without(entry, "location_by_channel");
        if (c.enable_account)
            entry = With(entry, "enable_account", c.enable_account);
        WriteFile(kFile, File({entry}));
        auto list = List(false);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].enable_auto_download, c.expect_auto);
        EXPECT_EQ(list[0].location_by_channel, c.expect_by_channel);
    }
}

TEST_F(SubscriptionsTest, ListingStopsAtAnEntryMissingARequiredMember)
{
    // The third entry is fine: a stop leaves it out, where a skip would list it.
    for (const char *key : {"enable_auto_download", "account", "refresh_token", "id"}) {
        WriteFile(kFile, File({Entry(1, "twitch"), Without(Entry(2, "twitch"), key), Entry(3, "twitch")}));
        for (bool lock : {true, false}) {
            SCOPED_TRACE(std::string(key) + (lock ? " with lock" : " without lock"));
            EXPECT_EQ(Ids(List(lock, lock ? 0 : -1)), std::vector<int>{1});
        }
    }
}

TEST_F(SubscriptionsTest, KindsByNameAndEntriesWithoutKindSkipped)
{
    WriteFile(kFile, File({Entry(1, "youtube"), Entry(2, "twitch"), Entry(3, "youtube-channel"), Entry(4, "vimeo"),
                           Without(Entry(5, "twitch"), "account_type"), Entry(6, "twitch")}));
    auto list = List(false);
    ASSERT_EQ(Ids(list), (std::vector<int>{1, 2, 3, 4, 6}));
    EXPECT_EQ(list[0].account_type, OAUTH_TYPE_YOUTUBE);
    EXPECT_EQ(list[1].account_type, OAUTH_TYPE_TWITCH);
    EXPECT_EQ(list[2].account_type, OAUTH_TYPE_YOUTUBE_CHANNEL);
    EXPECT_EQ(list[3].account_type, OAUTH_TYPE_YOUTUBE);
}

TEST_F(SubscriptionsTest, AbsentOptionalMembersReadAsDefaults)
{
    std::string entry = "{\"enable_auto_download\":true,\"account\":\"a\",\"refresh_token\":\"r\",\"id\":5,"
                        "\"account_type\":\"twitch\"}";
    WriteFile(kFile, File({entry}));
    int64_t before = (int64_t)time(nullptr);
    auto list = List(true);
    int64_t after = (int64_t)time(nullptr);
    ASSERT_EQ(list.size(), 1u);
    const auto &r = list[0];
    EXPECT_STREQ(r.access_token, "");
    EXPECT_EQ(r.token_expired_time, 0);
    EXPECT_STREQ(r.format, "");
    EXPECT_STREQ(r.virtual_location, "");
    EXPECT_STREQ(r.account_id, "");
    EXPECT_EQ(r.location_by_channel, 0);
    // No "latest_published": the current time, so nothing older counts as new.
    EXPECT_GE(r.latest_published, before);
    EXPECT_LE(r.latest_published, after);
}

TEST_F(SubscriptionsTest, MissingOrUnreadableFileListsNothing)
{
    for (const char *content : {(const char *)nullptr, "not json", "[1,2]", "{}", "{\"subscription\":{}}"}) {
        unlink(At(kFile).c_str());
        if (content)
            WriteFile(kFile, content);
        for (bool lock : {true, false}) {
            SCOPED_TRACE(std::string(content ? content : "(no file)") + (lock ? " with lock" : ""));
            EXPECT_TRUE(List(lock).empty());
        }
    }
}

TEST_F(SubscriptionsTest, LongTextsAreCutToTheirCapacity)
{
    std::string location(5000, 'v');
    WriteFile(kFile, File({With(Entry(1, "twitch"), "virtual_location", ("\"/" + location + "\"").c_str())}));
    auto list = List(false);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(strlen(list[0].virtual_location), sizeof list[0].virtual_location - 1);
}

// ---- Locking ----

TEST_F(SubscriptionsTest, LockNotObtainedFailsEveryLockingOperationAndLeavesTheFile)
{
    // A folder in place of the lock's companion file: the lock cannot be taken at all.
    const std::string text = File({Entry(1, "twitch"), Entry(2, "youtube")});
    WriteFile(kFile, text);
    MakeDir(std::string(kFile) + ".lock");
    _T_VD_SUBSCRIPTION_OPTION_ record = Record(OAUTH_TYPE_TWITCH, "new");
    record.id = 1;
    std::vector<_T_VD_SUBSCRIPTION_OPTION_> list;
    EXPECT_NE(VD_Get_Active_Subscriptions(kIid, list, true), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_NE(Save_Subscription_Access_Token(kIid, &record, true), 0);
    EXPECT_NE(Remove_Subscription(kIid, 1, true), 0);
    EXPECT_NE(Add_Subscription(kIid, &record, true), 0);
    EXPECT_EQ(ReadFile(kFile), text);
    WriteFile(kFile, "{}");
    EXPECT_NE(Remove_Invalid_Sub_Conf(kIid), 0);
    EXPECT_TRUE(Exists(kFile));
}

TEST_F(SubscriptionsTest, CallerHoldingTheLockPassesFalse)
{
    // Taking the lock again would wait out the time-out and fail.
    WriteFile(kFile, File({Entry(1, "twitch"), Entry(2, "youtube")}));
    int handle = -1;
    ASSERT_EQ(File_Lock_Acquire(At(kFile).c_str(), 0, &handle), 0);
    _T_VD_SUBSCRIPTION_OPTION_ record = Record(OAUTH_TYPE_TWITCH, "new");
    record.id = 2;
    EXPECT_EQ(List(false).size(), 2u);
    EXPECT_EQ(Save_Subscription_Access_Token(kIid, &record, false), 0);
    EXPECT_EQ(Add_Subscription(kIid, &record, false), 0);
    EXPECT_EQ(Remove_Subscription(kIid, 1, false), 0);
    EXPECT_EQ(FileIds(), (std::vector<int>{2, 3}));
    EXPECT_EQ(Subscription::GetSubscriptions(kIid).size(), 2u);  // reads without the lock
    File_Lock_Release(handle);
}

// ---- Saving a token ----

TEST_F(SubscriptionsTest, SavingATokenChangesEveryEntryWithTheId)
{
    // An account's refresh token is stored with the access token (a renewal may have rotated
    // it); a channel's refresh_token is its uploads playlist and is never rewritten here.
    struct Case {
        const char *name;
        OauthType kind;
        const char *refresh;          // in the record
        const char *stored_refresh;   // in the file afterwards
    } cases[] = {
        {"account", OAUTH_TYPE_TWITCH, "rotated", "rotated"},
        {"account without a refresh token in the record", OAUTH_TYPE_YOUTUBE, "", "rt2"},
        {"channel", OAUTH_TYPE_YOUTUBE_CHANNEL, "UUother", "rt2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(kFile, File({Entry(1, "twitch"), Entry(2, "twitch"), Entry(2, "youtube")}));
        chmod(At(kFile).c_str(), 0644);
        _T_VD_SUBSCRIPTION_OPTION_ record = Record(c.kind, "ignored");
        record.id = 2;
        strcpy(record.access_token, "fresh");
        strcpy(record.refresh_token, c.refresh);
        record.token_expired_time = 1800000000;
        EXPECT_EQ(Save_Subscription_Access_Token(kIid, &record, true), 0);

        std::string refresh = std::string("\"") + c.stored_refresh + "\"";
        auto changed = [&](const char *type) {
            return With(With(With(Entry(2, type), "access_token", "\"fresh\""), "token_expired_time", "1800000000"),
                        "refresh_token", refresh.c_str());
        };
        EXPECT_EQ(ReadFile(kFile), File({Entry(1, "twitch"), changed("twitch"), changed("youtube")}));
        EXPECT_EQ(Mode(), 0600u);
    }
}

TEST_F(SubscriptionsTest, SavingATokenWritesNothingWhenItCannot)
{
    // Spaced text: any rewrite would come out compact.
    const std::string spaced = "{ \"subscription\": [ " + Entry(1, "twitch") + " ] }";
    _T_VD_SUBSCRIPTION_OPTION_ record = Record(OAUTH_TYPE_TWITCH, "x");
    struct Case {
        const char *name;
        const char *content;  // nullptr: no file
        int32_t id;
        bool fails;
        int rc;  // checked when nonzero
    } cases[] = {
        {"negative id", spaced.c_str(), -1, true, -22},
        {"no file", nullptr, 1, true, 0},
        {"no list", "{ \"other\": 1 }", 1, true, 0},
        {"id not in the file", spaced.c_str(), 7, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(At(kFile).c_str());
        if (c.content)
            WriteFile(kFile, c.content);
        record.id = c.id;
        int rc = Save_Subscription_Access_Token(kIid, &record, true);
        if (c.rc) {
            EXPECT_EQ(rc, c.rc);
        }
        EXPECT_EQ(rc != 0, c.fails);
        EXPECT_EQ(Exists(kFile), c.content != nullptr);
        if (c.content) {
            EXPECT_EQ(ReadFile(kFile), c.content);
        }
    }
    EXPECT_EQ(Save_Subscription_Access_Token(kIid, nullptr, true), -22);
}

// ---- Removing ----

TEST_F(SubscriptionsTest, RemovingTakesTheFirstMatchingEntry)
{
    // Revocation is asked of the provider for accounts only (accounts_test follows the requests);
    // its outcome does not matter: here the sandbox's providers refuse every connection, and
    // the entry goes all the same.
    const std::string no_id = Without(Entry(8, "twitch"), "id");
    struct Case {
        const char *name;
        std::vector<std::string> entries;
        int32_t id;
        std::vector<std::string> left;
    } cases[] = {
        {"channel", {Entry(1, "youtube-channel"), Entry(2, "twitch")}, 1, {Entry(2, "twitch")}},
        {"twitch", {Entry(1, "youtube-channel"), Entry(2, "twitch"), Entry(3, "youtube")}, 2,
         {Entry(1, "youtube-channel"), Entry(3, "youtube")}},
        {"youtube", {Entry(3, "youtube"), Entry(4, "twitch")}, 3, {Entry(4, "twitch")}},
        {"only the first of two", {Entry(2, "twitch"), Entry(2, "youtube")}, 2, {Entry(2, "youtube")}},
        {"an entry without id comes first", {no_id, Entry(2, "twitch")}, 2, {Entry(2, "twitch")}},
        {"id not in the file", {Entry(1, "twitch"), Entry(2, "youtube")}, 9, {Entry(1, "twitch"), Entry(2, "youtube")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(kFile, File(c.entries));
        chmod(At(kFile).c_str(), 0644);
        EXPECT_EQ(Remove_Subscription(kIid, c.id, true), 0);
        EXPECT_EQ(ReadFile(kFile), File(c.left));
        EXPECT_EQ(Mode(), 0600u);  // rewritten in every case
    }
}

TEST_F(SubscriptionsTest, RemovingFromAFileWithoutEntriesWritesAnEmptyList)
{
    EXPECT_EQ(Remove_Subscription(kIid, 1, true), 0);
    EXPECT_EQ(ReadFile(kFile), "{\"subscription\":[]}");
    WriteFile(kFile, "{\"other\":1}");
    EXPECT_EQ(Remove_Subscription(kIid, 1, false), 0);
    EXPECT_EQ(ReadFile(kFile), "{\"other\":1,\"subscription\":[]}");
}

// ---- Wiping an invalid file ----

TEST_F(SubscriptionsTest, InvalidFileIsDeletedAndAnUnparseableOneLeft)
{
    struct Case {
        const char *name;
        std::string content;
        bool survives;
    } cases[] = {
        {"valid", File({Entry(1, "twitch"), Entry(2, "youtube-channel")}), true},
        {"boolean flag", File({With(Entry(1, "twitch"), "enable_auto_download", "true")}), true},
        {"empty list", File({}), true},
        {"without kind or id", File({Without(Without(Entry(1, "twitch"), "account_type"), "id")}), true},
        {"no list", "{\"other\":[]}", false},
        {"list not an array", "{\"subscription\":{}}", false},
        {"not an object", "[1]", false},
        {"no account", File({Entry(1, "twitch"), Without(Entry(2, "twitch"), "account")}), false},
        {"no refresh token", File({Without(Entry(1, "twitch"), "refresh_token")}), false},
        {"refresh token a number", File({With(Entry(1, "twitch"), "refresh_token", "5")}), false},
        {"no flag", File({Without(Entry(1, "twitch"), "enable_auto_download")}), false},
        {"flag a string", File({With(Entry(1, "twitch"), "enable_auto_download", "\"1\"")}), false},
        {"entry not an object", File({"3"}), false},
        {"unparseable", "{\"subscription\":[", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(kFile, c.content);
        EXPECT_EQ(Remove_Invalid_Sub_Conf(kIid), 0);
        EXPECT_EQ(Exists(kFile), c.survives);
        if (c.survives) {
            EXPECT_EQ(ReadFile(kFile), c.content);
        }
    }
    unlink(At(kFile).c_str());
    EXPECT_EQ(Remove_Invalid_Sub_Conf(kIid), 0);
    EXPECT_FALSE(Exists(kFile));
}

// ---- Adding ----

TEST_F(SubscriptionsTest, AddingWritesTheEntryInItsMemberOrder)
{
    _T_VD_SUBSCRIPTION_OPTION_ record = Record(OAUTH_TYPE_TWITCH, "4711");
    record.enable_auto_download = 7;  // any nonzero value is written as 1
    EXPECT_EQ(Add_Subscription(kIid, &record, true), 0);
    EXPECT_EQ(ReadFile(kFile),
              "{\"subscription\":[{\"account\":\"someone\",\"account_type\":\"twitch\",\"account_id\":\"4711\","
              "\"refresh_token\":\"refresh\",\"access_token\":\"access\",\"token_expired_time\":1700000000,"
              "\"enable_auto_download\":1,\"location_by_channel\":1,\"latest_published\":1600000000,"
              "\"format\":\"morvane__best\",\"virtual_location\":\"/Videos\",\"id\":1}]}");
    EXPECT_EQ(Mode(), 0600u);
    EXPECT_EQ(record.id, 99);  // the record is not updated

    // What is added lists back as it was given.
    auto list = List(true);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, 1);
    EXPECT_EQ(list[0].enable_auto_download, 1);
    EXPECT_EQ(list[0].location_by_channel, 1);
    EXPECT_EQ(list[0].account_type, OAUTH_TYPE_TWITCH);
    EXPECT_EQ(list[0].latest_published, 1600000000);
}

TEST_F(SubscriptionsTest, AddingNumbersTheEntryOneAboveTheHighest)
{
    struct Case {
        const char *name;
        const char *content;  // nullptr: no file
        std::vector<int> ids;
    } cases[] = {
        {"no file", nullptr, {1}},
        {"empty list", "{\"subscription\":[]}", {1}},
        {"no list", "{}", {1}},
        {"unparseable", "{\"subscr", {1}},
        {"ids 1 and 7", nullptr, {7, 1, 8}},
    };
    const std::string seven_and_one = File({Entry(7, "twitch"), Entry(1, "youtube-channel")});
    cases[4].content = seven_and_one.c_str();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(At(kFile).c_str());
        if (c.content)
            WriteFile(kFile, c.content);
        _T_VD_SUBSCRIPTION_OPTION_ record = Record(OAUTH_TYPE_TWITCH, "new");
        EXPECT_EQ(Add_Subscription(kIid, &record, false), 0);
        EXPECT_EQ(FileIds(), c.ids);
    }
}

TEST_F(SubscriptionsTest, AddingAnAccountAlreadySubscribedChangesNothing)
{
    // Spaced text: any rewrite would come out compact.
    const std::string spaced = "{ \"subscription\": [ " + Entry(1, "twitch", "4711") + ", " +
                               Without(Entry(2, "twitch"), "id") + " ] }";
    WriteFile(kFile, spaced);
    _T_VD_SUBSCRIPTION_OPTION_ record = Record(OAUTH_TYPE_TWITCH, "4711");
    EXPECT_EQ(Add_Subscription(kIid, &record, true), -17);
    EXPECT_EQ(ReadFile(kFile), spaced);

    // The same id of another kind is another account.
    record.account_type = OAUTH_TYPE_YOUTUBE_CHANNEL;
    EXPECT_EQ(Add_Subscription(kIid, &record, true), 0);
    EXPECT_EQ(FileIds(), (std::vector<int>{1, 2}));
}

TEST_F(SubscriptionsTest, AddingDropsEntriesWithoutIdAccountIdOrKind)
{
    // Two unusable entries in a row: the one that moves into the place of the first is checked too.
    WriteFile(kFile, File({Without(Entry(5, "twitch"), "account_id"), Without(Entry(9, "twitch"), "account_type"),
                           Entry(2, "twitch"), Without(Entry(3, "twitch"), "id"), Entry(3, "youtube-channel")}));
    _T_VD_SUBSCRIPTION_OPTION_ record = Record(OAUTH_TYPE_TWITCH, "new");
    EXPECT_EQ(Add_Subscription(kIid, &record, true), 0);
    EXPECT_EQ(FileIds(), (std::vector<int>{2, 3, 4}));

    // A dropped entry does not block adding its account again.
    WriteFile(kFile, File({Without(Entry(5, "twitch", "4711"), "id")}));
    record = Record(OAUTH_TYPE_TWITCH, "4711");
    EXPECT_EQ(Add_Subscription(kIid, &record, true), 0);
    EXPECT_EQ(FileIds(), std::vector<int>{1});
}

TEST_F(SubscriptionsTest, AddingRefusesMissingRecordAndUnknownKind)
{
    EXPECT_EQ(Add_Subscription(kIid, nullptr, true), -22);
    _T_VD_SUBSCRIPTION_OPTION_ record = Record((OauthType)3, "x");
    EXPECT_EQ(Add_Subscription(kIid, &record, true), -22);
    EXPECT_FALSE(Exists(kFile));
}

// ---- Stamping a video item ----

TEST(SubscriptionVideoInfo, LocationFormatAndProvider)
{
    struct Case {
        const char *folder;
        uint8_t by_channel;
        const char *channel;
        OauthType type;
        const char *location, *provider;
    } cases[] = {
        {"/Videos", 1, "a/b", OAUTH_TYPE_TWITCH, "/Videos/a_b", "twitch"},
        {"/Videos", 0, "a/b", OAUTH_TYPE_YOUTUBE_CHANNEL, "/Videos", "youtube-channel"},
        {"", 1, "a/b", OAUTH_TYPE_YOUTUBE, "", "youtube"},
        {"/Videos", 1, "", OAUTH_TYPE_TWITCH, "/Videos", "twitch"},
        {"/Videos", 1, "x\\:*?\"<>|\r\ny", OAUTH_TYPE_TWITCH, "/Videos/x__________y", "twitch"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + c.channel);
        _T_VD_SUBSCRIPTION_OPTION_ record = Record(c.type, "x");
        strcpy(record.virtual_location, c.folder);
        record.location_by_channel = c.by_channel;
        Channel channel;
        channel.name = c.channel;
        Json_Guard video(json_tokener_parse("{\"title\":\"t\"}"));
        ASSERT_EQ(Set_Video_Subscription_Info(video.get(), &record, channel), 0);
        EXPECT_EQ(std::string(Jvalue_To_Text(video.get())),
                  std::string("{\"title\":\"t\",\"location\":\"") + c.location +
                      "\",\"format\":\"morvane__best\",\"provider\":\"" + c.provider + "\"}");
        EXPECT_EQ(channel.name, c.channel);  // the caller's channel is not changed
    }
}

TEST(SubscriptionVideoInfo, LongLocationIsCutToThePathCapacity)
{
    _T_VD_SUBSCRIPTION_OPTION_ record = Record(OAUTH_TYPE_TWITCH, "x");
    memset(record.virtual_location, 'v', sizeof record.virtual_location - 1);
    Channel channel;
    channel.name = "name";
    Json_Guard video(json_object_new_object());
    ASSERT_EQ(Set_Video_Subscription_Info(video.get(), &record, channel), 0);
    const char *location = nullptr;
    ASSERT_EQ(Jdict_Get_Str(video.get(), "location", &location), 0);
    EXPECT_EQ(strlen(location), 4095u);
    EXPECT_EQ(Set_Video_Subscription_Info(nullptr, &record, channel), -22);
    EXPECT_EQ(Set_Video_Subscription_Info(video.get(), nullptr, channel), -22);
}

// ---- The Subscription view ----

TEST(SubscriptionObject, GetBuildsTheEntryInOrder)
{
    Subscription s;
    s.id = 4;
    s.account = "a@b";
    s.refresh_token = "r";
    s.access_token = "t";
    s.token_expired_time = 5000000000LL;
    s.enable_auto_download = true;
    s.format = "f";
    s.virtual_location = "/V";
    s.account_type = OAUTH_TYPE_YOUTUBE_CHANNEL;
    Json_Guard obj(s.Get());
    EXPECT_EQ(std::string(Jvalue_To_Text(obj.get())),
              "{\"account_type\":\"youtube-channel\",\"enable_auto_download\":true,\"account\":\"a@b\","
              "\"refresh_token\":\"r\",\"access_token\":\"t\",\"token_expired_time\":5000000000,\"id\":4,"
              "\"format\":\"f\",\"virtual_location\":\"/V\"}");

    Subscription back;
    ASSERT_EQ(back.Set(obj.get()), 0);
    EXPECT_EQ(back.id, 4);
    EXPECT_EQ(back.account, "a@b");
    EXPECT_EQ(back.refresh_token, "r");
    EXPECT_EQ(back.access_token, "t");
    EXPECT_EQ(back.token_expired_time, 5000000000LL);
    EXPECT_TRUE(back.enable_auto_download);
    EXPECT_EQ(back.format, "f");
    EXPECT_EQ(back.virtual_location, "/V");
    EXPECT_EQ(back.account_type, OAUTH_TYPE_YOUTUBE_CHANNEL);
}

TEST(SubscriptionObject, SetNeedsAccountRefreshTokenAndId)
{
    const std::string full = "{\"account_type\":\"twitch\",\"enable_auto_download\":1,\"account\":\"a\","
                             "\"refresh_token\":\"r\",\"id\":3,\"format\":\"f\"}";
    struct Case {
        const char *missing;
        const char *account, *refresh_token;  // what the object holds after the failure
    } cases[] = {{"account", "", ""}, {"refresh_token", "a", ""}, {"id", "a", "r"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.missing);
        Json_Guard entry(json_tokener_parse(Without(full, c.missing).c_str()));
        Subscription s;
        EXPECT_EQ(s.Set(entry.get()), -22);
        // Members before the missing one are taken; those after it are not.
        EXPECT_EQ(s.account_type, OAUTH_TYPE_TWITCH);
        EXPECT_TRUE(s.enable_auto_download);
        EXPECT_EQ(s.account, c.account);
        EXPECT_EQ(s.refresh_token, c.refresh_token);
        EXPECT_EQ(s.format, "");
    }
    Subscription s;
    s.account_type = OAUTH_TYPE_TWITCH;
    Json_Guard vimeo(json_tokener_parse(With(full, "account_type", "\"vimeo\"").c_str()));
    EXPECT_EQ(s.Set(vimeo.get()), 0);
    EXPECT_EQ(s.account_type, OAUTH_TYPE_YOUTUBE);
    EXPECT_EQ(s.Set(nullptr), -22);
}

TEST_F(SubscriptionsTest, GetSubscriptionsKeepsTheValidEntriesInOrder)
{
    EXPECT_TRUE(Subscription::GetSubscriptions(kIid).empty());
    WriteFile(kFile, File({Entry(3, "twitch"), Without(Entry(1, "twitch"), "refresh_token"),
                           Without(Entry(2, "youtube"), "account_type"), Entry(1, "youtube-channel")}));
    auto found = Subscription::GetSubscriptions(kIid);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].id, 3);
    EXPECT_EQ(found[0].account_type, OAUTH_TYPE_TWITCH);
    EXPECT_EQ(found[1].id, 2);
    EXPECT_EQ(found[1].account_type, OAUTH_TYPE_YOUTUBE);
    EXPECT_EQ(found[2].id, 1);
    EXPECT_EQ(found[2].refresh_token, "rt1");
    WriteFile(kFile, "{\"subscription\":");
    EXPECT_TRUE(Subscription::GetSubscriptions(kIid).empty());
}

}  // namespace
