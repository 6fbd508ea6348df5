// Query commands: get_general_option. Reads the options store and confirms the user's write
// access to the download folder through the platform; a failed check only empties the folder.
#include "daemon/query_commands.h"

#include <cstdlib>
#include <pthread.h>

#include "daemon/command_server.h"
#include "daemon/daemon_state.h"
#include "daemon/task_commands.h"
#include "lib/options.h"
#include "platform/guards.h"
#include "platform/json_value.h"
#include "platform/shares.h"
#include "platform/users.h"

// True when the user may write to the share of the share-relative folder.
static bool user_may_write(int32_t iid, const char *folder)
{
    char user[256];
    if (User_Name_Of_Uid(iid, user, sizeof user) != 0)
        return false;
    char *physical = nullptr;
    int rc = Share_Physical_Path(folder, &physical);
    free(physical);
    if (rc != 0)
        return false;
    char *share = nullptr;
    if (Share_Name_From_Path(0, folder, &share) != 0)
        return false;
    int32_t privilege = 0;
    rc = Share_Access_Of_User(0, -1, user, share, &privilege);
    free(share);
    return rc == 0 && privilege == 2;
}

static int32_t task_count(_T_VD_CMDLIST_ *list)
{
    if (!list)
        return 0;
    pthread_mutex_lock(&list->list_lock);
    int32_t count = list->task_count;
    pthread_mutex_unlock(&list->list_lock);
    return count;
}

int Exec_Get_General_Option(json_object *, int sock)
{
    Json_Guard reply(json_object_new_object());
    _T_VD_GENERAL_OPTION_ option;
    if (VD_Get_General_Option(g_iIID, &option) != 0) {
        Command_Reply_Fail(reply.get(), VD_ERR_FAILED, "[Exec_Get_General_Option]VD_Get_General_Option failed\n");
        Send_Command_Reply(sock, reply.get());
        return -1;
    }
    if (!user_may_write(g_iIID, option.virtual_location)) {
        option.location[0] = '\0';
        option.virtual_location[0] = '\0';
    }
    Jdict_Set_Bool(reply.get(), "success", true);
    Jdict_Set_Int(reply.get(), "max_download_count", option.max_download_count);
    Jdict_Set_Int(reply.get(), "max_download_speed", option.max_download_speed);
    Jdict_Set_Str(reply.get(), "location", option.virtual_location);
    Jdict_Set_Int(reply.get(), "max_task_count", option.max_task_count);
    Jdict_Set_Int(reply.get(), "clear_finished_task", option.clear_finished_task);
    Jdict_Set_Int(reply.get(), "count", task_count(g_ptCmdlist));
    return Send_Command_Reply(sock, reply.get());
}
