// Subscription store: owns the per-user file etc/subscription-%d.json (read, change, atomic rewrite) and the records read from it.
// Any thread or process, every change under the file lock on its path (15000 ms) unless the caller holds it; failures are negative results and leave the file as it was.
#include "lib/subscriptions.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "lib/oauth.h"
#include "lib/share_path.h"
#include "lib/title.h"
#include "platform/file_lock.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/paths.h"

static const int kLockTimeoutMs = 15000;
static const char kListKey[] = "subscription";

namespace {

// What listing does after one entry.
enum Entry_Outcome { ENTRY_APPEND, ENTRY_SKIP, ENTRY_STOP };

}  // namespace

// The name of a kind, or nullptr for a value outside the table.
static const char *type_name(int kind)
{
    return kind >= 0 && kind < 3 ? aOauthTypeName[kind] : nullptr;
}

// The kind of a name; a name outside the table reads as YouTube.
static OauthType type_from_name(const char *name)
{
    for (int kind = 0; kind < 3; kind++)
        if (strcmp(name, aOauthTypeName[kind]) == 0)
            return (OauthType)kind;
    return OAUTH_TYPE_YOUTUBE;
}

// Copies a string member into a fixed field when present; true when it was.
template <size_t N>
static bool copy_member(json_object *entry, const char *key, char (&field)[N])
{
    const char *text = nullptr;
    if (Jdict_Get_Str(entry, key, &text) != 0)
        return false;
    VD_Copy_Text(field, (int)N, text);
    return true;
}

// Reads one file entry into a zeroed record. Stops at a missing required member; skips an
// entry without a kind.
static Entry_Outcome read_entry(json_object *entry, _T_VD_SUBSCRIPTION_OPTION_ *record)
{
    bool flag = false;
    if (Jdict_Get_Bool(entry, "enable_auto_download", &flag) != 0)
        return ENTRY_STOP;
    record->enable_auto_download = flag ? 1 : 0;
    int32_t enabled = 1;
    if (Jdict_Get_Int(entry, "enable_account", &enabled) == 0 && enabled == 0)
        record->enable_auto_download = 0;

    if (!copy_member(entry, "account", record->account) || !copy_member(entry, "refresh_token", record->refresh_token) ||
        Jdict_Get_Int(entry, "id", &record->id) != 0)
        return ENTRY_STOP;

    copy_member(entry, "access_token", record->access_token);
    Jdict_Get_Int64(entry, "token_expired_time", &record->token_expired_time);
    if (Jdict_Get_Int64(entry, "latest_published", &record->latest_published) != 0)
        record->latest_published = (int64_t)time(nullptr);
    copy_member(entry, "format", record->format);
    copy_member(entry, "virtual_location", record->virtual_location);
    copy_member(entry, "account_id", record->account_id);
    flag = false;
    Jdict_Get_Bool(entry, "location_by_channel", &flag);
    record->location_by_channel = flag ? 1 : 0;

    const char *name = nullptr;
    if (Jdict_Get_Str(entry, "account_type", &name) != 0)
        return ENTRY_SKIP;
    record->account_type = type_from_name(name);
    return ENTRY_APPEND;
}

int VD_Get_Active_Subscriptions(int32_t iid, std::vector<_T_VD_SUBSCRIPTION_OPTION_> &list, bool lock)
{
    std::string path = VD_Path_Subscription(iid);
    File_Lock_Scope held(path.c_str(), kLockTimeoutMs, lock);
    if (held.rc() != 0)
        return held.rc();

    Json_Guard file(Jfile_Read(path.c_str()));
    json_object *entries = nullptr;
    if (Jdict_Get_List(file.get(), kListKey, &entries) != 0)
        return 0;  // missing, unreadable or without the list: nothing to list
    for (int i = 0, n = Jlist_Length(entries); i < n; i++) {
        _T_VD_SUBSCRIPTION_OPTION_ record;
        memset(&record, 0, sizeof record);
        Entry_Outcome outcome = read_entry(Jlist_At(entries, i), &record);
        if (outcome == ENTRY_STOP)
            return lock ? 0 : -1;  // the records before it stay listed
        if (outcome == ENTRY_APPEND)
            list.push_back(record);
    }
    return 0;
}

int Save_Subscription_Access_Token(int32_t iid, const _T_VD_SUBSCRIPTION_OPTION_ *record, bool lock)
{
    if (!record || record->id < 0)
        return -22;
    std::string path = VD_Path_Subscription(iid);
    File_Lock_Scope held(path.c_str(), kLockTimeoutMs, lock);
    if (held.rc() != 0)
        return held.rc();

    Json_Guard file(Jfile_Read(path.c_str()));
    json_object *entries = nullptr;
    int rc = Jdict_Get_List(file.get(), kListKey, &entries);
    if (rc != 0)
        return rc;
    std::string token = VD_Field_Text(record->access_token);
    // An account's refresh token goes with it: a renewal may have rotated it. A channel's
    // refresh_token is its uploads playlist, which never changes here.
    bool account = record->account_type == OAUTH_TYPE_YOUTUBE || record->account_type == OAUTH_TYPE_TWITCH;
    std::string refresh = VD_Field_Text(record->refresh_token);
    bool changed = false;
    for (int i = 0, n = Jlist_Length(entries); i < n; i++) {
        json_object *entry = Jlist_At(entries, i);
        int32_t id = 0;
        if (Jdict_Get_Int(entry, "id", &id) != 0 || id != record->id)
            continue;
        Jdict_Set_Str(entry, "access_token", token.c_str());
        Jdict_Set_Int64(entry, "token_expired_time", record->token_expired_time);
        if (account && !refresh.empty())
            Jdict_Set_Str(entry, "refresh_token", refresh.c_str());
        changed = true;
    }
    if (changed)
        Jfile_Write(path.c_str(), file.get());  // best effort: the caller keeps the token in its record
    return 0;
}

int VD_Update_Subscription_Access_Time(int32_t iid, int32_t id, int64_t time)
{
    std::string path = VD_Path_Subscription(iid);
    File_Lock_Scope held(path.c_str(), kLockTimeoutMs);
    if (held.rc() != 0)
        return held.rc();

    Json_Guard file(Jfile_Read(path.c_str()));
    json_object *entries = nullptr;
    if (Jdict_Get_List(file.get(), kListKey, &entries) != 0)
        return -2;
    int at = VD_Subscription_Index_Of_Int_Id(entries, id);
    if (at < 0)
        return -2;
    Jdict_Set_Int64(Jlist_At(entries, at), "latest_published", time);
    Jfile_Write(path.c_str(), file.get());  // best effort, as every writer of this file
    return 0;
}

int VD_Subscription_Index_Of_Int_Id(json_object *entries, int32_t id)
{
    for (int i = 0; i < Jlist_Length(entries); i++) {
        json_object *id_value = nullptr;
        if (json_object_object_get_ex(Jlist_At(entries, i), "id", &id_value) &&
            json_object_is_type(id_value, json_type_int) && json_object_get_int(id_value) == id)
            return i;
    }
    return -1;
}

// The file's object with its list, made when the file is missing, not an object or has no
// list. Returns the list (borrowed from *root), or nullptr when out of memory.
static json_object *object_with_list(Json_Guard &root)
{
    if (!root.get() || !json_object_is_type(root.get(), json_type_object))
        root.reset(json_object_new_object());
    if (!root.get())
        return nullptr;
    json_object *entries = nullptr;
    if (Jdict_Get_List(root.get(), kListKey, &entries) == 0)
        return entries;
    entries = json_object_new_array();
    if (!entries || json_object_object_add(root.get(), kListKey, entries) != 0) {
        json_object_put(entries);
        return nullptr;
    }
    return entries;
}

void VD_Revoke_Entry_Token(json_object *entry)
{
    const char *type = nullptr;
    bool has_type = Jdict_Get_Str(entry, "account_type", &type) == 0;
    if (has_type && strcmp(type, aOauthTypeName[OAUTH_TYPE_YOUTUBE_CHANNEL]) == 0)
        return;
    const char *token = nullptr;
    if (Jdict_Get_Str(entry, "refresh_token", &token) != 0 || token[0] == '\0')
        return;
    int kind = has_type && strcmp(type, aOauthTypeName[OAUTH_TYPE_TWITCH]) == 0 ? OAUTH_TYPE_TWITCH : OAUTH_TYPE_YOUTUBE;
    Revoke_Token(kind, token);
}

int Remove_Subscription(int32_t iid, int32_t id, bool lock)
{
    std::string path = VD_Path_Subscription(iid);
    File_Lock_Scope held(path.c_str(), kLockTimeoutMs, lock);
    if (held.rc() != 0)
        return held.rc();

    Json_Guard file(Jfile_Read(path.c_str()));
    json_object *entries = object_with_list(file);
    if (!entries)
        return -12;
    for (int i = 0, n = Jlist_Length(entries); i < n; i++) {
        json_object *entry = Jlist_At(entries, i);
        int32_t entry_id = 0;
        // An entry without an id is taken as well: it cannot be addressed any other way.
        if (Jdict_Get_Int(entry, "id", &entry_id) == 0 && entry_id != id)
            continue;
        VD_Revoke_Entry_Token(entry);   // the entry goes whatever the provider answers
        Jlist_Erase(entries, i);
        break;
    }
    Jfile_Write(path.c_str(), file.get());  // written also when nothing matched
    return 0;
}

// True when the value is a subscription file every reader can go through to its end.
static bool well_formed(json_object *root)
{
    json_object *entries = nullptr;
    if (Jdict_Get_List(root, kListKey, &entries) != 0)
        return false;
    for (int i = 0, n = Jlist_Length(entries); i < n; i++) {
        json_object *entry = Jlist_At(entries, i);
        const char *text = nullptr;
        int32_t flag = 0;
        if (Jdict_Get_Str(entry, "refresh_token", &text) != 0 || Jdict_Get_Str(entry, "account", &text) != 0 ||
            Jdict_Get_Int(entry, "enable_auto_download", &flag) != 0)
            return false;
    }
    return true;
}

int Remove_Invalid_Sub_Conf(int32_t iid)
{
    std::string path = VD_Path_Subscription(iid);
    File_Lock_Scope held(path.c_str(), kLockTimeoutMs);
    if (held.rc() != 0)
        return held.rc();
    Json_Guard file(Jfile_Read(path.c_str()));
    // A file that does not parse is left alone (it may be missing, or being written by hand).
    if (file.get() && !well_formed(file.get()))
        unlink(path.c_str());
    return 0;
}

// The new entry of a record, members in the order the file keeps them.
static json_object *new_entry(const _T_VD_SUBSCRIPTION_OPTION_ *record, const char *type, int32_t id)
{
    json_object *entry = json_object_new_object();
    if (!entry)
        return nullptr;
    int rc = 0;
    rc |= Jdict_Set_Str(entry, "account", VD_Field_Text(record->account).c_str());
    rc |= Jdict_Set_Str(entry, "account_type", type);
    rc |= Jdict_Set_Str(entry, "account_id", VD_Field_Text(record->account_id).c_str());
    rc |= Jdict_Set_Str(entry, "refresh_token", VD_Field_Text(record->refresh_token).c_str());
    rc |= Jdict_Set_Str(entry, "access_token", VD_Field_Text(record->access_token).c_str());
    rc |= Jdict_Set_Int64(entry, "token_expired_time", record->token_expired_time);
    rc |= Jdict_Set_Int(entry, "enable_auto_download", record->enable_auto_download ? 1 : 0);
    rc |= Jdict_Set_Int(entry, "location_by_channel", record->location_by_channel ? 1 : 0);
    rc |= Jdict_Set_Int64(entry, "latest_published", record->latest_published);
    rc |= Jdict_Set_Str(entry, "format", VD_Field_Text(record->format).c_str());
    rc |= Jdict_Set_Str(entry, "virtual_location", VD_Field_Text(record->virtual_location).c_str());
    rc |= Jdict_Set_Int(entry, "id", id);
    if (rc != 0) {
        json_object_put(entry);
        return nullptr;
    }
    return entry;
}

int Add_Subscription(int32_t iid, const _T_VD_SUBSCRIPTION_OPTION_ *record, bool lock)
{
    if (!record)
        return -22;
    const char *type = type_name(record->account_type);
    if (!type)
        return -22;
    std::string path = VD_Path_Subscription(iid);
    File_Lock_Scope held(path.c_str(), kLockTimeoutMs, lock);
    if (held.rc() != 0)
        return held.rc();

    Json_Guard file(Jfile_Read(path.c_str()));
    json_object *entries = object_with_list(file);
    if (!entries)
        return -12;
    std::string account_id = VD_Field_Text(record->account_id);
    int32_t highest = 0;
    for (int i = 0; i < Jlist_Length(entries);) {
        json_object *entry = Jlist_At(entries, i);
        int32_t id = 0;
        const char *entry_account = nullptr;
        const char *entry_type = nullptr;
        if (Jdict_Get_Int(entry, "id", &id) != 0 || Jdict_Get_Str(entry, "account_id", &entry_account) != 0 ||
            Jdict_Get_Str(entry, "account_type", &entry_type) != 0) {
            Jlist_Erase(entries, i);  // unusable; the next entry moves into its place
            continue;
        }
        if (account_id == entry_account && strcmp(type, entry_type) == 0)
            return -17;
        if (id > highest)
            highest = id;
        i++;
    }
    if (Jlist_Append_Dict(entries, new_entry(record, type, highest + 1)) != 0)
        return -12;
    Jfile_Write(path.c_str(), file.get());  // best effort, as every writer of this file
    return 0;
}

int Set_Video_Subscription_Info(json_object *video, const _T_VD_SUBSCRIPTION_OPTION_ *record, const Channel &channel)
{
    if (!video || !record)
        return -22;
    const char *provider = type_name(record->account_type);
    if (!provider)
        return -22;
    std::string folder = VD_Field_Text(record->virtual_location);
    std::string location;
    if (!folder.empty() && record->location_by_channel && !channel.name.empty()) {
        std::string name = channel.name;  // cleaned in place over its whole length
        Revise_Video_Title(&name[0], (int)name.size() + 1);
        char buffer[4096];
        snprintf(buffer, sizeof buffer, "%s/%s", folder.c_str(), name.c_str());
        location = buffer;
    } else {
        location = folder;
    }
    int rc = 0;
    rc |= Jdict_Set_Str(video, "location", location.c_str());
    rc |= Jdict_Set_Str(video, "format", VD_Field_Text(record->format).c_str());
    rc |= Jdict_Set_Str(video, "provider", provider);
    return rc != 0 ? -12 : 0;
}

json_object *Subscription::Get() const
{
    json_object *obj = json_object_new_object();
    if (!obj)
        return nullptr;
    const char *type = type_name(account_type);
    int rc = 0;
    rc |= Jdict_Set_Str(obj, "account_type", type ? type : aOauthTypeName[OAUTH_TYPE_YOUTUBE]);
    rc |= Jdict_Set_Bool(obj, "enable_auto_download", enable_auto_download);
    rc |= Jdict_Set_Str(obj, "account", account.c_str());
    rc |= Jdict_Set_Str(obj, "refresh_token", refresh_token.c_str());
    rc |= Jdict_Set_Str(obj, "access_token", access_token.c_str());
    rc |= Jdict_Set_Int64(obj, "token_expired_time", token_expired_time);
    rc |= Jdict_Set_Int(obj, "id", id);
    rc |= Jdict_Set_Str(obj, "format", format.c_str());
    rc |= Jdict_Set_Str(obj, "virtual_location", virtual_location.c_str());
    if (rc != 0) {
        json_object_put(obj);
        return nullptr;
    }
    return obj;
}

int Subscription::Set(json_object *entry)
{
    account_type = OAUTH_TYPE_YOUTUBE;
    if (!entry)
        return -22;
    const char *text = nullptr;
    if (Jdict_Get_Str(entry, "account_type", &text) == 0)
        account_type = type_from_name(text);
    Jdict_Get_Bool(entry, "enable_auto_download", &enable_auto_download);

    if (Jdict_Get_Str(entry, "account", &text) != 0)
        return -22;
    account = text;
    if (Jdict_Get_Str(entry, "refresh_token", &text) != 0)
        return -22;
    refresh_token = text;
    if (Jdict_Get_Int(entry, "id", &id) != 0)
        return -22;

    if (Jdict_Get_Str(entry, "access_token", &text) == 0)
        access_token = text;
    Jdict_Get_Int64(entry, "token_expired_time", &token_expired_time);
    if (Jdict_Get_Str(entry, "format", &text) == 0)
        format = text;
    if (Jdict_Get_Str(entry, "virtual_location", &text) == 0)
        virtual_location = text;
    return 0;
}

std::vector<Subscription> Subscription::GetSubscriptions(int32_t iid)
{
    std::vector<Subscription> found;
    std::string path = VD_Path_Subscription(iid);
    Json_Guard file(Jfile_Read(path.c_str()));
    json_object *entries = nullptr;
    if (Jdict_Get_List(file.get(), kListKey, &entries) != 0)
        return found;
    for (int i = 0, n = Jlist_Length(entries); i < n; i++) {
        Subscription item;
        if (item.Set(Jlist_At(entries, i)) == 0)
            found.push_back(item);
    }
    return found;
}
