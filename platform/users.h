// Users: the system user database (getpwnam_r, getpwuid_r). Thread-safe. A user's identity for
// children and file work is identity.h's.
#pragma once

#include <cstddef>
#include <cstdint>

// >= 0 with the user's uid and primary gid; negative (-2 unknown user, -22 bad argument).
int User_Ids_Lookup(const char *user, int32_t *uid, int32_t *gid);

// Name of the user with that uid into buffer: 0, -2 when there is none, -34 when it does not fit.
int User_Name_Of_Uid(int32_t uid, char *buffer, size_t capacity);
