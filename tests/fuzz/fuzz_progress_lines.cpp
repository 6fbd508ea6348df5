// Fuzz target: extractor output lines to events and to a task's progress, size, speed and kept error (VD_Read_Progress_Line,
// Download_Run_Read_Line, Convert_Status_Unit). Single-threaded, no worker or extractor is started; a broken property aborts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemon/daemon_state.h"
#include "daemon/download_run.h"
#include "daemon/progress_lines.h"
#include "daemon/task.h"
#include "lib/extractor.h"
#include "platform/process_pipe.h"
#include "platform/utf8.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz_Root("progress");
    g_iIID = Fuzz_Iid();
    return 0;
}

// Input: one byte of task shape (bit 0: a video+audio pair selector, bit 1: extension still
// unknown, bits 2-3: count of videos 0..3, bit 4: a live HLS recording), then the output text,
// split into lines by the run's own line reader.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t shape = data[0];
    _T_DOWNLOAD_CMD_ *task = Download_Cmd_New();
    FUZZ_CHECK(task, "a task");
    task->cid = 1;
    DOWNLOAD_CMD_SET(task->url, "http://127.0.0.1:8000/plain.mp4");
    DOWNLOAD_CMD_SET(task->format_id, (shape & 1) ? "bestvideo+bestaudio" : "18");
    DOWNLOAD_CMD_SET(task->ext, (shape & 2) ? "" : "mp4");
    task->video_count = (shape >> 2) & 3;
    task->hls = (shape & 16) != 0;
    Set_Commad_State(task, CMD_STATE_DOWNLOADING);

    FILE *stream = fmemopen(const_cast<uint8_t *>(data + 1), size - 1, "r");
    if (size > 1)
        FUZZ_CHECK(stream, "a stream over the input");
    char line[4096];   // the run's line buffer
    VD_Run_Lines lines = {};
    while (stream && ReadLine(line, sizeof line, stream) != EOF) {
        int64_t bytes = Convert_Status_Unit(line);
        FUZZ_CHECK(bytes >= 0, "a size or speed is never negative");
        bool ended = lines.ended;
        VD_Line_Event event;
        FUZZ_CHECK(VD_Read_Progress_Line(line, &event) == 0, "the line gives an event");
        FUZZ_CHECK(event.percent >= 0 && event.percent <= 100 && event.total >= 0 && event.speed >= 0,
                   "an event's figures are in range");
        FUZZ_CHECK(Utf8_Well_Formed(event.error, strlen(event.error)), "an event's error is text");
        FUZZ_CHECK(Download_Run_Read_Line(task, line, &lines) == 0, "the line is read");
        if (getenv("FUZZ_VERBOSE"))
            fprintf(stderr, "state %d progress %d size %lld speed %lld part %d: %s\n", (int)task->state, (int)task->progress,
                    (long long)task->size, (long long)task->speed, lines.part_index, line);
        FUZZ_CHECK(task->progress >= 0 && task->progress <= 100, "progress is a percentage");
        FUZZ_CHECK(task->state == CMD_STATE_DOWNLOADING, "only the run's end changes the state");
        FUZZ_CHECK(!ended || lines.ended, "progress that ended stays ended");
        FUZZ_CHECK(Utf8_Well_Formed(lines.error, strlen(lines.error)), "an error kept is text");
    }
    if (stream)
        fclose(stream);
    FUZZ_CHECK(task->ydl_pid == 0 && task->tool_pid == 0, "no child left recorded");
    FUZZ_CHECK(g_iDownloading.load() == (task->state == CMD_STATE_DOWNLOADING ? 1 : 0),
               "the count of running downloads follows the state");
    Set_Commad_State(task, CMD_STATE_STOPPED);
    Download_Cmd_Free(task);
    return 0;
}
