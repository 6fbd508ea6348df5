// Real external programs for end-to-end tests: links the system's python3, ffmpeg and ffprobe
// at their fixed paths under a sandbox root, as scripts/stage does, and the extractor the
// test run is for: Debian's yt-dlp (linked), or the zip application of today's extractor that
// FETCH_TEST_EXTRACTOR names (copied, as scripts/stage EXTRACTOR=current does).
#pragma once

#include <string>

// The extractor of this test run: FETCH_TEST_EXTRACTOR when set, else /usr/bin/yt-dlp.
std::string Real_Tools_Extractor();

// Installs the tools into the root. False when the chosen extractor is not there: the
// current test is then skipped with the reason scripts/deps gave (its message contains
// "current extractor unavailable"), or fails when FETCH_REQUIRE_CURRENT_EXTRACTOR=1 (CI).
// Call from SetUp and return when false.
bool Real_Tools_Install(const std::string &root);
