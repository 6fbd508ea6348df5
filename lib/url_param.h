// Query parameters of video addresses ("list" and "v" of a YouTube address). Pure.
#pragma once

#include <string>

// 0 with `value` set to the first non-empty value of `name` (exact, case-sensitive, no
// percent-decoding) in the query of the first 1023 characters of `address`; -1 otherwise
// (value unchanged).
int Get_Para_From_Url(const std::string &name, std::string &value, const std::string &address);
