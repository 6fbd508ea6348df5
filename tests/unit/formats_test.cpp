// Format records from extractor objects, the preferred choice over realistic lists, and the
// format list of a URL read through the info cache (documents captured from the real extractor).
#include "lib/formats.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/extractor.h"
#include "tests/support/sandbox.h"

namespace {

// Parses text with json-c and returns a new object that the caller owns and must release with
// json_object_put. A parse failure is reported as a test failure naming the text, and the null is
// still returned.
json_object *Parse(const std::string &text)
{
    json_object *json = json_tokener_parse(text.c_str());
    EXPECT_NE(json, nullptr) << text;
    return json;
}

// Documents captured from the installed extractor against media served on 127.0.0.1.
json_object *Fixture(const std::string &name)
{
    // Builds the fixture path from this source file's own path: everything before the last
    // "/unit/", plus the fixtures folder. The tests then find their documents wherever the tree
    // sits, as long as __FILE__ carries the directory.
    std::string here = __FILE__;
    std::string path = here.substr(0, here.rfind("/unit/")) + "/fixtures/extractor/" + name;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // A missing or unreadable file yields empty text. This check names the path, so the failure is
    // not mistaken for the parse error Parse would report next.
    EXPECT_FALSE(text.str().empty()) << path;
    return Parse(text.str());
}

// ---- Parse_Json_To_Format ------------------------------------------------------------------

struct ParseCase {
    // Becomes the generated test's name, so it may hold only letters, digits and underscores.
    const char *name;
    const char *json;
    // Passed as the third argument of Parse_Json_To_Format. With it set, only HLS-marked texts are
    // accepted; without it, HLS-marked texts are refused.
    bool hls;
    // Expected return code; any nonzero value also requires the record pointer to come back null.
    int rc;
    // Expected texts. The note is the summary the parser builds, e.g. "720p" from a height of 720,
    // or "129Kps" from an audio "tbr" of 129.472.
    const char *id, *ext, *note;
    int height, bitrate;
    bool video_only, audio_only;
};

// Builds a case that must fail; its record fields stay empty because the test returns before
// reading them.
ParseCase Refused(const char *name, const char *json, bool hls, int rc)
{
    return {name, json, hls, rc, nullptr, nullptr, nullptr, 0, 0, false, false};
}

// Each row is one extractor object and the record it must yield. Refused rows cover a missing
// "format" text, "nondash" ids, HLS outside live mode, plain streams inside it, and the
// quality-selection entry. Accepted rows trace how bitrate and flags are chosen: "abr" 64.773 wins
// over "tbr" 160.2 and is cut to 64. A stream naming both codecs keeps bitrate 0, while the
// extractor's own pair keeps 128 and joins "360p" and "128Kps" into one note.
const ParseCase kParseCases[] = {
    Refused("no_format_text", R"j({"format_id": "18", "ext": "mp4", "height": 360})j", false, -61),
    Refused("nondash", R"j({"format": "nondash-137 - 1920x1080", "format_id": "nondash-137"})j", false, -22),
    Refused("hls_in_normal_video", R"j({"format": "hls-720 - 1280x720 (Hls)", "format_id": "hls-720"})j", false, -22),
    Refused("plain_in_live_video", R"j({"format": "18 - 640x360 (360p)", "format_id": "18"})j", true, -22),
    Refused("quality_selection", R"j({"format": "0 - quality SELECTION url", "format_id": "0"})j", false, -22),
    {"hls_in_live_video", R"j({"format": "95 - 1280x720 (HLS)", "format_id": "95", "ext": "mp4", "height": 720})j",
     true, 0, "95", "mp4", "720p", 720, 0, false, false},
    {"audio_tbr_real", R"j({"format": "140 - audio only (DASH audio)", "format_id": "140", "ext": "m4a",
                           "vcodec": "none", "acodec": "mp4a.40.2", "tbr": 129.472})j",
     false, 0, "140", "m4a", "129Kps", 0, 129, false, true},
    {"audio_abr_wins", R"j({"format": "251 - audio only (tiny)", "format_id": "251", "ext": "webm",
                           "tbr": 160.2, "abr": 64.773, "height": null})j",
     false, 0, "251", "webm", "64Kps", 0, 64, false, true},
    {"combined_keeps_no_bitrate", R"j({"format": "18 - 640x360 (360p)", "format_id": "18", "ext": "mp4",
                                      "vcodec": "avc1.42001E", "acodec": "mp4a.40.2", "abr": 96, "height": 360})j",
     false, 0, "18", "mp4", "360p", 360, 0, false, false},
    {"dash_video_real_height", R"j({"format": "137 - 1920x1080 (DASH video)", "format_id": "137", "ext": "mp4",
                                   "height": 1080.0})j",
     false, 0, "137", "mp4", "1080p", 1080, 0, true, false},
    {"acodec_none", R"j({"format": "136 - 1280x720 (720p)", "format_id": "136", "ext": "mp4",
                        "vcodec": "avc1.4d401f", "acodec": "none", "height": 720})j",
     false, 0, "136", "mp4", "720p", 720, 0, true, false},
    {"acodec_none_without_vcodec", R"j({"format": "x - 1280x720", "format_id": "x", "acodec": "none", "height": 720})j",
     false, 0, "x", "", "720p", 720, 0, false, false},
    {"both_codecs_none_falls_back_to_text", R"j({"format": "sb0 - 48x27 (storyboard)", "format_id": "sb0",
                                                "ext": "mhtml", "vcodec": "none", "acodec": "none"})j",
     false, 0, "sb0", "mhtml", "sb0 - 48x27 (storyboard)", 0, 0, false, false},
    {"vp9_without_acodec", R"j({"format": "303 - 1920x1080", "format_id": "303", "ext": "webm", "vcodec": "vp9",
                               "height": 1080})j",
     false, 0, "303", "webm", "1080p", 1080, 0, true, false},
    {"vp9_with_audio", R"j({"format": "43 - 640x360", "format_id": "43", "ext": "webm", "vcodec": "vp9",
                           "acodec": "opus", "height": 360})j",
     false, 0, "43", "webm", "360p", 360, 0, false, false},
    // The extractor's own choice of a pair: both kinds named, neither flag kept, the note joined.
    {"pair_clears_flags", R"j({"format": "0 - 640x360 (DASH video)+2 - audio only (DASH audio)", "format_id": "0+2",
                              "ext": "mp4", "vcodec": "avc1.64001e", "acodec": "mp4a.40.2", "height": 360,
                              "abr": 128.0, "tbr": 728.0})j",
     false, 0, "0+2", "mp4", "360p128Kps", 360, 128, false, false},
    {"id_kept_verbatim_missing_ext", R"j({"format": "http-%d%s - unknown", "format_id": "http-%d%s"})j",
     false, 0, "http-%d%s", "", "http-%d%s - unknown", 0, 0, false, false},
    {"no_id", R"j({"format": "unknown", "ext": "flv"})j", false, 0, "", "flv", "unknown", 0, 0, false, false},
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, MakesRecord)
{
    const ParseCase &c = GetParam();
    json_object *json = Parse(c.json);
    // A record already held is released (the sanitizer build sees a leak otherwise).
    _T_VD_FORMAT_ *record = static_cast<_T_VD_FORMAT_ *>(calloc(1, sizeof(_T_VD_FORMAT_)));
    // The record holds its own fixed text arrays, so it stays readable after the object is
    // released on the next line.
    EXPECT_EQ(Parse_Json_To_Format(json, &record, c.hls), c.rc);
    json_object_put(json);
    if (c.rc != 0) {
        // Starting from a calloc'd record shows that a refused call clears the caller's pointer
        // rather than leaving the old record there.
        EXPECT_EQ(record, nullptr);
        return;
    }
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->format_id, c.id);
    EXPECT_STREQ(record->ext, c.ext);
    EXPECT_STREQ(record->note, c.note);
    EXPECT_EQ(record->height, c.height);
    EXPECT_EQ(record->bitrate, c.bitrate);
    EXPECT_EQ(record->video_only, c.video_only);
    EXPECT_EQ(record->audio_only, c.audio_only);
    // Parsing alone never marks a record best; the list tests below expect that mark only on the
    // document's own top-level choice.
    EXPECT_FALSE(record->best);
    // The record comes back as heap memory that the caller releases with free.
    free(record);
}

// The lambda turns each case's name into its test name, so a failing row is reported as, e.g.,
// Formats/ParseTest.MakesRecord/nondash.
INSTANTIATE_TEST_SUITE_P(Formats, ParseTest, ::testing::ValuesIn(kParseCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ParseFormat, CutsTextsAndRefusesMissingArguments)
{
    // 3000 characters is far past the 1023 that each text is expected to keep, so the cut is
    // exercised on all three texts at once.
    std::string long_text(3000, 'z');
    json_object *json = json_object_new_object();
    json_object_object_add(json, "format", json_object_new_string(long_text.c_str()));
    json_object_object_add(json, "format_id", json_object_new_string(long_text.c_str()));
    json_object_object_add(json, "ext", json_object_new_string(long_text.c_str()));
    _T_VD_FORMAT_ *record = nullptr;
    ASSERT_EQ(Parse_Json_To_Format(json, &record, false), 0);
    EXPECT_EQ(std::string(record->format_id), long_text.substr(0, 1023));
    EXPECT_EQ(std::string(record->ext), long_text.substr(0, 1023));
    EXPECT_EQ(std::string(record->note), long_text.substr(0, 1023));
    free(record);

    // A null record pointer is refused. A null object with a valid pointer is refused too, and the
    // pointer is still reset to null.
    EXPECT_EQ(Parse_Json_To_Format(json, nullptr, false), -22);
    record = static_cast<_T_VD_FORMAT_ *>(calloc(1, sizeof(_T_VD_FORMAT_)));
    EXPECT_EQ(Parse_Json_To_Format(nullptr, &record, false), -22);
    EXPECT_EQ(record, nullptr);
    // The object is released only here because the refused calls above reuse it.
    json_object_put(json);
}

// ---- Find_User_Prefer_Format ---------------------------------------------------------------

// kind: 'v' video only, 'a' audio only, 'c' video with audio (or a ready-made pair).
struct Rec {
    const char *id, *ext;
    int height, bitrate;
    // Records turns 'v' into video_only and 'a' into audio_only. 'c' sets neither flag, which is
    // how a stream with audio inside and an extractor-made pair both look.
    char kind;
};

// Expected outcome of Find_User_Prefer_Format. The fields after rc are compared only when rc is 0.
struct Want {
    int rc;
    const char *id, *ext, *note;
    int height, bitrate;
};

// Expected when nothing can be chosen: the call returns -1 and the result is not read.
const Want kNothing = {-1, nullptr, nullptr, nullptr, 0, 0};

struct ChoiceCase {
    const char *name;
    const char *preference;
    std::vector<Rec> list;
    Want want;
};

// Turns short rows into zeroed records. The note is set to "note of <id>", so a chosen result can
// be seen to build its own note rather than copy the source record's.
std::vector<_T_VD_FORMAT_> Records(const std::vector<Rec> &recs)
{
    std::vector<_T_VD_FORMAT_> out(recs.size());
    for (size_t i = 0; i < recs.size(); i++) {
        _T_VD_FORMAT_ &r = out[i];
        memset(&r, 0, sizeof r);
        strcpy(r.format_id, recs[i].id);
        strcpy(r.ext, recs[i].ext);
        snprintf(r.note, sizeof r.note, "note of %s", recs[i].id);
        r.height = recs[i].height;
        r.bitrate = recs[i].bitrate;
        r.video_only = recs[i].kind == 'v';
        r.audio_only = recs[i].kind == 'a';
    }
    return out;
}

// On success the result must be a plain merged record, carrying no kind flag and no best mark.
void ExpectChoice(_T_VD_FORMAT_ **list, int n, const char *preference, const Want &want)
{
    _T_VD_FORMAT_ result;
    // Any field the call leaves untouched keeps this nonzero pattern and shows up as a mismatch.
    memset(&result, 0x5a, sizeof result);   // zeroed by the call
    // ASSERT rather than EXPECT, so that fields which may be unset are never compared after a
    // wrong return code.
    ASSERT_EQ(Find_User_Prefer_Format(&result, preference, list, n), want.rc) << preference;
    if (want.rc != 0)
        return;
    EXPECT_STREQ(result.format_id, want.id);
    EXPECT_STREQ(result.ext, want.ext);
    EXPECT_STREQ(result.note, want.note);
    EXPECT_EQ(result.height, want.height);
    EXPECT_EQ(result.bitrate, want.bitrate);
    EXPECT_FALSE(result.video_only || result.audio_only || result.best);
}

// A site offering DASH streams in both containers.
const std::vector<Rec> kDash = {
    {"137", "mp4", 1080, 0, 'v'}, {"248", "webm", 1080, 0, 'v'}, {"136", "mp4", 720, 0, 'v'},
    {"140", "m4a", 0, 128, 'a'},  {"251", "webm", 0, 160, 'a'},  {"250", "webm", 0, 70, 'a'},
};

// In kDash, 137 mp4 and 248 webm tie at 1080. The webm one is taken with the best webm audio, 251
// at 160 over 70, giving "248+251" and note "1080p+160k". With a 720 limit, only 136 mp4 fits, so
// it pairs with m4a audio 140. A limit below every video yields audio alone. Audio mode takes the
// highest audio bitrate. Equal heights keep the earlier stream; equal bitrates keep the later one.
// A preference without the "morvane__" prefix, or a negative limit, acts as best.
const ChoiceCase kChoiceCases[] = {
    {"webm_pair_as_tall_as_tallest", "morvane__best", kDash, {0, "248+251", "webm", "1080p+160k", 1080, 160}},
    {"mp4_when_webm_lacks_family_audio", "morvane__best",
     {{"137", "mp4", 1080, 0, 'v'}, {"248", "webm", 1080, 0, 'v'}, {"140", "m4a", 0, 128, 'a'}},
     {0, "137+140", "mp4", "1080p+128k", 1080, 128}},
    {"mp4_when_webm_shorter", "morvane__best",
     {{"247", "webm", 720, 0, 'v'}, {"251", "webm", 0, 160, 'a'}, {"137", "mp4", 1080, 0, 'v'}, {"140", "m4a", 0, 128, 'a'}},
     {0, "137+140", "mp4", "1080p+128k", 1080, 128}},
    // The tallest is neither family: paired with the best audio of any container.
    {"other_pairs_best_audio", "morvane__best",
     {{"v1", "flv", 1080, 0, 'v'}, {"a1", "webm", 0, 64, 'a'}, {"18", "mp4", 360, 0, 'c'}},
     {0, "v1+a1", "flv", "1080p+64k", 1080, 64}},
    {"other_with_audio_inside", "morvane__best",
     {{"18", "mp4", 360, 0, 'c'}, {"22", "3gp", 720, 0, 'c'}},
     {0, "22", "3gp", "720p", 720, 0}},
    // A stream with audio inside counts as audio: the tall video-only stream is paired with it.
    {"combined_serves_as_audio", "morvane__best",
     {{"137", "mp4", 1080, 0, 'v'}, {"18", "mp4", 360, 0, 'c'}},
     {0, "137+18", "mp4", "1080p", 1080, 0}},
    {"height_limit", "morvane__720P", kDash, {0, "136+140", "mp4", "720p+128k", 720, 128}},
    {"negative_limit_is_none", "morvane__-1P", kDash, {0, "248+251", "webm", "1080p+160k", 1080, 160}},
    {"unknown_preference_is_best", "720p", kDash, {0, "248+251", "webm", "1080p+160k", 1080, 160}},
    {"limit_below_every_video_gives_audio", "morvane__144P", kDash, {0, "251", "webm", "audio 160k", 0, 160}},
    {"audio_mode", "morvane__audio",
     {{"18", "mp4", 360, 0, 'c'}, {"140", "m4a", 0, 128, 'a'}, {"251", "webm", 0, 160, 'a'}, {"250", "webm", 0, 70, 'a'}},
     {0, "251", "webm", "audio 160k", 0, 160}},
    {"audio_mode_takes_combined", "morvane__audio", {{"18", "mp4", 360, 0, 'c'}}, {0, "18", "mp4", "audio 0k", 0, 0}},
    {"equal_heights_earlier_wins", "morvane__best",
     {{"22", "mp4", 720, 0, 'c'}, {"45", "mp4", 720, 0, 'c'}}, {0, "22", "mp4", "720p", 720, 0}},
    {"equal_bitrates_later_wins", "morvane__audio",
     {{"139", "m4a", 0, 128, 'a'}, {"140", "m4a", 0, 128, 'a'}}, {0, "140", "m4a", "audio 128k", 0, 128}},
    {"ready_pair_never_chosen", "morvane__best",
     {{"137+140", "mp4", 1080, 128, 'c'}, {"136", "mp4", 720, 0, 'v'}, {"140", "m4a", 0, 128, 'a'}},
     {0, "136+140", "mp4", "720p+128k", 720, 128}},
    {"ready_pair_never_paired", "morvane__best",
     {{"136", "mp4", 720, 0, 'v'}, {"140", "m4a", 0, 64, 'a'}, {"137+141", "m4a", 0, 256, 'c'}},
     {0, "136+140", "mp4", "720p+64k", 720, 64}},
    {"height_zero_named_by_id", "morvane__best", {{"mp4", "mp4", 0, 0, 'c'}}, {0, "mp4", "mp4", "mp4", 0, 0}},
    {"video_only_without_audio", "morvane__best", {{"137", "mp4", 1080, 0, 'v'}}, kNothing},
    {"audio_mode_without_audio", "morvane__audio", {{"137", "mp4", 1080, 0, 'v'}}, kNothing},
};

class ChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoiceTest, Chooses)
{
    const ChoiceCase &c = GetParam();
    // records owns the storage and list only borrows pointers into it, so records must outlive the
    // call in ExpectChoice.
    std::vector<_T_VD_FORMAT_> records = Records(c.list);
    std::vector<_T_VD_FORMAT_ *> list;
    for (auto &r : records)
        list.push_back(&r);
    ExpectChoice(list.data(), (int)list.size(), c.preference, c.want);
}

INSTANTIATE_TEST_SUITE_P(Formats, ChoiceTest, ::testing::ValuesIn(kChoiceCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Each null argument, and a count of zero, must give -1.
TEST(FindPreferFormat, RefusesBadArguments)
{
    std::vector<_T_VD_FORMAT_> records = Records({{"22", "mp4", 720, 0, 'c'}});
    _T_VD_FORMAT_ *list[] = {&records[0]};
    _T_VD_FORMAT_ result;
    EXPECT_EQ(Find_User_Prefer_Format(nullptr, "morvane__best", list, 1), -1);
    EXPECT_EQ(Find_User_Prefer_Format(&result, "morvane__best", nullptr, 1), -1);
    EXPECT_EQ(Find_User_Prefer_Format(&result, "morvane__best", list, 0), -1);
    EXPECT_EQ(Find_User_Prefer_Format(&result, nullptr, list, 1), -1);
}

// ---- Get_YDL_Format_List -------------------------------------------------------------------

class FormatListTest : public SandboxTest {
protected:
    void TearDown() override
    {
        // Releases whatever records the list call stored in slots_, before the sandbox itself is
        // torn down.
        VD_Format_List_Free(slots_, VD_FORMAT_SLOTS);
        SandboxTest::TearDown();
    }

    // Seeds the info cache with the document (the one the extractor would give) and lists it.
    int List(json_object *doc, int count = VD_FORMAT_SLOTS)
    {
        // Any fixed URL works as long as the same one seeds the cache and is then listed.
        const char *url = "http://127.0.0.1:8/watch";
        EXPECT_EQ(Set_JsonInfo_To_Cache(url, true, doc), 0);
        // List takes ownership of doc and drops it after seeding, so callers pass a freshly parsed
        // object.
        json_object_put(doc);
        // count caps how many slots may be filled; the call returns the number filled or a
        // negative code.
        return Get_YDL_Format_List(slots_, count, url);
    }

    // Reads only the first n slots, so n must not exceed the count the list call returned.
    std::vector<std::string> IdsOf(int n) const
    {
        std::vector<std::string> ids;
        for (int i = 0; i < n; i++)
            ids.push_back(slots_[i]->format_id);
        return ids;
    }

    _T_VD_FORMAT_ *slots_[VD_FORMAT_SLOTS] = {};
};

using Ids = std::vector<std::string>;

TEST_F(FormatListTest, ChoiceFirstThenFormatsThatSurvive)
{
    // The document's own choice "137+140" comes first and is marked best, with note "1080p129Kps"
    // built from height 1080 and abr 129.5. From the formats array, "sb0" (no "format" text) and
    // "hls-301" (HLS in a normal video) are dropped, leaving 140 and 137 in their original order.
    int n = List(Parse(R"j({"format": "137 - 1920x1080 (DASH video)+140 - audio only (DASH audio)",
        "format_id": "137+140", "ext": "mp4", "height": 1080, "abr": 129.5,
        "formats": [{"format_id": "sb0"},
                    {"format": "140 - audio only (DASH audio)", "format_id": "140", "ext": "m4a", "abr": 129.5},
                    {"format": "hls-301 - 1920x1080 (HLS)", "format_id": "hls-301"},
                    {"format": "137 - 1920x1080 (DASH video)", "format_id": "137", "ext": "mp4", "height": 1080}]})j"));
    ASSERT_EQ(n, 3);
    EXPECT_EQ(IdsOf(n), (Ids{"137+140", "140", "137"}));
    EXPECT_TRUE(slots_[0]->best);
    EXPECT_STREQ(slots_[0]->note, "1080p129Kps");
    EXPECT_FALSE(slots_[1]->best || slots_[2]->best);
    // Slots past the returned count stay null.
    EXPECT_EQ(slots_[3], nullptr);
}

TEST_F(FormatListTest, LiveStreamKeepsOnlyHls)
{
    // In this live document only HLS-marked entries survive, so the plain "18" is dropped. The
    // choice "95" appears again inside the list, because entries equal to it are not removed.
    int n = List(Parse(R"j({"format": "95 - 1280x720 (HLS)", "format_id": "95", "format_note": "HLS live",
        "formats": [{"format": "91 - 256x144 (hls)", "format_id": "91", "height": 144},
                    {"format": "18 - 640x360", "format_id": "18", "height": 360},
                    {"format": "95 - 1280x720 (HLS)", "format_id": "95", "height": 720}]})j"));
    EXPECT_EQ(IdsOf(n), (Ids{"95", "91", "95"}));
}

TEST_F(FormatListTest, MultiVideoTakesFirstEntry)
{
    // This multi_video document has no top-level choice, so only the first entry's formats are
    // listed, none is marked best, and later entries are ignored.
    int n = List(Parse(R"j({"_type": "multi_video", "title": "two parts",
        "entries": [{"formats": [{"format": "a - 640x360", "format_id": "a"}, {"format": "b - 1280x720", "format_id": "b"}]},
                    {"formats": [{"format": "c - 640x360", "format_id": "c"}]}]})j"));
    EXPECT_EQ(IdsOf(n), (Ids{"a", "b"}));
    EXPECT_FALSE(slots_[0]->best);
}

TEST_F(FormatListTest, NoFormatListIsRefused)
{
    // Each document lacks a usable formats array: empty entries, no entries at all, or a lone
    // top-level format with no list.
    EXPECT_EQ(List(Parse(R"j({"_type": "multi_video", "entries": []})j")), -22);
    EXPECT_EQ(List(Parse(R"j({"_type": "multi_video"})j")), -22);
    EXPECT_EQ(List(Parse(R"j({"format": "18 - 640x360", "format_id": "18"})j")), -22);
    EXPECT_EQ(slots_[0], nullptr);   // the top-level record is not kept either
    EXPECT_EQ(List(Fixture("rss_feed_flat.json")), -22);   // a playlist
}

TEST_F(FormatListTest, StopsWhenSlotsRunOut)
{
    // With two slots, the choice fills the first and only "18" fits after it, so "37" is never
    // listed.
    int n = List(Parse(R"j({"format": "22 - 1280x720", "format_id": "22",
        "formats": [{"format": "18 - 640x360", "format_id": "18"}, {"format": "22 - 1280x720", "format_id": "22"},
                    {"format": "37 - 1920x1080", "format_id": "37"}]})j"), 2);
    EXPECT_EQ(IdsOf(n), (Ids{"22", "18"}));
    EXPECT_EQ(slots_[2], nullptr);
}

TEST_F(FormatListTest, BadArgumentsAndNoDocument)
{
    // A null slot array or a zero count is refused with -22.
    EXPECT_EQ(Get_YDL_Format_List(nullptr, 4, "http://127.0.0.1:8/watch"), -22);
    EXPECT_EQ(Get_YDL_Format_List(slots_, 0, "http://127.0.0.1:8/watch"), -22);
    // Slots are emptied, not freed: the caller may pass an uninitialised array.
    slots_[0] = reinterpret_cast<_T_VD_FORMAT_ *>(0x1);
    // A URL with no usable document fails, yet the stale pointer placed above is still overwritten
    // with null.
    EXPECT_EQ(Get_YDL_Format_List(slots_, VD_FORMAT_SLOTS, "-no-such-address"), -22);
    EXPECT_EQ(slots_[0], nullptr);
}

// The real extractor's documents, listed and chosen from as the web page and the daemon do.
struct RealCase {
    const char *fixture;
    // Number of records Get_YDL_Format_List must return for the fixture, the top-level choice
    // included.
    int count;
    const char *preference;
    Want want;
};

// Each fixture is listed once per preference. In dash_manifest.json, for example, a 200 limit
// passes over the 360p stream 0 and takes 1 at 180p, paired with audio 2.
const RealCase kRealCases[] = {
    {"dash_manifest.json", 5, "morvane__best", {0, "0+2", "mp4", "360p+128k", 360, 128}},
    {"dash_manifest.json", 5, "morvane__200P", {0, "1+2", "mp4", "180p+128k", 180, 128}},
    {"dash_manifest.json", 5, "morvane__audio", {0, "2", "m4a", "audio 128k", 0, 128}},
    {"dash_mixed.json", 6, "morvane__best", {0, "1+4", "webm", "360p+96k", 360, 96}},
    {"dash_mixed.json", 6, "morvane__audio", {0, "3", "m4a", "audio 128k", 0, 128}},
    {"hls_master.json", 3, "morvane__best", {0, "765", "mp4", "360p", 360, 0}},
    {"hls_master.json", 3, "morvane__200P", {0, "325", "mp4", "180p", 180, 0}},
    {"plain_mp4.json", 2, "morvane__best", {0, "mp4", "mp4", "mp4", 0, 0}},
    {"clip_webm.json", 2, "morvane__best", {0, "webm", "webm", "webm", 0, 0}},
};

// Reuses FormatListTest's slots and teardown, so each parameter is listed into fresh slots that
// are released afterwards.
class RealDocumentTest : public FormatListTest, public ::testing::WithParamInterface<RealCase> {};

TEST_P(RealDocumentTest, ListsAndChooses)
{
    const RealCase &c = GetParam();
    int n = List(Fixture(c.fixture));
    ASSERT_EQ(n, c.count);
    EXPECT_TRUE(slots_[0]->best);
    // Chooses straight from the listed slots, including the ready pair in slot 0. A ready pair is
    // never chosen as is, so the expected results are rebuilt pairs such as "0+2".
    ExpectChoice(slots_, n, c.preference, c.want);
}

INSTANTIATE_TEST_SUITE_P(Formats, RealDocumentTest, ::testing::ValuesIn(kRealCases),
                         [](const auto &info) {
                             // Dots and other symbols become underscores, so "dash_manifest.json"
                             // with "morvane__best" gives "dash_manifest_json_morvane__best".
                             std::string name = std::string(info.param.fixture) + "_" + info.param.preference;
                             for (char &ch : name)
                                 if (!isalnum((unsigned char)ch))
                                     ch = '_';
                             return name;
                         });

// The DASH manifest's records as the page shows them: real-valued rates cut to whole kbit/s.
TEST_F(FormatListTest, DashManifestRecords)
{
    // Slot 0 is the choice; slot 1 must be audio only with bitrate 64 and note "64Kps", and slot 4
    // video only, with just its height as note.
    ASSERT_EQ(List(Fixture("dash_manifest.json")), 5);
    EXPECT_STREQ(slots_[0]->note, "360p128Kps");
    EXPECT_TRUE(slots_[1]->audio_only);
    EXPECT_EQ(slots_[1]->bitrate, 64);
    EXPECT_STREQ(slots_[1]->note, "64Kps");
    EXPECT_TRUE(slots_[4]->video_only);
    EXPECT_STREQ(slots_[4]->note, "360p");
}

}   // namespace
