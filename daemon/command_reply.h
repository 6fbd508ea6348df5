// Command replies: the one JSON object a command of the daemon's socket answers with,
// serialised compactly and sent whole, and the failure members every command sets alike.
// Any thread that owns the connection; the reply stays the caller's.
#pragma once

#include <json-c/json.h>

struct Jtext_Buffer;

// Serialises a reply compactly and sends it; the reply stays the caller's. 0, -ENOMEM, or the
// negated errno of the send.
int Send_Command_Reply(int sock, json_object *reply);

// Sends a reply written as text (platform/json_text.h) from its own buffer; the text stays the
// caller's. 0, -ENOMEM when the text could not be written whole, or the negated errno of the send.
int Send_Command_Text(int sock, const Jtext_Buffer *reply);

// Sets "success" false, "error_code" and, when not empty, "error_msg" on a reply.
void Command_Reply_Fail(json_object *reply, int code, const char *message);
