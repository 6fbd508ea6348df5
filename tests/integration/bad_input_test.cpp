// Hostile input against the real fetchd and fetchweb: unreadable and mistyped requests, addresses and
// extractor texts, folders and links out of the shares, removal through links, forged account callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <functional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lib/extractor.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "tests/support/cgi_harness.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_extractor.h"
#include "tests/support/fake_online.h"
#include "tests/support/json_peek.h"

namespace {

const int kFinished = 3, kFailed = 4;
const char kRealExtractor[] = "/usr/bin/yt-dlp";
const std::string kEtc = "/usr/local/AppYard/morvane/etc/";

// A JSON string literal of any bytes (json-c copies them as they are).
std::string Quoted(const std::string &text)
{
    Json_Guard value(json_object_new_string_len(text.data(), (int)text.size()));
    return Json_Text(value.get());
}

// Every regular file and link under a folder, as paths relative to it.
void Walk(const std::string &dir, const std::string &rel, std::vector<std::string> *out)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (lstat((dir + "/" + name).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            Walk(dir + "/" + name, rel + "/" + name, out);
        else
            out->push_back(rel + "/" + name);
    }
    closedir(d);
}

// True when some call of the fake extractor was given exactly `arg` as one argument.
bool Given(const std::vector<std::vector<std::string>> &calls, const std::string &arg, bool lookup)
{
    return !Fake_Extractor_Select(calls, arg, lookup).empty();
}

// The calls of the fake extractor that named an address (its maintenance runs have one option).
size_t AddressCalls(const std::string &root)
{
    size_t n = 0;
    for (const auto &call : Fake_Extractor_Calls(root))
        n += call.size() > 1;
    return n;
}

// ---- fetchd's socket ----

// A daemon with one finished task whose file is in the share, and no download slot unless a
// test opens one.
class BadDaemonInput : public DaemonTest {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        Fake_Extractor_Install(root_);
        MakeDir("/volume1/Private", 0755);   // root's share: the user may neither write nor delete in it
        WriteFile("/volume1/Download/kept.mp4", "video");
        Seed({{"/Download", "/Download/kept.mp4"}});
        WriteFile(kEtc + "general-65534.json", R"({"max_download_count": 0})");
    }
    // Writes finished tasks (folder, result) as the task list file.
    void Seed(const std::vector<std::pair<std::string, std::string>> &tasks)
    {
        Json_Guard list(json_object_new_array());
        int n = 0;
        for (const auto &t : tasks) {
            json_object *o = json_object_new_object();
            Jdict_Set_Str(o, "url", ("http://127.0.0.1:9/seeded" + std::to_string(n++)).c_str());
            Jdict_Set_Str(o, "title", "Seeded");
            Jdict_Set_Int(o, "state", kFinished);
            Jdict_Set_Str(o, "virtual_location", t.first.c_str());
            Jdict_Set_Str(o, "virtual_path", t.second.c_str());
            Jlist_Append_Dict(list.get(), o);
        }
        ASSERT_EQ(Jfile_Write(TaskListPath().c_str(), list.get()), 0);
    }
    std::string Listing() { return Request(R"({"cmd":"list_download","list_type":-1,"start":0,"limit":0})"); }
    // The listed task with this address (nullptr when absent), from a fresh listing.
    json_object *Task(const std::string &url)
    {
        listing_.reset(json_tokener_parse(Listing().c_str()));
        json_object *items = nullptr;
        Jdict_Get_List(listing_.get(), "items", &items);
        for (int i = 0; i < Jlist_Length(items); i++)
            if (Json_Member(Jlist_At(items, i), "url") == Quoted(url))
                return Jlist_At(items, i);
        return nullptr;
    }
    int State(const std::string &url)
    {
        int32_t state = -1;
        Jdict_Get_Int(Task(url), "state", &state);
        return state;
    }
    // The tasks as listed and as saved (address, state, folder), and the files of the share.
    std::string Everything()
    {
        std::string text;
        Json_Guard listing(json_tokener_parse(Listing().c_str()));
        json_object *items = nullptr;
        Jdict_Get_List(listing.get(), "items", &items);
        Json_Guard saved(Jfile_Read(TaskListPath().c_str()));
        for (json_object *list : {items, saved.get()}) {
            for (int i = 0; i < Jlist_Length(list); i++) {
                json_object *t = Jlist_At(list, i);
                text += Json_Member(t, "url") + " " + Json_Member(t, "state") + " " +
                        Json_Member(t, "virtual_location") + "\n";
            }
            text += "--\n";
        }
        std::vector<std::string> files;
        Walk(At("/volume1"), "", &files);
        for (const std::string &f : files)
            text += f + "\n";
        return text;
    }

    Json_Guard listing_;
};

// Texts the daemon cannot take as a request: no reply, the daemon goes on serving, nothing changes
// and the extractor is never asked.
TEST_F(BadDaemonInput, UnreadableRequestsGetNoReplyAndChangeNothing)
{
    Start();
    const std::string before = Everything();
    std::string nested_member = R"({"cmd":"add_download","url":"http://127.0.0.1:9/nested","format":"2","x":)";
    nested_member += std::string(40, '[') + std::string(40, ']') + "}";
    std::string deep_objects;
    for (int i = 0; i < 100000; i++)
        deep_objects += "{\"a\":";
    std::string utf16 = "\xff\xfe";
    for (char c : std::string(R"({"cmd":"add_download","url":"http://127.0.0.1:9/utf16","format":"2"})")) {
        utf16 += c;
        utf16 += '\0';
    }
    auto add = [](const std::string &url) {
        return R"({"cmd":"add_download","format":"2","url":")" + url + "\"}";
    };
    struct Case {
        const char *label;
        std::string text;
    } cases[] = {
        {"100000 brackets", std::string(100000, '[')},
        {"100000 open objects", deep_objects},
        {"an add nested 40 deep", nested_member},
        {"an add over 512 KiB", add("http://127.0.0.1:9/" + std::string(600 * 1024, 'h'))},
        {"an add of 2 MiB", add("http://127.0.0.1:9/" + std::string(2 << 20, 'h'))},
        {"invalid byte", add("http://127.0.0.1:9/\xff\xfe.mp4")},
        {"cut sequence", add("http://127.0.0.1:9/\xe2\x82")},
        {"overlong slash", add("http://127.0.0.1:9/..\xc0\xaf..\xc0\xafx")},
        {"encoded surrogate", add("http://127.0.0.1:9/\xed\xa0\x80")},
        {"invalid byte in the name", "{\"cmd\":\"add_download\",\"url\":\"http://127.0.0.1:9/k\",\"format\":\"2\",\"\xff\":1}"},
        {"UTF-16", utf16},
        {"command a number", R"({"cmd":5,"url":"http://127.0.0.1:9/n","format":"2"})"},
        {"command a list", R"({"cmd":["add_download"],"url":"http://127.0.0.1:9/l","format":"2"})"},
        {"request a list", R"([{"cmd":"add_download","url":"http://127.0.0.1:9/a","format":"2"}])"},
        {"request a string", R"("add_download")"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Request(c.text), "") << c.label;
        EXPECT_EQ(Everything(), before) << c.label;
    }
    EXPECT_EQ(AddressCalls(root_), 0u);
}

// Members of the wrong type are named like missing ones; nothing is stopped, removed or added.
TEST_F(BadDaemonInput, WrongMemberTypesAreNamedAndChangeNothing)
{
    Start();
    const std::string before = Everything();
    struct Case {
        std::string request;
        const char *code;
        const char *message;
    } cases[] = {
        {R"({"cmd":"stop_download","cid":"0","list_type":0})", "5303", "\"cid\""},
        {R"({"cmd":"stop_download","cid":[0],"list_type":"0"})", "5303", "\"list_type\""},
        {R"({"cmd":"start_download","cid":"0","list_type":0})", "5303", "\"cid\""},
        {R"({"cmd":"start_download","cid":{"0":0},"list_type":0})", "5303", "\"cid\""},
        {R"({"cmd":"remove_download","cid":"0","remove_way":1,"remove_by_type":1})", "5303", "\"cid\""},
        {R"({"cmd":"remove_download","cid":[0],"remove_way":"1","remove_by_type":1})", "5303", "\"remove_way\""},
        {R"({"cmd":"remove_download","cid":[0],"remove_way":1,"remove_by_type":null})", "5303", "\"remove_by_type\""},
        {R"({"cmd":"list_download","list_type":"0","start":0,"limit":0})", "5303", "\"list_type\""},
        {R"({"cmd":"list_download","list_type":0,"start":"0","limit":0})", "5303", "\"start\""},
        {R"({"cmd":"list_download","list_type":0,"start":0,"limit":[]})", "5303", "\"limit\""},
        {R"({"cmd":"add_download","url":7,"format":"2"})", "5303", "\"Miss parameter url\""},
        {R"({"cmd":"add_download","url":null,"format":"2"})", "5303", "\"Miss parameter url\""},
        {R"({"cmd":"add_download","url":"","format":"2"})", "5303", "\"Miss parameter url\""},
        {R"({"cmd":"add_download","url":["http://127.0.0.1:9/a"],"format":"2"})", "5303", "\"Miss parameter url\""},
        {R"({"cmd":"add_playlist","url_list":"http://127.0.0.1:9/a","format":"2"})", "5303", "\"URL list not found\""},
        {R"({"cmd":"add_playlist","url_list":{"0":"http://127.0.0.1:9/a"},"format":"2"})", "5303",
         "\"URL list not found\""},
        // Ids that are not integers name no task (a text is not read as its number).
        {R"({"cmd":"stop_download","cid":["0"],"list_type":0})", "5303", "\"cid\""},
        {R"({"cmd":"remove_download","cid":["0"],"remove_way":1,"remove_by_type":1})", "5303", "\"cid\""},
        {R"({"cmd":"remove_download","cid":[null],"remove_way":1,"remove_by_type":1})", "5303", "\"cid\""},
        {R"({"cmd":"remove_download","cid":[0.5],"remove_way":1,"remove_by_type":1})", "5303", "\"cid\""},
        {R"({"cmd":"remove_download","cid":[99,"x"],"remove_way":1,"remove_by_type":1})", "5303", "\"cid\""},
        // Ids outside -1 .. 2^31-1: none may wrap to -1, "every finished task and its file".
        {R"({"cmd":"remove_download","cid":[99999999999999999999],"remove_way":1,"remove_by_type":1})", "5303",
         "\"cid\""},
        {R"({"cmd":"remove_download","cid":[4294967295],"remove_way":1,"remove_by_type":1})", "5303", "\"cid\""},
        {R"({"cmd":"remove_download","cid":[-2],"remove_way":1,"remove_by_type":1})", "5303", "\"cid\""},
        {R"({"cmd":"stop_download","cid":[-9223372036854775808],"list_type":1})", "5303", "\"cid\""},
        {R"({"cmd":"start_download","cid":[2147483648],"list_type":1})", "5303", "\"cid\""},
    };
    for (const Case &c : cases) {
        Json_Guard reply(RequestJson(c.request));
        ASSERT_TRUE(reply.get()) << c.request;
        EXPECT_EQ(Json_Member(reply.get(), "success"), "false") << c.request;
        EXPECT_EQ(Json_Member(reply.get(), "error_code"), c.code) << c.request;
        EXPECT_EQ(Json_Member(reply.get(), "error_msg"), c.message) << c.request;
        EXPECT_EQ(Everything(), before) << c.request;
    }
    EXPECT_EQ(AddressCalls(root_), 0u);
}

// Shell syntax in an address or a title is plain text: each address reaches the extractor as one
// argument, for the lookup and for the download, the download finishes, and no command ran.
TEST_F(BadDaemonInput, ShellSyntaxInAddressesIsNeverRun)
{
    MakeDir("/sentinel");
    WriteFile("/sentinel/file", "still here");
    const std::string marker = At("/pwned");
    const std::vector<std::string> urls = {
        "http://127.0.0.1:9/a; touch " + marker + "-semicolon",
        "http://127.0.0.1:9/b$(touch " + marker + "-dollar)",
        "http://127.0.0.1:9/c`touch " + marker + "-backtick`",
        "http://127.0.0.1:9/d|touch " + marker + "-pipe",
        "http://127.0.0.1:9/e&&touch " + marker + "-and",
        "http://127.0.0.1:9/f\ntouch " + marker + "-newline",
        "http://127.0.0.1:9/g'; touch " + marker + "-quote; '",
        "http://127.0.0.1:9/h; rm -rf " + At("/sentinel"),
    };
    Json_Guard scenario(json_tokener_parse(R"({"urls": {}})"));
    json_object *by_url = nullptr;
    Jdict_Get_Dict(scenario.get(), "urls", &by_url);
    for (size_t i = 0; i < urls.size(); i++) {
        // The title is the address too: it becomes a file name.
        std::string entry = R"({"json": {"id": "v", "extractor": "generic", "ext": "mp4", "title": )" +
                            Quoted("$(touch " + marker + "-title" + std::to_string(i) + ")`id`; " + urls[i]) +
                            R"(, "formats": [{"format_id": "18", "ext": "mp4", "width": 160, "height": 120}]},
                               "download": {"outputs": [{"content": "video"}]}})";
        json_object_object_add(by_url, urls[i].c_str(), json_tokener_parse(entry.c_str()));
    }
    Fake_Extractor_Scenario(root_, Json_Text(scenario.get()));
    WriteFile(kEtc + "general-65534.json", R"({"max_download_count": 10})");
    Start();
    for (const std::string &url : urls) {
        Json_Guard reply(RequestJson(R"({"cmd":"add_download","format":"18","url":)" + Quoted(url) + "}"));
        EXPECT_EQ(Json_Member(reply.get(), "success"), "true") << url;
    }
    for (const std::string &url : urls)
        EXPECT_TRUE(Eventually([&] { return State(url) == kFinished; })) << url << ": " << Json_Text(Task(url));
    std::vector<std::vector<std::string>> calls = Fake_Extractor_Calls(root_);
    for (const std::string &url : urls) {
        EXPECT_TRUE(Given(calls, url, true)) << url;
        EXPECT_TRUE(Given(calls, url, false)) << url;
    }
    std::vector<std::string> everything;
    Walk(root_, "", &everything);
    for (const std::string &path : everything)
        EXPECT_NE(path.rfind("/pwned", 0), 0u) << path;
    EXPECT_EQ(ReadFile("/sentinel/file"), "still here");
    std::vector<std::string> downloads;
    Walk(At("/volume1/Download"), "", &downloads);
    EXPECT_EQ(downloads.size(), urls.size() + 1) << ::testing::PrintToString(downloads);
}

// Texts of the extractor's document that become paths: an extension that is not 1 to 16 letters
// or digits is dropped (the run learns it from the file written), and a title is only a name, so
// the temporary name and the result stay in their folders.
TEST_F(BadDaemonInput, ExtractorTextsNeverLeaveTheirFolders)
{
    struct Case {
        const char *name;
        std::string ext;
        const char *title;
        const char *file;   // the result in /volume1/Download
    } cases[] = {
        {"climbing", "mp4/../../../../escape", "Climbing", "Climbing.mp4"},
        {"dots", "..", "Dots", "Dots.mp4"},
        {"long", std::string(17, 'a'), "Long", "Long.mp4"},
        {"spaced", "m p4", "Spaced", "Spaced.mp4"},
        {"title", "mp4", "../../../outside/evil", ".._.._.._outside_evil.mp4"},
        // Control bytes of a title reach neither a file name nor a label.
        {"control", "mp4", "Tab\there\x01\x1b[0m\x7f", "Tab_here__[0m_.mp4"},
    };
    Json_Guard scenario(json_tokener_parse(R"({"urls": {}})"));
    json_object *by_url = nullptr;
    Jdict_Get_Dict(scenario.get(), "urls", &by_url);
    for (const Case &c : cases) {
        std::string entry = R"({"json": {"id": "v", "extractor": "generic", "ext": )" + Quoted(c.ext) +
                            R"(, "title": )" + Quoted(c.title) + R"(, "formats": [{"format_id": "18", "ext": )" +
                            Quoted(c.ext) + R"(, "width": 160, "height": 120}]},
                               "download": {"outputs": [{"content": "video"}]}})";
        json_object_object_add(by_url, (std::string("http://127.0.0.1:9/") + c.name).c_str(),
                               json_tokener_parse(entry.c_str()));
    }
    Fake_Extractor_Scenario(root_, Json_Text(scenario.get()));
    MakeDir("/outside", 0777);
    WriteFile(kEtc + "general-65534.json", R"({"max_download_count": 10})");
    Start();
    for (const Case &c : cases) {
        std::string url = std::string("http://127.0.0.1:9/") + c.name;
        Json_Guard reply(RequestJson(R"({"cmd":"add_download","format":"18","url":")" + url + "\"}"));
        EXPECT_EQ(Json_Member(reply.get(), "success"), "true") << c.name;
    }
    for (const Case &c : cases) {
        std::string url = std::string("http://127.0.0.1:9/") + c.name;
        EXPECT_TRUE(Eventually([&] { return State(url) == kFinished; })) << c.name << ": " << Json_Text(Task(url));
        EXPECT_EQ(ReadFile(std::string("/volume1/Download/") + c.file), "video") << c.name;
        std::string label = Json_As_Str(Task(url), "title");
        EXPECT_TRUE(std::none_of(label.begin(), label.end(), [](char ch) { return (unsigned char)ch < 0x20 || ch == 0x7f; }))
            << c.name << ": " << label;
    }
    // Every output name is a plain name inside the task's run folder.
    const std::regex in_run_folder(At("/volume1/.@tmp/morvane/.@tmp_65534_") + "[0-9]+/[^/]+");
    for (const auto &call : Fake_Extractor_Calls(root_)) {
        for (size_t i = 0; i + 1 < call.size(); i++) {
            if (call[i] == "-o") {
                EXPECT_TRUE(std::regex_match(call[i + 1], in_run_folder)) << call[i + 1];
            }
        }
    }
    std::vector<std::string> everything;
    Walk(root_, "", &everything);
    for (const std::string &path : everything)
        if (path.find("escape") != std::string::npos || path.find("evil") != std::string::npos) {
            EXPECT_EQ(path.rfind("/volume1/Download/", 0), 0u) << path;
        }
}

// A file address is handed to the installed extractor like any other (the product has no scheme
// list); the extractor refuses it, so the add is queued without a description and its run fails
// before any download: nothing of the file reaches the share.
TEST_F(BadDaemonInput, FileAddressesAreRefusedByTheExtractor)
{
    if (access(kRealExtractor, R_OK) != 0)
        GTEST_SKIP() << kRealExtractor << " is not installed";
    Fake_Extractor_Scenario(root_, std::string(R"({"urls": {}, "delegate_to": ")") + kRealExtractor + "\"}");
    Start();
    const std::string url = "file:///etc/passwd";
    Json_Guard reply(RequestJson(R"({"cmd":"add_download","format":"morvane__best","url":")" + url + "\"}"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    EXPECT_EQ(Json_Member(Task(url), "title"), "\"passwd\"");   // never described: its address names it
    WriteFile(kEtc + "general-65534.json", R"({"max_download_count": 1})");
    reply.reset(RequestJson(R"({"cmd":"start_download","cid":[1],"list_type":0})"));
    EXPECT_TRUE(Eventually([&] { return State(url) == kFailed; })) << Json_Text(Task(url));
    std::vector<std::vector<std::string>> calls = Fake_Extractor_Calls(root_);
    EXPECT_TRUE(Given(calls, url, true));
    EXPECT_FALSE(Given(calls, url, false));
    for (const auto &call : calls)
        for (const std::string &a : call)
            EXPECT_NE(a, "--enable-file-urls");
    std::vector<std::string> files;
    Walk(At("/volume1"), "", &files);
    EXPECT_EQ(files, std::vector<std::string>{"/Download/kept.mp4"});
}

// Folders the user may not download into, besides those of DaemonAdd's destination test: the
// refusal names the folder and its reason (-2 no such share, -22 not a share path, -13 no write
// access or outside the share); no link is followed, not even one to another folder of the
// same share (it could be swapped for one that leads out).
TEST_F(BadDaemonInput, DestinationsOutsideTheUsersSharesAreRefused)
{
    const char kVideo[] = "http://127.0.0.1:9/clip.mp4";
    Json_Guard doc(json_tokener_parse(
        R"({"id": "clip", "title": "Clip", "extractor": "generic", "ext": "mp4",
            "formats": [{"format_id": "2", "ext": "mp4", "width": 640, "height": 360, "filesize": 5000}]})"));
    Fake_Extractor_Answer(root_, kVideo, doc.get());
    MakeDir("/volume1/Alice", 0700);
    ASSERT_EQ(chown(At("/volume1/Alice").c_str(), 1, 1), 0);   // another user's share
    MakeDir("/volume1/Download/sub");
    symlink(At("/volume1/Alice").c_str(), At("/volume1/Download/to-alice").c_str());
    symlink("../../outside", At("/volume1/Download/relative-out").c_str());
    symlink(At("/outside/not-yet").c_str(), At("/volume1/Download/dangling").c_str());
    symlink(At("/volume1/Download/sub").c_str(), At("/volume1/Download/inner").c_str());
    MakeDir("/outside", 0777);
    Start();
    struct Case {
        std::string location;
        int rc;   // 0: accepted
    } cases[] = {
        {"/etc", -2},
        {"/volume1/Download", -2},          // a physical path is no share path
        {At("/volume1/Download"), -2},
        {"/.@tmp/morvane", -2},             // hidden folders of a volume are no shares
        {"Download", -22},
        {"//Download", -22},
        {"/Download/./sub", -22},
        {"/Download/sub/..", -22},
        {"/Alice", -13},
        {"/Download/to-alice", -13},
        {"/Download/relative-out", -13},
        {"/Download/relative-out/new", -13},
        {"/Download/dangling", -13},             // could be made to lead anywhere later
        {"/Download/inner", -13},
        {"/Download/sub", -13},                  // root's folder, 0755: the user may not write it
        {"/Download/mine", 0},                   // missing: the run creates it
    };
    for (const Case &c : cases) {
        Json_Guard reply(RequestJson(std::string(R"({"cmd":"add_download","format":"2","url":")") + kVideo +
                                     R"(","location":)" + Quoted(c.location) + "}"));
        if (c.rc == 0) {
            EXPECT_EQ(Json_Member(reply.get(), "success"), "true") << c.location << ": " << Json_Text(reply.get());
            continue;
        }
        EXPECT_EQ(Json_Member(reply.get(), "error_code"), "5401") << c.location;
        EXPECT_EQ(Json_Member(reply.get(), "error_msg"),
                  Quoted("failed to VirPath_to_PhyPath " + c.location + " iRet = " + std::to_string(c.rc)))
            << c.location;
    }
    EXPECT_NE(Task(kVideo), nullptr);
    std::vector<std::string> outside;
    Walk(At("/outside"), "", &outside);
    Walk(At("/volume1/Alice"), "", &outside);
    Walk(At("/volume1/Download/sub"), "", &outside);
    EXPECT_TRUE(outside.empty()) << ::testing::PrintToString(outside);
}

// The folder is checked again when the download starts: a link swapped in after the add fails the
// task, and nothing is written where the link leads.
TEST_F(BadDaemonInput, LinkSwappedInAfterTheAddFailsTheRun)
{
    const char kVideo[] = "http://127.0.0.1:9/swap.mp4";
    Fake_Extractor_Scenario(root_, std::string(R"({"urls": {")") + kVideo + R"(": {
        "json": {"id": "swap", "title": "Swapped", "extractor": "generic", "ext": "mp4",
                 "formats": [{"format_id": "2", "ext": "mp4", "width": 640, "height": 360}]},
        "download": {"outputs": [{"content": "video"}]}}}})");
    MakeDir("/volume1/Download/clips", 0777);
    MakeDir("/outside", 0777);
    Start();
    Json_Guard reply(RequestJson(std::string(R"({"cmd":"add_download","format":"2","url":")") + kVideo +
                                 R"(","location":"/Download/clips"})"));
    ASSERT_EQ(Json_Member(reply.get(), "success"), "true") << Json_Text(reply.get());
    int32_t cid = -1;
    Jdict_Get_Int(reply.get(), "cid", &cid);
    ASSERT_EQ(rmdir(At("/volume1/Download/clips").c_str()), 0);
    ASSERT_EQ(symlink(At("/outside").c_str(), At("/volume1/Download/clips").c_str()), 0);
    WriteFile(kEtc + "general-65534.json", R"({"max_download_count": 1})");
    reply.reset(RequestJson(R"({"cmd":"start_download","list_type":0,"cid":[)" + std::to_string(cid) + "]}"));
    EXPECT_TRUE(Eventually([&] { return State(kVideo) == kFailed; })) << Json_Text(Task(kVideo));
    EXPECT_FALSE(Given(Fake_Extractor_Calls(root_), kVideo, false));
    std::vector<std::string> outside;
    Walk(At("/outside"), "", &outside);
    EXPECT_TRUE(outside.empty()) << ::testing::PrintToString(outside);
}

// remove_way 1 deletes with the user's identity and never follows a link: a task's file replaced
// by a link loses the link only; a folder replaced by a link to root's share keeps everything.
TEST_F(BadDaemonInput, RemovingThroughALinkDeletesNoTarget)
{
    MakeDir("/outside", 0777);
    WriteFile("/volume1/Private/root.mp4", "root's");
    WriteFile("/volume1/Private/b.mp4", "root's too");
    WriteFile("/outside/mine.mp4", "the user's");
    ASSERT_EQ(chown(At("/outside/mine.mp4").c_str(), 65534, 65534), 0);
    Seed({{"/Download", "/Download/a.mp4"}, {"/Download", "/Download/c.mp4"}, {"/Download/sub", "/Download/sub/b.mp4"}});
    ASSERT_EQ(symlink(At("/volume1/Private/root.mp4").c_str(), At("/volume1/Download/a.mp4").c_str()), 0);
    ASSERT_EQ(symlink(At("/outside/mine.mp4").c_str(), At("/volume1/Download/c.mp4").c_str()), 0);
    ASSERT_EQ(symlink(At("/volume1/Private").c_str(), At("/volume1/Download/sub").c_str()), 0);
    Start();
    Json_Guard reply(RequestJson(R"({"cmd":"remove_download","cid":[0,1,2],"remove_way":1,"remove_by_type":1})"));
    EXPECT_EQ(Json_Member(reply.get(), "success"), "true");
    EXPECT_EQ(Task("http://127.0.0.1:9/seeded0"), nullptr);
    EXPECT_EQ(Task("http://127.0.0.1:9/seeded2"), nullptr);
    // The links in the user's folder are gone; every target stays.
    EXPECT_FALSE(Exists("/volume1/Download/a.mp4"));
    EXPECT_FALSE(Exists("/volume1/Download/c.mp4"));
    EXPECT_EQ(ReadFile("/volume1/Private/root.mp4"), "root's");
    EXPECT_EQ(ReadFile("/outside/mine.mp4"), "the user's");
    // Through the folder link the file is root's, in root's folder: the user may not delete it.
    EXPECT_TRUE(Exists("/volume1/Download/sub"));
    EXPECT_EQ(ReadFile("/volume1/Private/b.mp4"), "root's too");
}

// ---- fetchweb ----

// Twitch with two accounts, linked by the codes "first" and "second" (each works once).
std::string TwoTwitchAccounts()
{
    return R"({"twitch": )" +
           Fake_Twitch(R"("users": [{"id": "1", "login": "first_account", "code": "first"},)"
                       R"( {"id": "2", "login": "second_account", "code": "second"}])") +
           "}";
}

std::string Md5(const std::string &text)
{
    char digest[33];
    GetMD5(digest, sizeof digest, text.c_str());
    return digest;
}

class BadWebInput : public CgiTest {
protected:
    void SetUp() override
    {
        CgiTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(Fake_Online_Shared(), nullptr) << "the fake online services did not start";
        fake().Set_Routes({});
        Sandbox_Write_Settings(root_, fake().Base(), Fake_Settings(fake().Base()));
        ASSERT_FALSE(HasFatalFailure());
        FakeDaemon(R"({"success":true})");
        Fake_Extractor_Install(root_);
    }
    Fake_Online &fake() { return *Fake_Online_Shared(); }
    Cgi_Result Callback(const std::string &params) { return Run("act=login&" + params); }
    // The per-user files of the etc folder that hold accounts ("new-subscription-*").
    std::vector<std::string> Pending()
    {
        std::vector<std::string> found, files;
        Walk(At(kEtc), "", &files);
        for (const std::string &f : files)
            if (f.find("subscription") != std::string::npos)
                found.push_back(f);
        return found;
    }
};

// The address actions with addresses an extractor or a shell would misread: "-" addresses never
// reach the extractor, the others reach it whole, and no command runs.
TEST_F(BadWebInput, HostileAddressesInTheAddressActions)
{
    Fake_Extractor_Scenario(root_, R"({"urls": {}, "any": {"json": {"id": "x", "title": "Any", "extractor": "generic",
                                      "ext": "mp4", "formats": []}}})");
    const std::string marker = At("/pwned");
    struct Case {
        std::string url;
        bool reaches;   // given to the extractor
    } cases[] = {
        {"--exec=touch " + marker + "-exec", false},
        {"-o" + marker + "-output", false},
        {"http://127.0.0.1:9/a; touch " + marker + "-semicolon", true},
        {"http://127.0.0.1:9/$(touch " + marker + "-dollar)", true},
        {"http://127.0.0.1:9/`touch " + marker + "-backtick`", true},
    };
    // No extractor ran, so it gave no reason.
    const std::string unsupported =
        R"({ "success": false, "error_code": 5631, "error_msg": "Unsupported URL", "error_detail": "" })" "\n";
    const std::string failed = R"({ "success": false, "error_code": 5401 })" "\n";
    for (const Case &c : cases) {
        Cgi_Result check = RunAs("act=check_url&url=" + Cgi_Encode(c.url));
        Cgi_Result formats = RunAs("act=get_format&url=" + Cgi_Encode(c.url));
        Cgi_Result playlist = RunAs("act=list_playlist&url=" + Cgi_Encode(c.url));
        if (c.reaches) {
            EXPECT_EQ(check.body,
                      "{\"success\":true,\"playlist\":false,\"flvcd\":false,\"title\":\"Any\",\"provider\":\"generic\"}\n")
                << c.url;
        } else {
            EXPECT_EQ(check.body, unsupported) << c.url;
            // No description: only the generic choice.
            EXPECT_EQ(formats.body,
                      "{\"success\":true,\"formats\":[{\"format\":\"bestvideo+bestaudio\",\"ext\":\"auto\",\"dimension\":\"Best\"}],"
                      "\"error_detail\":\"\"}\n")
                << c.url;
        }
        EXPECT_EQ(playlist.body, failed) << c.url;
        EXPECT_EQ(Given(Fake_Extractor_Calls(root_), c.url, true), c.reaches) << c.url;
    }
    // The marker appears in no argument but as part of a whole address.
    for (const auto &call : Fake_Extractor_Calls(root_))
        for (const std::string &a : call)
            if (a.find(marker) != std::string::npos) {
                EXPECT_EQ(a.rfind("http://127.0.0.1:9/", 0), 0u) << a;
            }
    std::vector<std::string> everything;
    Walk(root_, "", &everything);
    for (const std::string &path : everything)
        EXPECT_NE(path.rfind("/pwned", 0), 0u) << path;
}

// Parameters that are not UTF-8 or hold a NUL, and task ids outside -1 .. 2^31-1, are refused
// before any action, naming the parameter: nothing reaches the daemon, the extractor or a file.
// A later duplicate is never read, so it is let be.
TEST_F(BadWebInput, MalformedParametersAreNamedAndGoNowhere)
{
    struct Case {
        std::string query;
        const char *name;   // nullptr: accepted
    } cases[] = {
        {"act=add_download&format=2&url=http://127.0.0.1:9/%FF.mp4", "url"},
        {"act=add_playlist&format=2&url=http://127.0.0.1:9/a.mp4,http://127.0.0.1:9/%C0%AF", "url"},
        {"act=check_url&url=http://127.0.0.1:9/%ED%A0%80", "url"},
        {"act=stop_download&list_type=1&cid=%E2%82", "cid"},
        {"act=set_general_option&max_download_count=3&max_download_speed=0&location=/Download%FE",
         "location"},
        {"act=add_youtube_channel&channel_url=UC%F5x", "channel_url"},
        {"act=stop_download&list_type=1&cid=1&cid=%FF", nullptr},
        {"act=stop_download&list_type=1&cid=1&%FF=x", nullptr},
        {"act=stop_download&list_type=1&cid=1%002", "cid"},
        {"act=add_download&format=2&url=http://127.0.0.1:9/a.mp4%00.sh", "url"},
        {"act=remove_download&remove_way=1&cid=99999999999999999999", "cid"},
        {"act=remove_download&remove_way=1&cid=3,4294967295", "cid"},
        {"act=start_download&cid=-2", "cid"},
        {"act=stop_download&list_type=1&cid=-1", nullptr},
    };
    for (const Case &c : cases) {
        Cgi_Result r = RunAs(c.query);
        if (c.name) {
            EXPECT_EQ(r.body, R"({ "success": false, "error_code": 5303, "error_msg": ")" + std::string(c.name) +
                                  "\" }\n")
                << c.query;
        } else {
            EXPECT_EQ(r.body, "{\"success\":true}\n") << c.query;
        }
    }
    EXPECT_EQ(FakeDaemonRequests().size(), 3u);   // the three accepted stops
    // A session id followed by a NUL and more text is no session.
    Cgi_Result r = Run("sid=" + sid_ + "%00junk&act=list_download");
    EXPECT_EQ(r.body, Cgi_Code_Line(5000));
    EXPECT_EQ(FakeDaemonRequests().size(), 3u);
    EXPECT_TRUE(Fake_Extractor_Calls(root_).empty());
    EXPECT_TRUE(fake().Requests().empty());
    EXPECT_FALSE(Exists(kEtc + "general-65534.json"));
}

// A file address is the installed extractor's to refuse.
TEST_F(BadWebInput, FileAddressIsUnsupported)
{
    if (access(kRealExtractor, R_OK) != 0)
        GTEST_SKIP() << kRealExtractor << " is not installed";
    Fake_Extractor_Scenario(root_, std::string(R"({"urls": {}, "delegate_to": ")") + kRealExtractor + "\"}");
    Cgi_Result r = RunAs("act=check_url&url=" + Cgi_Encode("file:///etc/passwd"));
    Json_Guard reply(json_tokener_parse(r.body.c_str()));
    EXPECT_EQ(Json_Int(reply.get(), "error_code"), 5631) << r.body;
    EXPECT_EQ(Json_Str(reply.get(), "error_msg"), "Unsupported URL") << r.body;
    // The extractor's own reason comes along.
    EXPECT_EQ(Json_Str(reply.get(), "error_detail").rfind("ERROR:", 0), 0u) << r.body;
    EXPECT_NE(Json_Str(reply.get(), "error_detail").find("file://"), std::string::npos) << r.body;
    EXPECT_TRUE(Given(Fake_Extractor_Calls(root_), "file:///etc/passwd", true));
}

// Playlist ids that could name a path are sent percent-encoded and never become cache file names.
TEST_F(BadWebInput, PlaylistIdsWithPathSyntaxAreEncodedAndNotCached)
{
    fake().Set_Routes({Fake_Reply("GET", "/youtube/v3/playlistItems", 200,
                                  R"({"nextPageToken": "NEXT", "items": [{"snippet": {"title": "One",
                                      "publishedAt": "2024-01-02T03:04:05Z", "resourceId": {"videoId": "v1"}}}]})")});
    struct Case {
        const char *id;
        const char *sent;
    } cases[] = {
        {"../../../x", "..%2F..%2F..%2Fx"},
        {"..", ".."},
        {"PL/../../y", "PL%2F..%2F..%2Fy"},
        {"/abs", "%2Fabs"},
        {"a%2Fb", "a%252Fb"},
    };
    std::vector<std::string> before;
    Walk(root_, "", &before);
    size_t asked = 0;
    for (const Case &c : cases) {
        for (int round = 0; round < 2; round++) {
            Cgi_Result r = RunAs("act=list_playlist&url=" + Cgi_Encode(fake().Base() + "/playlist?list=" + c.id));
            Json_Guard reply(json_tokener_parse(r.body.c_str()));
            EXPECT_EQ(Json_Member(reply.get(), "total"), "1") << c.id << ": " << r.body;
            std::vector<Fake_Request> requests = fake().Requests();
            ASSERT_EQ(requests.size(), ++asked) << c.id;   // never served from a cache
            EXPECT_EQ(requests.back().Param("playlistId"), c.sent) << c.id;
        }
    }
    std::vector<std::string> after;
    Walk(root_, "", &after);
    for (const std::string &path : after) {
        if (std::find(before.begin(), before.end(), path) != before.end())
            continue;
        // New files: only the title caches of the listed videos, in the cache folder.
        EXPECT_EQ(path.rfind("/volume1/.@tmp/morvane/", 0), 0u) << path;
        EXPECT_NE(path.find(".title.json"), std::string::npos) << path;
    }
}

// Forged or odd account callbacks (the session that ended, the id of no session and a provider
// text holding "</script>" are in WebSubscription's failed-callback test).
TEST_F(BadWebInput, CallbackOfASessionWhoseUserIsUnknownWritesNothing)
{
    fake().Set_Scenario(TwoTwitchAccounts());
    // "0000aaaa" is the login log's session of "admin", who is no user of this system.
    Cgi_Result r = Callback("code=first&id=" + Md5("0000aaaa") + "&type=twitch");
    EXPECT_EQ(r.body, Cgi_Failed_Page("\"\""));
    EXPECT_TRUE(fake().Requests().empty());
    EXPECT_EQ(Pending(), std::vector<std::string>{});
}

// A code of 1 MB (the web server's limit on addresses leaves a form body as the way to send it)
// goes to the provider whole, as one value; its refusal writes nothing.
TEST_F(BadWebInput, HugeCodeIsSentWholeAndItsRefusalWritesNothing)
{
    fake().Set_Scenario(TwoTwitchAccounts());
    std::string code;
    while (code.size() < (1u << 20))
        code += "a&b=c%2F+;</script>";
    std::string body = "act=login&code=" + Cgi_Encode(code) + "&id=" + Md5(sid_) + "&type=twitch";
    Cgi_Result r = Run("", &body);
    EXPECT_EQ(r.body, Cgi_Failed_Page("\"Invalid authorization code\""));
    std::vector<Fake_Request> requests = fake().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].Form("code") == code);
    EXPECT_FALSE(requests[0].Has_Form("b"));
    EXPECT_EQ(Pending(), std::vector<std::string>{});
}

// A second callback replaces the account waiting for confirmation; a replayed code that the
// provider refuses leaves the waiting one as it was.
TEST_F(BadWebInput, SecondCallbackReplacesThePendingAccount)
{
    const std::string state = "&id=" + Md5(sid_) + "&type=twitch";
    fake().Set_Scenario(TwoTwitchAccounts());
    EXPECT_EQ(Callback("code=first" + state).body, kCgiLinkedPage);
    EXPECT_EQ(Callback("code=second" + state).body, kCgiLinkedPage);
    const std::string pending = ReadFile(kEtc + "new-subscription-65534.json");
    Json_Guard waiting(json_tokener_parse(pending.c_str()));
    EXPECT_EQ(Json_Member(waiting.get(), "account"), "\"second_account\"");
    EXPECT_EQ(Json_Member(waiting.get(), "account_id"), "\"2\"");

    // A code works once: replayed, Twitch refuses it and says why.
    EXPECT_EQ(Callback("code=first" + state).body, Cgi_Failed_Page("\"Invalid authorization code\""));
    EXPECT_EQ(ReadFile(kEtc + "new-subscription-65534.json"), pending);
    EXPECT_EQ(RunAs("act=check_new_subscription").body,
              "{\"success\":true,\"login\":true,\"account\":\"second_account\",\"account_type\":\"twitch\"}\n");
}

}  // namespace
