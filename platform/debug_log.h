// Debug log: mylog appends one record to home/admin/video_downloader.log (under the root) and
// echoes it to standard error; dummy is its no-op twin. VD_LOG is how the code logs: the failures
// a maintainer needs (a child that cannot start or dies by a signal, a save that fails, a lock
// wait that times out, a provider that answers an error), one line each, never a secret. It
// calls mylog in a build configured with -DFETCH_DEBUG_LOG=ON and compiles to nothing
// otherwise, so that in normal operation no log is written. Any thread; records of several
// processes may interleave.
#pragma once

void mylog(const char *file, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));
void dummy(const char *file, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));

// VD_LOG("format\n", arguments...): one record with this source file and line; the caller ends
// the line. Without the build switch the arguments are still checked against the format but
// never evaluated.
#if defined(FETCH_DEBUG_LOG) && FETCH_DEBUG_LOG
#define VD_LOG(...) mylog(__FILE__, __LINE__, __VA_ARGS__)
#else
#define VD_LOG(...)                                    \
    do {                                               \
        if (false)                                     \
            dummy(__FILE__, __LINE__, __VA_ARGS__);    \
    } while (0)
#endif
