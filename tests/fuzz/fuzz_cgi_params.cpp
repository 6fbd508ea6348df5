// Fuzz target: CGI parameters (query string, urlencoded POST body on a pipe as standard input), typed readers, session lookup.
// Single-threaded; a broken property aborts (libFuzzer crash, replay failure).
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/cgi.h"
#include "platform/paths.h"
#include "platform/utf8.h"
#include "tests/fuzz/fuzz_support.h"

static const char kSid[] = "f00dcafe0123";
static const char kAdminSid[] = "0000aaaa";
static const size_t kMaxBody = 60000;   // fits a pipe without a reader
// The text parameters fetchweb reads.
static const char *const kReadNames[] = {"sid", "act", "url", "cid", "format", "location", "type", "code", "channel_url", "id"};

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz_Root("cgi");
    Fuzz_Write_File(VD_Path_Login_Log(), std::string(kAdminSid) + " admin 10.0.0.9 1700000000\n" + kSid +
                                             " nobody 127.0.0.1 1700000001\n");
    return 0;
}

// Standard input becomes a pipe holding the body (closed for writing).
static void body_on_stdin(const std::string &body)
{
    int fds[2];
    FUZZ_CHECK(pipe(fds) == 0, "a pipe");
    size_t done = 0;
    while (done < body.size()) {
        ssize_t n = write(fds[1], body.data() + done, body.size() - done);
        FUZZ_CHECK(n > 0, "the body fits the pipe");
        done += (size_t)n;
    }
    close(fds[1]);
    FUZZ_CHECK(dup2(fds[0], STDIN_FILENO) == STDIN_FILENO, "standard input replaced");
    close(fds[0]);
}

static void check_int(const char *name)
{
    int32_t value = 12345;
    int rc = Cgi_Param_Int(name, &value);
    const char *text = Cgi_Param_Str(name);
    if (rc != 0) {
        FUZZ_CHECK(value == 12345, "a refused number leaves the output alone");
        return;
    }
    FUZZ_CHECK(text, "a number comes from a present parameter");
    const char *digits = (*text == '-' || *text == '+') ? text + 1 : text;
    FUZZ_CHECK(*digits && strspn(digits, "0123456789") == strlen(digits), "only whole base-10 numbers");
    errno = 0;
    long long wide = strtoll(text, nullptr, 10);
    FUZZ_CHECK(errno == 0 && wide == value, "the number is the text's value");
}

static void check_bool(const char *name)
{
    bool value = false;
    if (Cgi_Param_Bool(name, &value) != 0)
        return;
    const char *text = Cgi_Param_Str(name);
    FUZZ_CHECK(text, "a flag comes from a present parameter");
    bool yes = !strcasecmp(text, "true") || !strcmp(text, "1");
    bool no = !strcasecmp(text, "false") || !strcmp(text, "0");
    FUZZ_CHECK(yes != no && value == yes, "only the four spellings, read right");
}

// Input: the query string, then (after a NUL byte, when there is one) the POST body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t nul = input.find('\0');
    std::string query = input.substr(0, nul);
    bool post = nul != std::string::npos;
    std::string body = post ? input.substr(nul + 1, kMaxBody) : "";

    setenv("QUERY_STRING", query.c_str(), 1);
    if (post) {
        setenv("REQUEST_METHOD", "POST", 1);
        setenv("CONTENT_TYPE", "application/x-www-form-urlencoded; charset=UTF-8", 1);
        setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
        body_on_stdin(body);
    } else {
        setenv("REQUEST_METHOD", "GET", 1);
        unsetenv("CONTENT_TYPE");
        unsetenv("CONTENT_LENGTH");
    }
    Cgi_Params_Reset();

    for (const char *name : kReadNames) {
        const char *first = Cgi_Param_Str(name);
        FUZZ_CHECK(first == Cgi_Param_Str(name), "a value is stable between reads");
    }
    for (const char *name : {"id", "page", "remove_way", "list_type", "start", "limit", "max_download_count",
                             "max_download_speed", "max_task_count", "clear_finished_task"})
        check_int(name);
    for (const char *name : {"enable_auto_download", "location_by_channel", "is_playlist"})
        check_bool(name);

    // The parameter named as malformed (not UTF-8, or holding a NUL, which is never handed
    // out) has a readable name; when none is named, every value fetchweb reads is text.
    const char *garbled = Cgi_Param_Malformed();
    FUZZ_CHECK(!garbled || Utf8_Well_Formed(garbled, strlen(garbled)), "a parameter with a readable name");
    for (const char *name : kReadNames) {
        const char *value = Cgi_Param_Str(name);
        FUZZ_CHECK(garbled || !value || Utf8_Well_Formed(value, strlen(value)), "unnamed values are text");
    }

    // A name written plainly (no escapes) in the query is always found.
    size_t at = 0;
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos)
            end = query.size();
        std::string name = query.substr(at, std::min(query.find('=', at), end) - at);
        if (!name.empty() && name.find_first_of("%+") == std::string::npos && query.find("%00") == std::string::npos)
            FUZZ_CHECK(Cgi_Param_Str(name.c_str()), "a plain name in the query is found");
        at = end + 1;
    }

    const char *user = Cgi_Session_User();
    bool live = Cgi_Session_Revive(0) == 0;
    const char *sid = Cgi_Param_Str("sid");
    const char *expected = !sid                        ? nullptr
                           : strcmp(sid, kSid) == 0       ? "nobody"
                           : strcmp(sid, kAdminSid) == 0  ? "admin"
                                                          : nullptr;
    FUZZ_CHECK(live == (expected != nullptr), "only a logged session is live");
    FUZZ_CHECK(!live || (user && strcmp(user, expected) == 0), "the session's own user");
    return 0;
}
