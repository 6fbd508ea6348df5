// Paths: builds every fixed absolute path of the system under MORVANE_ROOT.
// Stateless and thread-safe; the root is read from the environment on every call.
#include "platform/paths.h"

#include <cstdlib>
#include <cstring>

std::string VD_Path_Root()
{
    const char *env = getenv("MORVANE_ROOT");
    std::string root = env ? env : "";
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root;
}

std::string VD_Path_Under_Root(const std::string &absolute)
{
    return VD_Path_Root() + absolute;
}

bool VD_Path_Strip_Root(const char *physical, std::string *rest)
{
    if (!physical || !rest)
        return false;
    std::string root = VD_Path_Root();
    size_t n = root.size();
    if (strncmp(physical, root.c_str(), n) != 0)
        return false;
    if (physical[n] != '/' && !(n == 0 && physical[0] == '/'))
        return false;
    *rest = physical + n;
    return true;
}

static std::string with_iid(const char *absolute_prefix, int32_t iid, const char *suffix)
{
    return VD_Path_Under_Root(absolute_prefix + std::to_string(iid) + suffix);
}

std::string VD_Path_Run_Dir() { return VD_Path_Under_Root("/var/run/video-downloader"); }
std::string VD_Path_Pid_File(int32_t iid)
{
    return with_iid("/var/run/video-downloader/video-downloader_", iid, ".pid");
}
std::string VD_Path_Socket(int32_t iid)
{
    return with_iid("/var/run/video-downloader/IPC-VIDEO-DOWNLOADER-", iid, "");
}
std::string VD_Path_Var_Run() { return VD_Path_Under_Root("/var/run"); }

std::string VD_Path_Etc_Dir() { return VD_Path_Under_Root("/usr/local/AppYard/morvane/etc"); }
std::string VD_Path_Settings() { return VD_Path_Etc_Dir() + "/settings.json"; }
std::string VD_Path_Task_List(int32_t iid)
{
    return with_iid("/usr/local/AppYard/morvane/etc/vd_list_", iid, ".json");
}
std::string VD_Path_General_Option(int32_t iid)
{
    return with_iid("/usr/local/AppYard/morvane/etc/general-", iid, ".json");
}
std::string VD_Path_Subscription(int32_t iid)
{
    return with_iid("/usr/local/AppYard/morvane/etc/subscription-", iid, ".json");
}
std::string VD_Path_New_Subscription(int32_t iid)
{
    return with_iid("/usr/local/AppYard/morvane/etc/new-subscription-", iid, ".json");
}

std::string VD_Path_Cache_Dir() { return VD_Path_Under_Root("/volume1/.@tmp/morvane"); }
std::string VD_Path_Yt_Check_Stamp() { return VD_Path_Under_Root("/var/run/yt_check_date"); }
std::string VD_Path_Login_Log() { return VD_Path_Under_Root("/var/run/login.log"); }
std::string VD_Path_Debug_Log() { return VD_Path_Under_Root("/home/admin/video_downloader.log"); }

std::string VD_Path_Daemon_Program()
{
    return VD_Path_Under_Root("/usr/local/AppYard/morvane/daemon/fetchd");
}
std::string VD_Path_Python() { return VD_Path_Under_Root("/usr/local/bin/python"); }
std::string VD_Path_Youtube_DL()
{
    return VD_Path_Under_Root("/usr/local/AppYard/morvane/util/youtube-dl");
}
std::string VD_Path_FFmpeg() { return VD_Path_Under_Root("/usr/local/bin/ffmpeg"); }
std::string VD_Path_FFprobe() { return VD_Path_Under_Root("/usr/local/bin/ffprobe"); }
std::string VD_Path_YDL_FFmpeg()
{
    return VD_Path_Under_Root("/usr/local/AppYard/ffmpeg/bin/ffmpeg");
}
std::string VD_Path_Child_Env_Path() { return "PATH=" + VD_Path_Under_Root("/usr/local/bin/"); }

std::string VD_Path_Volume(int volume)
{
    return VD_Path_Under_Root("/volume" + std::to_string(volume));
}
std::string VD_Path_Nas_File(const char *name)
{
    return VD_Path_Under_Root(std::string("/etc/nas/") + name);
}
