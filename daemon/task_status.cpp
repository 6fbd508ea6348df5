// Task status snapshot: nodes copying every field of a task (the field table), the whole-list
// or filtered snapshot, and a node's field written into a reply's text. Command thread; the
// only failure is memory (no snapshot then). Texts are read under the task's text_lock.
#include "daemon/task_status.h"

#include <new>

#include "platform/json_text.h"

// A number of the task (atomic or plain) into the node; texts are copied apart.
template <class To, class From>
static void copy_number(To &to, const From &from)
{
    to = from;
}
template <int Capacity>
static void copy_number(VD_Text<Capacity> &, const VD_Text<Capacity> &)
{
}
template <class To, class From>
static void copy_text(To &, const From &)
{
}
template <int Capacity>
static void copy_text(VD_Text<Capacity> &to, const VD_Text<Capacity> &from)
{
    to = from;
}

static void copy_numbers(const _T_DOWNLOAD_CMD_ *task, _T_VD_CMD_STATUS_ *node)
{
#define VD_COPY_NUMBER(member, key, kind, stored) copy_number(node->member, task->member);
    VD_TASK_FIELDS(VD_COPY_NUMBER)
#undef VD_COPY_NUMBER
}

// The texts, under the task's text lock (its worker may be setting them).
static void copy_texts(const _T_DOWNLOAD_CMD_ *task, _T_VD_CMD_STATUS_ *node)
{
    Task_Text_Guard hold(task);
#define VD_COPY_TEXT(member, key, kind, stored) copy_text(node->member, task->member);
    VD_TASK_FIELDS(VD_COPY_TEXT)
#undef VD_COPY_TEXT
}

void Cmd_Status_Free(_T_VD_CMD_STATUS_ *first)
{
    while (first) {
        _T_VD_CMD_STATUS_ *next = first->next;
        delete first;
        first = next;
    }
}

int VD_Cmdlist_Status(_T_VD_CMDLIST_ *list, _T_VD_CMD_STATUS_ **out, VD_Status_Filter filter, void *context)
{
    if (!list || !out)
        return -1;
    _T_VD_CMD_STATUS_ *first = nullptr;
    _T_VD_CMD_STATUS_ **tail = &first;   // appending at the tail keeps the copy linear
    bool complete;
    int rc;
    {
        VD_Cmdlist_Hold hold(list);
        rc = hold.rc();
        // A task the filter passes over costs one read of its state: a page of a long list
        // touches little more than the tasks it lists.
        complete = hold.Each([&](const _T_DOWNLOAD_CMD_ *task) {
            int32_t state = task->state;
            if (filter && !filter(state, context))
                return true;
            _T_VD_CMD_STATUS_ *node = new (std::nothrow) _T_VD_CMD_STATUS_();
            if (!node)
                return false;
            copy_numbers(task, node);
            node->state = state;
            copy_texts(task, node);
            *tail = node;
            tail = &node->next;
            return true;
        });
    }
    if (rc != 0 || !complete) {
        Cmd_Status_Free(first);
        return -1;
    }
    *out = first;
    return 0;
}

static void write(Jtext_Buffer *text, int32_t value)
{
    Jtext_Int(text, value);
}
static void write(Jtext_Buffer *text, int64_t value)
{
    Jtext_Int(text, value);
}
static void write(Jtext_Buffer *text, bool value)
{
    Jtext_Bool(text, value);
}
static void write(Jtext_Buffer *text, const VD_Text_Store &value)
{
    Jtext_Str(text, value.data(), value.size());   // set from C strings: no NUL inside
}

void Cmd_Status_Write(Jtext_Buffer *text, const char *key, const _T_VD_CMD_STATUS_ *node, VD_Task_Field field)
{
    switch (field) {
#define VD_WRITE_FIELD(member, json_key, kind, stored) \
    case VD_FIELD_##member:                            \
        Jtext_Key(text, key);                          \
        write(text, node->member);                     \
        return;
        VD_TASK_FIELDS(VD_WRITE_FIELD)
#undef VD_WRITE_FIELD
    case VD_FIELD_COUNT:
        break;
    }
}
