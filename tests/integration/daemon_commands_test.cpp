// fetchd's command protocol through its socket: framing limits, the no-reply cases, and the
// replies, error codes and effects of stop, remove, list and get_general_option.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/paths.h"
#include "tests/support/daemon_harness.h"
#include "tests/support/json_peek.h"

namespace {

// A task as the task list file stores it.
struct StoredTask {
    const char *url;
    int state;
    const char *file;     // result under /volume1/Download, "" for none
    const char *format;
};

class DaemonCommands : public DaemonTest {
protected:
    // Writes a task list file with these tasks and starts the daemon on it.
    void StartWith(const std::vector<StoredTask> &tasks)
    {
        Json_Guard list(json_object_new_array());
        for (const StoredTask &t : tasks) {
            json_object *o = json_object_new_object();
            Jdict_Set_Str(o, "virtual_location", "/Download");
            Jdict_Set_Str(o, "url", t.url);
            Jdict_Set_Str(o, "title", t.url);
            Jdict_Set_Str(o, "format", t.format ? t.format : "");
            Jdict_Set_Int(o, "state", t.state);
            if (t.file && *t.file) {
                Jdict_Set_Str(o, "virtual_path", (std::string("/Download/") + t.file).c_str());
                WriteFile(std::string("/volume1/Download/") + t.file, "video");
            }
            Jlist_Append_Dict(list.get(), o);
        }
        ASSERT_EQ(Jfile_Write(TaskListPath().c_str(), list.get()), 0);
        // No download slot: queued tasks stay queued while the commands act on them.
        Start(R"({"max_download_count": 0})");
    }

    // list_download of every task: "cid" -> "state" in list order.
    std::vector<std::pair<int, int>> Tasks()
    {
        Json_Guard reply(RequestJson(R"({"cmd":"list_download","list_type":-1,"start":0,"limit":0})"));
        std::vector<std::pair<int, int>> out;
        json_object *items = nullptr;
        Jdict_Get_List(reply.get(), "items", &items);
        for (int i = 0; i < Jlist_Length(items); i++) {
            int32_t cid = -1, state = -1;
            Jdict_Get_Int(Jlist_At(items, i), "cid", &cid);
            Jdict_Get_Int(Jlist_At(items, i), "state", &state);
            out.emplace_back(cid, state);
        }
        return out;
    }

    int SavedTaskCount()
    {
        Json_Guard saved(Jfile_Read(TaskListPath().c_str()));
        return saved.get() ? Jlist_Length(saved.get()) : -1;
    }
};

TEST_F(DaemonCommands, FramingAndTheRequestsThatGetNoReply)
{
    StartWith({{"http://127.0.0.1/a", 0, "", nullptr}});
    const std::string list = R"({"cmd":"list_download","list_type":0,"start":0,"limit":0})";
    // Served alike at the client's end of stream (fetchweb shuts down its sending side) and,
    // for a client that keeps its end open, after 200 ms of silence; also with the name in
    // capitals.
    std::string at_end = Request(list, true);
    EXPECT_NE(at_end.find("\"url\":\"http://127.0.0.1/a\""), std::string::npos) << at_end;
    EXPECT_EQ(Request(list, false), at_end);
    EXPECT_NE(Request(R"({"cmd":"LIST_DOWNLOAD","list_type":0,"start":0,"limit":0})"), "");
    // No reply: not JSON, no "cmd", an unknown command, and a request that is too large.
    EXPECT_EQ(Request("this is not json"), "");
    EXPECT_EQ(Request(R"({"list_type":0})"), "");
    EXPECT_EQ(Request(R"({"cmd":"format_disk"})"), "");
    std::string padded = R"({"cmd":"get_general_option","pad":")" + std::string(524288 - 1024, 'x') + "\"}";
    EXPECT_EQ(Request(padded), "");
    std::string fits = R"({"cmd":"get_general_option","pad":")" + std::string(500000, 'x') + "\"}";
    EXPECT_NE(Request(fits), "");
    // A client that hangs up at once does not end the daemon.
    int fd = Connect();
    ASSERT_GE(fd, 0);
    ASSERT_GT(write(fd, list.data(), list.size()), 0);
    close(fd);
    EXPECT_NE(Request(list), "");
}

TEST_F(DaemonCommands, MissingMembersAreNamedInOrder)
{
    StartWith({{"http://127.0.0.1/a", 0, "", nullptr}});
    struct Case {
        const char *request;
        const char *message;
    } cases[] = {
        {R"({"cmd":"stop_download","cid":[0]})", "list_type"},
        {R"({"cmd":"stop_download","list_type":0})", "cid"},
        {R"({"cmd":"stop_download","cid":3,"list_type":0})", "cid"},
        {R"({"cmd":"remove_download"})", "cid"},
        {R"({"cmd":"remove_download","cid":[0]})", "remove_way"},
        {R"({"cmd":"remove_download","cid":[0],"remove_way":0})", "remove_by_type"},
        {R"({"cmd":"list_download","start":0,"limit":0})", "list_type"},
        {R"({"cmd":"list_download","list_type":0,"limit":0})", "start"},
        {R"({"cmd":"list_download","list_type":0,"start":0})", "limit"},
    };
    for (const Case &c : cases) {
        Json_Guard reply(RequestJson(c.request));
        ASSERT_TRUE(reply.get()) << c.request;
        EXPECT_EQ(Json_Member(reply.get(), "success"), "false") << c.request;
        EXPECT_EQ(Json_Member(reply.get(), "error_code"), "5303") << c.request;
        EXPECT_EQ(Json_Member(reply.get(), "error_msg"), std::string("\"") + c.message + "\"") << c.request;
    }
    // Nothing was stopped or removed by the refused requests.
    EXPECT_EQ(Tasks(), (std::vector<std::pair<int, int>>{{0, 0}}));
}

TEST_F(DaemonCommands, StopMarksQueuedTasksStoppedAndKeepsEndedStates)
{
    StartWith({{"http://127.0.0.1/a", 0, "", nullptr},
               {"http://127.0.0.1/b", 3, "", nullptr},
               {"http://127.0.0.1/c", 0, "", nullptr},
               {"http://127.0.0.1/d", 4, "", nullptr}});
    Json_Guard reply(RequestJson(R"({"cmd":"stop_download","cid":[0,1,99],"list_type":0})"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    EXPECT_EQ(Tasks(), (std::vector<std::pair<int, int>>{{0, 2}, {1, 3}, {2, 0}, {3, 4}}));
    Json_Guard saved(Jfile_Read(TaskListPath().c_str()));
    int32_t state = -1;
    Jdict_Get_Int(Jlist_At(saved.get(), 0), "state", &state);
    EXPECT_EQ(state, 2);   // saved after the stop

    // A negative id stops every task of the type; an empty list changes nothing.
    reply.reset(RequestJson(R"({"cmd":"stop_download","cid":[-1],"list_type":0})"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    EXPECT_EQ(Tasks()[2].second, 2);
    reply.reset(RequestJson(R"({"cmd":"stop_download","cid":[],"list_type":1})"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
}

TEST_F(DaemonCommands, RemoveByIdsDeletesFilesOnlyWhenAsked)
{
    StartWith({{"http://127.0.0.1/a", 3, "a.mp4", nullptr},
               {"http://127.0.0.1/b", 3, "b.mp4", nullptr},
               {"http://127.0.0.1/c", 0, "", nullptr}});
    WriteFile("/volume1/.@tmp/morvane/.@tmp_65534_1.mp4.part", "partial");

    Json_Guard reply(RequestJson(R"({"cmd":"remove_download","cid":[0],"remove_way":0,"remove_by_type":1})"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    EXPECT_TRUE(Exists("/volume1/Download/a.mp4"));

    reply.reset(RequestJson(R"({"cmd":"remove_download","cid":[1,42],"remove_way":1,"remove_by_type":1})"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    EXPECT_FALSE(Exists("/volume1/Download/b.mp4"));
    EXPECT_EQ(Tasks(), (std::vector<std::pair<int, int>>{{2, 0}}));
    EXPECT_EQ(SavedTaskCount(), 1);
    // The watcher is not running yet in this daemon; the removed task's files are deleted
    // when the removed list is disposed of at the latest.
}

TEST_F(DaemonCommands, RemoveWithTheUsersIdentityCannotDeleteWhatTheUserCannot)
{
    MakeDir("/volume1/Private", 0755);   // owned by root: the user may not delete in it
    StartWith({});
    WriteFile("/volume1/Private/keep.mp4", "video");
    json_object *task = json_object_new_object();
    Jdict_Set_Str(task, "url", "http://127.0.0.1/p");
    Jdict_Set_Int(task, "state", 3);
    Jdict_Set_Str(task, "virtual_location", "/Private");
    Jdict_Set_Str(task, "virtual_path", "/Private/keep.mp4");
    Json_Guard list(json_object_new_array());
    Jlist_Append_Dict(list.get(), task);
    StopDaemon(pid_);
    ASSERT_EQ(Jfile_Write(TaskListPath().c_str(), list.get()), 0);
    pid_ = StartDaemon();
    ASSERT_GT(pid_, 0);

    Json_Guard reply(RequestJson(R"({"cmd":"remove_download","cid":[0],"remove_way":1,"remove_by_type":1})"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    EXPECT_TRUE(Exists("/volume1/Private/keep.mp4"));
    EXPECT_TRUE(Tasks().empty());
}

TEST_F(DaemonCommands, RemoveAllOfATypeDeletesNoFile)
{
    StartWith({{"http://127.0.0.1/a", 3, "a.mp4", nullptr},
               {"http://127.0.0.1/b", 4, "", nullptr},
               {"http://127.0.0.1/c", 3, "c.mp4", nullptr}});
    Json_Guard reply(RequestJson(R"({"cmd":"remove_download","cid":[-1],"remove_way":1,"remove_by_type":1})"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    EXPECT_EQ(Tasks(), (std::vector<std::pair<int, int>>{{1, 4}}));
    EXPECT_TRUE(Exists("/volume1/Download/a.mp4"));
    EXPECT_TRUE(Exists("/volume1/Download/c.mp4"));
    // Type -1 removes nothing.
    reply.reset(RequestJson(R"({"cmd":"remove_download","cid":[-1],"remove_way":0,"remove_by_type":9})"));
    EXPECT_EQ(Tasks().size(), 1u);
}

TEST_F(DaemonCommands, ListCountsPagesAndDescribesTasks)
{
    StartWith({{"http://127.0.0.1/q0", 0, "", "22 - 640x360"},
               {"http://127.0.0.1/f1", 3, "f1.mp4", "140"},
               {"http://127.0.0.1/q2", 2, "", ""},
               {"http://127.0.0.1/x3", 4, "", nullptr},
               {"http://127.0.0.1/q4", 0, "", nullptr},
               {"http://127.0.0.1/f5", 3, "", nullptr}});
    Json_Guard reply(RequestJson(R"({"cmd":"list_download","list_type":0,"start":1,"limit":1})"));
    EXPECT_EQ(Json_Member(reply.get(), "total"), "3");
    EXPECT_EQ(Json_Member(reply.get(), "download"), "3");
    EXPECT_EQ(Json_Member(reply.get(), "finish"), "2");
    EXPECT_EQ(Json_Member(reply.get(), "failed"), "1");
    json_object *items = nullptr;
    ASSERT_EQ(Jdict_Get_List(reply.get(), "items", &items), 0);
    ASSERT_EQ(Jlist_Length(items), 1);
    EXPECT_EQ(Json_Member(Jlist_At(items, 0), "cid"), "2");
    // A format without a description: " - " and the text, no line end (labels hold no
    // control character).
    EXPECT_EQ(Json_Member(Jlist_At(items, 0), "format"), "\" - \"");
    EXPECT_EQ(Json_Member(Jlist_At(items, 0), "error_msg"), "\"\"");

    reply.reset(RequestJson(R"({"cmd":"list_download","list_type":1,"start":0,"limit":0})"));
    ASSERT_EQ(Jdict_Get_List(reply.get(), "items", &items), 0);
    ASSERT_EQ(Jlist_Length(items), 2);
    json_object *f1 = Jlist_At(items, 0);
    EXPECT_EQ(Json_Member(f1, "format"), "\" - 140\"");
    EXPECT_EQ(Json_Member(f1, "location"), "\"/Download\"");
    EXPECT_EQ(Json_Member(f1, "video_path"), "\"/Download/f1.mp4\"");
    EXPECT_EQ(Json_Member(f1, "video_exist"), "true");
    EXPECT_EQ(Json_Member(f1, "is_folder"), "false");
    EXPECT_EQ(Json_Member(Jlist_At(items, 1), "video_exist"), "false");

    // Any other list type lists every task and totals 0; "limit" bounds the items.
    reply.reset(RequestJson(R"({"cmd":"list_download","list_type":7,"start":0,"limit":4})"));
    ASSERT_EQ(Jdict_Get_List(reply.get(), "items", &items), 0);
    EXPECT_EQ(Jlist_Length(items), 4);
    EXPECT_EQ(Json_Member(reply.get(), "total"), "0");
    EXPECT_EQ(Json_Member(Jlist_At(items, 0), "format"), "\"22 - 640x360\"");
}

TEST_F(DaemonCommands, GeneralOptionsWithTheFolderAccessCheck)
{
    StartWith({{"http://127.0.0.1/a", 0, "", nullptr}, {"http://127.0.0.1/b", 3, "", nullptr}});
    Json_Guard reply(RequestJson(R"({"cmd":"get_general_option"})"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    EXPECT_EQ(Json_Member(reply.get(), "max_download_count"), "0");   // as the fixture stored it
    EXPECT_EQ(Json_Member(reply.get(), "max_download_speed"), "-1");
    EXPECT_EQ(Json_Member(reply.get(), "location"), "\"/Download\"");
    EXPECT_EQ(Json_Member(reply.get(), "max_task_count"), "200");
    EXPECT_EQ(Json_Member(reply.get(), "clear_finished_task"), "0");
    EXPECT_EQ(Json_Member(reply.get(), "count"), "2");

    // Without write access to the share the folder is reported empty; still a success.
    chmod(At("/volume1/Download").c_str(), 0755);
    reply.reset(RequestJson(R"({"cmd":"get_general_option"})"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    EXPECT_EQ(Json_Member(reply.get(), "location"), "\"\"");
}

}  // namespace
