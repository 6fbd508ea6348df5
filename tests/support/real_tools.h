// Real external programs for tests: links the system's python3, ffmpeg and ffprobe at their
// fixed paths under a sandbox root, as scripts/stage does, and the extractor the test run is
// for: Debian's yt-dlp (linked), or the zip application of today's extractor that
// FETCH_TEST_EXTRACTOR names (copied, as scripts/stage EXTRACTOR=current does); runs ffmpeg
// to make media.
#pragma once

#include <string>
#include <vector>

// The extractor of this test run: FETCH_TEST_EXTRACTOR when set, else /usr/bin/yt-dlp.
std::string Real_Tools_Extractor();

// Installs the tools into the root. False when the chosen extractor is not there: the
// current test is then skipped with the reason scripts/deps gave (its message contains
// "current extractor unavailable"), or fails when FETCH_REQUIRE_CURRENT_EXTRACTOR=1 (CI).
// Call from SetUp and return when false.
bool Real_Tools_Install(const std::string &root);

// Runs a program (absolute path first) with its output on the null device; true when it
// exited with status 0.
bool Real_Tools_Run(const std::vector<std::string> &args);

// A short test picture with a tone, encoded as H.264/AAC mp4 by the system's ffmpeg (an
// existing file is kept). True on success.
bool Real_Tools_Make_Clip(const std::string &path, int seconds, const char *size, int tone);
