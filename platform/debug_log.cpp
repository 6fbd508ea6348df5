// Debug log writer: opens the log for every record (mode "a+"), prefixes file, line and
// kernel thread id; then the same to standard error. A log that cannot be opened is skipped.
#include "platform/debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/guards.h"
#include "platform/paths.h"

void mylog(const char *file, int line, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    va_list again;
    va_copy(again, ap);
    File_Guard log(fopen(VD_Path_Debug_Log().c_str(), "ae+"));
    if (log.get()) {
        fprintf(log.get(), "[%s:%4d][%d]->\t", file, line, (int)syscall(SYS_gettid));
        vfprintf(log.get(), format, ap);
    }
    fprintf(stderr, "[%s:%4d]->\t", file, line);
    vfprintf(stderr, format, again);
    fflush(stderr);
    va_end(again);
    va_end(ap);
}

void dummy(const char *, int, const char *, ...) {}
