// Account login: the providers' consent addresses handed to the page, and the OAuth callback
// that the relay page makes without a web session: the user is found through the MD5 of a
// live session id in the login log, the code is exchanged for tokens, and the linked account
// waits in the pending subscription file. The callback answers with a small HTML page.
#pragma once

#include <cstdint>
#include <string>

// The consent address of the provider of that kind with the given state digits.
std::string Get_Login_Url(int kind, const char *state);

// The whole callback request: header and one of the three pages. Always 0.
int Web_Login_Callback();
