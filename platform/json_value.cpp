// JSON value helpers over json-c: typed member access and array operations.
// Pure functions on caller-owned values; no locking, no allocation beyond json-c's own.
#include "platform/json_value.h"

#include <cerrno>
#include <climits>

static json_object *member(json_object *obj, const char *key)
{
    json_object *value = nullptr;
    if (!obj || !key || !json_object_is_type(obj, json_type_object))
        return nullptr;
    if (!json_object_object_get_ex(obj, key, &value))
        return nullptr;
    return value;
}

static bool is_int_or_bool(json_object *v)
{
    return json_object_is_type(v, json_type_int) || json_object_is_type(v, json_type_boolean);
}

int Jdict_Get_Str(json_object *obj, const char *key, const char **out)
{
    json_object *v = member(obj, key);
    if (!v || !out || !json_object_is_type(v, json_type_string))
        return -1;
    *out = json_object_get_string(v);
    return 0;
}

std::string Jdict_Text(json_object *obj, const char *key)
{
    const char *text = nullptr;
    return Jdict_Get_Str(obj, key, &text) == 0 ? text : "";
}

int Jdict_Get_Int(json_object *obj, const char *key, int32_t *out)
{
    json_object *v = member(obj, key);
    if (!v || !out || !is_int_or_bool(v))
        return -1;
    *out = json_object_get_int(v);
    return 0;
}

int Jdict_Get_Int64(json_object *obj, const char *key, int64_t *out)
{
    json_object *v = member(obj, key);
    if (!v || !out || !json_object_is_type(v, json_type_int))
        return -1;
    *out = json_object_get_int64(v);
    return 0;
}

int Jdict_Get_Bool(json_object *obj, const char *key, bool *out)
{
    json_object *v = member(obj, key);
    if (!v || !out || !is_int_or_bool(v))
        return -1;
    *out = json_object_get_int64(v) != 0;
    return 0;
}

static bool is_number(json_object *v)
{
    return is_int_or_bool(v) || json_object_is_type(v, json_type_double);
}

int Jdict_Get_Num(json_object *obj, const char *key, int32_t *out)
{
    int64_t wide = 0;
    int rc = Jdict_Get_Num64(obj, key, &wide);
    if (rc != 0 || !out)
        return rc != 0 ? rc : -1;
    *out = wide > INT32_MAX ? INT32_MAX : wide < INT32_MIN ? INT32_MIN : (int32_t)wide;
    return 0;
}

int Jdict_Get_Num64(json_object *obj, const char *key, int64_t *out)
{
    json_object *v = member(obj, key);
    if (!v || !out || !is_number(v))
        return -1;
    if (json_object_is_type(v, json_type_double)) {
        double d = json_object_get_double(v);
        if (d != d)
            return -1;   // NaN
        *out = d >= 9.2e18 ? INT64_MAX : d <= -9.2e18 ? INT64_MIN : (int64_t)d;
    } else {
        *out = json_object_get_int64(v);
    }
    return 0;
}

static int get_typed(json_object *obj, const char *key, json_type type, json_object **out)
{
    json_object *v = member(obj, key);
    if (!v || !out || !json_object_is_type(v, type))
        return -1;
    *out = v;
    return 0;
}

int Jdict_Get_Dict(json_object *obj, const char *key, json_object **out)
{
    return get_typed(obj, key, json_type_object, out);
}

int Jdict_Get_List(json_object *obj, const char *key, json_object **out)
{
    return get_typed(obj, key, json_type_array, out);
}

static int set_member(json_object *obj, const char *key, json_object *value)
{
    if (!obj || !key || !json_object_is_type(obj, json_type_object)) {
        json_object_put(value);
        return -EINVAL;
    }
    if (!value)
        return -ENOMEM;
    return json_object_object_add(obj, key, value) == 0 ? 0 : -ENOMEM;
}

int Jdict_Set_Str(json_object *obj, const char *key, const char *value)
{
    return set_member(obj, key, json_object_new_string(value ? value : ""));
}

int Jdict_Set_Int(json_object *obj, const char *key, int32_t value)
{
    return set_member(obj, key, json_object_new_int(value));
}

int Jdict_Set_Int64(json_object *obj, const char *key, int64_t value)
{
    return set_member(obj, key, json_object_new_int64(value));
}

int Jdict_Set_Bool(json_object *obj, const char *key, bool value)
{
    return set_member(obj, key, json_object_new_boolean(value));
}

int Jlist_Length(json_object *list)
{
    if (!Jvalue_Is_List(list))
        return 0;
    return (int)json_object_array_length(list);
}

json_object *Jlist_At(json_object *list, int index)
{
    if (!Jvalue_Is_List(list) || index < 0 || index >= Jlist_Length(list))
        return nullptr;
    return json_object_array_get_idx(list, (size_t)index);
}

int Jlist_Erase(json_object *list, int index)
{
    if (!Jvalue_Is_List(list) || index < 0 || index >= Jlist_Length(list))
        return -EINVAL;
    return json_object_array_del_idx(list, (size_t)index, 1) == 0 ? 0 : -1;
}

static int append(json_object *list, json_object *value)
{
    if (!Jvalue_Is_List(list)) {
        json_object_put(value);
        return -EINVAL;
    }
    if (json_object_array_add(list, value) != 0) {
        json_object_put(value);
        return -ENOMEM;
    }
    return 0;
}

int Jlist_Append_Dict(json_object *list, json_object *value)
{
    return append(list, value);
}

int Jlist_Append_Int(json_object *list, int32_t value)
{
    return append(list, json_object_new_int(value));
}

int Jlist_Append_Str(json_object *list, const char *value)
{
    return append(list, json_object_new_string(value ? value : ""));
}

bool Jlist_Text_Add(std::string *text, json_object *element)
{
    const char *one = element ? Jvalue_To_Text(element) : nullptr;
    if (!text || !one)
        return false;
    text->append(text->empty() ? "[" : ",").append(one);
    return true;
}

// Writes the array's text kept as the value's userdata, closed (as json-c writes an array
// with the compact flags: no space anywhere, "[]" when empty).
static int write_list_text(json_object *value, struct printbuf *out, int, int)
{
    const std::string *text = (const std::string *)json_object_get_userdata(value);
    if (text->empty())
        return printbuf_memappend(out, "[]", 2) < 0 ? -1 : 0;
    if (printbuf_memappend(out, text->data(), (int)text->size()) < 0 || printbuf_memappend(out, "]", 1) < 0)
        return -1;
    return 0;
}

json_object *Jlist_Text_Value(const std::string *text)
{
    if (!text || text->size() > (size_t)INT_MAX - 1)
        return nullptr;
    json_object *value = json_object_new_array();
    if (value)
        json_object_set_serializer(value, write_list_text, (void *)text, nullptr);
    return value;
}

bool Jvalue_Is_List(json_object *value)
{
    return value && json_object_is_type(value, json_type_array);
}

int32_t Jvalue_Int(json_object *value)
{
    return value ? json_object_get_int(value) : 0;
}

const char *Jvalue_To_Text(json_object *value)
{
    return json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}
