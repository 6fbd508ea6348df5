// UTF-8 well-formedness: the check both programs apply to outside text before it can reach
// a task, a state file or a reply. Pure function, any thread; no failure modes.
#pragma once

#include <cstddef>

// True when the bytes are well-formed UTF-8 (RFC 3629: shortest forms only, no surrogates,
// nothing above U+10FFFF). NUL bytes count as text.
bool Utf8_Well_Formed(const char *text, size_t length);
