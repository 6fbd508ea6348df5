// Adding downloads: the one add path of the web commands (add_download, add_playlist) and
// of the subscription thread. Checks the task limit, reads the request, resolves and checks
// the destination, rejects duplicates, resolves the video unless told to skip (a lookup of at
// most 60 s: with a slot free, made by the task's own download run, which the add lets go on
// once the task is placed, or ends), and appends, waking the scheduler; each command's adds are
// one change of the list, saved once before the reply, the list held only to place the tasks
// and save. The add threads of the command loop and the subscription thread; every list access
// goes through locked operations, none held during a lookup.
#pragma once

#include <json-c/json.h>

// add_download with a socket (writes the reply, returns the write's result); without one
// (sock < 0, the subscription thread) queues unresolved and returns the add's result.
int Exec_Add_Download(json_object *request, int sock);

// add_playlist: every address of "url_list" queued unresolved; duplicates are counted.
int Exec_Add_Playlist(json_object *request, int sock);
