// Subscription store: owns the per-user file etc/subscription-%d.json (read, change, atomic rewrite) and the records read from it.
// Any thread or process, every change under the file lock on its path (15000 ms) unless the caller holds it; failures are negative results and leave the file as it was.
#include "lib/subscriptions.h"

#include <cerrno>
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
        return -EINVAL;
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
    return changed ? Jfile_Write(path.c_str(), file.get()) : 0;
}

// Position in a subscription list of the first entry whose "id" is a JSON integer equal to
// `id` (no boolean or text counts); -1 when there is none.
static int index_of_int_id(json_object *entries, int32_t id)
{
    for (int i = 0; i < Jlist_Length(entries); i++) {
        json_object *id_value = nullptr;
        if (json_object_object_get_ex(Jlist_At(entries, i), "id", &id_value) &&
            json_object_is_type(id_value, json_type_int) && json_object_get_int(id_value) == id)
            return i;
    }
    return -1;
}

// Position of the first entry with the id (read as Jdict_Get_Int reads it) or without any id:
// an entry without an id cannot be addressed any other way. -1 when there is none.
static int index_of_id_or_none(json_object *entries, int32_t id)
{
    for (int i = 0, n = Jlist_Length(entries); i < n; i++) {
        int32_t entry_id = 0;
        if (Jdict_Get_Int(Jlist_At(entries, i), "id", &entry_id) != 0 || entry_id == id)
            return i;
    }
    return -1;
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
        return -ENOENT;
    int at = index_of_int_id(entries, id);
    if (at < 0)
        return -ENOENT;
    Jdict_Set_Int64(Jlist_At(entries, at), "latest_published", time);
    return Jfile_Write(path.c_str(), file.get());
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

// One read-change-write of the file under its lock (unless the caller holds it): `change` gets
// the list (made when the file has none or is no object) and returns 0 to have the file
// written, or a negative failure to leave it as it was. Its failure, or the write's result.
template <typename Change>
static int change_file(int32_t iid, bool lock, Change change)
{
    std::string path = VD_Path_Subscription(iid);
    File_Lock_Scope held(path.c_str(), kLockTimeoutMs, lock);
    if (held.rc() != 0)
        return held.rc();

    Json_Guard file(Jfile_Read(path.c_str()));
    json_object *entries = object_with_list(file);
    if (!entries)
        return -ENOMEM;
    int rc = change(entries);
    return rc == 0 ? Jfile_Write(path.c_str(), file.get()) : rc;
}

// Asks the provider to revoke the refresh token of a file entry of an account ("twitch":
// Twitch; "youtube" or no kind: Google). A "youtube-channel" entry has no token (its
// refresh_token is its uploads playlist) and an empty token is nothing to revoke: no request
// for either. The outcome is not reported: the entry is gone whatever the provider answers.
static void revoke_entry_token(json_object *entry)
{
    const char *type = nullptr;
    bool has_type = Jdict_Get_Str(entry, "account_type", &type) == 0;
    if (has_type && strcmp(type, aOauthTypeName[OAUTH_TYPE_YOUTUBE_CHANNEL]) == 0)
        return;
    const char *token = nullptr;
    if (Jdict_Get_Str(entry, "refresh_token", &token) != 0 || token[0] == '\0')
        return;
    int kind = has_type && strcmp(type, aOauthTypeName[OAUTH_TYPE_TWITCH]) == 0 ? OAUTH_TYPE_TWITCH : OAUTH_TYPE_YOUTUBE;
    (void)Revoke_Token(kind, token);
}

// Removes the entry that `find` picks (none: the file is rewritten as it was), then revokes its
// token once the file without it is saved: a removal that cannot be saved leaves the
// subscription and its grant as they were.
static int remove_entry(int32_t iid, int32_t id, bool lock, int (*find)(json_object *, int32_t))
{
    Json_Guard removed;
    int rc = change_file(iid, lock, [&](json_object *entries) {
        int at = find(entries, id);
        if (at >= 0) {
            removed.reset(json_object_get(Jlist_At(entries, at)));
            Jlist_Erase(entries, at);
        }
        return 0;   // written also when nothing matched
    });
    if (rc == 0 && removed.get())
        revoke_entry_token(removed.get());
    return rc;
}

int Remove_Subscription(int32_t iid, int32_t id, bool lock)
{
    return remove_entry(iid, id, lock, index_of_id_or_none);
}

int VD_Remove_Subscription_With_Id(int32_t iid, int32_t id, bool lock)
{
    return remove_entry(iid, id, lock, index_of_int_id);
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

// The new entry of a record without its "id", members in the order the file keeps them.
static json_object *new_entry(const _T_VD_SUBSCRIPTION_OPTION_ *record, const char *type)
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
    if (rc != 0) {
        json_object_put(entry);
        return nullptr;
    }
    return entry;
}

int Add_Subscription(int32_t iid, const _T_VD_SUBSCRIPTION_OPTION_ *record, bool lock)
{
    if (!record)
        return -EINVAL;
    const char *type = type_name(record->account_type);
    if (!type)
        return -EINVAL;
    json_object *entry = new_entry(record, type);
    if (!entry)
        return -ENOMEM;
    return VD_Append_Subscription_Entry(iid, entry, "account_id", lock);
}

int VD_Append_Subscription_Entry(int32_t iid, json_object *entry, const char *same, bool lock)
{
    Json_Guard added(entry);
    if (!entry || !same)
        return -EINVAL;
    std::string key = Jdict_Text(entry, same), type = Jdict_Text(entry, "account_type");
    return change_file(iid, lock, [&](json_object *entries) {
        int32_t highest = 0;
        for (int i = 0; i < Jlist_Length(entries);) {
            json_object *e = Jlist_At(entries, i);
            int32_t id = 0;
            const char *e_key = nullptr, *e_type = nullptr;
            if (Jdict_Get_Int(e, "id", &id) != 0 || Jdict_Get_Str(e, same, &e_key) != 0 ||
                Jdict_Get_Str(e, "account_type", &e_type) != 0) {
                Jlist_Erase(entries, i);  // unusable; the next entry moves into its place
                continue;
            }
            if (key == e_key && type == e_type)
                return -EEXIST;
            if (id > highest)
                highest = id;
            i++;
        }
        if (Jdict_Set_Int(added.get(), "id", highest + 1) != 0)
            return -ENOMEM;
        return Jlist_Append_Dict(entries, added.release());
    });
}

int VD_Set_Subscription_Choices(int32_t iid, int32_t id, const VD_Subscription_Choices &choices, bool lock)
{
    return change_file(iid, lock, [&](json_object *entries) {
        bool matched = false;
        for (int i = 0; i < Jlist_Length(entries); i++) {
            json_object *e = Jlist_At(entries, i);
            int32_t entry_id = 0;
            if (Jdict_Get_Int(e, "id", &entry_id) != 0 || entry_id != id)
                continue;
            bool was_on = false;
            if (choices.enable_auto_download && (Jdict_Get_Bool(e, "enable_auto_download", &was_on) != 0 || !was_on))
                Jdict_Set_Int64(e, "latest_published", (int64_t)time(nullptr));   // only what comes from now on
            Jdict_Set_Bool(e, "enable_auto_download", choices.enable_auto_download);
            Jdict_Set_Str(e, "format", choices.format.c_str());
            Jdict_Set_Str(e, "virtual_location", choices.virtual_location.c_str());
            Jdict_Set_Bool(e, "location_by_channel", choices.location_by_channel);
            matched = true;
        }
        return matched ? 0 : -ENOENT;
    });
}

int VD_Relink_Subscription(int32_t iid, json_object *grant, bool lock)
{
    std::string account_id = Jdict_Text(grant, "account_id"), type = Jdict_Text(grant, "account_type");
    return change_file(iid, lock, [&](json_object *entries) {
        for (int i = 0; i < Jlist_Length(entries); i++) {
            json_object *e = Jlist_At(entries, i);
            if (Jdict_Text(e, "account_id") != account_id || Jdict_Text(e, "account_type") != type)
                continue;
            for (const char *key : {"account", "refresh_token", "access_token"})
                Jdict_Set_Str(e, key, Jdict_Text(grant, key).c_str());
            int64_t expiry = 0;
            Jdict_Get_Int64(grant, "token_expired_time", &expiry);
            Jdict_Set_Int64(e, "token_expired_time", expiry);
            return 0;
        }
        return -ENOENT;
    });
}

int Set_Video_Subscription_Info(json_object *video, const _T_VD_SUBSCRIPTION_OPTION_ *record, const Channel &channel)
{
    if (!video || !record)
        return -EINVAL;
    const char *provider = type_name(record->account_type);
    if (!provider)
        return -EINVAL;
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
    return rc != 0 ? -ENOMEM : 0;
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
        return -EINVAL;
    const char *text = nullptr;
    if (Jdict_Get_Str(entry, "account_type", &text) == 0)
        account_type = type_from_name(text);
    Jdict_Get_Bool(entry, "enable_auto_download", &enable_auto_download);

    if (Jdict_Get_Str(entry, "account", &text) != 0)
        return -EINVAL;
    account = text;
    if (Jdict_Get_Str(entry, "refresh_token", &text) != 0)
        return -EINVAL;
    refresh_token = text;
    if (Jdict_Get_Int(entry, "id", &id) != 0)
        return -EINVAL;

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
