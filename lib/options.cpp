// General options store: owns the per-user options file, its defaults, folder repair and the save through "<file>.tmp".
// Any thread or process; every read-change-write holds the file lock (15000 ms); failures are negative results, the old file survives.
#include "lib/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/share_path.h"
#include "platform/debug_log.h"
#include "platform/file_lock.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/paths.h"
#include "platform/shares.h"

static const int kLockTimeoutMs = 15000;
static const char kDefaultFolder[] = "/Download";
// The key under which the download share is registered for this application.
static const char kShareKey[] = "app#morvane";

// The five keys of the file, in the order they are written.
static json_object *options_to_json(const _T_VD_GENERAL_OPTION_ *option)
{
    json_object *obj = json_object_new_object();
    if (!obj)
        return nullptr;
    Jdict_Set_Int(obj, "max_download_count", option->max_download_count);
    Jdict_Set_Int(obj, "max_download_speed", option->max_download_speed);
    Jdict_Set_Str(obj, "virtual_location", VD_Field_Text(option->virtual_location).c_str());
    Jdict_Set_Int(obj, "max_task_count", option->max_task_count);
    Jdict_Set_Int(obj, "clear_finished_task", option->clear_finished_task);
    return obj;
}

static int32_t int_or(json_object *obj, const char *key, int32_t fallback)
{
    int32_t value = 0;
    return Jdict_Get_Int(obj, key, &value) == 0 ? value : fallback;
}

// Fills both folder fields; true when the file needs rewriting for them.
static bool read_folder(json_object *obj, _T_VD_GENERAL_OPTION_ *option)
{
    const int capacity = (int)sizeof option->virtual_location;
    bool rewrite = false;
    const char *text = nullptr;
    if (Jdict_Get_Str(obj, "virtual_location", &text) == 0 && text[0] != '\0') {
        VD_Copy_Text(option->virtual_location, capacity, text);
    } else {
        // Older files kept the physical folder under "location"; a rewrite drops it.
        rewrite = true;
        if (Jdict_Get_Str(obj, "location", &text) != 0 || text[0] == '\0' ||
            PhyPath_to_VirPath(text, option->virtual_location, capacity) != 0)
            VD_Copy_Text(option->virtual_location, capacity, kDefaultFolder);
    }
    if (VirPath_to_PhyPath(option->virtual_location, option->location, (int)sizeof option->location) != 0) {
        // The folder's share is gone: store it empty, so the next read falls back to the default.
        option->location[0] = '\0';
        option->virtual_location[0] = '\0';
        rewrite = true;
    }
    return rewrite;
}

int32_t VD_Get_General_Option(int32_t iid, _T_VD_GENERAL_OPTION_ *option)
{
    if (!option)
        return 0;
    memset(option, 0, sizeof *option);
    std::string path = VD_Path_General_Option(iid);
    File_Lock_Scope held(path.c_str(), kLockTimeoutMs);
    if (held.rc() != 0)
        return -1;

    struct stat st;
    bool existed = stat(path.c_str(), &st) == 0;
    Json_Guard file(Jfile_Read(path.c_str()));
    json_object *obj = file.get();  // missing, not JSON or not an object: every member reads as absent

    option->max_download_count = std::min(int_or(obj, "max_download_count", 3), (int32_t)VD_MAX_DOWNLOAD_COUNT_BOUND);
    option->max_download_speed = int_or(obj, "max_download_speed", -1);
    bool rewrite = read_folder(obj, option);
    option->max_task_count = std::min(int_or(obj, "max_task_count", 200), (int32_t)VD_MAX_TASK_COUNT_BOUND);
    option->clear_finished_task = int_or(obj, "clear_finished_task", 0);

    if (rewrite || !existed) {
        Json_Guard fresh(options_to_json(option));
        if (fresh.get())
            (void)Jfile_Write(path.c_str(), fresh.get());  // best effort: the record is complete anyway
    }
    return 0;
}

// The save under the lock: temporary file, share registration, rename over the file.
static int32_t save_locked(const char *path, const char *temp, const _T_VD_GENERAL_OPTION_ *option)
{
    Json_Guard obj(options_to_json(option));
    if (!obj.get() || Jfile_Write(temp, obj.get()) != 0)
        return -1;

    char share[4096];
    int rc = Share_Name_From_Path(0, VD_Field_Text(option->virtual_location).c_str(), sizeof share, share);
    if (rc < 0)
        return rc;
    const char *names[1] = {share};
    rc = Share_Register(kShareKey, 1, names);
    if (rc != 0)
        return rc;

    if (rename(temp, path) != 0) {
        int err = errno;
        VD_LOG("saving %s failed: %s\n", path, strerror(err));
        return -err;
    }
    return 0;
}

int32_t VD_Set_General_Option(int32_t iid, const _T_VD_GENERAL_OPTION_ *option)
{
    if (!option)
        return -EINVAL;
    std::string path = VD_Path_General_Option(iid);
    std::string temp = path + ".tmp";
    File_Lock_Scope held(path.c_str(), kLockTimeoutMs);
    if (held.rc() != 0) {
        unlink(temp.c_str());
        return -1;
    }
    int32_t rc = save_locked(path.c_str(), temp.c_str(), option);
    unlink(temp.c_str());  // after a successful rename there is none left
    return rc;
}
