// Web replies: fixed error texts and templates (messages JSON-escaped, so no text can change
// the reply's shape) and compact success objects, all on standard output.
#include "web/replies.h"

#include <cstdio>
#include <string>

#include "platform/guards.h"
#include "platform/json_value.h"

// The text as the inside of a JSON string literal.
static std::string escaped(const char *text)
{
    Json_Guard value(json_object_new_string(text ? text : ""));
    std::string quoted = json_object_to_json_string_ext(value.get(), JSON_C_TO_STRING_PLAIN);
    return quoted.substr(1, quoted.size() - 2);
}

void Web_Reply_Code(int code)
{
    printf("{ \"success\": false, \"error_code\": %d }\n", code);
}

void Web_Reply_Message(int code, const char *message)
{
    printf("{ \"success\": false, \"error_code\": %d, \"error_msg\": \"%s\" }\n", code, escaped(message).c_str());
}

void Web_Reply_Message_Detail(int code, const char *message, const char *detail)
{
    printf("{ \"success\": false, \"error_code\": %d, \"error_msg\": \"%s\", \"error_detail\": \"%s\" }\n", code,
           escaped(message).c_str(), escaped(detail).c_str());
}

void Web_Reply_Message_Value(int code, const char *message, int value)
{
    printf("{ \"success\": false, \"error_code\": %d, \"error_msg\": \"%s (%d)\" }\n", code,
           escaped(message).c_str(), value);
}

void Web_Reply_Json(json_object *reply)
{
    printf("%s\n", Jvalue_To_Text(reply));
}
