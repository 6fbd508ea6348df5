// Formats: owns the format record, its making from youtube-dl format objects, a document's or URL's format list and the preferred choice.
// Stateless, any thread; failures are results (-61 no "format", -22 filtered or no list, -1 nothing fits), never throws.
#include "lib/formats.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "lib/extractor.h"
#include "lib/share_path.h"
#include "platform/guards.h"
#include "platform/json_value.h"

static bool text_has(const char *text, const char *part)
{
    return strstr(text, part) != nullptr;
}

static bool text_has_any_case(const char *text, const char *part)
{
    return strcasestr(text, part) != nullptr;
}

// A string member equal to value (a missing or non-string member is not equal).
static bool member_is(json_object *json, const char *key, const char *value)
{
    const char *text = nullptr;
    return Jdict_Get_Str(json, key, &text) == 0 && strcmp(text, value) == 0;
}

static bool member_is_text(json_object *json, const char *key)
{
    const char *text = nullptr;
    return Jdict_Get_Str(json, key, &text) == 0;
}

int Parse_Json_To_Format(json_object *json, _T_VD_FORMAT_ **out, bool hls)
{
    if (!out)
        return -EINVAL;
    free(*out);
    *out = nullptr;
    if (!json)
        return -EINVAL;

    const char *format = nullptr;
    if (Jdict_Get_Str(json, "format", &format) != 0)
        return -ENODATA;
    if (text_has(format, "nondash-"))
        return -EINVAL;
    if (hls != text_has_any_case(format, "HLS"))
        return -EINVAL;
    if (text_has_any_case(format, "Quality selection URL"))
        return -EINVAL;

    _T_VD_FORMAT_ *record = static_cast<_T_VD_FORMAT_ *>(calloc(1, sizeof(_T_VD_FORMAT_)));
    if (!record)
        return -ENOMEM;

    // Bit rates are kept for audio-only streams; "abr" wins over "tbr". Numbers may be reals.
    if (text_has(format, "audio only")) {
        record->audio_only = true;
        Jdict_Get_Num(json, "tbr", &record->bitrate);
        Jdict_Get_Num(json, "abr", &record->bitrate);
    }
    if (text_has(format, "DASH video"))
        record->video_only = true;
    else if (member_is_text(json, "vcodec") && member_is(json, "acodec", "none") && !member_is(json, "vcodec", "none"))
        record->video_only = true;
    Jdict_Get_Num(json, "height", &record->height);
    if (member_is(json, "vcodec", "vp9") && (!member_is_text(json, "acodec") || member_is(json, "acodec", "none")))
        record->video_only = true;

    const char *text = nullptr;
    if (Jdict_Get_Str(json, "format_id", &text) == 0)
        VD_Copy_Text(record->format_id, sizeof record->format_id, text);
    if (strchr(record->format_id, '+')) {
        // A ready-made combination is neither stream alone.
        record->audio_only = false;
        record->video_only = false;
    }
    if (Jdict_Get_Str(json, "ext", &text) == 0)
        VD_Copy_Text(record->ext, sizeof record->ext, text);

    int used = 0;
    if (record->height >= 1)
        used = snprintf(record->note, sizeof record->note, "%dp", record->height);
    if (record->bitrate > 0)
        snprintf(record->note + used, sizeof record->note - used, "%dKps", record->bitrate);
    if (record->note[0] == '\0')
        VD_Copy_Text(record->note, sizeof record->note, format);

    *out = record;
    return 0;
}

// Sets the count slots empty; false when there are none to set.
static bool empty_slots(_T_VD_FORMAT_ **list, int count)
{
    if (!list || count <= 0)
        return false;
    for (int i = 0; i < count; i++)
        list[i] = nullptr;
    return true;
}

int Get_YDL_Format_List_From_Doc(_T_VD_FORMAT_ **list, int count, json_object *doc)
{
    if (!empty_slots(list, count) || !doc)
        return -EINVAL;

    // A live stream (its own note says HLS) lists only its HLS formats; a normal video none.
    const char *note = nullptr;
    bool hls = Jdict_Get_Str(doc, "format_note", &note) == 0 && text_has(note, "HLS");

    json_object *holder = doc;
    if (member_is(doc, "_type", "multi_video")) {
        json_object *entries = nullptr;
        if (Jdict_Get_List(doc, "entries", &entries) != 0 || Jlist_Length(entries) < 1)
            return -EINVAL;
        holder = Jlist_At(entries, 0);
    }
    json_object *formats = nullptr;
    if (Jdict_Get_List(holder, "formats", &formats) != 0)
        return -EINVAL;

    int stored = 0;
    if (Parse_Json_To_Format(doc, &list[0], hls) == 0) {
        list[0]->best = true;
        stored = 1;
    }
    int length = Jlist_Length(formats);
    for (int i = 0; i < length && stored < count; i++) {
        if (Parse_Json_To_Format(Jlist_At(formats, i), &list[stored], hls) == 0)
            stored++;
    }
    return stored;
}

int Get_YDL_Format_List(_T_VD_FORMAT_ **list, int count, const char *url)
{
    if (!empty_slots(list, count) || !url)
        return -EINVAL;
    Json_Guard doc(Get_JsonInfo_For_Formats(url));
    return Get_YDL_Format_List_From_Doc(list, count, doc.get());
}

// Appends text to a zero-terminated buffer, cut to capacity - 1.
static void append_text(char *buffer, size_t capacity, const char *text)
{
    size_t used = strlen(buffer);
    VD_Copy_Text(buffer + used, (int)(capacity - used), text);
}

// Container families: 0 "mp4", 1 "webm", 2 "other" (every extension).
enum { FAMILY_MP4, FAMILY_WEBM, FAMILY_OTHER, FAMILY_COUNT };

static bool in_family(const _T_VD_FORMAT_ *record, int family)
{
    switch (family) {
    case FAMILY_MP4:
        return strcmp(record->ext, "mp4") == 0 || strcmp(record->ext, "m4a") == 0 || strcmp(record->ext, "mp3") == 0;
    case FAMILY_WEBM:
        return strcmp(record->ext, "webm") == 0;
    default:
        return true;
    }
}

int Find_User_Prefer_Format(_T_VD_FORMAT_ *result, const char *preference, _T_VD_FORMAT_ **list, int n)
{
    if (!result || !preference || !list || n < 1)
        return -1;
    memset(result, 0, sizeof *result);

    bool audio_mode = strcmp(preference, "morvane__audio") == 0;
    int limit = -1;   // negative: no height limit
    if (!audio_mode && strcmp(preference, "morvane__best") != 0 && sscanf(preference, "morvane__%dP", &limit) != 1)
        limit = -1;

    // Best so far per family; the list's records are only borrowed.
    const _T_VD_FORMAT_ *video[FAMILY_COUNT] = {};
    const _T_VD_FORMAT_ *audio[FAMILY_COUNT] = {};
    for (int i = 0; i < n; i++) {
        const _T_VD_FORMAT_ *record = list[i];
        if (!record || strchr(record->format_id, '+'))
            continue;
        bool video_candidate = !audio_mode && !record->audio_only && (limit < 0 || record->height <= limit);
        bool audio_candidate = !record->video_only;
        for (int family = 0; family < FAMILY_COUNT; family++) {
            if (!in_family(record, family))
                continue;
            if (video_candidate && (!video[family] || record->height > video[family]->height))
                video[family] = record;   // equal height: the earlier stays
            if (audio_candidate && (!audio[family] || record->bitrate >= audio[family]->bitrate))
                audio[family] = record;   // equal bit rate: the later wins
        }
    }

    if (audio_mode || !video[FAMILY_OTHER]) {
        const _T_VD_FORMAT_ *best_audio = audio[FAMILY_OTHER];
        if (!best_audio)
            return -1;
        VD_Copy_Text(result->format_id, sizeof result->format_id, best_audio->format_id);
        VD_Copy_Text(result->ext, sizeof result->ext, best_audio->ext);
        result->bitrate = best_audio->bitrate;
        snprintf(result->note, sizeof result->note, "audio %dk", best_audio->bitrate);
        return 0;
    }

    // "webm", then "mp4", when as tall as the tallest and playable (audio inside or in the family).
    static const int kPreferred[] = {FAMILY_WEBM, FAMILY_MP4};
    int family = FAMILY_OTHER;
    for (int candidate : kPreferred) {
        const _T_VD_FORMAT_ *v = video[candidate];
        if (v && (!v->video_only || audio[candidate]) && v->height >= video[FAMILY_OTHER]->height) {
            family = candidate;
            break;
        }
    }
    const _T_VD_FORMAT_ *v = video[family];
    if (family == FAMILY_OTHER && v->video_only && !audio[FAMILY_OTHER])
        return -1;
    const _T_VD_FORMAT_ *a = v->video_only ? audio[family] : nullptr;

    result->height = v->height;
    if (v->height >= 1)
        snprintf(result->note, sizeof result->note, "%dp", v->height);
    else
        VD_Copy_Text(result->note, sizeof result->note, v->format_id);
    VD_Copy_Text(result->format_id, sizeof result->format_id, v->format_id);
    if (a) {
        append_text(result->format_id, sizeof result->format_id, "+");
        append_text(result->format_id, sizeof result->format_id, a->format_id);
        result->bitrate = a->bitrate;
        if (a->bitrate != 0) {
            char rate[16];
            snprintf(rate, sizeof rate, "+%dk", a->bitrate);
            append_text(result->note, sizeof result->note, rate);
        }
    }
    VD_Copy_Text(result->ext, sizeof result->ext, v->ext);
    return 0;
}

void VD_Format_List_Free(_T_VD_FORMAT_ **list, int count)
{
    if (!list)
        return;
    for (int i = 0; i < count; i++) {
        free(list[i]);
        list[i] = nullptr;
    }
}
