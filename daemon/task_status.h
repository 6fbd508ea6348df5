// Task status snapshot: copies of every field of the tasks (task_fields.h), taken under the
// list lock so listings build their replies without holding it; a filter may pick the tasks
// copied (a page of a long list). Owned by the caller (Cmd_Status_Free).
#pragma once

#include <cstdint>

#include "daemon/task_fields.h"
#include "daemon/task_list.h"

struct Jtext_Buffer;

typedef struct _T_VD_CMD_STATUS_ {
#define VD_STATUS_MEMBER(member, key, kind, stored) VD_FIELD_TYPE_##kind member{};
    VD_TASK_FIELDS(VD_STATUS_MEMBER)
#undef VD_STATUS_MEMBER
    struct _T_VD_CMD_STATUS_ *next = nullptr;
} _T_VD_CMD_STATUS_;

// Releases a snapshot, node by node.
void Cmd_Status_Free(_T_VD_CMD_STATUS_ *first);

// Picks a task for a snapshot by its state, called on every task in order under the list
// lock: true to copy it (its node then holds the state the filter saw).
typedef bool (*VD_Status_Filter)(int32_t state, void *context);

// 0 with *out the snapshot of every task (with a filter: of the tasks it picked; nullptr when
// none); -1 for a missing argument, a failed lock or no memory.
int VD_Cmdlist_Status(_T_VD_CMDLIST_ *list, _T_VD_CMD_STATUS_ **out, VD_Status_Filter filter = nullptr,
                      void *context = nullptr);

// Writes the member `key` with a field of the node as its kind is written (texts as strings,
// numbers as integers, hls as a boolean); VD_FIELD_COUNT writes nothing.
void Cmd_Status_Write(Jtext_Buffer *text, const char *key, const _T_VD_CMD_STATUS_ *node, VD_Task_Field field);
