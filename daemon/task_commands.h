// Task commands of the daemon's protocol: start, stop, remove and list. Each reads its
// request members, changes the task list as one change (VD_Cmdlist_Change), saves it before
// a success reply (a failed save undoes the change: 5401), and writes its one reply. Main
// (command) thread only.
#pragma once

#include <json-c/json.h>

#include "daemon/task_list.h"

// Error codes of the daemon's replies.
enum {
    VD_ERR_SUB_UNREADABLE = 5005,
    VD_ERR_EXIST = 5008,
    VD_ERR_TASK_LIMIT = 5017,
    VD_ERR_SUB_VIDEOS = 5042,
    VD_ERR_NO_SPACE = 5043,
    VD_ERR_PARAM = 5303,
    VD_ERR_FAILED = 5401,
    VD_ERR_NO_MEMORY = 5402,
    VD_ERR_SUB_INVALID = 5501,
    VD_ERR_SUB_LINK_AGAIN = 5502,       // the account's grant lacks a permission; the subscription stays
    VD_ERR_SUB_CONFIGURATION = 5503,    // the service refused the installation's client id or secret
    VD_ERR_YOUTUBE_QUOTA = 5504,        // the installation's YouTube Data API quota is spent for today
};

// start_download with the scheduler's start as `start`. 0 when the reply was written.
int Exec_Start_Download(json_object *request, int sock, VD_Cmd_Callback start);
int Exec_Stop_Download(json_object *request, int sock);
int Exec_Remove_Download(json_object *request, int sock);
int Exec_List_Download(json_object *request, int sock);
