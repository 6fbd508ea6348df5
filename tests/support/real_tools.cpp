// Real external programs linked into a sandbox root.
#include "tests/support/real_tools.h"

#include <unistd.h>

#include "tests/support/sandbox.h"

static void link_at(const char *target, const std::string &path)
{
    Sandbox_Make_Dirs(path.substr(0, path.rfind('/')));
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
