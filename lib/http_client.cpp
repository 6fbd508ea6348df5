// HTTP JSON client: one libcurl easy transfer per call (own handle, no shared state, any
// thread), bodies collected in memory and parsed whole; failures are negative results, never logged.
#include "lib/http_client.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>

#include "lib/settings.h"

// Owns a libcurl easy handle; curl_easy_cleanup when the scope ends.
class Curl_Guard {
public:
    Curl_Guard() : h_(curl_easy_init()) {}
    ~Curl_Guard() { if (h_) curl_easy_cleanup(h_); }
    Curl_Guard(const Curl_Guard &) = delete;
    Curl_Guard &operator=(const Curl_Guard &) = delete;
    CURL *get() const { return h_; }
private:
    CURL *h_;
};

// Owns a libcurl header list; curl_slist_free_all when the scope ends.
class Slist_Guard {
public:
    Slist_Guard() = default;
    ~Slist_Guard() { curl_slist_free_all(list_); }
    Slist_Guard(const Slist_Guard &) = delete;
    Slist_Guard &operator=(const Slist_Guard &) = delete;
    curl_slist *get() const { return list_; }
    // false when libcurl could not copy the line (the list so far stays owned).
    bool append(const std::string &line)
    {
        curl_slist *grown = curl_slist_append(list_, line.c_str());
        if (!grown)
            return false;
        list_ = grown;
        return true;
    }
private:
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

int Get_HTTP_Response(FILE *sink, int32_t *status, const char *address, const char *form_body,
                      const std::vector<std::string> &headers, int timeout_ms)
{
    if (status)
        *status = 0;
    Curl_Guard curl;
    if (!curl.get() || !sink || !address)
        return -22;
    CURL *h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, address);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, sink);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);

    Slist_Guard list;
    for (const std::string &line : headers)
        if (!list.append(line))
            return -12;
    if (list.get())
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    // Not copied by libcurl: form_body stays the caller's and outlives the transfer.
    if (form_body)
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, form_body);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, (long)timeout_ms);

    int result = 0;
    if (curl_easy_perform(h) != CURLE_OK) {
        // The system error number the transfer left behind (libcurl's record of it, not the
        // thread's errno, which later library calls overwrite); none for time-outs, name
        // look-ups and protocol errors.
        long os_errno = 0;
        if (curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno) != CURLE_OK)
            os_errno = 0;
        result = os_errno > 0 ? -(int)os_errno : -110;
    }
    long code = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && status)
        *status = (int32_t)code;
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
        return -22;
    Memstream_Guard body;
    if (!body.stream())
        return -12;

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
        return -12;
    json_object *value = parse_whole(body.text(), body.size());
    if (!value)
        return -74;
    *json = value;
    return 0;
}

std::string VD_Url_Escape(const std::string &value)
{
    if (value.size() > (size_t)INT_MAX)
        return std::string();
    // A null handle is accepted by libcurl since 7.82; the escaping does not depend on one.
    char *escaped = curl_easy_escape(nullptr, value.data(), (int)value.size());
    if (!escaped)
        return std::string();
    std::string out(escaped);
    curl_free(escaped);
    return out;
}
