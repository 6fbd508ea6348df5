// OAuth accounts: the provider tables (YouTube/Google at 0, Twitch at 1; hosts and client
// credentials from the settings), the authorization-code exchange, token renewal, who the
// account is, and revocation. Requests go through the HTTP client; every value put into a
// form body or query is percent-encoded. Secrets stay inside the library. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "lib/subscription_record.h"

// A per-provider table indexed by OauthType 0 or 1; entries are built from the settings on
// each use ("" for any other index). Constant-initialized, so usable from any static
// initializer; the settings are read on the first lookup.
class Oauth_Table {
public:
    typedef std::string (*Builder)(int kind);
    explicit constexpr Oauth_Table(Builder builder) : builder_(builder) {}
    std::string operator[](int kind) const { return kind == 0 || kind == 1 ? builder_(kind) : ""; }

private:
    Builder builder_;
};

extern const Oauth_Table aOauthUrlAuth;       // authorization page
extern const Oauth_Table aOauthUrlToken;      // token endpoint
extern const Oauth_Table aOauthScope;         // scopes, joined by "+"
extern const Oauth_Table aOauthRedirectUrl;   // the relay page
extern const Oauth_Table aOauthClientIDs;     // client ids (they travel in the consent address)

// Exchanges an authorization code; fills the record's tokens, expiry (now + "expires_in" -
// 600), kind, account and id. 0; -22 (no record, kind without OAuth); -126 (401); -74 (other
// status, reply not JSON, missing member, failed account lookup: the tokens stay in the
// record); a transfer code. `error` receives the provider's "error_description" as JSON
// text (a string with its quotes) when it gave one, whatever the status; else it is untouched.
int LoginSubscriptionAccount(OauthType kind, const std::string &code, _T_VD_SUBSCRIPTION_OPTION_ *record,
                             std::string &error);
// A new access token from the refresh token, into the record (not the file); the expiry is
// now + "expires_in" - 600. 0; -126 for 400 or 401; -74; -22 for a kind without OAuth; a
// transfer code.
int Get_Access_Token(_T_VD_SUBSCRIPTION_OPTION_ *record);
// Get_Access_Token, then saved into the file under its lock: the first failure, or the save's
// result.
int Refresh_Access_Token(int32_t iid, _T_VD_SUBSCRIPTION_OPTION_ *record);
// Fills account and account_id from the provider. 0; -126; -74; -22.
int GetUserEmail(_T_VD_SUBSCRIPTION_OPTION_ *record);
// Asks the provider to revoke a token (kind 0 Google, 1 Twitch) with a GET. 0; -22 for a
// status other than 200, a missing token or another kind; a transfer code.
int Revoke_Token(int kind, const char *token);
