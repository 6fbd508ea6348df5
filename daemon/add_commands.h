// Adding downloads: the one add path of the web commands (add_download, add_playlist) and
// of the subscription thread. Checks the task limit, reads the request, resolves and checks
// the destination, rejects duplicates, resolves the video unless told to skip, and appends;
// each command's adds are one change of the list, saved once before the reply.
// Command thread and subscription thread; every list access goes through locked operations.
#pragma once

#include <json-c/json.h>

// add_download with a socket (writes the reply, returns the write's result); without one
// (sock < 0, the subscription thread) queues unresolved and returns the add's result.
int Exec_Add_Download(json_object *request, int sock);

// add_playlist: every address of "url_list" queued unresolved; duplicates are counted.
int Exec_Add_Playlist(json_object *request, int sock);
