// Task actions of the web API that are forwarded to the user's fetchd unchanged in meaning:
// start, stop, remove, list and get_general_option. Each prints its own reply (the daemon's,
// or an error of its own) and returns 0 on success, negative on failure.
#pragma once

#include <cstdint>
#include <json-c/json.h>

int Video_Downloader_Start_Stop(int32_t iid, const char *act);
int Video_Downloader_Remove(int32_t iid);
int Video_Downloader_List(int32_t iid);
int Video_Downloader_Get_General_Option(int32_t iid);

// Forwards a built request; on failure prints the 5401 "Failed to Send_Explorer_Command()!"
// reply. 0 when forwarded.
int Web_Forward(int32_t iid, json_object *request);
