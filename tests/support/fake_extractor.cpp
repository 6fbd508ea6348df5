// Fake extractor installation and inspection for tests.
#include "tests/support/fake_extractor.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "tests/support/json_peek.h"
#include "tests/support/sandbox.h"

#ifndef FAKE_YOUTUBE_DL
#error "FAKE_YOUTUBE_DL must name tests/fakes/fake_youtube_dl.py"
#endif

static std::string util_dir(const std::string &root)
{
    return root + "/usr/local/AppYard/morvane/util";
}

void Fake_Extractor_Install(const std::string &root)
{
    Sandbox_Make_Dirs(util_dir(root));
    Sandbox_Make_Dirs(root + "/usr/local/bin");
    unlink((root + "/usr/local/bin/python").c_str());
    symlink("/usr/bin/python3", (root + "/usr/local/bin/python").c_str());
    unlink((util_dir(root) + "/youtube-dl").c_str());
    symlink(FAKE_YOUTUBE_DL, (util_dir(root) + "/youtube-dl").c_str());
    Fake_Extractor_Scenario(root, "{\"urls\": {}}");
    // Download runs call the fake with the user's identity: it must be able to log its calls
    // and the formats chosen for it.
    for (const char *log : {"/fake-calls.jsonl", "/fake-selectors.txt"}) {
        std::string path = util_dir(root) + log;
        unlink(path.c_str());
        std::ofstream(path, std::ios::trunc).close();
        chmod(path.c_str(), 0666);
    }
}

void Fake_Extractor_Scenario(const std::string &root, const std::string &scenario_json)
{
    // Whole or not at all: a download the daemon starts at once may read it meanwhile.
    Sandbox_Write_File(util_dir(root) + "/fake-scenario.json", scenario_json);
}

void Fake_Extractor_Script(json_object *scenario, const std::string &url, const std::string &doc_json,
                           const std::string &run_json)
{
    json_object *download = json_tokener_parse(run_json.c_str());
    ASSERT_NE(download, nullptr) << run_json;
    json_object *entry = json_object_new_object();
    json_object_object_add(entry, "json", json_tokener_parse(doc_json.c_str()));
    json_object_object_add(entry, "download", download);
    json_object *urls = nullptr;
    Jdict_Get_Dict(scenario, "urls", &urls);
    json_object_object_add(urls, url.c_str(), entry);
}

void Fake_Extractor_Answer(const std::string &root, const std::string &url, json_object *document,
                           double sleep_seconds)
{
    std::string path = util_dir(root) + "/fake-scenario.json";
    Json_Guard scenario(Jfile_Read(path.c_str()));
    if (!scenario.get())
        scenario.reset(json_object_new_object());
    json_object *urls = nullptr;
    if (Jdict_Get_Dict(scenario.get(), "urls", &urls) != 0) {
        urls = json_object_new_object();
        json_object_object_add(scenario.get(), "urls", urls);
    }
    if (!document) {
        json_object_object_del(urls, url.c_str());
    } else {
        json_object *entry = json_object_new_object();
        json_object_object_add(entry, "json", json_object_get(document));
        json_object_object_add(entry, "sleep", json_object_new_double(sleep_seconds));
        json_object_object_add(urls, url.c_str(), entry);
    }
    Fake_Extractor_Scenario(root, Json_Text(scenario.get()));   // readable by the user, whole or not at all
}

// The address each document a run started from (--load-info-json) named, by the document's
// path, as the fake logged them: a run folder's document always names its task's address.
static std::mutex g_documents_lock;
static std::map<std::string, std::string> g_document_address;

std::vector<std::vector<std::string>> Fake_Extractor_Calls(const std::string &root)
{
    std::vector<std::vector<std::string>> calls;
    std::ifstream in(util_dir(root) + "/fake-calls.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        Json_Guard logged(json_tokener_parse(line.c_str()));
        json_object *args = logged.get();
        const char *address = nullptr;
        if (json_object_is_type(args, json_type_object)) {
            Jdict_Get_Str(args, "address", &address);
            json_object_object_get_ex(logged.get(), "args", &args);
        }
        std::vector<std::string> call;
        for (int i = 0; i < Jlist_Length(args); i++)
            call.push_back(json_object_get_string(Jlist_At(args, i)));
        auto document = std::find(call.begin(), call.end(), "--load-info-json");
        if (address && document != call.end() && document + 1 != call.end()) {
            std::lock_guard<std::mutex> hold(g_documents_lock);
            g_document_address[*(document + 1)] = address;
        }
        calls.push_back(call);
    }
    return calls;
}

// The address a call was given: as an argument, or through the document it started from.
static bool names_address(const std::vector<std::string> &call, const std::string &arg)
{
    for (size_t i = 0; i < call.size(); i++) {
        if (call[i] == arg)
            return true;
        if (call[i] == "--load-info-json" && i + 1 < call.size()) {
            std::lock_guard<std::mutex> hold(g_documents_lock);
            auto found = g_document_address.find(call[i + 1]);
            if (found != g_document_address.end() && found->second == arg)
                return true;
        }
    }
    return false;
}

std::vector<std::vector<std::string>> Fake_Extractor_Select(const std::vector<std::vector<std::string>> &calls,
                                                            const std::string &arg, bool lookup)
{
    std::vector<std::vector<std::string>> found;
    for (const auto &call : calls) {
        // An add's own run ("--print-to-file") looks the address up and downloads it.
        bool both = std::find(call.begin(), call.end(), "--print-to-file") != call.end();
        bool is_lookup = std::find(call.begin(), call.end(), "-J") != call.end();
        if (names_address(call, arg) && (both || is_lookup == lookup))
            found.push_back(call);
    }
    return found;
}

std::vector<std::string> Fake_Extractor_Selectors(const std::string &root, const std::string &url)
{
    std::vector<std::string> told;
    std::ifstream in(util_dir(root) + "/fake-selectors.txt");
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.rfind('\t');
        if (tab != std::string::npos && line.compare(0, tab, url) == 0)
            told.push_back(line.substr(tab + 1));
    }
    return told;
}

std::string Fake_Extractor_Video_Doc(const std::string &title, const std::string &ext, int64_t size, bool dash_pair)
{
    Json_Guard doc(json_tokener_parse(R"({"id": "v1", "extractor": "generic",
        "formats": [{"format_id": "18", "width": 160, "height": 120}]})"));
    Jdict_Set_Str(doc.get(), "title", title.c_str());
    json_object *formats = nullptr;
    Jdict_Get_List(doc.get(), "formats", &formats);
    if (size >= 0)
        Jdict_Set_Int64(Jlist_At(formats, 0), "filesize", size);
    if (!ext.empty()) {
        Jdict_Set_Str(doc.get(), "ext", ext.c_str());
        Jdict_Set_Str(Jlist_At(formats, 0), "ext", ext.c_str());
    }
    if (dash_pair) {
        json_object_array_add(formats, json_tokener_parse(R"({"format_id": "137", "ext": "mp4", "vcodec": "avc1",
            "acodec": "none", "width": 160, "height": 120, "filesize": 5000})"));
        json_object_array_add(formats, json_tokener_parse(R"({"format_id": "140", "ext": "m4a", "vcodec": "none",
            "acodec": "mp4a.40.2", "abr": 128, "filesize": 1000})"));
    }
    return Json_Text(doc.get());
}
