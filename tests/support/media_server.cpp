// Loopback media server: ffmpeg-generated media and a lighttpd child serving them.
#include "tests/support/media_server.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/process.h"
#include "tests/support/eventually.h"
#include "tests/support/lighttpd.h"
#include "tests/support/real_tools.h"

static bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Video and audio in the containers ffmpeg's DASH muxer picks for their codecs: VP9 in WebM
// with AAC in MP4 segments, or H.264 in MP4 with Opus in WebM (a merge needs Matroska).
static bool make_dash_mixed(const std::string &www, const char *name, const char *video, const char *audio)
{
    std::string dir = www + "/" + name;
    if (exists(dir + "/manifest.mpd"))
        return true;
    mkdir(dir.c_str(), 0755);
    std::vector<std::string> args = {"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                                     "sine=frequency=550:sample_rate=48000", "-t", "3", "-map", "0:v", "-map", "1:a"};
    if (std::string(video) == "vp9")
        args.insert(args.end(), {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "200k"});
    else
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    args.insert(args.end(), {"-c:a", std::string(audio) == "opus" ? "libopus" : "aac", "-b:a", "64k", "-use_template",
                             "1", "-use_timeline", "1", "-adaptation_sets", "id=0,streams=v id=1,streams=a", "-f", "dash",
                             dir + "/manifest.mpd"});
    return Real_Tools_Run(args);
}

// Five different clips all named video.mp4, in folders same/1 .. same/5.
static bool make_same_named(const std::string &www)
{
    mkdir((www + "/same").c_str(), 0755);
    for (int i = 1; i <= 5; i++) {
        std::string dir = www + "/same/" + std::to_string(i);
        mkdir(dir.c_str(), 0755);
        if (!Real_Tools_Make_Clip(dir + "/video.mp4", 1, "160x120", 200 + 100 * i))
            return false;
    }
    return true;
}

static bool make_dash(const std::string &www)
{
    std::string dir = www + "/dash";
    if (exists(dir + "/manifest.mpd"))
        return true;
    mkdir(dir.c_str(), 0755);
    return Real_Tools_Run({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "testsrc=size=640x360:rate=25", "-f", "lavfi", "-i", "sine=frequency=660:sample_rate=44100",
                "-t", "4", "-map", "0:v", "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset",
                "ultrafast", "-pix_fmt", "yuv420p", "-s:v:1", "320x180", "-b:v:0", "600k", "-b:v:1", "200k",
                "-c:a", "aac", "-b:a", "128k", "-use_template", "1", "-use_timeline", "1",
                "-adaptation_sets", "id=0,streams=v id=1,streams=a", "-f", "dash", dir + "/manifest.mpd"});
}

// The clips of the feeds: one, two and three; the episodes e01 to e03 are the same clips
// under the names a podcast's files have.
static bool make_feed_clips(const std::string &www)
{
    const char *names[] = {"one", "two", "three"};
    for (int i = 0; i < 3; i++) {
        std::string clip = www + "/" + names[i] + ".mp4", episode = www + "/e0" + std::to_string(i + 1) + ".mp4";
        if (!Real_Tools_Make_Clip(clip, 2, "320x240", 300 + 100 * i))
            return false;
        if (!exists(episode) && link(clip.c_str(), episode.c_str()) != 0)
            return false;
    }
    return true;
}

// One RSS feed of direct clips, each a file name (without ".mp4") and an entry title, named by
// absolute address.
static bool write_one_feed(const Media_Server &server, const char *file, const char *title,
                           const std::vector<std::pair<std::string, std::string>> &clips)
{
    std::ofstream feed(server.dir + "/www/" + file, std::ios::trunc);
    feed << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<rss version=\"2.0\"><channel><title>" << title << "</title><link>" << server.Url("/") << "</link>"
            "<description>" << clips.size() << " clips</description>\n";
    for (const auto &clip : clips) {
        std::string url = server.Url("/" + clip.first + ".mp4");
        feed << "<item><title>" << clip.second << "</title><link>" << url << "</link>"
             << "<enclosure url=\"" << url << "\" type=\"video/mp4\" length=\"1\"/>"
             << "<guid>" << clip.first << "</guid></item>\n";
    }
    feed << "</channel></rss>\n";
    return feed.good();
}

// The feeds name their clips by absolute address, so they are written once the port is known:
// three short clips; three episodes whose titles are nothing like their files' names, and hold a
// comma and a colon; and five clips whose last is the slow one (a multi-part video whose last
// part lasts seconds under a speed limit).
static bool write_feed(const Media_Server &server)
{
    return write_one_feed(server, "feed.rss", "Test feed", {{"one", "One"}, {"two", "Two"}, {"three", "Three"}}) &&
           write_one_feed(server, "episodes.rss", "Test episodes",
                          {{"e01", "Episode 01"}, {"e02", "Episode 02, the middle"}, {"e03", "Episode 03: the end"}}) &&
           write_one_feed(server, "five.rss", "Five parts",
                          {{"one", "One"}, {"two", "Two"}, {"three", "Three"}, {"clip", "Clip"}, {"slow", "Slow"}});
}

// A clip of about 5 MB, for downloads that must last a few seconds under a speed limit; the
// pattern tells two of them apart.
static bool make_big(const std::string &path, const char *pattern = "testsrc", const char *size = "640x360")
{
    if (exists(path))
        return true;
    return Real_Tools_Run({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                std::string(pattern) + "=size=" + size + ":rate=25", "-f", "lavfi", "-i", "sine=frequency=550:sample_rate=44100",
                "-t", "15", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-b:v", "2500k",
                "-c:a", "aac", "-shortest", "-movflags", "+faststart", path});
}

// An HLS master list with two variants (640x360 and 320x180, each with audio), two-second
// segments, complete (a video on demand).
static bool make_hls(const std::string &www)
{
    std::string dir = www + "/hlsm";
    if (exists(dir + "/master.m3u8"))
        return true;
    mkdir(dir.c_str(), 0755);
    return Real_Tools_Run({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "testsrc=size=640x360:rate=25", "-f", "lavfi", "-i", "sine=frequency=770:sample_rate=44100",
                "-t", "4", "-map", "0:v", "-map", "1:a", "-map", "0:v", "-map", "1:a", "-c:v", "libx264",
                "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-s:v:0", "640x360", "-b:v:0", "600k",
                "-s:v:1", "320x180", "-b:v:1", "200k", "-c:a", "aac", "-b:a", "96k", "-var_stream_map",
                "v:0,a:0 v:1,a:1", "-master_pl_name", "master.m3u8", "-hls_time", "2", "-hls_playlist_type",
                "vod", "-f", "hls", dir + "/v%v/index.m3u8"});
}

bool Media_Generate(const std::string &www)
{
    mkdir(www.c_str(), 0755);
    mkdir((www + "/noext").c_str(), 0755);
    return Real_Tools_Make_Clip(www + "/clip.mp4", 3, "320x240", 440) && make_dash(www) && make_feed_clips(www) &&
           make_big(www + "/big.mp4") && make_hls(www) && make_big(www + "/big2.mp4", "smptebars") &&
           make_dash_mixed(www, "vp9aac", "vp9", "aac") && make_dash_mixed(www, "h264opus", "h264", "opus") &&
           make_same_named(www) && Real_Tools_Make_Clip(www + "/noext/clip", 2, "320x240", 660) &&
           make_big(www + "/slow.mp4", "testsrc", "320x240");
}

// Segments the list at `path` names so far (0 while it is missing).
static int listed_segments(const std::string &path)
{
    std::ifstream list(path);
    std::string line;
    int count = 0;
    while (std::getline(list, line))
        count += line.compare(0, 8, "#EXTINF:") == 0;
    return count;
}

bool Media_Live_Start(const Media_Server &server, const std::string &folder, pid_t *pid)
{
    std::string dir = server.dir + "/www/" + folder;
    mkdir(dir.c_str(), 0755);
    std::vector<std::string> args = {"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                                     "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                                     "sine=frequency=880:sample_rate=44100", "-c:v", "libx264", "-preset",
                                     "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-f", "hls",
                                     "-hls_time", "1", "-hls_list_size", "5", "-hls_flags", "delete_segments",
                                     dir + "/live.m3u8"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    if (Process_Spawn(argv[0], argv.data(), nullptr, PROCESS_FD_NULL, PROCESS_FD_NULL, PROCESS_FD_NULL, pid) != 0)
        return false;
    bool ended = false;
    if (Eventually([&] {
            if (listed_segments(dir + "/live.m3u8") >= 3)
                return true;
            ended = waitpid(*pid, nullptr, WNOHANG) == *pid;
            return ended;
        }, 60000))
        return !ended;
    Media_Live_Stop(*pid);
    return false;
}

void Media_Live_Stop(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGINT);
        Process_Wait(pid, nullptr);
    }
}

bool Media_Server_Start(Media_Server *server)
{
    return Lighttpd_Start([server](int port) -> std::string {
        server->port = port;
        if (!write_feed(*server))
            return "";
        std::string conf = server->dir + "/lighttpd.conf";
        std::ofstream out(conf, std::ios::trunc);
        out << "server.document-root = \"" << server->dir << "/www\"\n"
            << "server.bind = \"127.0.0.1\"\n"
            << "server.port = " << port << "\n"
            << "server.errorlog = \"" << server->dir << "/lighttpd-error.log\"\n"
            // A file a test deletes or replaces is gone at once: lighttpd's stat cache would
            // serve a deleted file's bytes for a moment, which a download quick to start meets.
            << "server.stat-cache-engine = \"disable\"\n"
            << "server.modules = (\"mod_accesslog\")\n"
            << "accesslog.filename = \"" << server->dir << "/access.log\"\n"
            << "accesslog.format = \"%r %{Range}i %s\"\n"
            << "mimetype.assign = (\".mp4\" => \"video/mp4\", \".m4s\" => \"video/iso.segment\", "
               "\".mpd\" => \"application/dash+xml\", \".rss\" => \"application/rss+xml\", "
               "\".m3u8\" => \"application/vnd.apple.mpegurl\", \".ts\" => \"video/mp2t\", "
               "\".webm\" => \"video/webm\", \"\" => \"application/octet-stream\")\n";
        return conf;
    }, &server->port, &server->pid);
}

void Media_Server_Stop(Media_Server *server)
{
    Lighttpd_Stop(&server->pid);
}
