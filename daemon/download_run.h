// Download run: what a task's worker thread does. Resolves the video (a lookup bounded to 60 s
// and ended by a stop), opens the destination folder as the user, runs the extractor (as the
// user) into the task's private run folder while turning its output lines into progress, size
// and speed, joins the parts of a multi-part video with ffmpeg, and moves the result into the
// folder under the cleaned title and the first free name, never replacing a file. The task
// turns finished only once its file is in place; a failed run leaves its reason in error_msg.
// A stop of the task reaches its children through this thread (run_child.h); the partial file
// stays in the run folder for the next run. An add's own run (add_stage, task.h) makes no
// lookup first: its extractor looks the address up, writes the document, and waits on its
// input for the format the add chooses; the run hands the document to the add and goes on only
// on its go (a refusal or a stop ends it, its run folder removed). Worker thread only; it never
// waits for the task list lock (its save is non-blocking). Every child it starts is reaped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/progress_lines.h"
#include "daemon/task.h"

// 0 when the file is in place (or the task's own earlier file still was); -1 (options, stop,
// empty title, identity, start or move failed, state changed under the run), -2 (no
// downloaded file: also a run a stop interrupted), -28 (space or quota), -110 (the lookup gave
// no answer in time), a folder's translation or opening error. Every negative result leaves a
// reason in error_msg. The task's final state is the worker's business (scheduler.h).
int Download_Video_By_Youtube_DL(_T_DOWNLOAD_CMD_ *task);

// Marks the extractor's own cache as due to be cleared (the watcher started downloads while
// none ran): the first run that begins after it clears the cache beside its download, so that
// neither the start nor the user's file waits for it. Any thread; never waits.
void VD_Run_Clear_Cache_Due();

// What the extractor's lines have told a run so far. Start zeroed.
typedef struct VD_Run_Lines {
    int part_index;                  // current part of a multi-part video (0 before the first)
    bool ended;                      // progress has ended (merge, last 100 %): later lines only give errors
    bool join_due;                   // the last part is complete: the parts are joined after the output
    bool codec_failed;               // "Could not find codec parameters for stream" was seen
    bool join_tried;                 // the parts were handed to ffmpeg
    bool join_ok;                    // ffmpeg ran to a successful end
    char error[VD_TEXT_CAPACITY];    // the last "ERROR:" line without its prefix, printable UTF-8
} VD_Run_Lines;

// Reads one extractor output line into the task and the lines as the run does: the line's event
// (VD_Read_Progress_Line) applied in the run's one place for it (nothing once `lines->ended`;
// an "ERROR:" line is kept whenever it comes). No child is waited for or started and the
// task's state is left alone: it turns finished only when the run has placed the file. 0; -22
// for a missing argument. Worker thread, or tests on a task no worker runs.
int Download_Run_Read_Line(_T_DOWNLOAD_CMD_ *task, const char *line, VD_Run_Lines *lines);

// The cleaned title of a file name: "\ / : * ? \" < > |" and control characters replaced by
// "_", cut at a UTF-8 character boundary so that the title plus `reserve` bytes fits in 255.
void VD_Clean_File_Title(const char *title, size_t reserve, char *out, size_t capacity);
