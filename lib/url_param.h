// Parts of video addresses: query parameters ("list" and "v" of a YouTube address) and the
// last name of the path (what a task is called until it has a title). Pure.
#pragma once

#include <string>

// 0 with `value` set to the first non-empty value of `name` (exact, case-sensitive, no
// percent-decoding) in the query of the first 1023 characters of `address`; -1 otherwise
// (value unchanged).
int Get_Para_From_Url(const std::string &name, std::string &value, const std::string &address);

// The last component of the address's path, without query or fragment (a "#__youtubedl_smuggle="
// part included) and trailing slashes; the host when the path names nothing. Not decoded.
std::string VD_Url_Last_Name(const std::string &address);
