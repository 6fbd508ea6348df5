// UTF-8 well-formedness: the check both programs apply to outside text before it can reach
// a task, a state file or a reply, and the repair of a text that is shown whatever it holds.
// Pure functions, any thread; no failure modes.
#pragma once

#include <cstddef>
#include <string>

// True when the bytes are well-formed UTF-8 (RFC 3629: shortest forms only, no surrogates,
// nothing above U+10FFFF). NUL bytes count as text.
bool Utf8_Well_Formed(const char *text, size_t length);

// The bytes made well-formed, each byte that begins no well-formed sequence replaced by
// U+FFFD, then cut to at most `most` bytes, never inside a character.
std::string Utf8_Repaired(const char *text, size_t length, size_t most);

// A text as a label or a reason shown to a user: control characters (0x00-0x1F, 0x7F) as
// spaces, then Utf8_Repaired to at most `most` bytes.
std::string Utf8_Printable(const char *text, size_t length, size_t most);

// True when Utf8_Printable (with room for the whole text) would give the text unchanged:
// well-formed, no control character. Lets a caller skip the copy for the common text.
bool Utf8_Is_Printable(const char *text, size_t length);

// Where to cut a text to at most `most` bytes without splitting a character: `length` when it
// fits, else the largest boundary at or below `most` (bytes that continue a sequence are
// never left at the end).
size_t Utf8_Cut(const char *text, size_t length, size_t most);
