// Paths: every fixed absolute path of the system, placed under the root prefix
// taken from MORVANE_ROOT (unset or empty: "/"). Nothing else concatenates the root.
// Thread-safe (reads the environment on each call); no failure modes beyond the capacity of std::string.
#pragma once

#include <cstdint>
#include <string>

// The root without a trailing slash: "" for "/", else e.g. "/tmp/r".
std::string VD_Path_Root();

// Any absolute system path ("/var/run/...") placed under the root.
std::string VD_Path_Under_Root(const std::string &absolute);

// The share-relative or root-relative rest of a physical path: the text after the root
// (starting with "/"), or false when the path lies outside the root.
bool VD_Path_Strip_Root(const char *physical, std::string *rest);

// Run directory of the daemons, their pid files and command sockets.
std::string VD_Path_Run_Dir();                 // /var/run/video-downloader
std::string VD_Path_Pid_File(int32_t iid);     // .../video-downloader_%d.pid
std::string VD_Path_Socket(int32_t iid);       // .../IPC-VIDEO-DOWNLOADER-%d
std::string VD_Path_Var_Run();                 // /var/run (the daemon's working directory)

// Installation and per-user files.
std::string VD_Path_Etc_Dir();                 // /usr/local/AppYard/morvane/etc
std::string VD_Path_Settings();                // .../etc/settings.json
std::string VD_Path_Task_List(int32_t iid);    // .../etc/vd_list_%d.json
std::string VD_Path_General_Option(int32_t iid);   // .../etc/general-%d.json
std::string VD_Path_Subscription(int32_t iid);     // .../etc/subscription-%d.json
std::string VD_Path_New_Subscription(int32_t iid); // .../etc/new-subscription-%d.json

// Shared cache and temporary directory, extractor update stamp, logs.
std::string VD_Path_Cache_Dir();               // /volume1/.@tmp/morvane
std::string VD_Path_Yt_Check_Stamp();          // /var/run/yt_check_date
std::string VD_Path_Login_Log();               // /var/run/login.log
std::string VD_Path_Debug_Log();               // /home/admin/video_downloader.log

// Programs started by the system, and the one PATH entry children get.
std::string VD_Path_Daemon_Program();          // /usr/local/AppYard/morvane/daemon/fetchd
std::string VD_Path_Python();                  // /usr/local/bin/python
std::string VD_Path_Youtube_DL();              // /usr/local/AppYard/morvane/util/youtube-dl
std::string VD_Path_FFmpeg();                  // /usr/local/bin/ffmpeg
std::string VD_Path_FFprobe();                 // /usr/local/bin/ffprobe
std::string VD_Path_YDL_FFmpeg();              // /usr/local/AppYard/ffmpeg/bin/ffmpeg
std::string VD_Path_Child_Env_Path();          // "PATH=<root>/usr/local/bin/"

// The platform's own state: volumes and its JSON files under etc/nas.
std::string VD_Path_Volume(int volume);        // /volumeN
std::string VD_Path_Nas_File(const char *name);    // /etc/nas/<name>
