// Video information: fills a task's title, extension, concrete format selector, provider,
// count of videos, thumbnail, duration and expected size from the extractor's document of
// its url and the preferred-format choice. Runs on an add's thread or the task's worker, the
// extractor bounded as the caller asks; writes the task without a lock (the task is not yet
// listed, or is owned by its worker). No document leaves the task unchanged; a title the task
// has is kept over one that only repeats the file's name.
#pragma once

#include <json-c/json.h>

#include "daemon/task.h"
#include "lib/extractor.h"

// The longest an address's lookup may take, for an add and for a run alike, and the reason
// given when it took longer.
static const int64_t VD_LOOKUP_MS = 60000;
#define VD_LOOKUP_TIMED_OUT "The extractor gave no answer about the address within 60 seconds"

// The generic selector of the best video joined with the best audio: the choice when no
// listed format fits the preference.
#define VD_PAIR_SELECTOR "bestvideo+bestaudio"

// 0 (also when the extractor gave no document); -22 for a missing task; with `bounds`, the
// run's -ETIMEDOUT or -ECANCELED when they ended it (the task unchanged). With
// `cached_document`, the document when it came from the info cache (an earlier lookup of the
// url, at most VD_CACHE_SECONDS old), else nullptr: the caller puts it.
int Get_Video_Info_By_Youtube_DL(_T_DOWNLOAD_CMD_ *task, VD_Run_Bounds *bounds = nullptr,
                                 json_object **cached_document = nullptr);

// What the lookup's document tells of the task: the concrete format selector chosen by the
// task's preference, provider, count, title, thumbnail, duration, extension and size. Both
// arguments present; the document is only read.
void VD_Video_Info_From_Document(_T_DOWNLOAD_CMD_ *task, json_object *doc);

// True when a title the extractor gave names nothing but the file: empty, the document's "id",
// or the address's last path name (percent-decoded or not, with or without its extension), as
// the generic extractor gives for a plain file ("e01" for ".../e01.mp4"). A task that already
// has a title (from its playlist's listing or a feed) keeps it over such a name.
bool VD_Title_Is_Only_A_Name(const char *title, json_object *doc, const char *url);

// Title and thumbnail of the task's url from the title cache: 0, or -22 when none.
int Update_Title_From_Cache(_T_DOWNLOAD_CMD_ *task);

// Copies an extension only when it is 1 to 16 ASCII letters or digits (it becomes part of a
// file name); otherwise the field is emptied.
void VD_Set_Safe_Ext(_T_DOWNLOAD_CMD_ *task, const char *ext);
