// HTTP JSON client: one request through libcurl's easy interface (15 s for the whole
// transfer), and the same with a subscription's account headers and the body parsed as
// JSON (also as a reply accepted only with status 200). Library-internal: the feeds and account code call it. Each call owns its handle, so
// any thread may call at once; no signals are used for time-outs. libcurl is not linked: the
// first request of a process loads it ("libcurl.so.4") and runs its global initialisation.
#pragma once

#include <cstdint>
#include <cstdio>
#include <json-c/json.h>
#include <string>
#include <vector>

#include "lib/subscription_record.h"
#include "platform/guards.h"

#define VD_HTTP_TIMEOUT_MS 15000

// The body goes to `sink`; *status (optional) gets the HTTP status (0 when none arrived).
// A form body makes the request a POST. 0 when a response arrived, whatever its status;
// -22 for a missing sink or address; -79 (ELIBACC) when libcurl cannot be loaded or
// initialised (final for the process); -12 when a header line could not be copied; the
// negated system error number of a failed transfer (CURLINFO_OS_ERRNO), or -110 when it left
// none (time-out, name look-up, protocol error). No redirect is followed, no user agent sent.
int Get_HTTP_Response(FILE *sink, int32_t *status, const char *address, const char *form_body,
                      const std::vector<std::string> &headers, int timeout_ms);

// With the account headers of `subscription` (optional): "Client-ID: <twitch client id>" for
// a Twitch account, then "Authorization: Bearer <access token>" when it has one. 0 with
// *json the parsed body (caller puts it) and *status set; -74 when the body is not one whole
// JSON value, also an empty one (status still stored); -12 when memory ran out; the
// transfer's code otherwise, with neither output touched.
int GetJsonResponse(json_object **json, int32_t *status, const char *address, const char *form_body,
                    const _T_VD_SUBSCRIPTION_OPTION_ *subscription);

// GetJsonResponse without a form body, for the replies the feeds and account code accept only
// with status 200. 0; the request's failure (*reply untouched); -126 for 401, -74 for any other
// status but 200. Whenever a reply arrived it is kept in *reply (replacing what it held).
int VD_Get_Json_Reply(const std::string &address, const _T_VD_SUBSCRIPTION_OPTION_ *subscription, Json_Guard *reply);

// Percent-encodes a value for an address query or a form body as libcurl's escaping does:
// every byte but ASCII letters, digits and "-._~" becomes "%XX" (upper-case hex digits).
// Never loads libcurl.
std::string VD_Url_Escape(const std::string &value);
