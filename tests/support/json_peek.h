// JSON peeking for test assertions: members of parsed replies and files as comparable text or
// numbers. Header only and stateless (any thread); a missing object or member reads as a marker value.
#pragma once

#include <cstdint>
#include <string>
#include <json-c/json.h>

#include "platform/json_value.h"

// Compact JSON text of a value, slashes left unescaped; "<none>" for no value (nullptr, as a
// failed parse or a JSON null gives).
inline std::string Json_Text(json_object *value)
{
    return value ? json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE)
                 : "<none>";
}

// A member as compact JSON text (a string keeps its quotes); "<absent>" when the object lacks it.
inline std::string Json_Member(json_object *o, const char *key)
{
    json_object *v = nullptr;
    return json_object_object_get_ex(o, key, &v) ? Json_Text(v) : "<absent>";
}

// A string member's text; "<absent>" when it is missing or not a string.
inline std::string Json_Str(json_object *o, const char *key)
{
    const char *text = nullptr;
    return Jdict_Get_Str(o, key, &text) == 0 ? text : "<absent>";
}

// Any member as json-c turns it into text (a number's digits, "true"); "<absent>" when missing.
inline std::string Json_As_Str(json_object *o, const char *key)
{
    json_object *v = nullptr;
    if (!json_object_object_get_ex(o, key, &v))
        return "<absent>";
    const char *text = json_object_get_string(v);
    return text ? text : "null";
}

// An integer member; `missing` when it is absent or not an integer. The default lies outside
// every value the tests read (-1 is a real value: an unknown duration).
inline int64_t Json_Int(json_object *o, const char *key, int64_t missing = -999)
{
    int64_t value = missing;
    return Jdict_Get_Int64(o, key, &value) == 0 ? value : missing;
}

// Any member as json-c turns it into an integer (a real cut toward zero, a boolean 0 or 1);
// -999 when absent.
inline int64_t Json_Number(json_object *o, const char *key)
{
    json_object *v = nullptr;
    return json_object_object_get_ex(o, key, &v) ? json_object_get_int64(v) : -999;
}
