// JSON values and files: typed member readers (int and bool interchangeable), writers and
// arrays; the atomic file writer's mode, its text, and files left whole by a killed writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <glob.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_text.h"
#include "platform/json_value.h"
#include "tests/support/hostile_texts.h"
#include "tests/support/sandbox.h"

namespace {

// Which typed readers accept a member.
struct ReaderCase {
    const char *key;
    bool as_int, as_bool, as_int64, as_str, as_dict, as_list;
};

TEST(JsonValueTest, ReadersAcceptOnlyTheirTypes)
{
    Json_Guard obj(json_tokener_parse(
        R"({"i": 5, "t": true, "f": false, "s": "text", "d": {}, "l": [],
            "n": null, "x": 1.5})"));
    ASSERT_NE(obj.get(), nullptr);
    const ReaderCase cases[] = {
        {"i", true, true, true, false, false, false},
        {"t", true, true, false, false, false, false},
        {"f", true, true, false, false, false, false},
        {"s", false, false, false, true, false, false},
        {"d", false, false, false, false, true, false},
        {"l", false, false, false, false, false, true},
        {"n", false, false, false, false, false, false},
        {"x", false, false, false, false, false, false},
        {"missing", false, false, false, false, false, false},
    };
    for (const ReaderCase &c : cases) {
        SCOPED_TRACE(c.key);
        int32_t i;
        bool b;
        int64_t i64;
        const char *s;
        json_object *o;
        EXPECT_EQ(Jdict_Get_Int(obj.get(), c.key, &i) == 0, c.as_int);
        EXPECT_EQ(Jdict_Get_Bool(obj.get(), c.key, &b) == 0, c.as_bool);
        EXPECT_EQ(Jdict_Get_Int64(obj.get(), c.key, &i64) == 0, c.as_int64);
        EXPECT_EQ(Jdict_Get_Str(obj.get(), c.key, &s) == 0, c.as_str);
        EXPECT_EQ(Jdict_Get_Dict(obj.get(), c.key, &o) == 0, c.as_dict);
        EXPECT_EQ(Jdict_Get_List(obj.get(), c.key, &o) == 0, c.as_list);
    }
}

TEST(JsonValueTest, ReadersGiveTheValues)
{
    Json_Guard obj(json_tokener_parse(
        R"({"i": 5, "zero": 0, "neg": -3, "t": true, "f": false, "big": 5000000000, "s": "text"})"));
    ASSERT_NE(obj.get(), nullptr);
    int32_t i = 0;
    EXPECT_EQ(Jdict_Get_Int(obj.get(), "i", &i), 0);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(Jdict_Get_Int(obj.get(), "neg", &i), 0);
    EXPECT_EQ(i, -3);
    EXPECT_EQ(Jdict_Get_Int(obj.get(), "t", &i), 0);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(Jdict_Get_Int(obj.get(), "f", &i), 0);
    EXPECT_EQ(i, 0);

    bool b = false;
    EXPECT_EQ(Jdict_Get_Bool(obj.get(), "t", &b), 0);
    EXPECT_TRUE(b);
    EXPECT_EQ(Jdict_Get_Bool(obj.get(), "f", &b), 0);
    EXPECT_FALSE(b);
    EXPECT_EQ(Jdict_Get_Bool(obj.get(), "i", &b), 0);
    EXPECT_TRUE(b);
    EXPECT_EQ(Jdict_Get_Bool(obj.get(), "zero", &b), 0);
    EXPECT_FALSE(b);

    int64_t big = 0;
    EXPECT_EQ(Jdict_Get_Int64(obj.get(), "big", &big), 0);
    EXPECT_EQ(big, INT64_C(5000000000));
    const char *s = nullptr;
    EXPECT_EQ(Jdict_Get_Str(obj.get(), "s", &s), 0);
    EXPECT_STREQ(s, "text");
}

TEST(JsonValueTest, MissingOrNonObjectGivesNegative)
{
    Json_Guard list(json_object_new_array());
    for (json_object *obj : {static_cast<json_object *>(nullptr), list.get()}) {
        int32_t i;
        bool b;
        int64_t i64;
        const char *s;
        json_object *o;
        EXPECT_LT(Jdict_Get_Int(obj, "k", &i), 0);
        EXPECT_LT(Jdict_Get_Bool(obj, "k", &b), 0);
        EXPECT_LT(Jdict_Get_Int64(obj, "k", &i64), 0);
        EXPECT_LT(Jdict_Get_Str(obj, "k", &s), 0);
        EXPECT_LT(Jdict_Get_Dict(obj, "k", &o), 0);
        EXPECT_LT(Jdict_Get_List(obj, "k", &o), 0);
        EXPECT_LT(Jdict_Set_Int(obj, "k", 1), 0);
        EXPECT_LT(Jdict_Set_Str(obj, "k", "v"), 0);
    }
}

TEST(JsonValueTest, WritersReplaceMembers)
{
    Json_Guard obj(json_object_new_object());
    ASSERT_EQ(Jdict_Set_Int(obj.get(), "n", 1), 0);
    ASSERT_EQ(Jdict_Set_Int64(obj.get(), "n", INT64_C(-5000000000)), 0);
    ASSERT_EQ(Jdict_Set_Bool(obj.get(), "b", true), 0);
    ASSERT_EQ(Jdict_Set_Str(obj.get(), "s", "a/b"), 0);
    EXPECT_STREQ(Jvalue_To_Text(obj.get()), R"({"n":-5000000000,"b":true,"s":"a/b"})");
}

TEST(JsonValueTest, ListOperations)
{
    Json_Guard list(json_object_new_array());
    EXPECT_EQ(Jlist_Append_Int(list.get(), 7), 0);
    EXPECT_EQ(Jlist_Append_Str(list.get(), "x"), 0);
    EXPECT_EQ(Jlist_Append_Dict(list.get(), json_object_new_object()), 0);
    EXPECT_EQ(Jlist_Length(list.get()), 3);
    EXPECT_EQ(Jvalue_Int(Jlist_At(list.get(), 0)), 7);
    EXPECT_EQ(Jlist_At(list.get(), 3), nullptr);
    EXPECT_EQ(Jlist_At(list.get(), -1), nullptr);
    EXPECT_LT(Jlist_Erase(list.get(), 3), 0);
    EXPECT_EQ(Jlist_Erase(list.get(), 0), 0);
    EXPECT_STREQ(Jvalue_To_Text(list.get()), R"(["x",{}])");

    Json_Guard obj(json_object_new_object());
    EXPECT_FALSE(Jvalue_Is_List(obj.get()));
    EXPECT_EQ(Jlist_Length(obj.get()), 0);
    EXPECT_EQ(Jlist_Length(nullptr), 0);
    EXPECT_LT(Jlist_Append_Int(obj.get(), 1), 0);
    EXPECT_LT(Jlist_Append_Dict(nullptr, json_object_new_object()), 0);
}

class JsonFileTest : public SandboxTest {};

// An array written element by element reads, inside any value, byte for byte as json-c writes
// the same array of values.
TEST(JsonValueTest, ListWrittenByElementsIsTheArrayJsonCWrites)
{
    const char *const cases[] = {
        "[]",
        R"([{"a":1}])",
        R"([{"t":"quote \" slash / back \\ tab \t nl \n é \u0001","n":-5000000000,"b":false,"z":null},)"
        R"({"l":[1,[],{}],"e":""},7,"x"])",
    };
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        Json_Guard parsed(json_tokener_parse(text));
        ASSERT_TRUE(Jvalue_Is_List(parsed.get()));
        std::string elements;
        for (int i = 0; i < Jlist_Length(parsed.get()); i++)
            ASSERT_TRUE(Jlist_Text_Add(&elements, Jlist_At(parsed.get(), i)));
        Json_Guard written(json_object_new_object()), expected(json_object_new_object());
        Jdict_Set_Bool(written.get(), "ok", true);
        json_object_object_add(written.get(), "items", Jlist_Text_Value(&elements));
        Jdict_Set_Int(written.get(), "after", 1);
        Jdict_Set_Bool(expected.get(), "ok", true);
        json_object_object_add(expected.get(), "items", json_object_get(parsed.get()));
        Jdict_Set_Int(expected.get(), "after", 1);
        EXPECT_EQ(std::string(Jvalue_To_Text(written.get())), Jvalue_To_Text(expected.get()));
    }
    std::string none;
    EXPECT_FALSE(Jlist_Text_Add(&none, nullptr));
    EXPECT_EQ(none, "");
}

// The reply text writer against json-c: every hostile text as a value and as a key, beside
// integers at their bounds, booleans and nested, empty and filled containers.
TEST(JsonTextTest, WritesWhatJsonCWrites)
{
    for (const std::string &s : Hostile_Texts()) {
        SCOPED_TRACE(Jvalue_To_Text(Json_Guard(json_object_new_string(s.c_str())).get()));
        Json_Guard expected(json_object_new_object());
        json_object *e = expected.get();
        Jdict_Set_Str(e, "s", s.c_str());
        Jdict_Set_Int64(e, ("k" + s).c_str(), INT64_MIN);
        Jdict_Set_Int64(e, "max", INT64_MAX);
        Jdict_Set_Int(e, "zero", 0);
        Jdict_Set_Int(e, "neg", -1);
        Jdict_Set_Bool(e, "t", true);
        json_object *list = json_object_new_array();
        Jlist_Append_Str(list, s.c_str());
        Jlist_Append_Int(list, 7);
        Jlist_Append_Dict(list, json_object_new_object());
        json_object *inner = json_object_new_object();
        Jdict_Set_Bool(inner, "f", false);
        Jdict_Set_Str(inner, "s", s.c_str());
        Jlist_Append_Dict(list, inner);
        json_object_object_add(e, "list", list);
        json_object_object_add(e, "empty", json_object_new_array());

        Jtext_Buffer text;
        Jtext_Open_Object(&text);
        Jtext_Key(&text, "s");
        Jtext_Str(&text, s.data(), s.size());
        Jtext_Key(&text, ("k" + s).c_str());
        Jtext_Int(&text, INT64_MIN);
        Jtext_Key(&text, "max");
        Jtext_Int(&text, INT64_MAX);
        Jtext_Key(&text, "zero");
        Jtext_Int(&text, 0);
        Jtext_Key(&text, "neg");
        Jtext_Int(&text, -1);
        Jtext_Key(&text, "t");
        Jtext_Bool(&text, true);
        Jtext_Key(&text, "list");
        Jtext_Open_List(&text);
        Jtext_Str(&text, s.data(), s.size());
        Jtext_Int(&text, 7);
        Jtext_Open_Object(&text);
        Jtext_Close_Object(&text);
        Jtext_Open_Object(&text);
        Jtext_Key(&text, "f");
        Jtext_Bool(&text, false);
        Jtext_Key(&text, "s");
        Jtext_Str(&text, s.data(), s.size());
        Jtext_Close_Object(&text);
        Jtext_Close_List(&text);
        Jtext_Key(&text, "empty");
        Jtext_Open_List(&text);
        Jtext_Close_List(&text);
        Jtext_Close_Object(&text);

        ASSERT_FALSE(text.failed);
        EXPECT_EQ(std::string(text.data, text.length), Jvalue_To_Text(e));
    }
}

TEST_F(JsonFileTest, WriteIsCompactAndMode0600)
{
    std::string path = At("/etc/nas/state.json");
    WriteFile("/etc/nas/state.json", "old");
    chmod(path.c_str(), 0644);
    Json_Guard value(json_tokener_parse(R"({"a": 1, "p": "/x/y"})"));
    ASSERT_EQ(Jfile_Write(path.c_str(), value.get()), 0);
    EXPECT_EQ(ReadFile("/etc/nas/state.json"), R"({"a":1,"p":"/x/y"})");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    Json_Guard back(Jfile_Read(path.c_str()));
    int32_t a = 0;
    EXPECT_EQ(Jdict_Get_Int(back.get(), "a", &a), 0);
    EXPECT_EQ(a, 1);
}

TEST_F(JsonFileTest, WriteIntoMissingFolderFails)
{
    Json_Guard value(json_object_new_object());
    EXPECT_EQ(Jfile_Write(At("/no/such/state.json").c_str(), value.get()), -ENOENT);
}

TEST_F(JsonFileTest, ReadRefusesMissingEmptyAndTornFiles)
{
    WriteFile("/empty.json", "");
    WriteFile("/torn.json", R"({"a": "abc)");
    EXPECT_EQ(Jfile_Read(At("/missing.json").c_str()), nullptr);
    EXPECT_EQ(Jfile_Read(At("/empty.json").c_str()), nullptr);
    EXPECT_EQ(Jfile_Read(At("/torn.json").c_str()), nullptr);
    EXPECT_EQ(Jfile_Read(At("/etc").c_str()), nullptr);
}

const size_t kPadLength = 512 * 1024;

char PadChar(int64_t generation)
{
    return (char)('a' + generation % 26);
}

json_object *BigValue(int64_t generation)
{
    json_object *obj = json_object_new_object();
    Jdict_Set_Int64(obj, "gen", generation);
    Jdict_Set_Str(obj, "pad", std::string(kPadLength, PadChar(generation)).c_str());
    return obj;
}

// Empty unless the file holds one complete value as BigValue writes it.
std::string CheckWhole(const std::string &path)
{
    Json_Guard value(Jfile_Read(path.c_str()));
    if (!value.get())
        return "file does not parse";
    int64_t gen = -1;
    const char *pad = nullptr;
    if (Jdict_Get_Int64(value.get(), "gen", &gen) != 0 || Jdict_Get_Str(value.get(), "pad", &pad) != 0)
        return "members missing";
    if (strlen(pad) != kPadLength || std::string(pad).find_first_not_of(PadChar(gen)) != std::string::npos)
        return "pad does not match generation " + std::to_string(gen);
    return "";
}

TEST_F(JsonFileTest, BackupIsThePreviousFileWhole)
{
    std::string path = At("/etc/nas/state.json");
    const char *texts[] = {R"({"n":1})", R"({"n":2})", R"({"n":3})"};
    for (int i = 0; i < 3; i++) {
        Json_Guard value(json_tokener_parse(texts[i]));
        ASSERT_EQ(Jfile_Write_Keeping_Backup(path.c_str(), value.get()), 0);
        EXPECT_EQ(ReadFile("/etc/nas/state.json"), texts[i]);
        EXPECT_EQ(ReadFile("/etc/nas/state.json.bak"), i == 0 ? "" : texts[i - 1]);
    }
    struct stat st;
    ASSERT_EQ(stat((path + ".bak").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_nlink, 1u);   // its own file now, not a second name of the current one
    // A write that fails leaves both as they were.
    Json_Guard value(json_tokener_parse(R"({"n":4})"));
    EXPECT_EQ(Jfile_Write_Keeping_Backup(At("/no/such/state.json").c_str(), value.get()), -ENOENT);
    EXPECT_EQ(ReadFile("/etc/nas/state.json.bak"), texts[1]);

    // A writer killed after keeping the backup and before replacing the file leaves the two
    // names on one file; the next write leaves no third name behind.
    ASSERT_EQ(unlink((path + ".bak").c_str()), 0);
    ASSERT_EQ(link(path.c_str(), (path + ".bak").c_str()), 0);
    ASSERT_EQ(Jfile_Write_Keeping_Backup(path.c_str(), value.get()), 0);
    EXPECT_EQ(ReadFile("/etc/nas/state.json"), R"({"n":4})");
    EXPECT_EQ(ReadFile("/etc/nas/state.json.bak"), texts[2]);
    DIR *dir = opendir(At("/etc/nas").c_str());
    ASSERT_NE(dir, nullptr);
    while (struct dirent *entry = readdir(dir))
        EXPECT_NE(entry->d_name[0] == '.' && strlen(entry->d_name) > 2, true) << entry->d_name;
    closedir(dir);
}

// Killed at any point of a write, the writer leaves the old or the new value, and the backup
// writer a whole backup beside it.
TEST_F(JsonFileTest, KilledWriterLeavesOldOrNewValue)
{
    for (bool backup : {false, true}) {
        SCOPED_TRACE(backup ? "keeping a backup" : "plain");
        std::string path = At("/etc/nas/state.json");
        auto writer = backup ? Jfile_Write_Keeping_Backup : Jfile_Write;
        {
            Json_Guard first(BigValue(0));
            ASSERT_EQ(writer(path.c_str(), first.get()), 0);
        }
        for (int round = 0; round < 16; round++) {
            SCOPED_TRACE("round " + std::to_string(round));
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(ready[0]);
                char byte = 'r';
                if (write(ready[1], &byte, 1) != 1)
                    _exit(1);
                for (int64_t gen = 1 + round * 1000;; gen++) {
                    json_object *value = BigValue(gen);
                    writer(path.c_str(), value);
                    json_object_put(value);
                }
            }
            close(ready[1]);
            char byte;
            ASSERT_EQ(read(ready[0], &byte, 1), 1);
            close(ready[0]);
            // Kill at a different point of the write cycle each round.
            usleep((useconds_t)((round * 7919) % 30000));
            kill(child, SIGKILL);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(CheckWhole(path), "");
            if (backup && access((path + ".bak").c_str(), F_OK) == 0) {
                EXPECT_EQ(CheckWhole(path + ".bak"), "");
            }
        }

        // Left-over temporary files are hidden from "*.json" and from plain listings.
        glob_t found;
        ASSERT_EQ(glob(At("/etc/nas/*.json").c_str(), 0, nullptr, &found), 0);
        std::vector<std::string> names(found.gl_pathv, found.gl_pathv + found.gl_pathc);
        globfree(&found);
        EXPECT_EQ(names, std::vector<std::string>{path});
        DIR *dir = opendir(At("/etc/nas").c_str());
        ASSERT_NE(dir, nullptr);
        while (struct dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            EXPECT_TRUE(name == "state.json" || (backup && name == "state.json.bak") || name[0] == '.') << name;
        }
        closedir(dir);
        Jfile_Remove_Cut_Writes(path.c_str());
    }
}

}  // namespace
