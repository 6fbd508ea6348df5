// Progress lines: one extractor output line read into an event (the patterns of both tested
// extractors' wordings), and the size and speed texts read as bytes. Pure; any thread.
#include "daemon/progress_lines.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/extractor.h"
#include "lib/share_path.h"

int64_t Convert_Status_Unit(const char *text)
{
    if (!text || !(isdigit((unsigned char)text[0]) || text[0] == '.'))
        return 0;
    char number[64];
    size_t n = 0;
    while (n < sizeof number - 1 && (isdigit((unsigned char)text[n]) || text[n] == '.')) {
        number[n] = text[n];
        n++;
    }
    number[n] = '\0';
    float value = strtof(number, nullptr);
    const char *unit = text + n;
    if (strncmp(unit, "KiB", 3) == 0)
        value *= 1024.0f;
    else if (strncmp(unit, "MiB", 3) == 0)
        value *= 1048576.0f;
    else if (strncmp(unit, "GiB", 3) == 0)
        value *= 1073741824.0f;
    return value < 9.2e18f ? (int64_t)value : INT64_MAX;   // a figure beyond 64 bits (inf) is cut
}

// ffmpeg's status figures, each only when its pattern matches whole: "size=%8lldkB" and
// "time=%2d:%2d:%2d." ("Lsize=" of its last line included).
static bool live_status(const char *line, VD_Line_Event *e)
{
    int h = 0, m = 0, s = 0;
    long long kb = 0;
    const char *at = strstr(line, "time=");
    if (at && sscanf(at, "time=%2d:%2d:%2d.", &h, &m, &s) == 3) {
        e->has_time = true;
        e->seconds = h * 3600 + m * 60 + s;
    }
    at = strstr(line, "size=");
    if (at && sscanf(at, "size=%8lldkB", &kb) == 1) {
        e->has_size = true;
        e->size = kb * 1024;
    }
    return e->has_time || e->has_size;
}

// A "[download]" line: the part that begins, or the progress with its total and speed.
static void download_line(const char *line, VD_Line_Event *e)
{
    int index = 0;
    if (sscanf(line, "[download] Downloading video %d of %*d", &index) == 1 ||
        sscanf(line, "[download] Downloading item %d of %*d", &index) == 1) {
        e->kind = VD_LINE_PART;
        e->part = index;
        return;
    }
    float percent = 0;
    char total[1024] = "", speed[1024] = "";
    int got = sscanf(line, "[download] %f%% of %1023s at %1023s", &percent, total, speed);
    if (got < 2)
        return;
    // An estimated size is written "~" and a space before the number: its speed still counts
    // (the size itself stays unknown).
    if (got == 2 && strcmp(total, "~") == 0 && sscanf(line, "[download] %*f%% of ~ %*s at %1023s", speed) == 1)
        got = 3;
    e->kind = VD_LINE_PROGRESS;
    e->percent = percent > 0 ? std::min(percent, 100.0f) : 0.0f;   // a garbled figure (or nan) stays 0..100
    e->complete = e->percent == 100.0f;
    e->total = Convert_Status_Unit(total);
    e->has_speed = got == 3;
    e->speed = e->has_speed ? Convert_Status_Unit(speed) : 0;
}

int VD_Read_Progress_Line(const char *line, VD_Line_Event *event)
{
    if (!line || !event)
        return -EINVAL;
    *event = VD_Line_Event{};
    if (strncmp(line, "ERROR:", 6) == 0) {
        event->kind = VD_LINE_ERROR;
        VD_Copy_Text(event->error, sizeof event->error, VD_Extractor_Error_Reason(line, sizeof event->error - 1).c_str());
    } else if (strstr(line, "[ffmpeg]") || strstr(line, "[Merger]")) {
        event->kind = VD_LINE_MERGING;
    } else if (strstr(line, "Could not find codec parameters for stream")) {
        event->kind = VD_LINE_CODEC_FAILED;
    } else if (strstr(line, "Input #0, hls")) {
        event->kind = VD_LINE_LIVE_START;
    } else if (live_status(line, event)) {
        event->kind = VD_LINE_LIVE_STATUS;
    } else if (strncmp(line, "[download]", 10) == 0) {
        download_line(line, event);
    }
    return 0;
}
