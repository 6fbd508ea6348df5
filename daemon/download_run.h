// Download run: what a task's worker thread does. Resolves the video, opens the destination
// folder as the user, runs the extractor (as the user) into the task's private run folder
// while turning its output lines into progress, size and speed, joins the parts of a
// multi-part video with ffmpeg, and moves the result into the folder under the cleaned title
// and the first free name, never replacing a file. The task turns finished only once its file
// is in place; a failed run leaves its reason in error_msg. Worker thread only; it never
// waits for the task list lock (its save is non-blocking). Every child it starts is reaped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/task.h"

// 0 when the file is in place (or the task's own earlier file still was) or the task was
// stopped before the start; -1 (options, stop, empty title, identity, start or move failed,
// state changed under the run), -2 (no downloaded file), -28 (space or quota), a folder's
// translation or opening error. Every negative result leaves a reason in error_msg.
int Download_Video_By_Youtube_DL(_T_DOWNLOAD_CMD_ *task);

// Bytes of a size or speed text: leading digits and "." read as a number (single precision),
// times 1024, 1048576 or 1073741824 for "KiB", "MiB", "GiB", at most INT64_MAX; 0 for a
// missing text or one not starting with a digit or ".".
int64_t Convert_Status_Unit(const char *text);

// What the extractor's lines have told a run so far. Start zeroed.
typedef struct VD_Run_Lines {
    int part_index;                  // current part of a multi-part video (0 before the first)
    bool ended;                      // progress has ended (merge, last 100 %, join): later lines are not read
    bool codec_failed;               // "Could not find codec parameters for stream" was seen
    bool join_tried;                 // the parts were handed to ffmpeg
    bool join_ok;                    // ffmpeg ran to a successful end
    char error[VD_TEXT_CAPACITY];    // the last "ERROR:" line without its prefix, printable UTF-8
} VD_Run_Lines;

// Reads one extractor output line into the task as the run does (nothing once `lines->ended`;
// an "ERROR:" line is kept whenever it comes). With ydl_pid 0 and ydl_output null the
// completion rules wait for no process. The task's state is left alone: it turns finished
// only when the run has placed the file. 0; -22 for a missing argument. Worker thread, or
// tests on a task no worker runs.
int Download_Run_Read_Line(_T_DOWNLOAD_CMD_ *task, const char *line, VD_Run_Lines *lines);

// The cleaned title of a file name: "\ / : * ? \" < > |" and control characters replaced by
// "_", cut at a UTF-8 character boundary so that the title plus `reserve` bytes fits in 255.
void VD_Clean_File_Title(const char *title, size_t reserve, char *out, size_t capacity);
