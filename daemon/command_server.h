// Command server: one request per connection on the daemon's socket, framed by 200 ms of
// silence or the end of the client's stream (512 KiB at most), dispatched by "cmd" without
// regard to letter case, answered with one compact JSON object. Main thread only.
#pragma once

#include <json-c/json.h>

// Reads, runs and answers one request, then closes the socket. 0 on success; -1 when the
// request was unreadable, too large, not JSON, named no served command, or failed.
int Command_Handler(int sock);

