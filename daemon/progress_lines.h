// Progress lines: what one output line of the extractor (or of the ffmpeg it runs for a live
// stream) says, as one event: download progress, the part of a multi-part video that begins, a
// merge of streams, a live HLS recording that begins and its status, ffmpeg's codec failure, an
// error line. Pure: a line in, an event out; the download run alone decides what an event does
// to its task. Any thread; no failure beyond a missing argument.
#pragma once

#include <cstdint>

#include "daemon/task.h"

typedef enum VD_Line_Kind {
    VD_LINE_NONE = 0,        // nothing the run reads
    VD_LINE_PROGRESS,        // "[download] P% of TOTAL at SPEED" (the speed may be missing)
    VD_LINE_PART,            // "[download] Downloading video N of M" (or "item N of M")
    VD_LINE_MERGING,         // "[ffmpeg]" or "[Merger]" anywhere: the extractor joins streams
    VD_LINE_CODEC_FAILED,    // "Could not find codec parameters for stream" anywhere
    VD_LINE_LIVE_START,      // "Input #0, hls" anywhere: ffmpeg records a live HLS stream
    VD_LINE_LIVE_STATUS,     // ffmpeg's status: "size=NkB" and/or "time=HH:MM:SS." anywhere
    VD_LINE_ERROR,           // "ERROR: ..." (checked first: an error line is nothing else)
} VD_Line_Kind;

typedef struct VD_Line_Event {
    VD_Line_Kind kind;
    // VD_LINE_PROGRESS
    float percent;              // 0 to 100 (a garbled figure reads as 0)
    bool complete;              // exactly 100 %
    int64_t total;              // bytes of the total; 0 when estimated ("~"), unknown or unreadable
    bool has_speed;
    int64_t speed;              // bytes per second (0 for "Unknown")
    // VD_LINE_PART
    int32_t part;               // N of "N of M"
    // VD_LINE_LIVE_STATUS
    bool has_size, has_time;
    int64_t size;               // bytes recorded (kB x 1024)
    int32_t seconds;            // time recorded
    // VD_LINE_ERROR: the reason without "ERROR:", printable UTF-8 ("" when it says nothing)
    char error[VD_TEXT_CAPACITY];
} VD_Line_Event;

// The event of one line (ended by the line reader: no terminator in it). 0; -22 for a missing
// argument.
int VD_Read_Progress_Line(const char *line, VD_Line_Event *event);

// Bytes of a size or speed text: leading digits and "." read as a number (single precision),
// times 1024, 1048576 or 1073741824 for "KiB", "MiB", "GiB", at most INT64_MAX; 0 for a
// missing text or one not starting with a digit or ".".
int64_t Convert_Status_Unit(const char *text);
