// Loopback media server for end-to-end tests: media generated with ffmpeg at test time (a
// plain mp4, a DASH manifest with separate video and audio, an RSS feed of three direct
// videos, a larger clip for throttled downloads) served by a real lighttpd on 127.0.0.1.
// Nothing else is ever contacted.
#pragma once

#include <string>
#include <sys/types.h>

struct Media_Server {
    std::string dir;      // holds www/ (the document root), the config and the log
    int port = 0;
    pid_t pid = 0;
    std::string Url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// Generates the media into dir/www (once per folder: existing files are kept). True on success.
bool Media_Generate(const std::string &www);

// Starts lighttpd on a free loopback port serving dir/www; true once it accepts connections.
bool Media_Server_Start(Media_Server *server);
void Media_Server_Stop(Media_Server *server);
