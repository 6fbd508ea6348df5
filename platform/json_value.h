// JSON value helpers: typed member access and array operations over json-c.
// Stateless, thread-safe on distinct values; failures are negative results, never throws.
#pragma once

#include <cstdint>
#include <json-c/json.h>
#include <string>

// Member readers: 0 when the member exists with the type asked for, negative otherwise,
// also for a missing object. Texts and containers are borrowed from the object.
// Jdict_Get_Int and Jdict_Get_Bool accept a JSON integer and a JSON boolean alike.
int Jdict_Get_Str(json_object *obj, const char *key, const char **out);
int Jdict_Get_Int(json_object *obj, const char *key, int32_t *out);
int Jdict_Get_Int64(json_object *obj, const char *key, int64_t *out);
int Jdict_Get_Bool(json_object *obj, const char *key, bool *out);
int Jdict_Get_Dict(json_object *obj, const char *key, json_object **out);
int Jdict_Get_List(json_object *obj, const char *key, json_object **out);
// A string member copied out: "" when it is missing or not a string.
std::string Jdict_Text(json_object *obj, const char *key);

// Numbers written by other programs, which may use a JSON real where an integer is meant:
// an integer, or a real cut toward zero (a boolean counts too). 0 when found, else negative.
int Jdict_Get_Num(json_object *obj, const char *key, int32_t *out);
int Jdict_Get_Num64(json_object *obj, const char *key, int64_t *out);

// Member writers: add or replace. 0, or negative for a missing object or no memory.
int Jdict_Set_Str(json_object *obj, const char *key, const char *value);
int Jdict_Set_Int(json_object *obj, const char *key, int32_t value);
int Jdict_Set_Int64(json_object *obj, const char *key, int64_t value);
int Jdict_Set_Bool(json_object *obj, const char *key, bool value);

// Arrays. Jlist_At borrows; Jlist_Append_Dict takes over the caller's reference.
int Jlist_Length(json_object *list);
json_object *Jlist_At(json_object *list, int index);
int Jlist_Erase(json_object *list, int index);
int Jlist_Append_Dict(json_object *list, json_object *value);
int Jlist_Append_Int(json_object *list, int32_t value);
int Jlist_Append_Str(json_object *list, const char *value);

// A long array written element by element, so that its elements are never all json-c values
// at once (making and freeing a hundred thousand of them costs more than writing them):
// Jlist_Text_Add appends an element's compact text to the array's text (the element stays the
// caller's; false when it is nullptr or cannot be written), and Jlist_Text_Value gives a value
// that json-c writes as that array, byte for byte what a json-c array of the same elements
// writes. *text must outlive every writing of the value (nullptr when memory is short).
bool Jlist_Text_Add(std::string *text, json_object *element);
json_object *Jlist_Text_Value(const std::string *text);

bool Jvalue_Is_List(json_object *value);
int32_t Jvalue_Int(json_object *value);
// Compact JSON text, borrowed from the value (valid until it changes or is released).
const char *Jvalue_To_Text(json_object *value);
