// Command replies: compact JSON text sent whole on the connection (Socket_Send_All, no SIGPIPE),
// and the failure members. Stateless.
#include "daemon/command_reply.h"

#include <cerrno>
#include <cstring>

#include "platform/json_text.h"
#include "platform/json_value.h"
#include "platform/socket_io.h"

int Send_Command_Reply(int sock, json_object *reply)
{
    const char *text = Jvalue_To_Text(reply);
    return text ? Socket_Send_All(sock, text, strlen(text)) : -ENOMEM;
}

int Send_Command_Text(int sock, const Jtext_Buffer *reply)
{
    return reply->failed ? -ENOMEM : Socket_Send_All(sock, reply->data, reply->length);
}

void Command_Reply_Fail(json_object *reply, int code, const char *message)
{
    Jdict_Set_Bool(reply, "success", false);
    Jdict_Set_Int(reply, "error_code", code);
    if (message && *message)
        Jdict_Set_Str(reply, "error_msg", message);
}
