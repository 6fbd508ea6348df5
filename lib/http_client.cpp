// HTTP JSON client: one libcurl easy transfer per call (own handle, no shared state, any
// thread), bodies collected in memory (up to the cap) and parsed whole; failures are negative
// results, and the debug log names the address (never its query or body) and the outcome.
// libcurl (and its thirty-odd libraries) is loaded on the first transfer, once per process,
// so that programs which never make a request do not pay for loading it; it stays loaded.
#include "lib/http_client.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>   // types and constants only: the functions come from dlsym
#include <dlfcn.h>
#include <initializer_list>
#include <mutex>

#include "lib/settings.h"
#include "platform/debug_log.h"
#include "platform/json_value.h"

namespace {

// The easy-interface functions this client uses, resolved from the loaded libcurl.
struct Curl_Api {
    CURL *(*easy_init)(void);
    void (*easy_cleanup)(CURL *);
    CURLcode (*easy_setopt)(CURL *, CURLoption, ...);
    CURLcode (*easy_perform)(CURL *);
    CURLcode (*easy_getinfo)(CURL *, CURLINFO, ...);
    struct curl_slist *(*slist_append)(struct curl_slist *, const char *);
    void (*slist_free_all)(struct curl_slist *);
};

Curl_Api g_curl;
bool g_curl_ready = false;
std::once_flag g_curl_once;

template <typename Fn>
bool resolve(void *library, const char *name, Fn *out)
{
    *out = reinterpret_cast<Fn>(dlsym(library, name));
    return *out != nullptr;
}

// Loads libcurl and runs its global initialisation; the first caller does it while any others
// wait (std::call_once), and a failure is final for the process. The library is never closed.
void load_curl()
{
    void *library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return;
    CURLcode (*global_init)(long) = nullptr;
    Curl_Api api = {};
    bool resolved = resolve(library, "curl_global_init", &global_init) &&
                    resolve(library, "curl_easy_init", &api.easy_init) &&
                    resolve(library, "curl_easy_cleanup", &api.easy_cleanup) &&
                    resolve(library, "curl_easy_setopt", &api.easy_setopt) &&
                    resolve(library, "curl_easy_perform", &api.easy_perform) &&
                    resolve(library, "curl_easy_getinfo", &api.easy_getinfo) &&
                    resolve(library, "curl_slist_append", &api.slist_append) &&
                    resolve(library, "curl_slist_free_all", &api.slist_free_all);
    if (!resolved || global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        return;
    g_curl = api;
    g_curl_ready = true;
}

// The loaded functions, or nullptr when libcurl cannot be loaded or initialised.
const Curl_Api *curl_api()
{
    std::call_once(g_curl_once, load_curl);
    return g_curl_ready ? &g_curl : nullptr;
}

// Owns a libcurl easy handle; curl_easy_cleanup when the scope ends.
class Curl_Guard {
public:
    explicit Curl_Guard(const Curl_Api &api) : api_(api), h_(api.easy_init()) {}
    ~Curl_Guard() { if (h_) api_.easy_cleanup(h_); }
    Curl_Guard(const Curl_Guard &) = delete;
    Curl_Guard &operator=(const Curl_Guard &) = delete;
    CURL *get() const { return h_; }
private:
    const Curl_Api &api_;
    CURL *h_;
};

// Owns a libcurl header list; curl_slist_free_all when the scope ends.
class Slist_Guard {
public:
    explicit Slist_Guard(const Curl_Api &api) : api_(api) {}
    ~Slist_Guard() { api_.slist_free_all(list_); }
    Slist_Guard(const Slist_Guard &) = delete;
    Slist_Guard &operator=(const Slist_Guard &) = delete;
    curl_slist *get() const { return list_; }
    // false when libcurl could not copy the line (the list so far stays owned).
    bool append(const std::string &line)
    {
        curl_slist *grown = api_.slist_append(list_, line.c_str());
        if (!grown)
            return false;
        list_ = grown;
        return true;
    }
private:
    const Curl_Api &api_;
    curl_slist *list_ = nullptr;
};

// Owns a growing in-memory stream and its buffer; the buffer is complete (and ends in a
// zero byte) once finish() has closed the stream.
class Memstream_Guard {
public:
    Memstream_Guard() : f_(open_memstream(&buf_, &size_)) {}
    ~Memstream_Guard()
    {
        finish();
        free(buf_);
    }
    Memstream_Guard(const Memstream_Guard &) = delete;
    Memstream_Guard &operator=(const Memstream_Guard &) = delete;
    FILE *stream() const { return f_; }
    // Closes the stream; false when the last write-out failed (the text is then incomplete).
    bool finish()
    {
        if (!f_)
            return true;
        bool ok = fclose(f_) == 0;
        f_ = nullptr;
        return ok;
    }
    const char *text() const { return buf_; }
    size_t size() const { return size_; }
private:
    char *buf_ = nullptr;
    size_t size_ = 0;
    FILE *f_;
};

// Where a transfer's body goes, and how much of it came.
struct Body_Sink {
    FILE *file;
    size_t written;
    bool over;   // the body grew past VD_HTTP_REPLY_MAX_BYTES: the transfer was ended there
};

// libcurl's write callback: the body into the caller's stream up to the cap. A count other
// than the one given ends the transfer (CURLE_WRITE_ERROR).
size_t write_body(char *data, size_t size, size_t count, void *context)
{
    Body_Sink *sink = static_cast<Body_Sink *>(context);
    size_t length = size * count;
    if (length > VD_HTTP_REPLY_MAX_BYTES - sink->written) {
        sink->over = true;
        return 0;
    }
    size_t put = fwrite(data, 1, length, sink->file);
    sink->written += put;
    return put;
}

// The address without its query, as the log names it: API keys travel in queries.
std::string without_query(const char *address)
{
    return std::string(address, strcspn(address, "?#"));
}

}  // namespace

int Get_HTTP_Response(FILE *sink, int32_t *status, const char *address, const char *form_body,
                      const std::vector<std::string> &headers, int timeout_ms)
{
    if (status)
        *status = 0;
    if (!sink || !address)
        return -EINVAL;
    const Curl_Api *api = curl_api();
    if (!api)
        return -ELIBACC;
    Curl_Guard curl(*api);
    if (!curl.get())
        return -EINVAL;
    CURL *h = curl.get();
    Body_Sink body = {sink, 0, false};
    api->easy_setopt(h, CURLOPT_URL, address);
    api->easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    api->easy_setopt(h, CURLOPT_WRITEDATA, &body);
    // A reply that announces a larger body is refused before any of it is read.
    api->easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)VD_HTTP_REPLY_MAX_BYTES);
    api->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);

    Slist_Guard list(*api);
    for (const std::string &line : headers)
        if (!list.append(line))
            return -ENOMEM;
    if (list.get())
        api->easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    // Not copied by libcurl: form_body stays the caller's and outlives the transfer.
    if (form_body)
        api->easy_setopt(h, CURLOPT_POSTFIELDS, form_body);
    api->easy_setopt(h, CURLOPT_TIMEOUT_MS, (long)timeout_ms);

    int result = 0;
    CURLcode performed = api->easy_perform(h);
    if (performed == CURLE_FILESIZE_EXCEEDED || body.over) {
        result = -EFBIG;
    } else if (performed != CURLE_OK) {
        // The system error number the transfer left behind (libcurl's record of it, not the
        // thread's errno, which later library calls overwrite); none for time-outs, name
        // look-ups and protocol errors.
        long os_errno = 0;
        if (api->easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno) != CURLE_OK)
            os_errno = 0;
        result = os_errno > 0 ? -(int)os_errno : -ETIMEDOUT;
    }
    long code = 0;
    if (api->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
        code = 0;
    if (status)
        *status = (int32_t)code;
    // Method, address without its query and the outcome only: bodies and headers carry
    // tokens, codes and client secrets.
    const char *method = form_body ? "POST" : "GET";
    if (result == -EFBIG)
        VD_LOG("%s %s: reply larger than %zu bytes, refused\n", method, without_query(address).c_str(),
               VD_HTTP_REPLY_MAX_BYTES);
    else if (result != 0)
        VD_LOG("%s %s failed: %s\n", method, without_query(address).c_str(), strerror(-result));
    else if (code >= 400)
        VD_LOG("%s %s answered %ld\n", method, without_query(address).c_str(), code);
    return result;
}

// The whole text as one JSON value (trailing white space allowed, nothing else after it),
// or nullptr. The caller puts the value.
static json_object *parse_whole(const char *text, size_t size)
{
    if (!text || size == 0 || size > (size_t)INT_MAX)
        return nullptr;
    json_tokener *tok = json_tokener_new();
    if (!tok)
        return nullptr;
    json_object *value = json_tokener_parse_ex(tok, text, (int)size);
    size_t end = json_tokener_get_parse_end(tok);
    bool ok = value && json_tokener_get_error(tok) == json_tokener_success;
    json_tokener_free(tok);
    while (ok && end < size && isspace((unsigned char)text[end]))
        end++;
    if (!ok || end != size) {
        json_object_put(value);
        return nullptr;
    }
    return value;
}

int GetJsonResponse(json_object **json, int32_t *status, const char *address, const char *form_body,
                    const _T_VD_SUBSCRIPTION_OPTION_ *subscription)
{
    if (!address || !json)
        return -EINVAL;
    Memstream_Guard body;
    if (!body.stream())
        return -ENOMEM;

    std::vector<std::string> headers;
    if (subscription) {
        if (subscription->account_type == OAUTH_TYPE_TWITCH)
            headers.push_back("Client-ID: " + VD_Settings_Get().twitch_client_id);
        size_t token_length = strnlen(subscription->access_token, sizeof subscription->access_token);
        if (token_length > 0)
            headers.push_back("Authorization: Bearer " + std::string(subscription->access_token, token_length));
    }

    int32_t code = 0;
    int rc = Get_HTTP_Response(body.stream(), &code, address, form_body, headers, VD_HTTP_TIMEOUT_MS);
    if (rc != 0)
        return rc;
    if (status)
        *status = code;
    if (!body.finish())
        return -ENOMEM;
    json_object *value = parse_whole(body.text(), body.size());
    if (!value)
        return -EBADMSG;
    *json = value;
    return 0;
}

// True when `text` holds `word`, ASCII letter case ignored.
static bool mentions(const char *text, const char *word)
{
    return text && strcasestr(text, word) != nullptr;
}

// True when one of the Data API's "error"."errors"[]."reason" members is one of `reasons`.
static bool has_reason(json_object *reply, std::initializer_list<const char *> reasons)
{
    json_object *error = nullptr, *errors = nullptr;
    if (Jdict_Get_Dict(reply, "error", &error) != 0 || Jdict_Get_List(error, "errors", &errors) != 0)
        return false;
    for (int i = 0; i < Jlist_Length(errors); i++) {
        const char *reason = nullptr;
        if (Jdict_Get_Str(Jlist_At(errors, i), "reason", &reason) != 0)
            continue;
        for (const char *wanted : reasons)
            if (strcmp(reason, wanted) == 0)
                return true;
    }
    return false;
}

int VD_Reply_Refusal(int32_t status, json_object *reply)
{
    const char *message = nullptr;
    if (status == 401) {
        // Twitch: {"error": "Unauthorized", "status": 401, "message": "Missing scope: user:read:follows"}
        if (Jdict_Get_Str(reply, "message", &message) == 0 && mentions(message, "scope"))
            return VD_RC_LINK_AGAIN;
        return VD_RC_TOKEN_REFUSED;
    }
    if (status == 403) {
        if (has_reason(reply, {"quotaExceeded", "rateLimitExceeded", "dailyLimitExceeded"}))
            return VD_RC_QUOTA;
        if (has_reason(reply, {"insufficientPermissions"}))
            return VD_RC_LINK_AGAIN;
    }
    return -EBADMSG;
}

int VD_Get_Json_Reply(const std::string &address, const _T_VD_SUBSCRIPTION_OPTION_ *subscription, Json_Guard *reply)
{
    json_object *json = nullptr;
    int32_t status = 0;
    int rc = GetJsonResponse(&json, &status, address.c_str(), nullptr, subscription);
    if (rc != 0)
        return rc;
    reply->reset(json);
    return status == 200 ? 0 : VD_Reply_Refusal(status, json);
}

std::string VD_Url_Escape(const std::string &value)
{
    // The same text as libcurl's curl_easy_escape, made here so that escaping never loads it.
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += (char)c;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
    return out;
}
