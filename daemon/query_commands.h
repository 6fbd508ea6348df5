// Query commands of the daemon's protocol: get_general_option (the user's options with
// the access check of the download folder and the current task count). Main thread only.
#pragma once

#include <json-c/json.h>

int Exec_Get_General_Option(json_object *request, int sock);
