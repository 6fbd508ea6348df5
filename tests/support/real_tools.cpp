// Real external programs linked into a sandbox root, and media made with ffmpeg.
#include "tests/support/real_tools.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"
#include "tests/support/sandbox.h"

static void link_at(const char *target, const std::string &path)
{
    Sandbox_Make_Dirs(path.substr(0, path.rfind('/')));
    unlink(path.c_str());
    symlink(target, path.c_str());
}

void Real_Tools_Install(const std::string &root, const std::string &extractor)
{
    link_at("/usr/bin/python3", root + "/usr/local/bin/python");
    link_at(extractor.c_str(), root + "/usr/local/AppYard/morvane/util/youtube-dl");
    link_at("/usr/bin/ffmpeg", root + "/usr/local/bin/ffmpeg");
    link_at("/usr/bin/ffprobe", root + "/usr/local/bin/ffprobe");
    link_at("/usr/bin/ffmpeg", root + "/usr/local/AppYard/ffmpeg/bin/ffmpeg");
    link_at("/usr/bin/ffprobe", root + "/usr/local/AppYard/ffmpeg/bin/ffprobe");
}

std::string Real_Tools_Current_Extractor()
{
    const char *path = getenv("MORVANE_CURRENT_EXTRACTOR");
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISREG(st.st_mode) ? path : "";
}

bool Real_Tools_Run(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    pid_t pid;
    if (Process_Spawn(argv[0], argv.data(), nullptr, PROCESS_FD_NULL, PROCESS_FD_NULL, PROCESS_FD_NULL, &pid) != 0)
        return false;
    int status = 0;
    return Process_Wait(pid, &status) == 0 && Process_Exit_Code(status) == 0;
}

bool Real_Tools_Make_Clip(const std::string &path, int seconds, const char *size, int tone)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return true;
    return Real_Tools_Run({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                           std::string("testsrc=size=") + size + ":rate=25", "-f", "lavfi", "-i",
                           "sine=frequency=" + std::to_string(tone) + ":sample_rate=44100", "-t",
                           std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                           "-c:a", "aac", "-shortest", "-movflags", "+faststart", "-f", "mp4", path});
}
