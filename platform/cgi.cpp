// CGI parameters and session: parses QUERY_STRING and, for a POST with
// application/x-www-form-urlencoded, CONTENT_LENGTH bytes of standard input (capped), once
// per process. The session is the login-log record whose first word equals "sid".
#include "platform/cgi.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/login_log.h"
#include "platform/paths.h"
#include "platform/utf8.h"

static const long kMaxBody = 8L * 1024 * 1024;

struct Params {
    bool parsed = false;
    std::vector<std::pair<std::string, std::string>> items;
    bool session_checked = false;
    std::string session_user;
    bool session_valid = false;
};

static Params &params()
{
    static Params p;
    return p;
}

static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string Cgi_Url_Decode(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += (char)(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

static void add_pairs(const std::string &text)
{
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('&', at);
        if (end == std::string::npos)
            end = text.size();
        std::string piece = text.substr(at, end - at);
        if (!piece.empty()) {
            size_t eq = piece.find('=');
            std::string name = Cgi_Url_Decode(piece.substr(0, eq));
            std::string value = eq == std::string::npos ? "" : Cgi_Url_Decode(piece.substr(eq + 1));
            params().items.emplace_back(name, value);
        }
        at = end + 1;
    }
}

static std::string read_body()
{
    const char *method = getenv("REQUEST_METHOD");
    const char *type = getenv("CONTENT_TYPE");
    const char *length = getenv("CONTENT_LENGTH");
    if (!method || strcasecmp(method, "POST") != 0 || !type || !length)
        return "";
    if (strncasecmp(type, "application/x-www-form-urlencoded", 33) != 0)
        return "";
    char *end = nullptr;
    long want = strtol(length, &end, 10);
    if (*length == '\0' || *end != '\0' || want <= 0 || want > kMaxBody)
        return "";
    std::string body((size_t)want, '\0');
    size_t got = 0;
    while (got < body.size()) {
        ssize_t n = read(STDIN_FILENO, &body[got], body.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    body.resize(got);
    return body;
}

static void ensure_parsed()
{
    Params &p = params();
    if (p.parsed)
        return;
    p.parsed = true;
    const char *query = getenv("QUERY_STRING");
    if (query)
        add_pairs(query);
    add_pairs(read_body());
}

void Cgi_Params_Reset()
{
    params() = Params();
}

// The whole value (NULs included) of a name's first occurrence, or nullptr.
static const std::string *first_value(const char *name)
{
    if (!name)
        return nullptr;
    ensure_parsed();
    for (const auto &item : params().items)
        if (item.first == name)
            return &item.second;
    return nullptr;
}

const char *Cgi_Param_Str(const char *name)
{
    // A value holding a NUL would reach a caller cut short ("sid" = a session id, NUL, more
    // text would match that session): it is never handed out.
    const std::string *value = first_value(name);
    return value && value->find('\0') == std::string::npos ? value->c_str() : nullptr;
}

const char *Cgi_Param_Malformed()
{
    ensure_parsed();
    for (const auto &item : params().items) {
        const std::string &name = item.first;
        const std::string &value = item.second;
        // A name that is not UTF-8, or holds a NUL, can be asked for by no caller.
        if (!Utf8_Well_Formed(name.data(), name.size()) || name.find('\0') != std::string::npos ||
            (Utf8_Well_Formed(value.data(), value.size()) && value.find('\0') == std::string::npos))
            continue;
        // Only the first occurrence of a name is ever read.
        if (first_value(name.c_str()) == &value)
            return name.c_str();
    }
    return nullptr;
}

int Cgi_Param_Int(const char *name, int32_t *out)
{
    const char *text = Cgi_Param_Str(name);
    if (!text || !out)
        return -EINVAL;
    const char *digits = (*text == '-' || *text == '+') ? text + 1 : text;
    if (*digits == '\0')
        return -EINVAL;
    for (const char *p = digits; *p; p++)
        if (*p < '0' || *p > '9')
            return -EINVAL;
    errno = 0;
    long long value = strtoll(text, nullptr, 10);
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return -ERANGE;
    *out = (int32_t)value;
    return 0;
}

int Cgi_Param_Bool(const char *name, bool *out)
{
    const char *text = Cgi_Param_Str(name);
    if (!text || !out)
        return -EINVAL;
    if (strcasecmp(text, "true") == 0 || strcmp(text, "1") == 0) {
        *out = true;
        return 0;
    }
    if (strcasecmp(text, "false") == 0 || strcmp(text, "0") == 0) {
        *out = false;
        return 0;
    }
    return -EINVAL;
}

void Cgi_Print_Content_Type(int)
{
    fputs("Content-Type: application/json; charset=utf-8\n\n", stdout);
}

static void check_session()
{
    Params &p = params();
    if (p.session_checked)
        return;
    p.session_checked = true;
    const char *sid = Cgi_Param_Str("sid");
    if (!sid || !*sid)
        return;
    LoginLog log;
    if (log.Attach(VD_Path_Login_Log().c_str(), 0, 256) != 0 || !log.Has_Entry(sid))
        return;
    p.session_valid = true;
    p.session_user = log.User();
}

int Cgi_Session_Revive(int)
{
    check_session();
    return params().session_valid ? 0 : -1;
}

const char *Cgi_Session_User()
{
    check_session();
    if (!params().session_valid || params().session_user.empty())
        return nullptr;
    return params().session_user.c_str();
}
