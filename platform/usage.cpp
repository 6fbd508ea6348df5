// Usage counters: read-change-write of etc/nas/usage.json under its file lock.
#include "platform/usage.h"

#include <cerrno>

#include "platform/file_lock.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/paths.h"

int Usage_Counter_Add(const char *name)
{
    if (!name)
        return -EINVAL;
    std::string path = VD_Path_Nas_File("usage.json");
    int lock = -1;
    int rc = File_Lock_Acquire(path.c_str(), 15000, &lock);
    if (rc != 0)
        return rc;
    Json_Guard counters(Jfile_Read(path.c_str()));
    if (!counters.get() || !json_object_is_type(counters.get(), json_type_object))
        counters.reset(json_object_new_object());
    int64_t count = 0;
    Jdict_Get_Int64(counters.get(), name, &count);
    Jdict_Set_Int64(counters.get(), name, count + 1);
    rc = Jfile_Write_Unsynced(path.c_str(), counters.get());
    File_Lock_Release(lock);
    return rc;
}
