// Fake extractor for tests: installs tests/fakes/fake_youtube_dl.py as the youtube-dl script
// of the sandbox root (run by the real python link) and writes its scenario; reads back the
// argument lists it was called with.
#pragma once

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
// The argument lists of every call so far, oldest first.
std::vector<std::vector<std::string>> Fake_Extractor_Calls(const std::string &root);
// The calls given `arg` as one whole argument: the lookups ("-J") when `lookup`, else the
// others (download runs, maintenance).
std::vector<std::vector<std::string>> Fake_Extractor_Select(const std::vector<std::vector<std::string>> &calls,
                                                            const std::string &arg, bool lookup);
