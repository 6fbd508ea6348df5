// Shared set-up of the C++ daemon benchmarks: a temporary root laid out like a NAS (one share,
// "/Download" on volume 1, the installation's etc folder, the extractor's update marked done),
// and the large task list file (tasks of typical field lengths, half of them finished with
// paths of 100 bytes). Single-threaded; set-up failures are fatal (the caller's fail()).
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/paths.h"

// Milliseconds since a point of the monotonic clock.
inline double Bench_Ms_Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Removes the temporary root with everything under it.
inline void Bench_Remove_Root(const std::string &root)
{
    nftw(root.c_str(), [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

// Makes the temporary root and points MORVANE_ROOT at it; "" when it cannot be made.
inline std::string Bench_Stage_Root()
{
    char tmpl[] = "/tmp/morvane-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return "";
    std::string root = tmpl;
    chmod(root.c_str(), 0755);
    setenv("MORVANE_ROOT", root.c_str(), 1);
    for (const char *dir : {"/volume1", "/volume1/Download", "/volume1/.@tmp", "/volume1/.@tmp/morvane", "/etc",
                            "/etc/nas", "/var", "/var/run", "/usr", "/usr/local", "/usr/local/AppYard",
                            "/usr/local/AppYard/morvane", "/usr/local/AppYard/morvane/etc"})
        mkdir((root + dir).c_str(), 0755);
    chmod((root + "/volume1/Download").c_str(), 0777);
    // The extractor's daily self-update is not due.
    Fd_Guard stamp(open(VD_Path_Yt_Check_Stamp().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    return stamp.get() < 0 ? "" : root;
}

// Writes the user's options file (the staged root's, MORVANE_ROOT): true when written.
inline bool Bench_Write_Options(int32_t iid, const char *json)
{
    Json_Guard options(json_tokener_parse(json));
    return options.get() && Jfile_Write(VD_Path_General_Option(iid).c_str(), options.get()) == 0;
}

// A task list of `count` tasks as the task list file holds them: every other one finished
// (its file's physical and share-relative paths, the physical one 100 bytes long), the rest
// queued, stopped or failed. The physical paths lie under `root` (the share "/Download").
inline json_object *Bench_Large_Task_List(const std::string &root, int count)
{
    json_object *list = json_object_new_array();
    const std::string folder = root + "/volume1/Download";
    for (int i = 0; i < count; i++) {
        json_object *t = json_object_new_object();
        char id[16];
        snprintf(id, sizeof id, "%06d", i);
        std::string n = id;
        Jdict_Set_Int(t, "cid", i);
        Jdict_Set_Str(t, "location", folder.c_str());
        Jdict_Set_Str(t, "virtual_location", "/Download");
        Jdict_Set_Str(t, "url", ("https://www.youtube.com/watch?v=video" + n).c_str());
        Jdict_Set_Str(t, "format_id", "137+140");
        Jdict_Set_Str(t, "format", "137+140 - 1920x1080");
        Jdict_Set_Str(t, "title", ("A reasonably long video title number " + n).c_str());
        Jdict_Set_Str(t, "ext", "mp4");
        Jdict_Set_Str(t, "provider", "youtube");
        Jdict_Set_Str(t, "thumbnail", ("https://i.ytimg.com/vi/video" + n + "/maxresdefault.jpg").c_str());
        Jdict_Set_Int(t, "duration", 600 + i % 3000);
        Jdict_Set_Int64(t, "size", 123456789);
        bool finished = i % 2 == 0;
        if (finished) {
            // The file's name pads its physical path to 100 bytes.
            std::string name = "Video " + n + " ";
            size_t want = 100 - (folder.size() + 1) - 4;
            if (name.size() < want)
                name.append(want - name.size(), 'x');
            name += ".mp4";
            Jdict_Set_Str(t, "path", (folder + "/" + name).c_str());
            Jdict_Set_Str(t, "virtual_path", ("/Download/" + name).c_str());
            Jdict_Set_Int64(t, "saved_time", 1765000000 + i);
        }
        // finished; queued, stopped and failed in turn for the others
        static const int others[] = {0, 2, 4};
        Jdict_Set_Int(t, "state", finished ? 3 : others[(i / 2) % 3]);
        if (!finished && others[(i / 2) % 3] == 4)
            Jdict_Set_Str(t, "error_msg", "Unable to download the video");
        Jdict_Set_Int(t, "video_count", 1);
        Jdict_Set_Int64(t, "temp_key", 1000 + i);
        Jlist_Append_Dict(list, t);
    }
    return list;
}
