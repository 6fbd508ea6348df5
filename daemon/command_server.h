// Command server: one request per connection on the daemon's socket, framed by 200 ms of
// silence or the end of the client's stream (512 KiB at most, and all of it within 2 s of the
// connection), dispatched by "cmd" without regard to letter case, answered with one compact
// JSON object. The framing is a record fed by the caller (command_loop.h reads many
// connections side by side with it); the dispatch table says which commands may wait for the
// extractor and so run off the command loop. Any thread; failures are results.
#pragma once

#include <cstdint>
#include <json-c/json.h>
#include <string>

typedef int (*Command_Fn)(json_object *request, int sock);

// One request on its way in. Start zeroed except for `opened_ms` (the connection's accept, on
// the monotonic clock of Process_Monotonic_Ms); `last_ms` is the time of its latest input.
struct Command_Arrival {
    std::string text;
    int64_t opened_ms = 0;
    int64_t last_ms = 0;
};

enum {
    COMMAND_ARRIVING = 0,   // more may come
    COMMAND_ARRIVED = 1,    // the request is whole
    COMMAND_DROPPED = -1,   // unreadable, too large or too slow: closed without a reply
};

// One read of the connection into the arrival (a socket that has nothing gives ARRIVING): its
// end of stream completes the request; a failed read or a request too large drops it.
int Command_Arrival_Read(int sock, Command_Arrival *in, int64_t now_ms);
// What the clocks say at now_ms: ARRIVED after 200 ms of silence, DROPPED once 2 s have passed
// since the connection opened, else ARRIVING with *wait_ms until the next of the two.
int Command_Arrival_Due(const Command_Arrival *in, int64_t now_ms, int *wait_ms);

// The command of a whole request: its function, and whether it may wait for an extractor or
// the disk for long (then it runs off the command loop). nullptr when the text is not UTF-8,
// not a JSON object, or names no served command (no reply is due); *request is then nullptr.
// Otherwise *request is the parsed request, which the caller puts.
Command_Fn Command_Dispatch(const std::string &text, json_object **request, bool *off_loop);

// Reads, runs and answers one request on this thread, then closes the socket. 0 on success;
// -1 when the request was unreadable, too large, too slow, not JSON, named no served command,
// or failed.
int Command_Handler(int sock);

// Sets the socket as a command writes its reply: blocking, with a send time-out of 30 s.
void Command_Prepare_Reply_Socket(int sock);
