// Daemon client of the CGI program: whether the user's fetchd runs, starting it in the
// background, and forwarding one request over its command socket with the reply copied to
// standard output as it arrives (or kept for the program's own use). Single-threaded (the
// request's main thread).
#pragma once

#include <cstdint>
#include <string>

// Starts fetchd for the user through the shell when it does not run, then waits 200 ms.
void Web_Ensure_Fetchd(int32_t iid);

// Sends the request and shuts down the sending side (the daemon takes that as the request's
// end), then copies the reply. 0 when sent and the whole reply (plus a line end) copied to
// standard output; -1 for iid <= 0; -2 when no socket could be made; the negated errno of
// the failing connect (after 201 attempts 100 ms apart), write or read.
[[nodiscard]] int Send_Explorer_Command(int32_t iid, const char *request);

// The same exchange for the program's own use: the whole reply into *reply (nothing printed).
// Send_Explorer_Command's results; -22 without a reply string.
[[nodiscard]] int Send_Explorer_Query(int32_t iid, const char *request, std::string *reply);
