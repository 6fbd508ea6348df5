// Formats: youtube-dl format objects turned into flat format records, the format list of a
// URL, and the choice of the format or video+audio pair that best fits a preference
// ("morvane__best", "morvane__audio", "morvane__%dP"). Stateless; any thread.
#pragma once

#include <cstdint>
#include <json-c/json.h>

#define VD_FORMAT_SLOTS 256

typedef struct _T_VD_FORMAT_ {
    char format_id[1024];   // the extractor's id; a chosen pair is "video+audio"
    char ext[1024];
    char note[1024];        // shown as the dimension: "720p", "128Kps", "720p128Kps" or the format text
    int32_t height;
    int32_t bitrate;        // kbit/s, audio-only formats (and a chosen pair's audio)
    bool video_only;
    bool audio_only;
    bool best;              // the extractor's own choice for the whole video
} _T_VD_FORMAT_;

// One record from one format object: 0 with *out a new record (caller frees with free() or
// VD_Format_List_Free); -61 without a "format" text; -22 when filtered out ("nondash-", HLS
// formats unless hls, non-HLS formats when hls, "Quality selection URL") or for a missing
// argument; -12 without memory. A record already held in *out is freed first.
int Parse_Json_To_Format(json_object *json, _T_VD_FORMAT_ **out, bool hls);

// The formats of an info document into count slots (set empty first, nothing freed): the
// number stored, the extractor's own choice first (marked best), or -22. The document is only read.
int Get_YDL_Format_List_From_Doc(_T_VD_FORMAT_ **list, int count, json_object *doc);
// The same for a URL's flat info, read (maybe cached) through the extractor.
int Get_YDL_Format_List(_T_VD_FORMAT_ **list, int count, const char *url);

// 0 with the chosen format or pair in *result (zeroed first; flags stay false); -1 when
// nothing fits or for a missing result, preference or list, or n < 1. The list is only read.
int Find_User_Prefer_Format(_T_VD_FORMAT_ *result, const char *preference, _T_VD_FORMAT_ **list, int n);

// Frees every non-empty slot and empties it.
void VD_Format_List_Free(_T_VD_FORMAT_ **list, int count);
