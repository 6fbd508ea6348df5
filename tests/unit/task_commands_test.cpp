// start_download's request handling with a recording start callback: member checks, the
// "all of a type" form, the id walk that stops at the first failure, and its replies; and
// list_download's reply, written as text, byte for byte what json-c writes of the same items.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "daemon/daemon_state.h"
#include "daemon/task_commands.h"
#include "lib/url_param.h"
#include "platform/guards.h"
#include "platform/json_value.h"
#include "platform/utf8.h"
#include "tests/support/hostile_texts.h"
#include "tests/support/json_peek.h"
#include "tests/support/sandbox.h"
#include "tests/support/task_lists.h"

namespace {

std::vector<int32_t> g_started;
int g_fail_cid = -1;
int g_fail_rc = 0;

int RecordingStart(_T_DOWNLOAD_CMD_ *task)
{
    g_started.push_back(task->cid);
    return task->cid == g_fail_cid ? g_fail_rc : 0;
}

// The user's task list as the commands find it (user 7), and a command run on one end of a
// socket pair.
class CommandTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        g_iIID = 7;
        g_ptCmdlist = VD_Cmdlist_New(7);
    }
    void TearDown() override
    {
        VD_Cmdlist_Free(g_ptCmdlist);
        g_ptCmdlist = nullptr;
        SandboxTest::TearDown();
    }

    // The reply text of `command(request, socket)`; *rc its result when asked.
    template <class Command>
    static std::string Reply(const std::string &request_text, Command command, int *rc = nullptr)
    {
        int pair[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
        Json_Guard request(json_tokener_parse(request_text.c_str()));
        int result = command(request.get(), pair[0]);
        if (rc)
            *rc = result;
        close(pair[0]);
        std::string text = Sandbox_Read_Fd(pair[1]);
        close(pair[1]);
        return text;
    }
};

class StartDownload : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        const ID_CMD_STATE states[] = {CMD_STATE_QUEUED, CMD_STATE_FAILED, CMD_STATE_FINISHED,
                                       CMD_STATE_FAILED, CMD_STATE_STOPPED, CMD_STATE_QUEUED};
        for (ID_CMD_STATE state : states) {
            _T_DOWNLOAD_CMD_ *t = Download_Cmd_New();
            t->state = state;
            DOWNLOAD_CMD_SET(t->url, ("http://127.0.0.1/" + std::to_string(g_ptCmdlist->next_cid)).c_str());
            VD_Cmdlist_Add(g_ptCmdlist, t, nullptr);
        }
        g_started.clear();
        g_fail_cid = -1;
    }

    // Runs the command and returns the parsed reply.
    json_object *Run(const char *request_text)
    {
        std::string text = Reply(request_text, [](json_object *request, int sock) {
            return Exec_Start_Download(request, sock, RecordingStart);
        });
        return json_tokener_parse(text.c_str());
    }

    // The file name carries the user number 7 set in SetUp, so this reports whether the command
    // wrote that user's list after its change.
    bool Saved() { return Exists("/usr/local/AppYard/morvane/etc/vd_list_7.json"); }
};

// Each request lacks one member: the first has no cid array, the second no list_type. Both must
// give code 5303 with errno -22, and neither may reach the start callback.
TEST_F(StartDownload, MissingMembersFailWithTheirNameAndStartNothing)
{
    for (const char *req : {R"({"cmd":"start_download","list_type":0})", R"({"cmd":"start_download","cid":[0]})"}) {
        Json_Guard reply(Run(req));
        EXPECT_EQ(Json_Member(reply.get(), "error_code"), "5303");
        EXPECT_EQ(Json_Member(reply.get(), "errorno"), "-22");
    }
    Json_Guard reply(Run(R"({"cmd":"start_download","list_type":0})"));
    // Json_Member gives a member's JSON text, so a string value comes back with its quotes, as
    // with "cid" here.
    EXPECT_EQ(Json_Member(reply.get(), "error_msg"), "\"cid\"");
    EXPECT_TRUE(g_started.empty());
}

TEST_F(StartDownload, NegativeIdStartsEveryTaskOfTheTypeAndSaves)
{
    Json_Guard reply(Run(R"({"cmd":"start_download","cid":[-1],"list_type":2})"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    EXPECT_EQ(g_started, (std::vector<int32_t>{1, 3}));
    EXPECT_TRUE(Saved());   // a success is acknowledged only once the change is saved
    g_started.clear();
    reply.reset(Run(R"({"cmd":"start_download","cid":[-1],"list_type":9})"));
    EXPECT_EQ(g_started.size(), 6u);   // any other type: every task
}

TEST_F(StartDownload, ListedIdsAreStartedInOrderAndSaved)
{
    Json_Guard reply(Run(R"({"cmd":"start_download","cid":[4,99,5],"list_type":0})"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    EXPECT_EQ(g_started, (std::vector<int32_t>{4, 5}));
    EXPECT_TRUE(Saved());
}

TEST_F(StartDownload, FirstFailureStopsTheWalkAndIsReported)
{
    struct Case {
        int rc;
        const char *code;
        const char *message;
    } cases[] = {
        {-28, "5043", "\"Disk free spaces are not enough\""},
        {-11, "5401", "\"failed to Start_Video_Download. iRet = -11\""},
    };
    for (const Case &c : cases) {
        g_started.clear();
        g_fail_cid = 2;
        g_fail_rc = c.rc;
        Json_Guard reply(Run(R"({"cmd":"start_download","cid":[0,2,4],"list_type":0})"));
        EXPECT_EQ(Json_Member(reply.get(), "success"), "false");
        EXPECT_EQ(Json_Member(reply.get(), "error_code"), c.code);
        EXPECT_EQ(Json_Member(reply.get(), "error_msg"), c.message);
        EXPECT_EQ(Json_Member(reply.get(), "errorno"), std::to_string(c.rc));
        EXPECT_EQ(g_started, (std::vector<int32_t>{0, 2}));
        EXPECT_FALSE(Saved());
    }
    // In the all-of-a-type form, the failing cid 3 is a failed task. The message then names the
    // whole-list call instead of the single start.
    g_fail_cid = 3;
    g_fail_rc = -5;
    Json_Guard reply(Run(R"({"cmd":"start_download","cid":[-1],"list_type":2})"));
    EXPECT_EQ(Json_Member(reply.get(), "error_msg"), "\"failed to VD_Cmdlist_Exec_All_Cmd. iRet = -5\"");
}

// Tasks of every state whose texts are all hostile, with files that exist or not, a task
// listing its folder, and ones without a title or a format description.
class ListDownload : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        // here.mp4 is the only regular file. folder.mp4 is made a directory so that a path that
        // exists still reports video_exist false.
        WriteFile("/volume1/Download/here.mp4", "x");
        mkdir(At("/volume1/Download/folder.mp4").c_str(), 0755);
        const std::string folder = At("/volume1/Download");
        const std::string paths[] = {"", folder + "/here.mp4", folder + "/gone.mp4", folder,
                                     folder + "/folder.mp4"};
        const ID_CMD_STATE states[] = {CMD_STATE_QUEUED, CMD_STATE_DOWNLOADING, CMD_STATE_STOPPED,
                                       CMD_STATE_FINISHED, CMD_STATE_FAILED};
        const std::vector<std::string> texts = Hostile_Texts();
        int n = 0;
        for (const std::string &text : texts) {
            for (ID_CMD_STATE state : states) {
                _T_DOWNLOAD_CMD_ *t = Download_Cmd_New();
                t->state = state;
                // Every third size is -1. The others exceed 32 bits, for example n = 1 gives 1 <<
                // 33 = 8589934592, so a 32-bit write of size would show.
                t->duration = n * 61;
                t->size = n % 3 == 0 ? -1 : (int64_t)n << 33;
                t->speed = n * 1000;
                // n % 101 keeps progress within 0..100.
                t->progress = n % 101;
                // Indexing by n pairs each hostile text with a different one in url, thumbnail and
                // error_msg.
                const std::string &other = texts[(size_t)n % texts.size()];
                DOWNLOAD_CMD_SET(t->url, ("http://127.0.0.1/v/" + other + "?n=" + std::to_string(n)).c_str());
                DOWNLOAD_CMD_SET(t->thumbnail, other.c_str());
                DOWNLOAD_CMD_SET(t->title, n % 4 == 0 ? "" : text.c_str());   // "": named from the address
                DOWNLOAD_CMD_SET(t->provider, text.c_str());
                // Odd n gets a "22 - " prefix. Even n has no separator, which is the case where
                // Expected prepends " - ".
                DOWNLOAD_CMD_SET(t->format, (n % 2 ? "22 - " + text : text).c_str());
                DOWNLOAD_CMD_SET(t->location, folder.c_str());
                DOWNLOAD_CMD_SET(t->path, paths[(size_t)n % 5].c_str());
                DOWNLOAD_CMD_SET(t->virtual_location, ("/Download/" + text).c_str());
                DOWNLOAD_CMD_SET(t->virtual_path, text.c_str());
                DOWNLOAD_CMD_SET(t->error_msg, other.c_str());
                VD_Cmdlist_Add(g_ptCmdlist, t, nullptr);
                n++;
            }
        }
    }

    static std::string Label(const std::string &text)
    {
        // The cap of three times the byte length applies the same bound to the expected title and
        // format that the command applies to its own.
        return Utf8_Printable(text.data(), text.size(), text.size() * 3);
    }

    // The reply as json-c writes it, built from the tasks as the page reads them.
    static std::string Expected(int32_t type, int32_t start, int32_t limit)
    {
        Json_Guard reply(json_object_new_object());
        json_object *items = json_object_new_array();
        Jdict_Set_Bool(reply.get(), "success", true);
        json_object_object_add(reply.get(), "items", items);
        // counts holds list-in-progress, finished and failed, and is taken over every task before
        // the type filter. The three totals therefore never depend on the page asked for.
        int32_t counts[3] = {0, 0, 0}, position = 0;
        for (_T_DOWNLOAD_CMD_ *t : List_Tasks(g_ptCmdlist)) {
            int32_t state = t->state;
            int group = state == CMD_STATE_FINISHED ? 1 : state == CMD_STATE_FAILED ? 2 : 0;
            counts[group]++;
            // A type outside 0..2 filters nothing.
            if (type >= 0 && type <= 2 && group != type)
                continue;
            // position numbers only the tasks that pass the filter. For type 1, start 2, limit 3,
            // the finished tasks at positions 2, 3 and 4 are listed, and a limit of 0 leaves the
            // page unbounded.
            int32_t at = position++;
            if (at < start || (limit > 0 && at >= start + limit))
                continue;
            json_object *item = json_object_new_object();
            struct stat st;
            // A missing path, an empty path or a directory all give false.
            bool exists = !t->path.empty() && stat(t->path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
            std::string format = t->format;
            Jdict_Set_Int(item, "cid", t->cid);
            Jdict_Set_Str(item, "url", t->url);
            Jdict_Set_Str(item, "thumbnail", t->thumbnail);
            // A task with an empty title is labelled with VD_Url_Last_Name of its address.
            Jdict_Set_Str(item, "title", Label(t->title.empty() ? VD_Url_Last_Name(t->url) : t->title).c_str());
            Jdict_Set_Str(item, "provider", t->provider);
            Jdict_Set_Int(item, "duration", t->duration);
            Jdict_Set_Str(item, "format", Label(strstr(t->format, " - ") ? format : " - " + format).c_str());
            Jdict_Set_Int64(item, "size", t->size);
            Jdict_Set_Int64(item, "speed", t->speed);
            Jdict_Set_Int(item, "state", state);
            Jdict_Set_Int(item, "progress", t->progress);
            Jdict_Set_Str(item, "location", t->virtual_location);
            Jdict_Set_Str(item, "video_path", t->virtual_path);
            Jdict_Set_Bool(item, "video_exist", exists);
            // The folder case is an exact text match of path against location. Only the finished
            // tasks, whose path is the folder, give true.
            Jdict_Set_Bool(item, "is_folder", t->path == t->location);
            Jdict_Set_Str(item, "error_msg", t->error_msg);
            Jlist_Append_Dict(items, item);
        }
        // total counts the requested type over the whole list, not the page. Any other type gives
        // 0 even though every task is listed.
        Jdict_Set_Int(reply.get(), "total", type >= 0 && type <= 2 ? counts[type] : 0);
        Jdict_Set_Int(reply.get(), "download", counts[0]);
        Jdict_Set_Int(reply.get(), "finish", counts[1]);
        Jdict_Set_Int(reply.get(), "failed", counts[2]);
        // Jvalue_To_Text fixes the member order and spacing. The byte comparison in the test
        // depends on the command writing members in this same order.
        return Jvalue_To_Text(reply.get());
    }

    static std::string List(int32_t type, int32_t start, int32_t limit)
    {
        // The numbers are spliced into the request text as given, so negative types and large
        // starts reach the command unchanged.
        return Reply(R"({"cmd":"list_download","list_type":)" + std::to_string(type) + R"(,"start":)" +
                         std::to_string(start) + R"(,"limit":)" + std::to_string(limit) + "}",
                     Exec_List_Download);
    }
};

TEST_F(ListDownload, ReplyIsWhatJsonCWritesOfTheItems)
{
    const struct {
        int32_t type, start, limit;
    } cases[] = {
        {-1, 0, 0},   // every task
        {7, 3, 0},    // any other type: every task from the fourth, total 0
        {0, 0, 0},    // queued, downloading and stopped
        {1, 2, 3},    // a page of the finished
        {2, 0, 1},
        {1, 1000, 10},   // past the end: no item, the counts still there
    };
    for (const auto &c : cases) {
        // SCOPED_TRACE labels a failure with the case that produced it, since every case runs in
        // one loop.
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.start) + " " + std::to_string(c.limit));
        std::string reply = List(c.type, c.start, c.limit);
        EXPECT_EQ(reply, Expected(c.type, c.start, c.limit));
    }
    // The fixture holds what it should: a file that exists, and a task listing its folder.
    std::string every = List(-1, 0, 0);
    EXPECT_NE(every.find("\"video_exist\":true,\"is_folder\":false"), std::string::npos);
    EXPECT_NE(every.find("\"video_exist\":false,\"is_folder\":true"), std::string::npos);
}

TEST_F(ListDownload, MissingMemberFailsWithTheEmptyItems)
{
    int rc = 0;
    // A missing start member still produces an empty items array alongside the error. The whole
    // text is compared, so member order and the unquoted code matter, and the command returns -1.
    EXPECT_EQ(Reply(R"({"cmd":"list_download","list_type":1,"limit":5})", Exec_List_Download, &rc),
              R"({"success":false,"items":[],"error_code":5303,"error_msg":"start"})");
    EXPECT_EQ(rc, -1);
}

}  // namespace
