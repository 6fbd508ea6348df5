// Share paths: conversions between share-relative ("virtual", /Download/clips) and physical
// (<root>/volume1/Download/clips) paths through the platform's share resolution, and the
// copies into and out of fixed-capacity record fields. Any thread.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

// 0 with the physical path in buffer (cut to capacity - 1); -22 for a missing argument;
// else the platform's error (buffer not written).
int VirPath_to_PhyPath(const char *virtual_path, char *buffer, int capacity);

// 0 with the share-relative path in buffer (cut to capacity - 1); -22 unless the path lies
// under the root, begins with "/" and has a second "/"; else the error of resolving the
// candidate back (buffer not written).
int PhyPath_to_VirPath(const char *physical_path, char *buffer, int capacity);

// Copies text into a fixed-capacity buffer, cut to at most capacity - 1 bytes on a UTF-8
// character boundary, and NUL-terminated.
void VD_Copy_Text(char *buffer, int capacity, const char *text);

// A fixed-capacity field as text: up to its terminator, or its whole capacity when the
// writer left it unterminated.
template <size_t N>
std::string VD_Field_Text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}
