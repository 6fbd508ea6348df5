// OAuth accounts: the provider tables (YouTube/Google at 0, Twitch at 1; hosts and client
// credentials from the settings), the authorization-code exchange, token renewal (rotated
// refresh tokens kept), Twitch's token validation, who the account is, and revocation.
// Requests go through the HTTP client; every value put into a form body or query is
// percent-encoded. Secrets stay inside the library. Any thread.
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
// record); a transfer code. `error` receives the provider's explanation of a refusal as JSON
// text (a string with its quotes): Google's "error_description", else Twitch's "message",
// whatever the status; else it is untouched.
[[nodiscard]] int LoginSubscriptionAccount(OauthType kind, const std::string &code, _T_VD_SUBSCRIPTION_OPTION_ *record,
                             std::string &error);
// A new access token from the refresh token, into the record (not the file); the expiry is
// now + "expires_in" - 600, and a "refresh_token" in the reply replaces the record's (Twitch
// rotates them). 0; for a refusal (400, 401, 403): VD_RC_TOKEN_REFUSED (-126) when the refresh
// token itself was refused (Google "invalid_grant", Twitch "Invalid refresh token"), else
// VD_RC_CONFIGURATION (the installation's client id or secret); -74 for another status or a
// reply without "access_token" or "expires_in"; -22 for a kind without OAuth; a transfer code.
[[nodiscard]] int Get_Access_Token(_T_VD_SUBSCRIPTION_OPTION_ *record);
// True when the record's access token must be renewed before it is used: no token, no expiry,
// or the expiry reached.
bool VD_Token_Due(const _T_VD_SUBSCRIPTION_OPTION_ *record);
// Fills account and account_id from the provider. 0; -126; -74; -22.
int GetUserEmail(_T_VD_SUBSCRIPTION_OPTION_ *record);
// Asks Twitch whether a Twitch account's access token is still valid (GET /oauth2/validate with
// "Authorization: OAuth <token>"), as Twitch requires of applications when they start using a
// token and hourly after. 0 (200); VD_RC_TOKEN_REFUSED for 401 or an empty token; -74 for
// another status; -22 for another kind; a transfer code.
int VD_Validate_Twitch_Token(const _T_VD_SUBSCRIPTION_OPTION_ *record);
// Asks the provider to revoke a token (kind 0 Google, 1 Twitch) with a POST form ("token=", and
// Twitch's "client_id=" first). 0; -22 for a status other than 200, a missing or empty token
// or another kind; a transfer code.
[[nodiscard]] int Revoke_Token(int kind, const char *token);
