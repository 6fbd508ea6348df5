// Fake extractor for tests: installs tests/fakes/fake_youtube_dl.py as the youtube-dl script
// of the sandbox root (run by the real python link) and writes its scenario; reads back the
// argument lists it was called with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <json-c/json.h>

// Links the interpreter and the fake into the root; an empty scenario, and an empty call log
// every user may append to (download runs call the fake as the user).
void Fake_Extractor_Install(const std::string &root);
// Sets what the fake answers for a URL ("-J"): the document (nullptr: "Unsupported URL").
// The scenario keeps earlier URLs. The document stays the caller's.
void Fake_Extractor_Answer(const std::string &root, const std::string &url, json_object *document,
                           double sleep_seconds = 0);
// Replaces the whole scenario text.
void Fake_Extractor_Scenario(const std::string &root, const std::string &scenario_json);
// Sets in `scenario` (a scenario object, {"urls": {...}}, the caller's; written with
// Fake_Extractor_Scenario) what the fake does for `url`: the document (JSON text, its answer to
// "-J") and the download run (JSON text: outputs, lines, waits). A gtest failure when the run
// is not JSON.
void Fake_Extractor_Script(json_object *scenario, const std::string &url, const std::string &doc_json,
                           const std::string &run_json);
// The argument lists of every call so far, oldest first.
std::vector<std::vector<std::string>> Fake_Extractor_Calls(const std::string &root);
// The calls given `arg` as one whole argument, or started from a document naming it as their
// address ("--load-info-json", read by Fake_Extractor_Calls): the lookups ("-J") when `lookup`,
// else the others (download runs, maintenance). An add's own run ("--print-to-file") is both.
std::vector<std::vector<std::string>> Fake_Extractor_Select(const std::vector<std::vector<std::string>> &calls,
                                                            const std::string &arg, bool lookup);
// The format selectors an add's own runs of `url` read on their input, oldest first.
std::vector<std::string> Fake_Extractor_Selectors(const std::string &root, const std::string &url);

// The document the extractor gives for one video (JSON text, "extractor" generic): format 18,
// 160x120, with `ext` (also the video's) and, when size >= 0, that "filesize"; with dash_pair
// also the pair 137 (mp4 video only, 5000 bytes) + 140 (m4a audio only, 128 kbit/s, 1000
// bytes). An empty ext leaves the video's and format 18's "ext" out, as flat entries do.
std::string Fake_Extractor_Video_Doc(const std::string &title, const std::string &ext = "mp4", int64_t size = -1,
                                     bool dash_pair = false);
