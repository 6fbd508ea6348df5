// File action of the web API: get_file streams the finished file of one of the session user's
// tasks, inline or as an attachment, whole or one byte range, once the session, the task, the
// share and the user's own access to the file are checked. It prints its own headers (a
// refusal is the JSON error of every action, with an HTTP status). Single-threaded.
#pragma once

// Serves "get_file": 0 when the file (or the part asked for) was sent, -1 after a refusal or
// when the client went away.
int Video_Downloader_Get_File();
