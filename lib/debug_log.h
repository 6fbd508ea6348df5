// Debug log: mylog appends one record to home/admin/video_downloader.log (under the root)
// and echoes it to standard error; dummy is its no-op twin. Any thread; records of several
// processes may interleave. Neither program calls them in normal operation.
#pragma once

void mylog(const char *file, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));
void dummy(const char *file, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));
