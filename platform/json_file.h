// JSON files: reading a whole file into a json-c value, the one writer of state files
// (temporary file beside the target, fsync, rename, fsync of the folder), and the clean-up of
// temporary files a crash left. Thread-safe. A crash leaves the old or the new file, never a torn one.
#pragma once

#include <json-c/json.h>

// Parsed value of the file, or nullptr when it is missing or not JSON. Caller puts it.
json_object *Jfile_Read(const char *path);
// The same from an open descriptor (read from its position to the end; not closed here):
// nullptr when it is no regular file or holds no JSON.
json_object *Jfile_Read_Fd(int fd);

// Writes the value as compact JSON text atomically, mode 0600.
// 0 when the file was written; the negated error number otherwise (the old file stays).
[[nodiscard]] int Jfile_Write(const char *path, json_object *value);

// Jfile_Write that first keeps the file it replaces as "<path>.bak" (a second name of the
// same file, so the target never goes missing), for a state file whose last good version
// must survive its own corruption (the task list). No previous file: no backup is made.
int Jfile_Write_Keeping_Backup(const char *path, json_object *value);

// Statistics that may lose their latest change in a crash (the usage counters): replaced
// atomically like any state file, but without waiting for the disk, so a write never
// stalls behind a download's data on its way to the disk.
[[nodiscard]] int Jfile_Write_Unsynced(const char *path, json_object *value);

// Removes the temporary files of writes of `path` that a crash cut off (".NAME.XXXXXX" in the
// same folder). Only for a caller that knows no write of that file is under way (the one
// process that writes it, before its first write).
void Jfile_Remove_Cut_Writes(const char *path);
