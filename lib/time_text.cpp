// Time texts: strptime into a zeroed broken-down time, converted with timegm so that the
// process's time zone never shifts a result. No shared state.
#include "lib/time_text.h"

#include <cstring>
#include <ctime>

int32_t StringToTime(const char *text)
{
    if (!text)
        return 0;
    struct tm fields;
    memset(&fields, 0, sizeof fields);
    strptime(text, "%Y-%m-%dT%H:%M:%S%z", &fields);
    fields.tm_isdst = 0;
    return (int32_t)timegm(&fields);
}

const char *TimeToString(int64_t epoch)
{
    static thread_local char buffer[64];
    time_t t = (time_t)epoch;
    struct tm fields;
    if (!gmtime_r(&t, &fields)) {
        buffer[0] = '\0';
        return buffer;
    }
    strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S%z", &fields);
    return buffer;
}

int64_t VD_Date_Parse(const char *text)
{
    if (!text)
        return -1;
    tzset();
    struct tm fields;
    memset(&fields, 0, sizeof fields);
    if (!strptime(text, "%Y-%m-%d %H:%M:%S", &fields))
        return -1;
    fields.tm_isdst = 0;
    return (int64_t)timegm(&fields);
}
