// Task status snapshot: copies of the reportable fields of every task, taken under the
// list lock so listings build their replies without holding it. Owned by the caller.
#pragma once

#include <cstdint>

#include "daemon/task_list.h"

typedef struct _T_VD_CMD_STATUS_ {
    int32_t cid;
    char location[VD_PATH_CAPACITY];
    char path[VD_PATH_CAPACITY];
    char virtual_location[VD_PATH_CAPACITY];
    char virtual_path[VD_PATH_CAPACITY];
    char url[VD_TEXT_CAPACITY];
    char format_id[VD_TEXT_CAPACITY];
    char title[VD_TEXT_CAPACITY];
    char ext[VD_TEXT_CAPACITY];
    char provider[VD_TEXT_CAPACITY];
    char thumbnail[VD_TEXT_CAPACITY];
    char format[VD_TEXT_CAPACITY];
    int32_t duration;
    int64_t size;
    int64_t speed;
    int32_t state;
    int32_t progress;
    int32_t is_merge;
    int32_t video_count;
    char error_msg[VD_TEXT_CAPACITY];
    struct _T_VD_CMD_STATUS_ *next;
} _T_VD_CMD_STATUS_;

// Releases a snapshot, node by node.
void Cmd_Status_Free(_T_VD_CMD_STATUS_ *first);
// 0 with *out the snapshot (nullptr for an empty list); -1 for a missing argument or no memory.
int VD_Cmdlist_Status(_T_VD_CMDLIST_ *list, _T_VD_CMD_STATUS_ **out);
