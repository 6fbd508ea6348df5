// Query commands: get_general_option. Reads the options store and confirms the user's write
// access to the download folder through the platform; a failed check only empties the folder.
#include "daemon/query_commands.h"

#include <cstdlib>
#include <pthread.h>

#include "daemon/command_server.h"
#include "daemon/daemon_state.h"
#include "daemon/destination.h"
#include "daemon/task_commands.h"
#include "lib/options.h"
#include "platform/guards.h"
#include "platform/json_value.h"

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
    if (!VD_User_May_Write(g_iIID, option.virtual_location)) {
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
