// Download run: what a task's worker thread does. Resolves the video, picks the destination,
// runs the extractor into hidden temporary files while turning its output lines into
// progress, size and speed, joins the parts of a multi-part video with ffmpeg, and moves the
// result into the user's folder under the cleaned title. Worker thread only; it never waits
// for the task list lock (its save is non-blocking). Every child it starts is reaped.
#pragma once

#include <cstdint>

#include "daemon/task.h"

// 0 when the file is in place (or already was) or the task was stopped before the start;
// -1 (options, stop, empty title, start or move failed, state changed under the run), -2 (no
// downloaded file), -28 (space or quota), a folder's translation or creation error.
int Download_Video_By_Youtube_DL(_T_DOWNLOAD_CMD_ *task);

// Bytes of a size or speed text: leading digits and "." read as a number (single precision),
// times 1024, 1048576 or 1073741824 for "KiB", "MiB", "GiB", at most INT64_MAX; 0 for a
// missing text or one not starting with a digit or ".".
int64_t Convert_Status_Unit(const char *text);

// Reads one extractor output line into the task as the run does while the task downloads
// (a task in another state is left alone); *part_index carries the current part of a
// multi-part video from line to line (start at 0). With ydl_pid 0 and ydl_output null the
// completion rules wait for no process. 0; -22 for a missing argument. Worker thread, or
// tests on a task no worker runs.
int Download_Run_Read_Line(_T_DOWNLOAD_CMD_ *task, const char *line, int *part_index);

// The cleaned title of a file name: "\ / : * ? \" < > | CR LF" replaced by "_", cut at a
// UTF-8 character boundary so that the title plus `reserve` bytes fits in 255 bytes.
void VD_Clean_File_Title(const char *title, size_t reserve, char *out, size_t capacity);
