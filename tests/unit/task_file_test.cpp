// Task list file: what a save writes, what a load makes of it (fresh cids, state and folder
// repairs), unreadable files, and the non-blocking save against a busy list.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon/task.h"
#include "daemon/task_file.h"
#include "daemon/task_list.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "tests/support/sandbox.h"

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
    std::vector<_T_DOWNLOAD_CMD_ *> Tasks(const _T_VD_CMDLIST_ *list) const
    {
        std::vector<_T_DOWNLOAD_CMD_ *> tasks;
        for (_T_DOWNLOAD_CMD_ *t = list->head; t; t = t->next)
            tasks.push_back(t);
        return tasks;
    }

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

TEST_F(TaskFileTest, UnreadableFilesLoadNothing)
{
    struct Case {
        const char *content;   // nullptr: no file
        bool failure;
    } cases[] = {{"not json at all", false}, {R"({"url":"u"})", false}, {nullptr, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(missing)");
        if (c.content)
            WriteFile(kListFile, c.content);
        else
            unlink(path_.c_str());
        int rc = VD_Cmdlist_Load(path_.c_str(), list_);
        if (c.failure)
            EXPECT_LT(rc, 0);
        else
            EXPECT_EQ(rc, 0);
        EXPECT_EQ(list_->task_count, 0);
    }
    EXPECT_LT(VD_Cmdlist_Load(nullptr, list_), 0);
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
