// Time texts: the online services' timestamps ("%Y-%m-%dT%H:%M:%S%z") read as UTC whatever
// the machine's time zone, and the reverse. Thread-safe: TimeToString gives each thread
// its own buffer.
#pragma once

#include <cstdint>

// Epoch seconds of the fields read (as UTC; parsing stops at the first character that does
// not fit, so fractions, "Z" and offsets are not applied); 0 for an absent text.
int32_t StringToTime(const char *text);

// "%Y-%m-%dT%H:%M:%S+0000" of the UTC time, in a 64-byte buffer of the calling thread that
// the next call on the same thread overwrites.
const char *TimeToString(int64_t epoch);

// Epoch seconds of "%Y-%m-%d %H:%M:%S" read as UTC; -1 for an absent text or one whose
// beginning does not match the whole pattern (text after a full match is ignored).
int64_t VD_Date_Parse(const char *text);
