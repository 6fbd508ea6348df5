// Small shared steps of the CGI program: the MD5 text of a session id, the read-only check
// of the volumes, required and defaulted request parameters (the 5303 reply naming a missing
// one), and integer parameter lists. Single-threaded.
#pragma once

#include <cstdint>
#include <json-c/json.h>
#include <string>

// 32 lowercase hexadecimal digits of the MD5 of the text's bytes.
std::string Get_MD5(const char *text);

// The uid of the session's user (the session already checked): 0 with *iid set; -1 when the
// session names no user of the system.
int Web_Session_Iid(int32_t *iid);

// True when one of the volumes 1 to 10 is read-only; the 5026 reply is then already printed.
bool Is_FileSystems_ReadOnly();

// The value of a parameter the action needs; nullptr, with the 5303 reply naming the
// parameter already printed, when it is missing.
const char *Web_Param_Required(const char *name);
// 0 with *out set when the parameter is a 32-bit integer; otherwise -1 with the 5303 reply
// naming it printed (*out untouched).
int Web_Param_Int_Required(const char *name, int32_t *out);
// 0 with *out set when the parameter is a boolean (Cgi_Param_Bool); otherwise -1 with the
// 5303 reply naming it printed (*out untouched).
int Web_Param_Bool_Required(const char *name, bool *out);
// The parameter as a 32-bit integer, or `fallback` when it is missing or not one.
int32_t Web_Param_Int(const char *name, int32_t fallback);

// A JSON array of the task ids of a comma-separated text: empty items are skipped, each item
// is read as a base-10 number from its start (an item without digits gives 0). nullptr when
// an item's number lies outside -1 .. 2^31-1 (-1 alone names all tasks of a type; a larger or
// smaller number must not turn into it). The caller puts the array.
json_object *Web_Int_List(const char *text);
// A JSON array of the non-empty comma-separated items of a text, as strings.
json_object *Web_Text_List(const char *text);
