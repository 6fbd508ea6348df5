// CGI: request parameters (CGI/1.1 QUERY_STRING plus an urlencoded POST body), the JSON
// reply header, and the web session from the login log. Parsed once per process on first
// use; single-threaded use (the CGI program reads them on its main thread).
#pragma once

#include <cstdint>
#include <string>

// Prints the content-type header of a JSON reply and the empty line that ends the header.
void Cgi_Print_Content_Type(int flags);

// 0 when the request's "sid" names a live session of the login log; negative otherwise.
int Cgi_Session_Revive(int flags);
// User name of the request's session, or nullptr. Owned by the module.
const char *Cgi_Session_User();

// A form or query value percent-decoded ("%XX" a byte, "+" a space; a "%" without two hex
// digits stays as it is).
std::string Cgi_Url_Decode(const std::string &text);
// Parameter value (percent-decoded, "+" a space, first occurrence wins), or nullptr; also
// nullptr when that value holds a NUL (no caller may see it cut short).
const char *Cgi_Param_Str(const char *name);
// 0 when present and the whole value is a base-10 integer within 32 bits; negative otherwise.
int Cgi_Param_Int(const char *name, int32_t *out);
// 0 when present and "true", "false", "1" or "0" (any letter case); negative otherwise.
int Cgi_Param_Bool(const char *name, bool *out);

// Name of the first parameter (in request order) whose value is not well-formed UTF-8 or
// holds a NUL, or nullptr when every value is text. Parameters whose own names are not UTF-8,
// or hold a NUL, can be asked for by no caller and are not looked at. Owned by the module.
const char *Cgi_Param_Malformed();

// Forgets parsed parameters so the next call reads the environment again (tests).
void Cgi_Params_Reset();
