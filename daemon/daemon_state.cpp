// Process-wide state of fetchd and the small helpers the command handlers, the scheduler and
// the download run share. The globals are plain: see daemon_state.h for who writes them.
#include "daemon/daemon_state.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "daemon/task_file.h"
#include "platform/paths.h"

int32_t g_iIID = 0;
std::atomic<int32_t> g_iKeepGoing{1};
_T_VD_CMDLIST_ *g_ptCmdlist = nullptr;
_T_VD_CMDLIST_ *g_ptDelCmdlist = nullptr;
int g_iShutdownFd = -1;

int Check_File_Exist(const char *path, int32_t *flag)
{
    if (!path || !flag)
        return -EINVAL;
    struct stat st;
    *flag = (path[0] != '\0' && stat(path, &st) == 0 && S_ISREG(st.st_mode)) ? 1 : 0;
    return 0;
}

int Save_Command_List(bool block)
{
    return VD_Cmdlist_Save(VD_Path_Task_List(g_iIID).c_str(), g_ptCmdlist, block);
}

int Save_Command_Change(VD_Cmdlist_Change &change)
{
    int rc = Save_Command_List(true);
    if (rc != 0)
        change.Undo();
    return rc;
}

std::string Save_Failure_Message(int rc)
{
    // -1: the list was closed or its lock failed; below it, the writer's error number.
    std::string reason = rc < -1 ? strerror(-rc) : "not written";
    return "failed to save the task list (" + reason + "). iRet = " + std::to_string(rc);
}
