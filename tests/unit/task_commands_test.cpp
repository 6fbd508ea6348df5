// start_download's request handling with a recording start callback: member checks, the
// "all of a type" form, the id walk that stops at the first failure, and its replies.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "daemon/daemon_state.h"
#include "daemon/task_commands.h"
#include "platform/guards.h"
#include "platform/json_value.h"
#include "tests/support/json_peek.h"
#include "tests/support/sandbox.h"

namespace {

std::vector<int32_t> g_started;
int g_fail_cid = -1;
int g_fail_rc = 0;

int RecordingStart(_T_DOWNLOAD_CMD_ *task)
{
    g_started.push_back(task->cid);
    return task->cid == g_fail_cid ? g_fail_rc : 0;
}

class StartDownload : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        g_iIID = 7;
        g_ptCmdlist = VD_Cmdlist_New(7);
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
    void TearDown() override
    {
        VD_Cmdlist_Free(g_ptCmdlist);
        g_ptCmdlist = nullptr;
        SandboxTest::TearDown();
    }

    // Runs the command on one end of a socket pair and returns the parsed reply.
    json_object *Run(const char *request_text)
    {
        int pair[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
        Json_Guard request(json_tokener_parse(request_text));
        Exec_Start_Download(request.get(), pair[0], RecordingStart);
        close(pair[0]);
        std::string text = Sandbox_Read_Fd(pair[1]);
        close(pair[1]);
        return json_tokener_parse(text.c_str());
    }

    bool Saved() { return Exists("/usr/local/AppYard/morvane/etc/vd_list_7.json"); }
};

TEST_F(StartDownload, MissingMembersFailWithTheirNameAndStartNothing)
{
    for (const char *req : {R"({"cmd":"start_download","list_type":0})", R"({"cmd":"start_download","cid":[0]})"}) {
        Json_Guard reply(Run(req));
        EXPECT_EQ(Json_Member(reply.get(), "error_code"), "5303");
        EXPECT_EQ(Json_Member(reply.get(), "errorno"), "-22");
    }
    Json_Guard reply(Run(R"({"cmd":"start_download","list_type":0})"));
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
    g_fail_cid = 3;
    g_fail_rc = -5;
    Json_Guard reply(Run(R"({"cmd":"start_download","cid":[-1],"list_type":2})"));
    EXPECT_EQ(Json_Member(reply.get(), "error_msg"), "\"failed to VD_Cmdlist_Exec_All_Cmd. iRet = -5\"");
}

}  // namespace
