// Destinations: whether a user may download into a share-relative folder, and the folder a
// run writes into. The user needs read and write access to the share by its mode bits; the
// folder is reached from the share's own folder one component at a time with the user's
// file-system identity and never through a link, so the kernel refuses what the user could
// not do and a link (planted, or swapped in later) leads nowhere. Any thread; reads the file
// system and the user database.
#pragma once

#include <cstdint>

#include "platform/identity.h"

// True when the user (uid) has privilege 2 on the share of the share-relative folder.
bool VD_User_May_Write(int32_t uid, const char *virtual_folder);

// The check when a task is added: 0 when the user may write the share, the existing part of
// the folder is reached beneath the share without a link, and its deepest existing folder
// grants the user write and search by its mode bits (a missing rest is created by the run);
// -13 (EACCES) otherwise.
int VD_Check_Destination(int32_t uid, const char *virtual_folder);

// The folder of a run, opened once as the user beneath its share (its last component created
// with mode 0755 when missing): 0 with *fd (O_PATH; the caller closes it); -13 when the user
// may not write the share or the folder by their mode bits, or cannot take the identity; else
// the negated errno of the walk (-ENOTDIR for a link or a file on the way, -EACCES, -ENOENT).
int VD_Open_Destination(const User_Identity *user, const char *virtual_folder, int *fd);
