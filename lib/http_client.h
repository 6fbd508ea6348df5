// HTTP JSON client: one request through libcurl's easy interface (15 s for the whole
// transfer), and the same with a subscription's account headers and the body parsed as
// JSON (also as a reply accepted only with status 200). Library-internal: the feeds and account code call it. Each call owns its handle, so
// any thread may call at once; no signals are used for time-outs. libcurl is not linked: the
// first request of a process loads it ("libcurl.so.4") and runs its global initialisation.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <json-c/json.h>
#include <string>
#include <vector>

#include "lib/subscription_record.h"
#include "platform/guards.h"

#define VD_HTTP_TIMEOUT_MS 15000
// The largest reply body read. The services answer in kilobytes (a page of 50 videos is about
// 60 KiB); a larger body is cut off rather than held whole in memory.
#define VD_HTTP_REPLY_MAX_BYTES ((size_t)4 * 1024 * 1024)

// What a service's refusal means, beyond "the reply was unexpected" (-74) and the transfer codes
// (negated Linux error numbers, as every result of the library).
enum {
    VD_RC_TOKEN_REFUSED = -ENOKEY,        // the access token (or, at renewal, the refresh token) was refused
    VD_RC_QUOTA = -EDQUOT,                // the installation's daily YouTube Data API quota is spent
    VD_RC_LINK_AGAIN = -EKEYREJECTED,     // the account's grant lacks a permission; link it again
    VD_RC_CONFIGURATION = -EBADE,         // the service refused the installation's client id or secret
};

// The body goes to `sink`; *status (optional) gets the HTTP status (0 when none arrived).
// A form body makes the request a POST. 0 when a response arrived, whatever its status;
// -EINVAL for a missing sink or address; -ELIBACC when libcurl cannot be loaded or
// initialised (final for the process); -ENOMEM when a header line could not be copied;
// -EFBIG when the body is larger than VD_HTTP_REPLY_MAX_BYTES (refused when the reply
// announces it, else ended there: the sink holds at most that many bytes); the negated system
// error number of a failed transfer (CURLINFO_OS_ERRNO), or -ETIMEDOUT when it left none
// (time-out, name look-up, protocol error). No redirect is followed, no user agent sent.
[[nodiscard]] int Get_HTTP_Response(FILE *sink, int32_t *status, const char *address, const char *form_body,
                      const std::vector<std::string> &headers, int timeout_ms);

// With the account headers of `subscription` (optional): "Client-ID: <twitch client id>" for
// a Twitch account, then "Authorization: Bearer <access token>" when it has one. 0 with
// *json the parsed body (caller puts it) and *status set; -74 when the body is not one whole
// JSON value, also an empty one (status still stored); -ENOMEM when memory ran out; the
// transfer's code otherwise (-EFBIG for a body past the cap), with neither output touched.
[[nodiscard]] int GetJsonResponse(json_object **json, int32_t *status, const char *address, const char *form_body,
                    const _T_VD_SUBSCRIPTION_OPTION_ *subscription);

// The reading of a reply whose status is not 200 (`reply` may be null): VD_RC_LINK_AGAIN for a
// 401 that names a missing scope (Twitch: "message" "Missing scope: ...") or a 403 whose reason
// is "insufficientPermissions" (Google); VD_RC_TOKEN_REFUSED for any other 401; VD_RC_QUOTA for
// a 403 whose reason is "quotaExceeded", "rateLimitExceeded" or "dailyLimitExceeded" (YouTube
// Data API: "error"."errors"[]."reason"); -74 for everything else.
int VD_Reply_Refusal(int32_t status, json_object *reply);

// GetJsonResponse without a form body, for the replies the feeds and account code accept only
// with status 200. 0; the request's failure (*reply untouched); VD_Reply_Refusal for any other
// status. Whenever a reply arrived it is kept in *reply (replacing what it held).
[[nodiscard]] int VD_Get_Json_Reply(const std::string &address, const _T_VD_SUBSCRIPTION_OPTION_ *subscription, Json_Guard *reply);

// Percent-encodes a value for an address query or a form body as libcurl's escaping does:
// every byte but ASCII letters, digits and "-._~" becomes "%XX" (upper-case hex digits).
// Never loads libcurl.
std::string VD_Url_Escape(const std::string &value);
