// Real external programs for tests: links the system's python3, yt-dlp, ffmpeg and ffprobe at
// their fixed paths under a sandbox root, as scripts/stage does; runs ffmpeg to make media.
#pragma once

#include <string>
#include <vector>

void Real_Tools_Install(const std::string &root);

// Runs a program (absolute path first) with its output on the null device; true when it
// exited with status 0.
bool Real_Tools_Run(const std::vector<std::string> &args);

// A short test picture with a tone, encoded as H.264/AAC mp4 by the system's ffmpeg (an
// existing file is kept). True on success.
bool Real_Tools_Make_Clip(const std::string &path, int seconds, const char *size, int tone);
