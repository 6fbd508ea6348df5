// Test support: the tasks of a daemon task list in order, read through the list's own hold
// guard (tests never walk the chain or take its lock by hand). Header only, for the tests that
// link the daemon's core; the tasks stay the list's.
#pragma once

#include <vector>

#include "daemon/task_list.h"

inline std::vector<_T_DOWNLOAD_CMD_ *> List_Tasks(_T_VD_CMDLIST_ *list)
{
    std::vector<_T_DOWNLOAD_CMD_ *> tasks;
    VD_Cmdlist_Hold(list).Each([&](_T_DOWNLOAD_CMD_ *t) {
        tasks.push_back(t);
        return true;
    });
    return tasks;
}
