// Destinations: whether a user may download into a share-relative folder, and the folder a
// run writes into. The user needs read and write access to the share by its mode bits; the
// folder is reached from the share's own folder one component at a time with the user's
// file-system identity and never through a link, so the kernel refuses what the user could
// not do and a link (planted, or swapped in later) leads nowhere. Any thread; reads the file
// system and the user database.
#pragma once

#include <cstdint>
#include <string>

#include "daemon/task.h"
#include "platform/identity.h"
#include "platform/shares.h"

// A destination folder resolved once from its share-relative text: the share that holds it
// (name, volume, the share's own folder) and the folder's physical path. An add, a start and a
// run each resolve their folder once and hand this to the checks below and to the space and
// quota check; the checks still open and walk the folder every time (a link planted since the
// last look is refused then). A value owned by whoever made it.
struct VD_Destination {
    std::string virtual_folder;   // "/SHARE" or "/SHARE/rest", as given
    ShareInfo share;              // name, vol_id, path (the share's folder)
    std::string rest;             // "" or "/rest": the folder below the share
    std::string folder;           // share.path + rest: the physical folder
};

// 0 with *out filled; the platform's result otherwise (-22 for a malformed folder or a missing
// argument, -2 for a missing share, -34 for a share folder too long for its record).
int VD_Destination_Resolve(const char *virtual_folder, VD_Destination *out);
// The same for the task's folder (its virtual_location, read under its text lock).
int VD_Destination_Of_Task(const _T_DOWNLOAD_CMD_ *task, VD_Destination *out);

// True when the user (uid) has privilege 2 on the share of the share-relative folder.
bool VD_User_May_Write(int32_t uid, const char *virtual_folder);

// The check when a task is added: 0 when the user may write the share, the existing part of
// the folder is reached beneath the share without a link, and its deepest existing folder
// grants the user write and search by its mode bits (a missing rest is created by the run);
// -13 (EACCES) otherwise.
int VD_Check_Destination(int32_t uid, const VD_Destination *destination);

// The folder of a run, opened once as the user beneath its share (its last component created
// with mode 0755 when missing): 0 with *fd (O_PATH; the caller closes it); -13 when the user
// may not write the share or the folder by their mode bits, or cannot take the identity; else
// the negated errno of the walk (-ENOTDIR for a link or a file on the way, -EACCES, -ENOENT).
int VD_Open_Destination(const User_Identity *user, const VD_Destination *destination, int *fd);
