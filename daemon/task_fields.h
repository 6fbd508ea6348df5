// The task record's fields as the task list file stores them and the listings report them:
// one line each, in the file's order, driving the file's write and read (task_file.cpp), the
// status snapshot's members and copy, and the list reply (task_status.*). No state, no threads.
#pragma once

#include <cstdint>

#include "daemon/task_text.h"

// X(member, "JSON key", kind, stored): the member of the task record and of the snapshot, its
// key in the file and in replies, its kind, and whether the file keeps it (live progress is
// only reported). Kinds: INT32, INT64, BOOL, STATE (a task state), PATH (a text of
// VD_PATH_CAPACITY), TEXT (a text of VD_TEXT_CAPACITY).
#define VD_TASK_FIELDS(X)                                  \
    X(cid, "cid", INT32, true)                             \
    X(location, "location", PATH, true)                    \
    X(path, "path", PATH, true)                            \
    X(virtual_location, "virtual_location", PATH, true)    \
    X(virtual_path, "virtual_path", PATH, true)            \
    X(url, "url", TEXT, true)                              \
    X(format_id, "format_id", TEXT, true)                  \
    X(format, "format", TEXT, true)                        \
    X(title, "title", TEXT, true)                          \
    X(ext, "ext", TEXT, true)                              \
    X(provider, "provider", TEXT, true)                    \
    X(thumbnail, "thumbnail", TEXT, true)                  \
    X(duration, "duration", INT32, true)                   \
    X(size, "size", INT64, true)                           \
    X(hls, "hls", BOOL, true)                              \
    X(saved_time, "saved_time", INT64, true)               \
    X(state, "state", STATE, true)                         \
    X(is_merge, "is_merge", INT32, true)                   \
    X(video_count, "video_count", INT32, true)             \
    X(error_msg, "error_msg", TEXT, true)                  \
    X(temp_key, "temp_key", INT64, true)                   \
    X(speed, "speed", INT64, false)                        \
    X(progress, "progress", INT32, false)

// The plain type that holds a field of each kind (a snapshot's members).
#define VD_FIELD_TYPE_INT32 int32_t
#define VD_FIELD_TYPE_INT64 int64_t
#define VD_FIELD_TYPE_BOOL bool
#define VD_FIELD_TYPE_STATE int32_t
#define VD_FIELD_TYPE_PATH VD_Path_Text
#define VD_FIELD_TYPE_TEXT VD_Short_Text

// A field by its line in the table.
#define VD_FIELD_ID(member, key, kind, stored) VD_FIELD_##member,
typedef enum VD_Task_Field { VD_TASK_FIELDS(VD_FIELD_ID) VD_FIELD_COUNT } VD_Task_Field;
#undef VD_FIELD_ID
