// Share paths: conversions between share-relative ("virtual", /Download/clips) and physical
// (<root>/volume1/Download/clips) paths through the platform's share resolution. Any thread.
#pragma once

// 0 with the physical path in buffer (cut to capacity - 1); -22 for a missing argument;
// else the platform's error (buffer not written).
int VirPath_to_PhyPath(const char *virtual_path, char *buffer, int capacity);

// 0 with the share-relative path in buffer (cut to capacity - 1); -22 unless the path lies
// under the root, begins with "/" and has a second "/"; else the error of resolving the
// candidate back (buffer not written).
int PhyPath_to_VirPath(const char *physical_path, char *buffer, int capacity);

// Copies text into a fixed-capacity buffer, cut to capacity - 1 and NUL-terminated.
void VD_Copy_Text(char *buffer, int capacity, const char *text);
