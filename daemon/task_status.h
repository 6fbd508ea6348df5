// Task status snapshot: copies of every field of the tasks (task_fields.h), taken under the
// list lock so listings build their replies without holding it; a filter may pick the tasks
// copied (a page of a long list). The nodes and their texts live in one store, released
// together by the caller (Cmd_Status_Free).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "daemon/task_fields.h"
#include "daemon/task_list.h"

struct Jtext_Buffer;

// A text of a snapshot node: bytes the snapshot holds (terminated), valid until Cmd_Status_Free.
// Reads as a C string; "" until set.
struct VD_Status_Text {
    const char *text = "";
    size_t length = 0;

    operator const char *() const { return text; }
    const char *c_str() const { return text; }
    const char *data() const { return text; }
    size_t size() const { return length; }
    bool empty() const { return length == 0; }
};
inline bool operator==(const VD_Status_Text &a, const VD_Status_Text &b)
{
    return a.length == b.length && memcmp(a.text, b.text, a.length) == 0;
}

// The memory of one snapshot, its nodes and their texts together (task_status.cpp).
struct VD_Status_Store;

// The snapshot's own kinds: numbers as the task record, texts as views of the store.
#define VD_STATUS_TYPE_INT32 int32_t
#define VD_STATUS_TYPE_INT64 int64_t
#define VD_STATUS_TYPE_BOOL bool
#define VD_STATUS_TYPE_STATE int32_t
#define VD_STATUS_TYPE_PATH VD_Status_Text
#define VD_STATUS_TYPE_TEXT VD_Status_Text

typedef struct _T_VD_CMD_STATUS_ {
#define VD_STATUS_MEMBER(member, key, kind, stored) VD_STATUS_TYPE_##kind member{};
    VD_TASK_FIELDS(VD_STATUS_MEMBER)
#undef VD_STATUS_MEMBER
    struct _T_VD_CMD_STATUS_ *next = nullptr;
    VD_Status_Store *store = nullptr;   // the first node's: what the whole snapshot lives in (owned)
} _T_VD_CMD_STATUS_;

// Releases a snapshot: every node and text at once (given its first node; nullptr: nothing).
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
