// Web replies: the JSON content of every reply of the web API. Success replies are json-c
// objects printed compactly on one line; error replies come from fixed texts and three
// templates whose message is always JSON-escaped. Standard output, one request per process.
#pragma once

#include <json-c/json.h>

// Error codes of the web API.
enum {
    WEB_ERR_SESSION = 5000,
    WEB_ERR_NO_ACT = 5301,
    WEB_ERR_UNKNOWN_ACT = 3202,
    WEB_ERR_PARAM = 5303,
    WEB_ERR_FAILED = 5401,
    WEB_ERR_READ_ONLY = 5026,
    WEB_ERR_TIMEOUT = 5601,
    WEB_ERR_UNSUPPORTED = 5631,
    WEB_ERR_CHANNEL = 5302,
    WEB_ERR_NO_SUBSCRIPTION = 5005,
    WEB_ERR_SUBSCRIBED = 5044,
    WEB_ERR_FILE_REFUSED = 5403,   // get_file: not a file of a share the user can read
    WEB_ERR_NO_FILE = 5404,        // get_file: no finished task of that id, or its file is gone
    WEB_ERR_RANGE = 5416,          // get_file: the range asked for lies past the file's end
};

// "{ \"success\": false, \"error_code\": N }" and a line end (5000, 5301, 3202, 5401, and the
// first template's 5005 and 5044).
void Web_Reply_Code(int code);
// "{ \"success\": false, \"error_code\": N, \"error_msg\": \"MSG\" }" and a line end.
void Web_Reply_Message(int code, const char *message);
// "{ \"success\": false, \"error_code\": N, \"error_msg\": \"MSG\", \"error_detail\": \"DETAIL\" }" and a
// line end: the template above with what an outside program said about the failure.
void Web_Reply_Message_Detail(int code, const char *message, const char *detail);
// "{ \"success\": false, \"error_code\": N, \"error_msg\": \"MSG (V)\" }" and a line end.
void Web_Reply_Message_Value(int code, const char *message, int value);
// The object as compact JSON text and a line end.
void Web_Reply_Json(json_object *reply);
