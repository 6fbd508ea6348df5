// The shared temporary folder (volume1/.@tmp/morvane) and the files downloads leave in it.
// The folder is root's, mode 1777, like /tmp: every process writes its caches there, and each
// download run keeps its files in a run folder of its own, ".@tmp_IID_KEY" (KEY: the task's
// stable temporary-file key), created by the user with mode 0700, so no other user can read,
// plant or replace anything in it. Run folders are removed with the user's identity. Any
// thread; deletions that fail are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Name of a task's run folder inside the temporary folder: ".@tmp_IID_KEY".
std::string VD_Temp_Run_Folder_Name(int32_t iid, int64_t key);

// Creates the temporary folder (and its parent) when missing and makes it root's with mode
// 1777, never through a link. 0 or the negated errno.
int VD_Prepare_Temp_Folder();

// Removes the run folder of the task with that key, everything in it, as its user (a legacy
// entry of root's, as root; one of another user is left). 0; -1 for a key below 0.
int VD_Delete_Temp_File_By_Cid(int32_t iid, int64_t key);

// Removes every entry of the user's (".@tmp_IID_*") that is not the run folder of one of
// `keys`: what a crash or an earlier version left. Entries of other users stay. Always 0.
int VD_Delete_Stale_Temp_Files(int32_t iid, const std::vector<int64_t> &keys);

// Removes every non-hidden entry "<cache>/*" (the caches of all users); hidden per-task
// files stay. Always 0; iid is not used.
int VD_Delete_All_Temp_File(int32_t iid);
