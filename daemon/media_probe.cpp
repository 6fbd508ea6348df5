// Media probe over ffprobe's JSON: the file's size first (from stat when the probe begins), then
// duration, size, a description and the container from the probe. The child is a run child of
// the task's worker: always reaped, ended by a stop that comes while it runs.
#include "daemon/media_probe.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "daemon/run_child.h"
#include "platform/guards.h"
#include "platform/json_value.h"
#include "platform/paths.h"
#include "platform/process.h"

// ffprobe's answer beyond this is not read (it is a few kilobytes).
static const size_t kMaxProbeBytes = 16u << 20;

// Reads a JSON "number" that ffprobe writes as a decimal text (or a number); false when absent.
static bool text_number(json_object *obj, const char *key, int64_t *out)
{
    const char *text = nullptr;
    if (Jdict_Get_Str(obj, key, &text) == 0) {
        char *end = nullptr;
        double value = strtod(text, &end);
        if (end == text)
            return false;
        *out = (int64_t)value;
        return true;
    }
    return Jdict_Get_Num64(obj, key, out) == 0;
}

// "codec@NNNk" of a single audio stream: its codec ("audio" without one) and bit rate.
static std::string audio_description(json_object *stream, json_object *format)
{
    const char *codec = nullptr;
    std::string text = Jdict_Get_Str(stream, "codec_name", &codec) == 0 ? codec : "audio";
    text += "@";
    int64_t bit_rate = 0;
    if (text_number(stream, "bit_rate", &bit_rate) || text_number(format, "bit_rate", &bit_rate))
        text += std::to_string(bit_rate / 1000) + "k";
    return text;
}

// True when every stream's codec is one a WebM file may hold.
static bool webm_codecs(json_object *streams)
{
    static const char *const allowed[] = {"vp8", "vp9", "av1", "opus", "vorbis"};
    for (int i = 0; i < Jlist_Length(streams); i++) {
        const char *codec = nullptr;
        if (Jdict_Get_Str(Jlist_At(streams, i), "codec_name", &codec) != 0)
            return false;
        bool ok = false;
        for (const char *name : allowed)
            ok = ok || strcmp(codec, name) == 0;
        if (!ok)
            return false;
    }
    return true;
}

static bool has_video(json_object *streams)
{
    for (int i = 0; i < Jlist_Length(streams); i++) {
        const char *type = nullptr;
        if (Jdict_Get_Str(Jlist_At(streams, i), "codec_type", &type) == 0 && strcmp(type, "video") == 0)
            return true;
    }
    return false;
}

// The usual extension of the probed container; "" when it is none of those known here.
static std::string container_of(json_object *format, json_object *streams)
{
    const char *names = nullptr;
    if (Jdict_Get_Str(format, "format_name", &names) != 0)
        return "";
    std::string first = std::string(names).substr(0, std::string(names).find(','));
    if (first == "mov")
        return has_video(streams) ? "mp4" : "m4a";
    if (first == "matroska")
        return webm_codecs(streams) ? "webm" : "mkv";
    static const char *const table[][2] = {{"mpegts", "ts"}, {"flv", "flv"},  {"ogg", "ogg"},   {"mp3", "mp3"},
                                           {"aac", "aac"},   {"wav", "wav"},  {"flac", "flac"}, {"avi", "avi"},
                                           {"webm", "webm"}, {"3gp", "3gp"}};
    for (const auto &row : table)
        if (first == row[0])
            return row[1];
    return "";
}

int VD_Media_Probe_Start(VD_Media_Probe *probe, const char *path, _T_DOWNLOAD_CMD_ *task, const User_Identity *as)
{
    if (!probe || probe->begun || !path || !task)
        return -EINVAL;
    {
        User_Fs_Scope scope(as);
        if (as && !scope.ok())
            return -EACCES;
        if (stat(path, &probe->before) != 0)
            return -errno;
    }
    task->size = probe->before.st_size;
    std::string program = VD_Path_FFprobe();
    char *argv[] = {(char *)"ffprobe", (char *)"-loglevel", (char *)"quiet", (char *)"-print_format",
                    (char *)"json", (char *)"-show_entries", (char *)"format : stream", (char *)path, nullptr};
    // A stop asked before the probe began (the probe of a stopped live recording) lets it run;
    // a later one ends it.
    int rc = Run_Child_Start(&probe->child, program.c_str(), argv, as, false, task, SIGTERM, task->stop_requested);
    if (rc != 0)
        return rc;
    task->tool_pid = probe->child.pid;
    probe->begun = true;
    probe->path = path;
    probe->as = as;
    return 0;
}

bool VD_Media_Probe_Unchanged(const VD_Media_Probe *probe)
{
    if (!probe || !probe->begun)
        return false;
    struct stat now;
    User_Fs_Scope scope(probe->as);
    if ((probe->as && !scope.ok()) || stat(probe->path.c_str(), &now) != 0)
        return false;
    const struct stat &was = probe->before;
    return now.st_dev == was.st_dev && now.st_ino == was.st_ino && now.st_size == was.st_size &&
           now.st_mtim.tv_sec == was.st_mtim.tv_sec && now.st_mtim.tv_nsec == was.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == was.st_ctim.tv_sec && now.st_ctim.tv_nsec == was.st_ctim.tv_nsec;
}

int VD_Media_Probe_Finish(VD_Media_Probe *probe, _T_DOWNLOAD_CMD_ *task, std::string *container_ext)
{
    if (!probe || !probe->begun || !task)
        return -EINVAL;
    if (container_ext)
        container_ext->clear();
    std::string text;
    Run_Child_Read_All(&probe->child, &text, kMaxProbeBytes);
    Run_Child_Finish(&probe->child, nullptr);
    task->tool_pid = 0;

    Json_Guard probe_answer(json_tokener_parse(text.c_str()));
    if (!probe_answer.get())
        return -1;
    json_object *format = nullptr;
    if (Jdict_Get_Dict(probe_answer.get(), "format", &format) == 0) {
        int64_t value = 0;
        if (text_number(format, "duration", &value))
            task->duration = (int32_t)value;
        if (text_number(format, "size", &value))
            task->size = value;
    }
    json_object *streams = nullptr;
    bool listed = Jdict_Get_List(probe_answer.get(), "streams", &streams) == 0;
    if (container_ext && format)
        *container_ext = container_of(format, streams);
    if (listed) {
        int32_t width = 0, height = 0;
        for (int i = 0; i < Jlist_Length(streams); i++) {
            Jdict_Get_Num(Jlist_At(streams, i), "width", &width);
            Jdict_Get_Num(Jlist_At(streams, i), "height", &height);
        }
        // Formed whole, then cut to the field's capacity by the copy.
        std::string id = task->format_id;
        if (width != 0 && height != 0) {
            std::string described = id + " - " + std::to_string(width) + "x" + std::to_string(height);
            DOWNLOAD_CMD_UPDATE(task, format, described.c_str());
        } else if (Jlist_Length(streams) == 1) {
            std::string described = id + " - " + audio_description(Jlist_At(streams, 0), format);
            DOWNLOAD_CMD_UPDATE(task, format, described.c_str());
        }
    }
    return 0;
}

int Update_Video_Info_From_File(const char *path, _T_DOWNLOAD_CMD_ *task, const User_Identity *as,
                                std::string *container_ext)
{
    if (container_ext)
        container_ext->clear();
    VD_Media_Probe probe;
    int rc = VD_Media_Probe_Start(&probe, path, task, as);
    return rc != 0 ? rc : VD_Media_Probe_Finish(&probe, task, container_ext);
}
