// Loopback media server for end-to-end tests: media generated with ffmpeg at test time (a
// plain mp4, DASH manifests with separate video and audio in one container and in two, three RSS
// feeds of direct videos (feed.rss of three; episodes.rss of three whose titles are not the
// files' names: "Episode 01" for e01.mp4; five.rss of five whose last is slow.mp4), five
// different clips that share one file name, a clip served without an extension, three larger
// clips for throttled downloads, an HLS master list of two variants, and live HLS streams encoded
// while they are served) served by a real lighttpd on 127.0.0.1, which logs each request line
// with its Range header and status in dir/access.log. Nothing else is ever contacted.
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

// A live HLS stream: ffmpeg encodes a test picture with a tone in real time into
// www/<folder>/live.m3u8 (one-second segments, a sliding window of five, no end mark while it
// runs). True with *pid once the list names three segments; the caller ends it with
// Media_Live_Stop.
bool Media_Live_Start(const Media_Server &server, const std::string &folder, pid_t *pid);
// Ends the stream as a broadcaster does: ffmpeg writes the list's end mark, then exits.
void Media_Live_Stop(pid_t pid);
