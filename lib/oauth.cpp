// OAuth accounts: provider tables from the settings, code exchange, token renewal at the provider,
// validation, account lookup and revocation. Any thread; failures are results, secrets never leave.
#include "lib/oauth.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "lib/http_client.h"
#include "lib/settings.h"
#include "lib/share_path.h"
#include "platform/guards.h"
#include "platform/json_value.h"

// A token is renewed this long before the provider would refuse it.
static const int64_t kRenewMarginSeconds = 600;

static bool has_oauth(int kind)
{
    return kind == OAUTH_TYPE_YOUTUBE || kind == OAUTH_TYPE_TWITCH;
}

static std::string build_url_auth(int kind)
{
    const VD_Settings &s = VD_Settings_Get();
    return kind == OAUTH_TYPE_YOUTUBE ? s.google_accounts + "/o/oauth2/auth" : s.twitch_id + "/oauth2/authorize";
}

static std::string build_url_token(int kind)
{
    const VD_Settings &s = VD_Settings_Get();
    return kind == OAUTH_TYPE_YOUTUBE ? s.google_api + "/oauth2/v4/token" : s.twitch_id + "/oauth2/token";
}

static std::string build_scope(int kind)
{
    // Twitch: the followed channels (Get Followed Channels) and who the account is.
    if (kind != OAUTH_TYPE_YOUTUBE)
        return "user:read:follows+user:read:email";
    const std::string &api = VD_Settings_Get().google_api;
    return api + "/auth/userinfo.email+" + api + "/auth/youtube.readonly";
}

static std::string build_redirect_url(int)
{
    return VD_Settings_Get().oauth_relay + "/morvane.php";
}

static std::string build_client_id(int kind)
{
    const VD_Settings &s = VD_Settings_Get();
    return kind == OAUTH_TYPE_YOUTUBE ? s.google_client_id : s.twitch_client_id;
}

static std::string build_client_secret(int kind)
{
    const VD_Settings &s = VD_Settings_Get();
    return kind == OAUTH_TYPE_YOUTUBE ? s.google_client_secret : s.twitch_client_secret;
}

const Oauth_Table aOauthUrlAuth(build_url_auth);
const Oauth_Table aOauthUrlToken(build_url_token);
const Oauth_Table aOauthScope(build_scope);
const Oauth_Table aOauthRedirectUrl(build_redirect_url);
const Oauth_Table aOauthClientIDs(build_client_id);
// Not exported: the secrets go only into the token endpoints' form bodies.
static const Oauth_Table aOauthClientSecs(build_client_secret);

// POSTs a form body to the kind's token endpoint without account headers. 0 with *reply
// (the caller's guard) and *status set, or the request's failure.
static int post_token_form(int kind, const std::string &form, Json_Guard *reply, int32_t *status)
{
    json_object *json = nullptr;
    std::string address = aOauthUrlToken[kind];
    int rc = GetJsonResponse(&json, status, address.c_str(), form.c_str(), nullptr);
    if (rc != 0)
        return rc;
    reply->reset(json);
    return 0;
}

// Reads "access_token" and "expires_in" of a token reply into the record, and a new
// "refresh_token" when the reply carries one (Twitch rotates them at every renewal). 0, or -74
// when the access token or its lifetime is missing (the record is then unchanged).
static int take_tokens(json_object *reply, _T_VD_SUBSCRIPTION_OPTION_ *record)
{
    const char *access = nullptr, *refresh = nullptr;
    int64_t expires_in = 0;
    if (Jdict_Get_Str(reply, "access_token", &access) != 0 || Jdict_Get_Num64(reply, "expires_in", &expires_in) != 0)
        return -EBADMSG;
    VD_Copy_Text(record->access_token, sizeof record->access_token, access);
    record->token_expired_time = (int64_t)time(nullptr) + expires_in - kRenewMarginSeconds;
    if (Jdict_Get_Str(reply, "refresh_token", &refresh) == 0 && refresh[0] != '\0')
        VD_Copy_Text(record->refresh_token, sizeof record->refresh_token, refresh);
    return 0;
}

// What a refusal (400, 401 or 403) of a renewal at the token endpoint means. Only a refusal of
// the refresh token itself says that the account's grant is gone: Google's "error"
// "invalid_grant", Twitch's "message" "Invalid refresh token". Every other refusal (Google's
// "invalid_client", "unauthorized_client", "invalid_request"; Twitch's "missing client
// secret", "invalid client secret", "invalid client") is about the installation's client id or
// secret, which no renewal and no new link can mend.
static int renewal_refusal(int kind, json_object *reply)
{
    const char *text = nullptr;
    bool grant_refused = kind == OAUTH_TYPE_YOUTUBE
                             ? Jdict_Get_Str(reply, "error", &text) == 0 && strcmp(text, "invalid_grant") == 0
                             : Jdict_Get_Str(reply, "message", &text) == 0 && strcasestr(text, "refresh token");
    return grant_refused ? VD_RC_TOKEN_REFUSED : VD_RC_CONFIGURATION;
}

int LoginSubscriptionAccount(OauthType kind, const std::string &code, _T_VD_SUBSCRIPTION_OPTION_ *record,
                             std::string &error)
{
    if (!record || !has_oauth(kind))
        return -EINVAL;
    std::string form = "code=" + VD_Url_Escape(code) + "&client_id=" + VD_Url_Escape(aOauthClientIDs[kind]) +
                       "&client_secret=" + VD_Url_Escape(aOauthClientSecs[kind]) +
                       "&redirect_uri=" + VD_Url_Escape(aOauthRedirectUrl[kind]) + "&grant_type=authorization_code";
    Json_Guard reply;
    int32_t status = 0;
    int rc = post_token_form(kind, form, &reply, &status);
    if (rc != 0)
        return rc;

    // Google explains a refusal in "error_description", Twitch in "message".
    json_object *description = nullptr;
    if (json_object_object_get_ex(reply.get(), "error_description", &description) ||
        json_object_object_get_ex(reply.get(), "message", &description))
        error = Jvalue_To_Text(description);
    if (status != 200)
        return status == 401 ? VD_RC_TOKEN_REFUSED : -EBADMSG;

    const char *refresh = nullptr;
    if (Jdict_Get_Str(reply.get(), "refresh_token", &refresh) != 0)
        return -EBADMSG;
    rc = take_tokens(reply.get(), record);
    if (rc != 0)
        return rc;
    record->account_type = kind;
    return GetUserEmail(record) == 0 ? 0 : -EBADMSG;
}

int Get_Access_Token(_T_VD_SUBSCRIPTION_OPTION_ *record)
{
    if (!record || !has_oauth(record->account_type))
        return -EINVAL;
    int kind = record->account_type;
    std::string form = "client_id=" + VD_Url_Escape(aOauthClientIDs[kind]) +
                       "&client_secret=" + VD_Url_Escape(aOauthClientSecs[kind]) +
                       "&refresh_token=" + VD_Url_Escape(VD_Field_Text(record->refresh_token)) +
                       "&grant_type=refresh_token";
    Json_Guard reply;
    int32_t status = 0;
    int rc = post_token_form(kind, form, &reply, &status);
    if (rc != 0)
        return rc;
    if (status == 400 || status == 401 || status == 403)
        return renewal_refusal(kind, reply.get());
    if (status != 200)
        return -EBADMSG;
    return take_tokens(reply.get(), record);
}

bool VD_Token_Due(const _T_VD_SUBSCRIPTION_OPTION_ *record)
{
    return record->token_expired_time == 0 || (int64_t)time(nullptr) >= record->token_expired_time ||
           record->access_token[0] == '\0';
}

int GetUserEmail(_T_VD_SUBSCRIPTION_OPTION_ *record)
{
    if (!record || !has_oauth(record->account_type))
        return -EINVAL;
    const VD_Settings &s = VD_Settings_Get();
    bool google = record->account_type == OAUTH_TYPE_YOUTUBE;
    std::string address = google ? s.google_api + "/oauth2/v2/userinfo" : s.twitch_api + "/helix/users";
    Json_Guard reply;
    int rc = VD_Get_Json_Reply(address, record, &reply);
    if (rc != 0)
        return rc;

    const char *account = nullptr, *account_id = nullptr;
    if (google) {
        if (Jdict_Get_Str(reply.get(), "email", &account) != 0)
            return -EBADMSG;
        account_id = account;
    } else {
        json_object *data = nullptr;
        if (Jdict_Get_List(reply.get(), "data", &data) != 0 || Jlist_Length(data) == 0)
            return -EBADMSG;
        json_object *user = Jlist_At(data, 0);
        if (Jdict_Get_Str(user, "login", &account) != 0 || Jdict_Get_Str(user, "id", &account_id) != 0)
            return -EBADMSG;
    }
    // Copied before either field changes: account and account_id may be the same text.
    std::string account_text = account, id_text = account_id;
    VD_Copy_Text(record->account, sizeof record->account, account_text.c_str());
    VD_Copy_Text(record->account_id, sizeof record->account_id, id_text.c_str());
    return 0;
}

// The null device as a body sink for requests whose status is all that counts; nullptr with
// *rc the failure.
static FILE *null_sink(int *rc)
{
    FILE *sink = fopen("/dev/null", "we");
    *rc = sink ? 0 : errno > 0 ? -errno : -1;
    return sink;
}

int VD_Validate_Twitch_Token(const _T_VD_SUBSCRIPTION_OPTION_ *record)
{
    if (!record || record->account_type != OAUTH_TYPE_TWITCH)
        return -EINVAL;
    std::string token = VD_Field_Text(record->access_token);
    if (token.empty())
        return VD_RC_TOKEN_REFUSED;
    int rc = 0;
    File_Guard sink(null_sink(&rc));
    if (!sink.get())
        return rc;
    std::string address = VD_Settings_Get().twitch_id + "/oauth2/validate";
    int32_t status = 0;
    rc = Get_HTTP_Response(sink.get(), &status, address.c_str(), nullptr, {"Authorization: OAuth " + token},
                           VD_HTTP_TIMEOUT_MS);
    if (rc != 0)
        return rc;
    if (status == 401)
        return VD_RC_TOKEN_REFUSED;
    return status == 200 ? 0 : -EBADMSG;
}

int Revoke_Token(int kind, const char *token)
{
    if (!token || !*token || !has_oauth(kind))
        return -EINVAL;
    // Both services take a POST with a form body; a GET is refused.
    const VD_Settings &s = VD_Settings_Get();
    std::string address, form;
    if (kind == OAUTH_TYPE_YOUTUBE) {
        address = s.google_oauth2 + "/revoke";
        form = "token=" + VD_Url_Escape(token);
    } else {
        address = s.twitch_id + "/oauth2/revoke";
        form = "client_id=" + VD_Url_Escape(s.twitch_client_id) + "&token=" + VD_Url_Escape(token);
    }
    int rc = 0;
    File_Guard sink(null_sink(&rc));
    if (!sink.get())
        return rc;
    int32_t status = 0;
    rc = Get_HTTP_Response(sink.get(), &status, address.c_str(), form.c_str(), std::vector<std::string>(),
                           VD_HTTP_TIMEOUT_MS);
    if (rc != 0)
        return rc;
    return status == 200 ? 0 : -EINVAL;
}
