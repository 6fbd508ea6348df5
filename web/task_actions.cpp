// Forwarded task actions: parameters read with their defaults, one request built in a
// fixed key order and sent to fetchd; the usage counter rises after forwards that change
// tasks. Single-threaded.
#include "web/task_actions.h"

#include "platform/guards.h"
#include "platform/json_value.h"
#include "platform/usage.h"
#include "web/daemon_client.h"
#include "web/replies.h"
#include "web/web_util.h"

int Web_Forward(int32_t iid, json_object *request)
{
    if (Send_Explorer_Command(iid, Jvalue_To_Text(request)) < 0) {
        Web_Reply_Message(WEB_ERR_FAILED, "Failed to Send_Explorer_Command()!");
        return -1;
    }
    return 0;
}

// The "cid" parameter as a list of ids; nullptr (the 5303 "cid" reply printed) when it is
// missing or names an id outside the 32-bit range or below -1.
static json_object *cid_param()
{
    const char *cids = Web_Param_Required("cid");
    if (!cids)
        return nullptr;
    json_object *list = Web_Int_List(cids);
    if (!list)
        Web_Reply_Message(WEB_ERR_PARAM, "cid");
    return list;
}

int Video_Downloader_Start_Stop(int32_t iid, const char *act)
{
    Json_Guard cids(cid_param());
    if (!cids.get())
        return -1;
    Json_Guard request(json_object_new_object());
    Jdict_Set_Str(request.get(), "cmd", act);
    Jdict_Set_Int(request.get(), "list_type", Web_Param_Int("list_type", -1));
    json_object_object_add(request.get(), "cid", cids.release());
    if (Web_Forward(iid, request.get()) != 0)
        return -1;
    Usage_Counter_Add("morvane");
    return 0;
}

int Video_Downloader_Remove(int32_t iid)
{
    Json_Guard cids(cid_param());
    int32_t way = 0;
    if (!cids.get() || Web_Param_Int_Required("remove_way", &way) != 0)
        return -1;
    Json_Guard request(json_object_new_object());
    Jdict_Set_Str(request.get(), "cmd", "remove_download");
    json_object_object_add(request.get(), "cid", cids.release());
    Jdict_Set_Int(request.get(), "remove_way", way);
    Jdict_Set_Int(request.get(), "remove_by_type", Web_Param_Int("remove_by_type", 1));
    if (Web_Forward(iid, request.get()) != 0)
        return -1;
    Usage_Counter_Add("morvane");
    return 0;
}

int Video_Downloader_List(int32_t iid)
{
    int32_t type = Web_Param_Int("list_type", -1);
    if (type < 0 || type > 2)
        type = -1;
    Json_Guard request(json_object_new_object());
    Jdict_Set_Str(request.get(), "cmd", "list_download");
    Jdict_Set_Int(request.get(), "list_type", type);
    Jdict_Set_Int(request.get(), "start", Web_Param_Int("start", 0));
    Jdict_Set_Int(request.get(), "limit", Web_Param_Int("limit", -1));
    return Web_Forward(iid, request.get());
}

int Video_Downloader_Get_General_Option(int32_t iid)
{
    Json_Guard request(json_object_new_object());
    Jdict_Set_Str(request.get(), "cmd", "get_general_option");
    int rc = Send_Explorer_Command(iid, Jvalue_To_Text(request.get()));
    if (rc < 0) {
        Web_Reply_Message_Value(WEB_ERR_FAILED, "Failed to Send_Explorer_Command()!", rc);
        return -1;
    }
    return 0;
}
