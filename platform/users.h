// Users: the system user database (getpwnam_r, getpwuid_r, getgrouplist). Thread-safe. A
// user's identity for children and file work is identity.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <vector>

// >= 0 with the user's uid and primary gid; negative (-2 unknown user, -22 bad argument).
int User_Ids_Lookup(const char *user, int32_t *uid, int32_t *gid);

// Name of the user with that uid into buffer: 0, -2 when there is none, -34 when it does not fit.
int User_Name_Of_Uid(int32_t uid, char *buffer, size_t capacity);

// The groups of a user (getgrouplist: the primary group and every supplementary group), read
// again into a larger list when the first did not hold them. 0 with *groups holding exactly
// those groups; -ENOMEM with *groups empty when they could not be read.
int User_Group_List(const char *user, gid_t primary, std::vector<gid_t> *groups);
