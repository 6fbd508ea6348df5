// Task status snapshot: nodes copying a task's reportable fields, and the whole-list snapshot.
// Command thread; the only failure is memory (no snapshot then). Texts are read under text_lock.
#include "daemon/task_status.h"

#include <cstdlib>

#include "lib/share_path.h"

#define STATUS_COPY(node, task, field) VD_Copy_Text((node)->field, (int)sizeof((node)->field), (task)->field)

// A new node copying the task (its texts under text_lock): 0, or -1 for no memory.
static int status_from(const _T_DOWNLOAD_CMD_ *task, _T_VD_CMD_STATUS_ **out)
{
    if (!task || !out)
        return -1;
    _T_VD_CMD_STATUS_ *node = (_T_VD_CMD_STATUS_ *)calloc(1, sizeof(_T_VD_CMD_STATUS_));
    if (!node)
        return -1;
    node->cid = task->cid;
    Task_Text_Guard hold(task);
    STATUS_COPY(node, task, location);
    STATUS_COPY(node, task, path);
    STATUS_COPY(node, task, virtual_location);
    STATUS_COPY(node, task, virtual_path);
    STATUS_COPY(node, task, url);
    STATUS_COPY(node, task, format_id);
    STATUS_COPY(node, task, title);
    STATUS_COPY(node, task, ext);
    STATUS_COPY(node, task, provider);
    STATUS_COPY(node, task, thumbnail);
    STATUS_COPY(node, task, format);
    STATUS_COPY(node, task, error_msg);
    node->duration = task->duration;
    node->size = task->size;
    node->speed = task->speed;
    node->state = task->state;
    node->progress = task->progress;
    node->is_merge = task->is_merge;
    node->video_count = task->video_count;
    *out = node;
    return 0;
}

// Links the node at the end of the chain that starts at *first.
static int status_append(_T_VD_CMD_STATUS_ *node, _T_VD_CMD_STATUS_ **first)
{
    if (!node || !first)
        return -1;
    node->next = nullptr;
    _T_VD_CMD_STATUS_ **link = first;
    while (*link)
        link = &(*link)->next;
    *link = node;
    return 0;
}

void Cmd_Status_Free(_T_VD_CMD_STATUS_ *first)
{
    while (first) {
        _T_VD_CMD_STATUS_ *next = first->next;
        free(first);
        first = next;
    }
}

int VD_Cmdlist_Status(_T_VD_CMDLIST_ *list, _T_VD_CMD_STATUS_ **out)
{
    if (!list || !out)
        return -1;
    _T_VD_CMD_STATUS_ *first = nullptr;
    _T_VD_CMD_STATUS_ **tail = &first;   // appending at the tail keeps the copy linear
    int rc = 0;
    if (pthread_mutex_lock(&list->list_lock) != 0)
        return -1;
    for (const _T_DOWNLOAD_CMD_ *t = list->head; t; t = t->next) {
        _T_VD_CMD_STATUS_ *node = nullptr;
        if (status_from(t, &node) != 0) {
            rc = -1;
            break;
        }
        status_append(node, tail);
        tail = &node->next;
    }
    pthread_mutex_unlock(&list->list_lock);
    if (rc != 0) {
        Cmd_Status_Free(first);
        return -1;
    }
    *out = first;
    return 0;
}
