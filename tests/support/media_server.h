// Loopback media server for end-to-end tests: media generated with ffmpeg at test time (a
// plain mp4, DASH manifests with separate video and audio in one container and in two, an RSS
// feed of three direct videos, five different clips that share one file name, a clip served
// without an extension, two larger clips for throttled downloads, and a live HLS stream on
// demand) served by a real lighttpd on 127.0.0.1. Nothing else is ever contacted.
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

// A live HLS stream in dir/www/NAME/index.m3u8 (a sliding window of 1-second segments, no end
// mark while it runs) that ffmpeg writes in real time for `seconds`. The pid of that ffmpeg,
// 0 when it could not be started; the caller ends it with Media_Live_Stop.
pid_t Media_Live_Start(const Media_Server &server, const std::string &name, int seconds);
void Media_Live_Stop(pid_t pid);

// Starts lighttpd on a free loopback port serving dir/www; true once it accepts connections.
bool Media_Server_Start(Media_Server *server);
void Media_Server_Stop(Media_Server *server);
