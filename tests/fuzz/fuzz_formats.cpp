// Fuzz target: extractor JSON to format records, the preferred choice and a task's video information, through the info cache.
// Single-threaded; only documents the cache would hold reach the cache readers, so no extractor starts; a broken property aborts.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "daemon/daemon_state.h"
#include "daemon/task.h"
#include "daemon/video_info.h"
#include "lib/extractor.h"
#include "lib/formats.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/paths.h"
#include "tests/fuzz/fuzz_support.h"

static const char kUrl[] = "http://127.0.0.1:8000/fuzz/video.mp4";
static std::string g_cache_file;   // the flat info cache entry of kUrl

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz_Root("formats");
    g_iIID = Fuzz_Iid();
    char digest[33];
    if (GetMD5(digest, sizeof digest, kUrl) != 0)
        abort();
    g_cache_file = VD_Path_Cache_Dir() + "/" + digest + "_.info.json";
    return 0;
}

static void check_record(const _T_VD_FORMAT_ *r)
{
    FUZZ_CHECK(strnlen(r->format_id, sizeof r->format_id) < sizeof r->format_id, "format id terminated");
    FUZZ_CHECK(strnlen(r->ext, sizeof r->ext) < sizeof r->ext, "extension terminated");
    FUZZ_CHECK(strnlen(r->note, sizeof r->note) < sizeof r->note, "note terminated");
}

// Every format object of the document straight through the record parser, both HLS modes.
static void parse_each(json_object *doc)
{
    json_object *formats = nullptr;
    Jdict_Get_List(doc, "formats", &formats);
    for (int i = -1; i < Jlist_Length(formats); i++) {
        json_object *object = i < 0 ? doc : Jlist_At(formats, i);
        for (bool hls : {false, true}) {
            _T_VD_FORMAT_ *record = nullptr;
            int rc = Parse_Json_To_Format(object, &record, hls);
            FUZZ_CHECK((rc == 0) == (record != nullptr), "a record exactly on success");
            if (record)
                check_record(record);
            free(record);
        }
    }
}

static void choose(_T_VD_FORMAT_ **list, int n)
{
    static const struct {
        const char *preference;
        int limit;   // height the choice may not exceed; -1 none
    } kPreferences[] = {
        {"morvane__best", -1}, {"morvane__audio", 0}, {"morvane__720P", 720},
        {"morvane__360P", 360}, {"morvane__0P", 0}, {"something else", -1},
    };
    for (const auto &p : kPreferences) {
        _T_VD_FORMAT_ chosen;
        if (Find_User_Prefer_Format(&chosen, p.preference, list, n) != 0)
            continue;
        check_record(&chosen);
        if (p.limit >= 0)
            FUZZ_CHECK(chosen.height <= p.limit, "the choice respects the height limit");
    }
}

static void video_info(const char *format_id)
{
    _T_DOWNLOAD_CMD_ *task = Download_Cmd_New();
    FUZZ_CHECK(task, "a task");
    DOWNLOAD_CMD_SET(task->url, kUrl);
    DOWNLOAD_CMD_SET(task->format_id, format_id);
    FUZZ_CHECK(Get_Video_Info_By_Youtube_DL(task) == 0, "video information is read");
    size_t ext = strlen(task->ext);
    FUZZ_CHECK(ext <= 16, "the extension is short");
    for (size_t i = 0; i < ext; i++)
        FUZZ_CHECK(isascii((unsigned char)task->ext[i]) && isalnum((unsigned char)task->ext[i]),
                   "the extension is letters and digits only");
    FUZZ_CHECK(task->video_count >= 0, "a count of videos");
    Download_Cmd_Free(task);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz_Write_File(g_cache_file, data, size);
    Json_Guard doc(Jfile_Read(g_cache_file.c_str()));
    if (!doc.get())
        return 0;
    parse_each(doc.get());
    if (!json_object_is_type(doc.get(), json_type_object))
        return 0;   // the cache would drop it and start the extractor

    _T_VD_FORMAT_ *list[VD_FORMAT_SLOTS] = {};
    int n = Get_YDL_Format_List(list, VD_FORMAT_SLOTS, kUrl);
    FUZZ_CHECK(n <= VD_FORMAT_SLOTS, "no more records than slots");
    for (int i = 0; i < n; i++) {
        FUZZ_CHECK(list[i], "each stored slot holds a record");
        check_record(list[i]);
    }
    if (n > 0)
        choose(list, n);
    VD_Format_List_Free(list, VD_FORMAT_SLOTS);

    // The forms a task's selector takes: none yet, a preference, the pair, a concrete id.
    for (const char *format_id : {"", "morvane__480P", "bestvideo+bestaudio", "1"})
        video_info(format_id);
    return 0;
}
