// Real external programs linked into a sandbox root.
#include "tests/support/real_tools.h"

#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

static void make_dirs(const std::string &path)
{
    std::string at;
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty())
            continue;
        at += "/" + part;
        mkdir(at.c_str(), 0755);
    }
}

static void link_at(const char *target, const std::string &path)
{
    make_dirs(path.substr(0, path.rfind('/')));
    unlink(path.c_str());
    symlink(target, path.c_str());
}

void Real_Tools_Install(const std::string &root)
{
    link_at("/usr/bin/python3", root + "/usr/local/bin/python");
    link_at("/usr/bin/yt-dlp", root + "/usr/local/AppYard/morvane/util/youtube-dl");
    link_at("/usr/bin/ffmpeg", root + "/usr/local/bin/ffmpeg");
    link_at("/usr/bin/ffprobe", root + "/usr/local/bin/ffprobe");
    link_at("/usr/bin/ffmpeg", root + "/usr/local/AppYard/ffmpeg/bin/ffmpeg");
    link_at("/usr/bin/ffprobe", root + "/usr/local/AppYard/ffmpeg/bin/ffprobe");
}
