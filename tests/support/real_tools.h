// Real external programs for tests: links the system's python3, yt-dlp, ffmpeg and ffprobe at
// their fixed paths under a sandbox root, as scripts/stage does; runs ffmpeg to make media.
#pragma once

#include <string>
#include <vector>

// `extractor`: the script or zip application linked as the extractor (default: Debian's yt-dlp).
void Real_Tools_Install(const std::string &root, const std::string &extractor = "/usr/bin/yt-dlp");

// Today's extractor for the tests that need it (a live HLS recording): the file named by the
// environment variable MORVANE_CURRENT_EXTRACTOR when it exists, else "" (those tests skip).
std::string Real_Tools_Current_Extractor();

// Runs a program (absolute path first) with its output on the null device; true when it
// exited with status 0.
bool Real_Tools_Run(const std::vector<std::string> &args);

// A short test picture with a tone, encoded as H.264/AAC mp4 by the system's ffmpeg (an
// existing file is kept). True on success.
bool Real_Tools_Make_Clip(const std::string &path, int seconds, const char *size, int tone);
