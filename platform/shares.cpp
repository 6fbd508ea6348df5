// Shares and volumes: a share is a folder directly inside volumeN (1..10) whose name does
// not start with "."; the lowest-numbered volume that has it wins. The path checks here are
// the barrier that keeps every download inside the shares. Stateless; any thread.
#include "platform/shares.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <vector>

#include "platform/file_lock.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/paths.h"
#include "platform/users.h"

static const int kLockTimeoutMs = 15000;

// Splits "/SHARE[/rest]" into the share name and the rest ("" or "/rest"); false when the
// path does not start with "/" or has an empty, "." or ".." component.
static bool split_share_path(const char *share_path, std::string *share, std::string *rest)
{
    if (!share_path || share_path[0] != '/')
        return false;
    std::string path(share_path);
    size_t at = 1;
    bool first = true;
    for (;;) {
        size_t end = path.find('/', at);
        std::string part = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (first) {
            *share = part;
            *rest = end == std::string::npos ? "" : path.substr(end);
            first = false;
        }
        if (end == std::string::npos)
            return true;
        at = end + 1;
    }
}

static bool is_dir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Volume number and folder of an existing share; 0 when no volume has it.
static int find_share(const std::string &name, std::string *folder)
{
    if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos)
        return 0;
    for (int v = PLATFORM_VOLUME_FIRST; v <= PLATFORM_VOLUME_LAST; v++) {
        std::string candidate = VD_Path_Volume(v) + "/" + name;
        if (is_dir(candidate)) {
            if (folder)
                *folder = candidate;
            return v;
        }
    }
    return 0;
}

int Share_Physical_Path(const char *share_path, char **out)
{
    if (!out)
        return -EINVAL;
    *out = nullptr;
    std::string share, rest, folder;
    if (!split_share_path(share_path, &share, &rest))
        return -EINVAL;
    if (!find_share(share, &folder))
        return -ENOENT;
    *out = strdup((folder + rest).c_str());
    return *out ? 0 : -ENOMEM;
}

int Share_Of_Resolved_Path(const char *resolved, std::string *share)
{
    if (!resolved || !share)
        return -EINVAL;
    std::string path = resolved;
    for (int v = PLATFORM_VOLUME_FIRST; v <= PLATFORM_VOLUME_LAST; v++) {
        std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(VD_Path_Volume(v).c_str()), closedir);
        if (!dir)
            continue;
        while (struct dirent *entry = readdir(dir.get())) {
            std::string folder;
            if (find_share(entry->d_name, &folder) != v)
                continue;   // hidden, no folder, or the share of a lower volume
            char *real = realpath(folder.c_str(), nullptr);
            bool inside = real && path.compare(0, strlen(real), real) == 0 && path.size() > strlen(real) &&
                          path[strlen(real)] == '/';
            free(real);
            if (inside) {
                *share = entry->d_name;
                return 0;
            }
        }
    }
    return -ENOENT;
}

int Share_Name_From_Path(int, const char *share_path, char **out)
{
    if (!out)
        return -EINVAL;
    *out = nullptr;
    std::string share, rest;
    if (!split_share_path(share_path, &share, &rest))
        return -EINVAL;
    if (!find_share(share, nullptr))
        return -ENOENT;
    *out = strdup(share.c_str());
    return *out ? 0 : -ENOMEM;
}

int Share_Name_From_Path(int flags, const char *share_path, size_t capacity, char *buffer)
{
    if (!buffer || capacity == 0)
        return -EINVAL;
    char *name = nullptr;
    int rc = Share_Name_From_Path(flags, share_path, &name);
    if (rc != 0)
        return rc;
    size_t n = strlen(name);
    if (n + 1 > capacity) {
        free(name);
        return -ERANGE;
    }
    memcpy(buffer, name, n + 1);
    free(name);
    return (int)n;
}

int32_t Share_Access_From_Mode(uint32_t mode, uint32_t owner_uid, uint32_t owner_gid, uint32_t uid,
                               const uint32_t *groups, int group_count)
{
    if (uid == 0)
        return 2;
    uint32_t bits;
    if (uid == owner_uid) {
        bits = (mode >> 6) & 7;
    } else {
        bool member = false;
        for (int i = 0; i < group_count && groups; i++)
            if (groups[i] == owner_gid)
                member = true;
        bits = member ? (mode >> 3) & 7 : mode & 7;
    }
    if ((bits & 3) == 3)     // write and search
        return 2;
    if ((bits & 5) == 5)     // read and search
        return 1;
    return 0;
}

// The privilege by the share folder's mode bits (see Share_Access_Of_User).
static int access_of_user_to_folder(const char *user, const char *folder, int32_t *privilege)
{
    struct stat st;
    if (stat(folder, &st) != 0)
        return -errno;
    std::vector<char> buf(16384);
    struct passwd pw, *found = nullptr;
    if (getpwnam_r(user, &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return -ENOENT;
    std::vector<gid_t> groups;
    if (User_Group_List(user, pw.pw_gid, &groups) != 0)
        return -ENOMEM;
    std::vector<uint32_t> ids(groups.begin(), groups.end());
    ids.push_back(pw.pw_gid);
    *privilege = Share_Access_From_Mode(st.st_mode, st.st_uid, st.st_gid, pw.pw_uid, ids.data(),
                                        (int)ids.size());
    return 0;
}

int Share_Access_Of_User(int, int32_t, const char *user, const char *share, int32_t *privilege)
{
    if (!user || !share || !privilege)
        return -EINVAL;
    std::string folder;
    if (!find_share(share, &folder))
        return -ENOENT;
    return access_of_user_to_folder(user, folder.c_str(), privilege);
}

int Share_Access_Of_User_In(const ShareInfo *share, const char *user, int32_t *privilege)
{
    if (!share || !user || !privilege)
        return -EINVAL;
    return access_of_user_to_folder(user, share->path, privilege);
}

int Share_Register(const char *key, int count, const char *const *share_names)
{
    if (!key || count < 0 || (count > 0 && !share_names))
        return -EINVAL;
    for (int i = 0; i < count; i++)
        if (!share_names[i] || !find_share(share_names[i], nullptr))
            return -ENOENT;
    std::string path = VD_Path_Nas_File("app-shares.json");
    int lock = -1;
    int rc = File_Lock_Acquire(path.c_str(), kLockTimeoutMs, &lock);
    if (rc != 0)
        return rc;
    Json_Guard file(Jfile_Read(path.c_str()));
    if (!file.get() || !json_object_is_type(file.get(), json_type_object))
        file.reset(json_object_new_object());
    json_object *list = nullptr;
    if (Jdict_Get_List(file.get(), key, &list) != 0) {
        list = json_object_new_array();
        json_object_object_add(file.get(), key, list);
    }
    bool changed = false;
    for (int i = 0; i < count; i++) {
        bool present = false;
        for (int j = 0; j < Jlist_Length(list); j++) {
            json_object *item = Jlist_At(list, j);
            if (json_object_is_type(item, json_type_string) &&
                strcmp(json_object_get_string(item), share_names[i]) == 0)
                present = true;
        }
        if (!present) {
            Jlist_Append_Str(list, share_names[i]);
            changed = true;
        }
    }
    rc = changed ? Jfile_Write(path.c_str(), file.get()) : 0;
    File_Lock_Release(lock);
    return rc;
}

// Fills the record of an existing share: 0, -2 when no volume has it, -34 when it does not fit.
static int fill_share_info(const std::string &name, ShareInfo *info)
{
    std::string folder;
    int volume = find_share(name, &folder);
    if (!volume)
        return -ENOENT;
    if (name.size() >= sizeof info->name || folder.size() >= sizeof info->path)
        return -ERANGE;
    memcpy(info->name, name.c_str(), name.size() + 1);
    memcpy(info->path, folder.c_str(), folder.size() + 1);
    info->vol_id = volume;
    return 0;
}

int Share_Info_Get(const char *share_name, ShareInfo **out)
{
    if (!share_name || !out)
        return -EINVAL;
    *out = nullptr;
    ShareInfo *info = (ShareInfo *)calloc(1, sizeof(ShareInfo));
    if (!info)
        return -ENOMEM;
    int rc = fill_share_info(share_name, info);
    if (rc != 0) {
        free(info);
        return rc;
    }
    *out = info;
    return 0;
}

int Share_Resolve(const char *share_path, ShareInfo *share, std::string *rest)
{
    std::string name;
    if (!share || !rest || !split_share_path(share_path, &name, rest))
        return -EINVAL;
    return fill_share_info(name, share);
}

void Share_Info_Free(ShareInfo *info)
{
    free(info);
}

int Volume_Read_Only(int volume)
{
    if (volume < PLATFORM_VOLUME_FIRST || volume > PLATFORM_VOLUME_LAST)
        return 0;
    std::string folder = VD_Path_Volume(volume);
    struct statvfs vfs;
    if (statvfs(folder.c_str(), &vfs) != 0)
        return 0;
    if (vfs.f_flag & ST_RDONLY)
        return 1;
    Json_Guard marks(Jfile_Read(VD_Path_Nas_File("volumes.json").c_str()));
    json_object *mark = nullptr;
    bool read_only = false;
    if (Jdict_Get_Dict(marks.get(), std::to_string(volume).c_str(), &mark) == 0 &&
        Jdict_Get_Bool(mark, "read_only", &read_only) == 0 && read_only)
        return 1;
    return 0;
}
