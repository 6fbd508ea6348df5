// Task status snapshot: nodes copying every field of a task (the field table), the whole-list
// or filtered snapshot, and a node's field written into a reply's text. Command thread; the
// only failure is memory (no snapshot then). Texts are read under the task's text_lock.
#include "daemon/task_status.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "platform/json_text.h"

// The store: blocks taken from malloc as the copy needs them, each linking to the one before,
// all released together. A snapshot of 10,000 tasks is a few hundred blocks instead of a
// hundred thousand allocations, and freeing it leaves no small chunks to the allocator.
struct alignas(std::max_align_t) Store_Block {
    Store_Block *previous;
    size_t size, used;   // bytes after the header
};
struct VD_Status_Store {
    Store_Block *last = nullptr;
};
static const size_t kBlockBytes = 64 * 1024;
// Nodes are made in the store and never destroyed one by one.
static_assert(std::is_trivially_destructible<_T_VD_CMD_STATUS_>::value, "a node must need no destructor");

static void store_free(VD_Status_Store *store)
{
    if (!store)
        return;
    for (Store_Block *b = store->last; b;) {
        Store_Block *previous = b->previous;
        free(b);
        b = previous;
    }
    delete store;
}

// `bytes` of the store aligned for `align` (a power of two); nullptr when memory is short.
static void *store_take(VD_Status_Store *store, size_t bytes, size_t align)
{
    Store_Block *b = store->last;
    size_t at = b ? (b->used + align - 1) & ~(align - 1) : 0;
    if (!b || at + bytes > b->size) {
        size_t size = std::max(kBlockBytes, bytes);
        Store_Block *grown = (Store_Block *)malloc(sizeof(Store_Block) + size);
        if (!grown)
            return nullptr;
        *grown = {b, size, 0};
        store->last = b = grown;
        at = 0;
    }
    b->used = at + bytes;
    return (char *)(b + 1) + at;
}

// A number of the task (atomic or plain) into the node; texts are copied apart.
template <class To, class From>
static void copy_number(To &to, const From &from)
{
    to = from;
}
template <class From>
static void copy_number(VD_Status_Text &, const From &)
{
}
template <class To, class From>
static bool copy_text(VD_Status_Store *, To &, const From &)
{
    return true;
}
template <int Capacity>
static bool copy_text(VD_Status_Store *store, VD_Status_Text &to, const VD_Text<Capacity> &from)
{
    if (from.empty())
        return true;
    char *bytes = (char *)store_take(store, from.size() + 1, 1);
    if (!bytes)
        return false;
    memcpy(bytes, from.data(), from.size() + 1);   // with its terminator
    to.text = bytes;
    to.length = from.size();
    return true;
}

static void copy_numbers(const _T_DOWNLOAD_CMD_ *task, _T_VD_CMD_STATUS_ *node)
{
#define VD_COPY_NUMBER(member, key, kind, stored) copy_number(node->member, task->member);
    VD_TASK_FIELDS(VD_COPY_NUMBER)
#undef VD_COPY_NUMBER
}

// The texts, under the task's text lock (its worker may be setting them). False when the store
// is short of memory.
static bool copy_texts(VD_Status_Store *store, const _T_DOWNLOAD_CMD_ *task, _T_VD_CMD_STATUS_ *node)
{
    Task_Text_Guard hold(task);
    bool copied = true;
#define VD_COPY_TEXT(member, key, kind, stored) copied = copied && copy_text(store, node->member, task->member);
    VD_TASK_FIELDS(VD_COPY_TEXT)
#undef VD_COPY_TEXT
    return copied;
}

void Cmd_Status_Free(_T_VD_CMD_STATUS_ *first)
{
    if (first)
        store_free(first->store);   // the nodes live in it too
}

int VD_Cmdlist_Status(_T_VD_CMDLIST_ *list, _T_VD_CMD_STATUS_ **out, VD_Status_Filter filter, void *context)
{
    if (!list || !out)
        return -1;
    VD_Status_Store *store = new (std::nothrow) VD_Status_Store();
    if (!store)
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
            void *at = store_take(store, sizeof(_T_VD_CMD_STATUS_), alignof(_T_VD_CMD_STATUS_));
            if (!at)
                return false;
            _T_VD_CMD_STATUS_ *node = new (at) _T_VD_CMD_STATUS_();
            copy_numbers(task, node);
            node->state = state;
            *tail = node;
            tail = &node->next;
            return copy_texts(store, task, node);
        });
    }
    if (rc != 0 || !complete) {
        store_free(store);
        return -1;
    }
    if (first)
        first->store = store;
    else
        store_free(store);   // nothing listed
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
static void write(Jtext_Buffer *text, const VD_Status_Text &value)
{
    Jtext_Str(text, value.data(), value.size());   // copied from C strings: no NUL inside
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
