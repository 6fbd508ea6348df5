// Account login: the providers' consent addresses handed to the page, and the OAuth callback
// that the relay page makes without a web session: the user is found through the MD5 of a
// live session id in the login log, the code is exchanged for tokens, and the linked account
// waits in the pending subscription file. The callback answers with a small HTML page.
#pragma once

#include <cstdint>
#include <string>

// The consent address of the provider of that kind with the given state digits.
std::string Get_Login_Url(int kind, const char *state);

// 0 when the account was linked and stored; otherwise negative (-22 no "id" or "code",
// -errno for an unreadable login log, -5000 no session matches, -30 user lookup error or a
// read-only volume, the exchange's or lock's result), with `error` the provider's
// explanation as a JSON string literal when it gave one.
int Cgi_Login(std::string &error);

// The whole callback request: header and one of the three pages. Always 0.
int Web_Login_Callback();
