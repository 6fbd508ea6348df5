// Users: the system user database (getpwnam_r, getpwuid_r, getgrouplist) and file ownership. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

// >= 0 with the user's uid and primary gid; negative (-2 unknown user, -22 bad argument).
int User_Ids_Lookup(const char *user, int32_t *uid, int32_t *gid);

// Name of the user with that uid into buffer: 0, -2 when there is none, -34 when it does not fit.
int User_Name_Of_Uid(int32_t uid, char *buffer, size_t capacity);

// Gives a path to the user (uid) and the user's primary group, never following a link.
// 0, or the negated errno (unknown user: -2; missing path: -22).
[[nodiscard]] int User_Give_Path(int32_t uid, const char *path);
