// Shares and volumes: share-relative paths resolved to volume folders, share names and
// records, a user's access to a share by mode bits (and the user's groups it rests on),
// application share registration, and read-only volumes. Stateless (reads the file system
// under the root and the group database); any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#define PLATFORM_VOLUME_FIRST 1
#define PLATFORM_VOLUME_LAST 10

// What the platform knows of one share.
typedef struct ShareInfo {
    char name[256];
    int32_t vol_id;      // volume number the share lives on
    char path[4096];     // physical folder of the share
} ShareInfo;

// A share-relative path ("/SHARE" or "/SHARE/rest") to its physical path. A path with an
// empty, "." or ".." component, or whose share exists on no volume, does not resolve.
// 0 with *out allocated (caller frees); -22 for a malformed path, -2 for a missing share.
int Share_Physical_Path(const char *share_path, char **out);

// The share that holds a resolved physical path (absolute, no links, no "." or ".." parts, as
// realpath or the kernel give it): 0 with *share its name; -2 when the path lies inside no
// share (outside every volume, in a volume's hidden folders such as ".@tmp", or in a folder a
// lower-numbered volume's share of the same name hides); -22 for a missing argument.
int Share_Of_Resolved_Path(const char *resolved, std::string *share);

// Name of the (existing) share of a share-relative path.
// Allocated form: 0 with *out allocated (caller frees), negative on failure.
int Share_Name_From_Path(int flags, const char *share_path, char **out);
// Buffer form: the name's length (> 0) on success, negative on failure (-34 when the
// name does not fit).
int Share_Name_From_Path(int flags, const char *share_path, size_t capacity, char *buffer);

// Effective privilege of a user on a share: 2 read and write, 1 read only, 0 none.
// 0 on success with *privilege set; negative when the user or share is unknown.
int Share_Access_Of_User(int flags, int32_t id, const char *user, const char *share, int32_t *privilege);

// Privilege from a folder's mode, owner and group for a user (uid, primary gid and its
// supplementary groups): the rule Share_Access_Of_User applies. uid 0 always gets 2.
int32_t Share_Access_From_Mode(uint32_t mode, uint32_t owner_uid, uint32_t owner_gid, uint32_t uid,
                               const uint32_t *groups, int group_count);

// Registers the application's use of shares in etc/nas/app-shares.json under `key`.
// 0 when registered (already registered counts); negative when a share does not exist or
// the file cannot be written.
[[nodiscard]] int Share_Register(const char *key, int count, const char *const *share_names);

// Record of an existing share: 0 with *out allocated (free with Share_Info_Free).
int Share_Info_Get(const char *share_name, ShareInfo **out);
// A share-relative path ("/SHARE" or "/SHARE/rest") resolved in one look over the volumes:
// 0 with *share the record of its share and *rest the part below it ("" or "/rest"); -22 for
// a malformed path (as Share_Physical_Path) or a missing argument, -2 for a missing share,
// -34 when the share's folder does not fit the record.
int Share_Resolve(const char *share_path, ShareInfo *share, std::string *rest);
// Share_Access_Of_User for a share already resolved (its folder's mode, owner and group).
int Share_Access_Of_User_In(const ShareInfo *share, const char *user, int32_t *privilege);
void Share_Info_Free(ShareInfo *info);

// Positive when volume N (1..10) is read-only: its folder is on a read-only file system, or
// etc/nas/volumes.json marks it {"N": {"read_only": true}}. 0 otherwise (also when absent).
int Volume_Read_Only(int volume);
