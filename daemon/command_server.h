// Command server: one request per connection on the daemon's socket, framed by 200 ms of
// silence or the end of the client's stream (512 KiB at most), dispatched by "cmd" without
// regard to letter case, answered with one compact JSON object. Main thread only.
#pragma once

#include <json-c/json.h>

// Reads, runs and answers one request, then closes the socket. 0 on success; -1 when the
// request was unreadable, too large, not JSON, named no served command, or failed.
int Command_Handler(int sock);

// Serialises a reply compactly and sends it; the reply stays the caller's.
int Send_Command_Reply(int sock, json_object *reply);

// Sets "success" false, "error_code" and, when not empty, "error_msg" on a reply.
void Command_Reply_Fail(json_object *reply, int code, const char *message);
