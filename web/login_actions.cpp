// Account login actions: consent addresses, and the callback answered with one of three
// fixed pages. The provider's error text goes into a script only as a JSON string literal
// re-encoded here so it can neither end the string nor the script element.
#include "web/login_actions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/oauth.h"
#include "lib/subscription_record.h"
#include "platform/cgi.h"
#include "platform/guards.h"
#include "platform/json_value.h"
#include "platform/login_log.h"
#include "platform/paths.h"
#include "platform/users.h"
#include "web/pending_subscription.h"
#include "web/web_util.h"

static const char kLinkedPage[] =
    "<html><head><script language='javascript' type='text/javascript'> window.open('','_parent',''); "
    "window.close();</script></head></html>";
static const char kFailedPage[] =
    "<html><head><script language=\"JavaScript\" type=\"text/javascript\">var errMsg = %s;alert(\"Please try "
    "again later.\\n\"+errMsg);window.close();</script></head></html>";
static const char kNoCodePage[] =
    "<html><head><script language=\"JavaScript\" type=\"text/javascript\">window.close();</script></head></html>";

std::string Get_Login_Url(int kind, const char *state)
{
    std::string url = aOauthUrlAuth[kind] + "?" + "client_id=" + aOauthClientIDs[kind] +
                      "&redirect_uri=" + aOauthRedirectUrl[kind] + "&scope=" + aOauthScope[kind] +
                      "&response_type=code";
    if (kind == OAUTH_TYPE_YOUTUBE)
        url += "&prompt=consent&access_type=offline";
    url += std::string("&state=id%3D") + (state ? state : "") + "%26type%3D" + (kind == 1 ? aOauthTypeName[1] : aOauthTypeName[0]);
    return url;
}

// What the callback gives for a state that names no live session: the web API's session error.
static const int kNoSession = -5000;

// The session id of the login log whose MD5 is `digest`; -5000 when none, -errno when the
// log cannot be read.
static int session_of_digest(const char *digest, std::string *sid)
{
    File_Guard log(fopen(VD_Path_Login_Log().c_str(), "re"));
    if (!log.get())
        return -errno;
    std::vector<char> line(4096);
    while (fgets(line.data(), (int)line.size(), log.get())) {
        char word[4096];
        if (sscanf(line.data(), "%4095s", word) != 1)
            continue;
        if (Get_MD5(word) == digest) {
            *sid = word;
            return 0;
        }
    }
    return kNoSession;
}

// 0 when the account was linked and stored; otherwise negative (-22 no "id" or "code",
// -errno for an unreadable login log, -5000 no session matches, -2 a session of no user of
// this system, -30 user lookup error or a read-only volume, the exchange's result, the
// pending entry's lock or write failure),
// with `error` the provider's explanation as a JSON string literal when it gave one.
static int Cgi_Login(std::string &error)
{
    const char *digest = Cgi_Param_Str("id");
    if (!digest)
        return -EINVAL;
    std::string sid;
    int rc = session_of_digest(digest, &sid);
    if (rc != 0)
        return rc;
    LoginLog log;
    std::string user;
    if (log.Attach(VD_Path_Login_Log().c_str(), 0, 256) == 0 && log.Has_Entry(sid.c_str()))
        user = log.User();
    int32_t iid = 0, gid = 0;
    rc = User_Ids_Lookup(user.c_str(), &iid, &gid);
    if (rc < 0)   // a session of no user of this system (or none at all) links nothing
        return rc == -ENOENT || rc == -EINVAL ? -ENOENT : -EROFS;
    if (Is_FileSystems_ReadOnly())
        return -EROFS;
    const char *type = Cgi_Param_Str("type");
    OauthType kind = type && strcmp(type, aOauthTypeName[OAUTH_TYPE_TWITCH]) == 0 ? OAUTH_TYPE_TWITCH : OAUTH_TYPE_YOUTUBE;
    const char *code = Cgi_Param_Str("code");
    if (!code)
        return -EINVAL;
    _T_VD_SUBSCRIPTION_OPTION_ record;
    memset(&record, 0, sizeof record);
    rc = LoginSubscriptionAccount(kind, code, &record, error);
    if (rc != 0)
        return rc;
    return Web_Pending_Save(iid, record.account, record.account_type, record.account_id, record.refresh_token,
                            record.access_token, record.token_expired_time);
}

// The provider's text as a JavaScript string literal that is safe inside a script element:
// quotes, backslashes and control characters escaped, and "<", ">", "&", "/" written as
// escapes so the text can close neither the string nor the element.
static std::string script_literal(const std::string &json_literal)
{
    Json_Guard parsed(json_literal.empty() ? nullptr : json_tokener_parse(json_literal.c_str()));
    std::string text = parsed.get() && json_object_is_type(parsed.get(), json_type_string)
                           ? json_object_get_string(parsed.get()) : "";
    std::string out = "\"";
    char escaped[8];
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        case '/': out += "\\/"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += (char)c;
            }
        }
    }
    return out + "\"";
}

int Web_Login_Callback()
{
    fputs("Content-Type: text/html\n\n", stdout);
    const char *code = Cgi_Param_Str("code");
    if (!code || !*code) {
        fputs(kNoCodePage, stdout);
        return 0;
    }
    std::string error;
    if (Cgi_Login(error) == 0) {
        fputs(kLinkedPage, stdout);
        return 0;
    }
    printf(kFailedPage, script_literal(error).c_str());
    return 0;
}
