// Destinations: whether a user may download into a share-relative folder. The user must have
// read and write access to its share, and the physical folder must stay inside the share
// (no symbolic link may lead out of it). Any thread; reads the file system and user database.
#pragma once

#include <cstdint>

// True when the user (uid) has privilege 2 on the share of the share-relative folder.
bool VD_User_May_Write(int32_t uid, const char *virtual_folder);

// 0 when the folder resolves to `physical` inside its share and the user may write there;
// -13 (EACCES) otherwise.
int VD_Check_Destination(int32_t uid, const char *virtual_folder, const char *physical);
