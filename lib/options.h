// General options store: the per-user options file (etc/general-%d.json) read with its
// defaults and repairs, and written through a ".tmp" file with share registration. Each
// read-change-write holds the file lock on the options path (15000 ms). Any thread/process.
#pragma once

#include <cstdint>

// Bounds of the two counts: set_general_option refuses a larger value, and a larger value
// found in the file reads as the bound. Each running download is an extractor process (tens
// of MB); every task about 28 KB of fetchd's memory, saved with the list.
enum {
    VD_MAX_DOWNLOAD_COUNT_BOUND = 10,
    VD_MAX_TASK_COUNT_BOUND = 10000,
};

typedef struct _T_VD_GENERAL_OPTION_ {
    int32_t max_download_count;      // default 3
    int32_t max_download_speed;      // negative: no limit; default -1
    char location[4096];             // physical download folder (filled by reading)
    char virtual_location[4096];     // share-relative download folder; default "/Download"
    int32_t max_task_count;          // default 200
    int32_t clear_finished_task;     // default 0
} _T_VD_GENERAL_OPTION_;

// Fills the record from the user's file, rewriting the file when it had to default, convert
// or drop the folder. Counts above their bounds read as the bounds (the file keeps them). 0 (also for a missing file), -1 when the lock was not obtained
// (record left zeroed); an absent record gives 0.
int32_t VD_Get_General_Option(int32_t iid, _T_VD_GENERAL_OPTION_ *option);

// Stores the five options and registers the download share. 0; -22 absent record; -1 lock
// or temporary write failed; the platform's result when the share cannot be named or
// registered; the negated errno of a failed rename. The old file survives every failure.
[[nodiscard]] int32_t VD_Set_General_Option(int32_t iid, const _T_VD_GENERAL_OPTION_ *option);
