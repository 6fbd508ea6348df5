// Real external programs linked (or, for a zip application, copied) into a sandbox root, and
// media made with ffmpeg.
#include "tests/support/real_tools.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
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

// Marks the current test skipped (GTEST_SKIP returns from a void function only).
static void skip_test(const std::string &message)
{
    GTEST_SKIP() << message;
}

std::string Real_Tools_Extractor()
{
    const char *chosen = getenv("FETCH_TEST_EXTRACTOR");
    return chosen && chosen[0] ? chosen : "/usr/bin/yt-dlp";
}

bool Real_Tools_Install(const std::string &root)
{
    link_at("/usr/bin/python3", root + "/usr/local/bin/python");
    link_at("/usr/bin/ffmpeg", root + "/usr/local/bin/ffmpeg");
    link_at("/usr/bin/ffprobe", root + "/usr/local/bin/ffprobe");
    link_at("/usr/bin/ffmpeg", root + "/usr/local/AppYard/ffmpeg/bin/ffmpeg");
    link_at("/usr/bin/ffprobe", root + "/usr/local/AppYard/ffmpeg/bin/ffprobe");

    std::string extractor = Real_Tools_Extractor();
    std::string installed = root + "/usr/local/AppYard/morvane/util/youtube-dl";
    if (extractor == "/usr/bin/yt-dlp") {
        link_at(extractor.c_str(), installed);
        return true;
    }
    std::ifstream from(extractor, std::ios::binary);
    if (!from) {
        std::string reason = Sandbox_Read_File(extractor.substr(0, extractor.rfind('/') + 1) + "unavailable");
        std::string message = "current extractor unavailable: " + extractor + " is missing; " +
                              (reason.empty() ? "run scripts/deps to fetch it\n" : reason);
        const char *require = getenv("FETCH_REQUIRE_CURRENT_EXTRACTOR");
        if (require && std::string(require) == "1")
            ADD_FAILURE() << message;
        else
            skip_test(message);
        return false;
    }
    Sandbox_Make_Dirs(installed.substr(0, installed.rfind('/')));
    unlink(installed.c_str());
    std::ofstream to(installed, std::ios::binary | std::ios::trunc);
    to << from.rdbuf();
    to.close();
    chmod(installed.c_str(), 0755);
    return true;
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
