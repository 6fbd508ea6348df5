// Task list file: what a save writes, what a load makes of it (fresh cids, state and folder
// repairs), unreadable files put aside for the backup, and the non-blocking save against a
// busy list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <vector>

#include "daemon/task.h"
#include "daemon/task_file.h"
#include "daemon/task_list.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "tests/support/sandbox.h"
#include "tests/support/task_lists.h"

namespace {

const char *const kListFile = "/usr/local/AppYard/morvane/etc/vd_list_1000.json";

class TaskFileTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        list_ = VD_Cmdlist_New(1000);
        ASSERT_NE(list_, nullptr);
        path_ = At(kListFile);
    }
    void TearDown() override
    {
        VD_Cmdlist_Free(list_);
        SandboxTest::TearDown();
    }
    _T_DOWNLOAD_CMD_ *Add(const char *url, ID_CMD_STATE state)
    {
        _T_DOWNLOAD_CMD_ *task = Download_Cmd_New();
        DOWNLOAD_CMD_SET(task->url, url);
        task->state = state;
        EXPECT_EQ(VD_Cmdlist_Add(list_, task, nullptr), 0);
        return task;
    }
    std::vector<_T_DOWNLOAD_CMD_ *> Tasks(_T_VD_CMDLIST_ *list) const { return List_Tasks(list); }

    _T_VD_CMDLIST_ *list_ = nullptr;
    std::string path_;
};

TEST_F(TaskFileTest, SaveStoresDownloadingAsQueuedAndLoadRenumbers)
{
    Add("gone", CMD_STATE_QUEUED);
    Download_Cmd_Free(VD_Cmdlist_Remove(list_, 0));   // so the saved cids start at 1
    _T_DOWNLOAD_CMD_ *first = Add("https://a.example/v", CMD_STATE_DOWNLOADING);
    DOWNLOAD_CMD_SET(first->location, At("/volume1/Download").c_str());
    DOWNLOAD_CMD_SET(first->virtual_location, "/Download");
    DOWNLOAD_CMD_SET(first->path, At("/volume1/Download/a.mp4").c_str());
    DOWNLOAD_CMD_SET(first->virtual_path, "/Download/a.mp4");
    DOWNLOAD_CMD_SET(first->title, "A \"quoted\" title");
    first->size = 5000000000LL;
    first->saved_time = 1700000000LL;
    first->hls = true;
    first->is_merge = 1;
    first->video_count = 3;
    first->progress = 42;   // not stored
    Add("https://b.example/v", CMD_STATE_STOPPED);
    _T_DOWNLOAD_CMD_ *failed = Add("https://c.example/v", CMD_STATE_FAILED);
    DOWNLOAD_CMD_SET(failed->error_msg, "HTTP Error 404: Not Found");

    ASSERT_EQ(VD_Cmdlist_Save(path_.c_str(), list_, true), 0);
    Json_Guard saved(Jfile_Read(path_.c_str()));
    ASSERT_TRUE(Jvalue_Is_List(saved.get()));
    ASSERT_EQ(Jlist_Length(saved.get()), 3);
    const int32_t saved_states[] = {0, 2, 4};
    for (int i = 0; i < 3; i++) {
        int32_t cid = -1, state = -1;
        EXPECT_EQ(Jdict_Get_Int(Jlist_At(saved.get(), i), "cid", &cid), 0);
        EXPECT_EQ(Jdict_Get_Int(Jlist_At(saved.get(), i), "state", &state), 0);
        EXPECT_EQ(cid, i + 1);
        EXPECT_EQ(state, saved_states[i]);
    }

    _T_VD_CMDLIST_ *loaded = VD_Cmdlist_New(1000);
    ASSERT_EQ(VD_Cmdlist_Load(path_.c_str(), loaded), 0);
    std::vector<_T_DOWNLOAD_CMD_ *> tasks = Tasks(loaded);
    ASSERT_EQ(tasks.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(tasks[i]->cid, i);
        EXPECT_EQ(tasks[i]->state, saved_states[i]);
    }
    const _T_DOWNLOAD_CMD_ *a = tasks[0];
    EXPECT_STREQ(a->url, "https://a.example/v");
    EXPECT_STREQ(a->location, At("/volume1/Download").c_str());
    EXPECT_STREQ(a->virtual_location, "/Download");
    EXPECT_STREQ(a->path, At("/volume1/Download/a.mp4").c_str());
    EXPECT_STREQ(a->virtual_path, "/Download/a.mp4");
    EXPECT_STREQ(a->title, "A \"quoted\" title");
    EXPECT_EQ(a->size, 5000000000LL);
    EXPECT_EQ(a->saved_time, 1700000000LL);
    EXPECT_TRUE(a->hls);
    EXPECT_EQ(a->is_merge, 1);
    EXPECT_EQ(a->video_count, 3);
    EXPECT_EQ(a->progress, 0);
    EXPECT_EQ(loaded->next_cid, 3);
    // The reason of a failure, and the key naming each task's temporary files, come back
    // whatever id the task gets.
    EXPECT_STREQ(tasks[2]->error_msg, "HTTP Error 404: Not Found");
    EXPECT_STREQ(tasks[1]->error_msg, "");
    std::vector<_T_DOWNLOAD_CMD_ *> before = Tasks(list_);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(tasks[i]->temp_key, before[i]->temp_key) << i;
    VD_Cmdlist_Free(loaded);

    // A list of an earlier version (no keys, no reasons), or a key held twice: fresh keys,
    // one per task, none of them the stored id its partial files were named by.
    WriteFile(kListFile, R"([{"cid": 0, "url": "a"}, {"cid": 1, "url": "b", "temp_key": 7},
                             {"cid": 2, "url": "c", "temp_key": 7}, {"url": "d", "temp_key": -3}])");
    loaded = VD_Cmdlist_New(1000);
    ASSERT_EQ(VD_Cmdlist_Load(path_.c_str(), loaded), 0);
    tasks = Tasks(loaded);
    ASSERT_EQ(tasks.size(), 4u);
    EXPECT_EQ(tasks[1]->temp_key, 7);
    std::set<int64_t> keys;
    for (const _T_DOWNLOAD_CMD_ *t : tasks) {
        if (t != tasks[1]) {
            EXPECT_GT(t->temp_key, 1000);   // random, 62 bits
        }
        EXPECT_STREQ(t->error_msg, "");
        keys.insert(t->temp_key);
    }
    EXPECT_EQ(keys.size(), 4u);
    VD_Cmdlist_Free(loaded);
}

// A file holding every stored field comes back byte for byte from a load and a save; texts
// past their capacity come back cut to the capacity less one, never inside a character.
TEST_F(TaskFileTest, EveryFieldSurvivesALoadAndASaveByteForByte)
{
    const std::string folder = At("/volume1/Download");
    const std::string every =
        R"({"cid":0,"location":")" + folder + R"(","path":")" + folder + R"(/Clip \"one\".mp4",)"
        R"("virtual_location":"/Download","virtual_path":"/Download/Clip \"one\".mp4",)"
        R"("url":"https://www.youtube.com/watch?v=abc","format_id":"137+140","format":"137+140 - 1920x1080",)"
        R"("title":"Clip \"one\" – été","ext":"mp4","provider":"youtube","thumbnail":"https://i.example/t.jpg",)"
        R"("duration":754,"size":5000000000,"hls":true,"saved_time":1765000000,"state":3,"is_merge":1,)"
        R"("video_count":2,"error_msg":"","temp_key":4611686018427387903})";
    // One byte past each capacity, the last character two bytes long where it is cut.
    const std::string e_acute = "\xC3\xA9";
    std::string long_title, long_url(VD_TEXT_CAPACITY, 'u'), long_error(VD_TEXT_CAPACITY + 100, 'x');
    while (long_title.size() < VD_TEXT_CAPACITY)
        long_title += e_acute;   // 1024 bytes: the cut at 1023 falls inside the last "é"
    auto second = [&](const std::string &title, const std::string &url, const std::string &error) {
        return R"({"cid":1,"location":"","path":"","virtual_location":"","virtual_path":"","url":")" + url +
               R"(","format_id":"","format":"","title":")" + title +
               R"(","ext":"","provider":"","thumbnail":"","duration":0,"size":0,"hls":false,"saved_time":0,)"
               R"("state":4,"is_merge":0,"video_count":0,"error_msg":")" + error + R"(","temp_key":7})";
    };
    WriteFile(kListFile, "[" + every + "," + second(long_title, long_url, long_error) + "]");

    ASSERT_EQ(VD_Cmdlist_Load(path_.c_str(), list_), 0);
    std::vector<_T_DOWNLOAD_CMD_ *> tasks = Tasks(list_);
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[1]->title.size(), (size_t)VD_TEXT_CAPACITY - 2);
    ASSERT_EQ(VD_Cmdlist_Save(path_.c_str(), list_, true), 0);
    std::string title_cut = long_title.substr(0, VD_TEXT_CAPACITY - 2);
    EXPECT_EQ(ReadFile(kListFile), "[" + every + "," +
                                       second(title_cut, long_url.substr(0, VD_TEXT_CAPACITY - 1),
                                              long_error.substr(0, VD_TEXT_CAPACITY - 1)) +
                                       "]");
}

TEST_F(TaskFileTest, LoadRepairsStatesAndFolders)
{
    const std::string root = At("");
    struct Case {
        std::string stored;
        std::string location, virtual_location, path, virtual_path, url;
        int32_t state;
    } cases[] = {
        {R"({"url":"u","state":7})", "", "", "", "", "u", 0},
        {R"({"state":4})", "", "", "", "", "", 4},
        {R"({"state":"3"})", "", "", "", "", "", 0},
        {R"(5)", "", "", "", "", "", 0},
        // A share-relative folder that resolves wins over the stored physical one.
        {R"({"virtual_location":"/Download/new","location":"/old/place"})", root + "/volume1/Download/new",
         "/Download/new", "", "", "", 0},
        // Its share is gone: derived from the physical folder when that still resolves.
        {R"({"virtual_location":"/Gone","location":")" + root + R"(/volume1/Download/sub"})",
         root + "/volume1/Download/sub", "/Download/sub", "", "", "", 0},
        {R"({"virtual_path":"/Gone/a.mp4","path":")" + root + R"(/volume1/Download/a.mp4"})", "", "",
         root + "/volume1/Download/a.mp4", "/Download/a.mp4", "", 0},
        // Neither resolves: outside the root, no second "/", a share that is gone too.
        {R"({"virtual_location":"/Gone","location":"/elsewhere/x"})", "", "", "", "", "", 0},
        {R"({"location":")" + root + R"(/volume1"})", "", "", "", "", "", 0},
        {R"({"virtual_path":"/Gone/a","path":")" + root + R"(/volume1/Gone/a"})", "", "", "", "", "", 0},
    };
    std::string text = "[";
    for (const Case &c : cases)
        text += (text.size() > 1 ? "," : "") + c.stored;
    WriteFile(kListFile, text + "]");

    ASSERT_EQ(VD_Cmdlist_Load(path_.c_str(), list_), 0);
    std::vector<_T_DOWNLOAD_CMD_ *> tasks = Tasks(list_);
    ASSERT_EQ(tasks.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < tasks.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(tasks[i]->cid, (int32_t)i);
        EXPECT_EQ(tasks[i]->location, c.location);
        EXPECT_EQ(tasks[i]->virtual_location, c.virtual_location);
        EXPECT_EQ(tasks[i]->path, c.path);
        EXPECT_EQ(tasks[i]->virtual_path, c.virtual_path);
        EXPECT_EQ(tasks[i]->url, c.url);
        EXPECT_EQ(tasks[i]->state, c.state);
    }
}

TEST_F(TaskFileTest, LoadTellsAMissingFileFromOneThatIsNoTaskList)
{
    struct Case {
        const char *content;   // nullptr: no file
        int rc;
    } cases[] = {{"not json at all", -74}, {R"({"url":"u"})", -74}, {"[]", 0}, {nullptr, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(missing)");
        if (c.content)
            WriteFile(kListFile, c.content);
        else
            unlink(path_.c_str());
        EXPECT_EQ(VD_Cmdlist_Load(path_.c_str(), list_), c.rc);
        EXPECT_EQ(list_->task_count, 0);
    }
    EXPECT_LT(VD_Cmdlist_Load(nullptr, list_), 0);
}

// Each save keeps the file it replaces as the backup; a file that cannot be read is put aside
// whole under a name of its own, and the last good list comes back from the backup.
TEST_F(TaskFileTest, UnreadableFileIsKeptAsideAndTheBackupLoaded)
{
    Add("https://a.example/1", CMD_STATE_FINISHED);
    Add("https://a.example/2", CMD_STATE_QUEUED);
    ASSERT_EQ(VD_Cmdlist_Save(path_.c_str(), list_, true), 0);
    EXPECT_FALSE(Exists(std::string(kListFile) + ".bak"));   // nothing to keep yet
    const std::string backup = ReadFile(kListFile);
    Add("https://a.example/3", CMD_STATE_STOPPED);
    ASSERT_EQ(VD_Cmdlist_Save(path_.c_str(), list_, true), 0);
    ASSERT_EQ(ReadFile(std::string(kListFile) + ".bak"), backup);
    const std::string last = ReadFile(kListFile);

    std::string noise;
    unsigned seed = 19;
    for (int i = 0; i < 512; i++)
        noise.push_back((char)(rand_r(&seed) & 0xff));
    struct Case {
        const char *name;
        std::string content;
        bool has_backup;
    } cases[] = {
        {"truncated", last.substr(0, last.size() / 2), true},
        {"random bytes", noise, true},
        {"a single NUL", std::string(1, '\0'), true},
        {"empty", "", true},
        {"JSON but no list", R"({"url":"https://a.example/1"})", true},
        {"truncated, no backup", last.substr(0, last.size() - 1), false},
        {"a single NUL, no backup", std::string(1, '\0'), false},
    };
    std::vector<std::string> kept_names;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(kListFile, c.content);
        if (c.has_backup)
            WriteFile(std::string(kListFile) + ".bak", backup);
        else
            unlink((path_ + ".bak").c_str());
        _T_VD_CMDLIST_ *list = VD_Cmdlist_New(1000);
        _T_VD_LIST_RESTORE_ report;
        EXPECT_EQ(VD_Cmdlist_Restore(path_.c_str(), list, &report), 0);

        std::string kept = report.kept_as;
        EXPECT_EQ(report.kept_rc, 0);
        EXPECT_EQ(kept.rfind(path_ + ".bad-", 0), 0u) << kept;
        EXPECT_EQ(std::find(kept_names.begin(), kept_names.end(), kept), kept_names.end()) << "a name given twice";
        kept_names.push_back(kept);
        struct stat st;
        ASSERT_EQ(stat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(ReadFile(kept.substr(root_.size())), c.content);

        std::vector<std::string> urls;
        for (_T_DOWNLOAD_CMD_ *t : Tasks(list))
            urls.push_back(t->url);
        EXPECT_EQ(report.from_backup, c.has_backup);
        if (c.has_backup) {
            EXPECT_EQ(urls, (std::vector<std::string>{"https://a.example/1", "https://a.example/2"}));
            EXPECT_EQ(Tasks(list)[0]->state, CMD_STATE_FINISHED);
            // The restored list is the file again; the backup is as it was.
            Json_Guard saved(Jfile_Read(path_.c_str()));
            EXPECT_EQ(Jlist_Length(saved.get()), 2);
            EXPECT_EQ(ReadFile(std::string(kListFile) + ".bak"), backup);
        } else {
            EXPECT_EQ(urls, std::vector<std::string>{});
            EXPECT_FALSE(Exists(kListFile));   // nothing new is written in its place
        }
        VD_Cmdlist_Free(list);
    }

    // A missing file is an empty list, not a reason to go back to the backup.
    unlink(path_.c_str());
    WriteFile(std::string(kListFile) + ".bak", backup);
    _T_VD_LIST_RESTORE_ report;
    EXPECT_EQ(VD_Cmdlist_Restore(path_.c_str(), list_, &report), -1);
    EXPECT_STREQ(report.kept_as, "");
    EXPECT_FALSE(report.from_backup);
}

TEST_F(TaskFileTest, NonBlockingSaveSkipsABusyList)
{
    Add("https://a.example/v", CMD_STATE_QUEUED);
    std::promise<void> held, done;
    std::thread holder([&] {
        pthread_mutex_lock(&list_->list_lock);
        held.set_value();
        done.get_future().wait();
        pthread_mutex_unlock(&list_->list_lock);
    });
    held.get_future().wait();
    EXPECT_EQ(VD_Cmdlist_Save(path_.c_str(), list_, false), -1);
    EXPECT_FALSE(Exists(kListFile));
    done.set_value();
    holder.join();

    EXPECT_EQ(VD_Cmdlist_Save(path_.c_str(), list_, false), 0);
    EXPECT_TRUE(Exists(kListFile));
}

}  // namespace
