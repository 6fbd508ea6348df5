// Small shared steps of the CGI program: the MD5 text of a session id, the read-only check
// of the volumes, and integer parameter lists. Single-threaded.
#pragma once

#include <cstdint>
#include <json-c/json.h>
#include <string>

// 32 lowercase hexadecimal digits of the MD5 of the text's bytes.
std::string Get_MD5(const char *text);

// True when one of the volumes 1 to 10 is read-only; the 5026 reply is then already printed.
bool Is_FileSystems_ReadOnly();

// Host name of the YouTube web site, from its address in the settings.
std::string Web_Youtube_Host();

// A JSON array of the integers of a comma-separated text: empty items are skipped, each item
// is read as a base-10 number from its start (an item without digits gives 0).
json_object *Web_Int_List(const char *text);
// A JSON array of the non-empty comma-separated items of a text, as strings.
json_object *Web_Text_List(const char *text);
