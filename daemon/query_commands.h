// Query commands of the daemon's protocol: get_general_option (the user's options with
// the access check of the download folder and the current task count) and the videos of
// the user's subscriptions. Main thread only.
#pragma once

#include <json-c/json.h>

int Exec_Get_General_Option(json_object *request, int sock);

// list_video_by_subscription: the videos of the user's subscriptions (one or all), each with
// the state of the task that already holds it. May wait for the online services.
int Exec_List_Video_By_Subscription(json_object *request, int sock);
