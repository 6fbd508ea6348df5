// Quotas: builds a caller-owned VolQuota list from etc/nas/quota.json on every call.
#include "platform/quota.h"

#include <cerrno>
#include <cstdlib>

#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/paths.h"

int User_Quota_Get(const char *user, VolQuota **list)
{
    if (!user || !list)
        return -EINVAL;
    *list = nullptr;
    Json_Guard file(Jfile_Read(VD_Path_Nas_File("quota.json").c_str()));
    json_object *entries = nullptr;
    if (Jdict_Get_List(file.get(), user, &entries) != 0)
        return 0;
    VolQuota **tail = list;
    for (int i = 0; i < Jlist_Length(entries); i++) {
        json_object *entry = Jlist_At(entries, i);
        int32_t volume = 0;
        if (Jdict_Get_Int(entry, "volume", &volume) != 0)
            continue;
        VolQuota *node = (VolQuota *)calloc(1, sizeof(VolQuota));
        if (!node) {
            User_Quota_Free(*list);
            *list = nullptr;
            return -ENOMEM;
        }
        node->vol_id = volume;
        Jdict_Get_Int64(entry, "used", &node->used);
        Jdict_Get_Int64(entry, "limit", &node->limit);
        *tail = node;
        tail = &node->next;
    }
    return 0;
}

void User_Quota_Free(VolQuota *list)
{
    while (list) {
        VolQuota *next = list->next;
        free(list);
        list = next;
    }
}
