// Real external programs for end-to-end tests: links the system's python3, yt-dlp, ffmpeg
// and ffprobe at their fixed paths under a sandbox root, as scripts/stage does.
#pragma once

#include <string>

void Real_Tools_Install(const std::string &root);
