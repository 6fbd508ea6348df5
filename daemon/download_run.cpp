// Download run: preparation, the extractor's output turned into progress, joining parts,
// completion and the move into the user's folder. Worker thread; task fields are written
// without a lock (snapshots may read them mid-update). Each wait for a child first drains
// its output, so a child never blocks on a full pipe while it is waited for.
#include "daemon/download_run.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <glob.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "daemon/daemon_state.h"
#include "daemon/destination.h"
#include "daemon/media_probe.h"
#include "daemon/space_check.h"
#include "daemon/video_info.h"
#include "lib/extractor.h"
#include "lib/options.h"
#include "lib/settings.h"
#include "lib/share_path.h"
#include "lib/title.h"
#include "platform/file_copy.h"
#include "platform/guards.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/users.h"

static const size_t kNameMax = 255;     // bytes of one file name

int64_t Convert_Status_Unit(const char *text)
{
    if (!text || !(isdigit((unsigned char)text[0]) || text[0] == '.'))
        return 0;
    char number[64];
    size_t n = 0;
    while (n < sizeof number - 1 && (isdigit((unsigned char)text[n]) || text[n] == '.')) {
        number[n] = text[n];
        n++;
    }
    number[n] = '\0';
    float value = strtof(number, nullptr);
    const char *unit = text + n;
    if (strncmp(unit, "KiB", 3) == 0)
        value *= 1024.0f;
    else if (strncmp(unit, "MiB", 3) == 0)
        value *= 1048576.0f;
    else if (strncmp(unit, "GiB", 3) == 0)
        value *= 1073741824.0f;
    return value < 9.2e18f ? (int64_t)value : INT64_MAX;   // a figure beyond 64 bits (inf) is cut
}

void VD_Clean_File_Title(const char *title, size_t reserve, char *out, size_t capacity)
{
    std::string text(title ? title : "");
    std::vector<char> cleaned(text.begin(), text.end());
    cleaned.push_back('\0');
    Revise_Video_Title(cleaned.data(), (int)cleaned.size());
    // At most 254 bytes, and room for the reserve; one cut, so it falls on a character boundary.
    size_t room = reserve < kNameMax ? std::min(kNameMax - reserve, kNameMax - 1) : 0;
    size_t len = strlen(cleaned.data());
    if (len > room) {
        len = room;
        while (len > 0 && ((unsigned char)cleaned[len] & 0xC0) == 0x80)
            len--;   // never cut inside a UTF-8 sequence
        cleaned[len] = '\0';
    }
    VD_Copy_Text(out, (int)capacity, cleaned.data());
}

// State of one run that is not kept in the task.
struct Run {
    _T_DOWNLOAD_CMD_ *task;
    bool plus = false;           // the format joins a video and an audio part
    bool ext_from_output = false;  // the extension is learnt from the extractor's files
    std::string prefix;          // <cache>/.@tmp_IID_CID
    std::string output;          // the extractor's output name (-o)
};

static void close_streams(_T_DOWNLOAD_CMD_ *task)
{
    if (task->ydl_input)
        fclose(task->ydl_input);
    if (task->ydl_output)
        fclose(task->ydl_output);
    task->ydl_input = nullptr;
    task->ydl_output = nullptr;
}

// Reads the extractor's output to its end, then reaps it.
static void finish_extractor(_T_DOWNLOAD_CMD_ *task)
{
    char line[4096];
    if (task->ydl_output)
        while (ReadLine(line, sizeof line, task->ydl_output) != EOF) {
        }
    int32_t pid = task->ydl_pid;
    if (pid > 0) {
        Process_Wait(pid, nullptr);
        task->ydl_pid = 0;
    }
}

// Final physical and virtual names of the result in the task's folder.
static void form_final_names(_T_DOWNLOAD_CMD_ *task, bool with_time)
{
    std::string time_part = with_time ? "-" + std::to_string((long long)task->saved_time) : "";
    char title[VD_TEXT_CAPACITY];
    VD_Clean_File_Title(task->title, 1 + strlen(task->ext) + time_part.size(), title, sizeof title);
    std::string name = std::string("/") + title + time_part + "." + task->ext;
    DOWNLOAD_CMD_UPDATE(task, path, (std::string(task->location) + name).c_str());
    DOWNLOAD_CMD_UPDATE(task, virtual_path, (std::string(task->virtual_location) + name).c_str());
}

static bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The file that starts with `stem` followed by "." and a plain extension (no further dot,
// not a partial download); its extension, or "" when there is none.
static std::string find_by_stem(const std::string &stem)
{
    std::string found;
    glob_t g;
    if (glob((stem + ".*").c_str(), 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc && found.empty(); i++) {
            std::string ext = std::string(g.gl_pathv[i]).substr(stem.size() + 1);
            if (!ext.empty() && ext.find('.') == std::string::npos && ext != "part" && ext != "ytdl")
                found = ext;
        }
    }
    globfree(&g);
    return found;
}

static std::string part_stem(const Run &run, int index)
{
    char number[16];
    snprintf(number, sizeof number, "_%05d", index);
    return run.prefix + number;
}

// A name inside single quotes of an ffmpeg concat list: each quote becomes '\''.
static std::string concat_quoted(const std::string &name)
{
    std::string out;
    for (char c : name)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
}

// A multi-part video whose extension is learnt from the extractor's files takes the one of
// part 1, unless it is known already.
static void learn_ext_from_first_part(Run &run)
{
    if (run.ext_from_output && run.task->ext[0] == '\0')
        VD_Set_Safe_Ext(run.task, find_by_stem(part_stem(run, 1)).c_str());
}

// Joins the numbered parts into one file with ffmpeg; FINISHED when ffmpeg could be started.
static void join_parts(Run &run)
{
    _T_DOWNLOAD_CMD_ *task = run.task;
    learn_ext_from_first_part(run);
    std::string joined = run.prefix + "." + task->ext;
    std::string program = VD_Path_FFmpeg();
    std::string arg0 = VD_Path_YDL_FFmpeg();
    // The list comes through a pipe, against which the concat reader resolves plain names and
    // whose protocol whitelist excludes files: the parts are named "file:" + absolute path,
    // with "-safe 0" and a whitelist of exactly the file and pipe protocols. "-y": a joined
    // file left by an earlier attempt is replaced instead of prompting.
    char *argv[] = {(char *)arg0.c_str(), (char *)"-y", (char *)"-protocol_whitelist", (char *)"file,pipe",
                    (char *)"-f", (char *)"concat", (char *)"-safe", (char *)"0", (char *)"-i", (char *)"-",
                    (char *)"-c", (char *)"copy", (char *)joined.c_str(), nullptr};
    FILE *in = nullptr, *out = nullptr;
    int32_t pid = 0;
    if (VD_Popen(program.c_str(), argv, &in, &out, &pid) != 0) {
        Set_Commad_State(task, CMD_STATE_FAILED);
        return;
    }
    task->tool_pid = pid;
    File_Guard input(in), output(out);
    for (int i = 1; i <= task->video_count && input.get(); i++)
        fprintf(input.get(), "file '%s'\n", concat_quoted("file:" + part_stem(run, i) + "." + task->ext).c_str());
    input.reset();
    char line[4096];
    while (output.get() && ReadLine(line, sizeof line, output.get()) != EOF) {
    }
    Process_Wait(pid, nullptr);
    task->tool_pid = 0;
    Set_Commad_State(task, CMD_STATE_FINISHED);
}

// One output line of the extractor while the task downloads.
static void read_progress_line(Run &run, const char *line, int *part_index)
{
    _T_DOWNLOAD_CMD_ *task = run.task;
    bool merging = strstr(line, "[ffmpeg]") || strstr(line, "[Merger]");
    if ((run.plus || task->hls) && merging) {
        finish_extractor(task);
        Set_Commad_State(task, CMD_STATE_FINISHED);
        return;
    }
    if (strstr(line, "Could not find codec parameters for stream")) {
        Set_Commad_State(task, CMD_STATE_FAILED);
        return;
    }
    if (strstr(line, "Input #0, hls"))
        task->hls = true;
    if (task->hls) {
        int h = 0, m = 0, s = 0;
        long long kb = 0;
        const char *at = strstr(line, "time=");
        if (at && sscanf(at, "time=%2d:%2d:%2d.", &h, &m, &s) == 3)
            task->duration = h * 3600 + m * 60 + s;
        task->progress = 100;
        at = strstr(line, "size=");
        if (at && sscanf(at, "size=%8lldkB", &kb) == 1)
            task->size = kb * 1024;
    }
    if (strncmp(line, "[download]", 10) != 0)
        return;
    int index = 0;
    if (sscanf(line, "[download] Downloading video %d of %*d", &index) == 1 ||
        sscanf(line, "[download] Downloading item %d of %*d", &index) == 1)
        *part_index = index;
    float percent = 0;
    char total[1024] = "", speed[1024] = "";
    int got = sscanf(line, "[download] %f%% of %1023s at %1023s", &percent, total, speed);
    if (got < 2)
        return;
    percent = percent > 0 ? std::min(percent, 100.0f) : 0.0f;   // a garbled figure (or nan) stays 0..100
    // An estimated size is written "~" and a space before the number: its speed still counts
    // (the size itself stays unknown).
    if (got == 2 && strcmp(total, "~") == 0 && sscanf(line, "[download] %*f%% of ~ %*s at %1023s", speed) == 1)
        got = 3;
    if (got == 3)
        task->speed = Convert_Status_Unit(speed);
    int count = task->video_count;
    if (*part_index > 0 && count > 0) {
        // One division of the whole sum: the two quotients added apart can fall just short
        // of a whole number (50 % of part 2 of 3 read as 49).
        task->progress = (int32_t)std::min((percent + (*part_index - 1) * 100.0) / count, 100.0);
        if (percent == 100.0f && *part_index == count) {
            finish_extractor(task);
            join_parts(run);
        }
        return;
    }
    if (count > 1)
        return;
    task->size = Convert_Status_Unit(total);
    task->progress = (int32_t)percent;
    if (task->hls || run.plus || task->progress < 100)
        return;
    finish_extractor(task);
    Set_Commad_State(task, CMD_STATE_FINISHED);
}

// The hidden name stem of the task's temporary files: <cache>/.@tmp_IID_CID.
static std::string temp_prefix(const _T_DOWNLOAD_CMD_ *task)
{
    return VD_Path_Cache_Dir() + "/.@tmp_" + std::to_string(g_iIID) + "_" + std::to_string(task->cid);
}

// The run state of a task whose format and extension are settled (the output name is left
// to the start of the extractor).
static Run run_of(_T_DOWNLOAD_CMD_ *task)
{
    Run run;
    run.task = task;
    run.plus = strchr(task->format_id, '+') != nullptr;
    run.ext_from_output = task->ext[0] == '\0';
    run.prefix = temp_prefix(task);
    return run;
}

int Download_Run_Read_Line(_T_DOWNLOAD_CMD_ *task, const char *line, int *part_index)
{
    if (!task || !line || !part_index)
        return -22;
    Run run = run_of(task);
    if (task->state == CMD_STATE_DOWNLOADING)
        read_progress_line(run, line, part_index);
    return 0;
}

static std::vector<std::string> extractor_arguments(const Run &run, const _T_VD_GENERAL_OPTION_ &options)
{
    const _T_DOWNLOAD_CMD_ *task = run.task;
    std::vector<std::string> args = {"python", VD_Path_Youtube_DL(), "--no-check-certificate", task->url,
                                     "--no-mtime", "--retries", "100", "--fragment-retries", "100",
                                     "--skip-unavailable-fragments", "--ffmpeg-location", VD_Path_YDL_FFmpeg(),
                                     "--external-downloader-args", "-analyzeduration 30000000 -probesize 30000000"};
    if (task->verification_proxy)
        args.insert(args.end(), {"--cn-verification-proxy", VD_Settings_Get().verification_proxy});
    if (task->format_id[0]) {
        // The bare pair fails on sites that only offer combined formats; fall back to "best".
        bool pair = strcmp(task->format_id, VD_PAIR_SELECTOR) == 0;
        args.insert(args.end(), {"-f", pair ? std::string(VD_PAIR_SELECTOR) + "/best" : task->format_id});
    }
    if (task->video_count > 1)
        args.insert(args.end(), {"--autonumber-size", "5"});
    args.insert(args.end(), {"-o", run.output, "--newline"});
    if (options.max_download_speed >= 0)
        args.insert(args.end(), {"-r", std::to_string(options.max_download_speed)});
    return args;
}

// Moves the finished file to its final name. Across file systems it is copied under its own
// hidden name into the target's folder and renamed into place there, so that a failed copy
// (a full disk) leaves an older file of the final name as it was.
static bool move_into_place(const std::string &from, const char *to)
{
    if (rename(from.c_str(), to) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    std::string target(to);
    std::string staging = target.substr(0, target.rfind('/') + 1) + from.substr(from.rfind('/') + 1);
    int status = 0;
    if (File_Copy_Plain(from.c_str(), staging.c_str(), &status, nullptr) < 0 || rename(staging.c_str(), to) != 0) {
        unlink(staging.c_str());
        return false;
    }
    unlink(from.c_str());
    return true;
}

// Everything from preparation to the move; the caller does the closing steps.
static int run_download(_T_DOWNLOAD_CMD_ *task)
{
    _T_VD_GENERAL_OPTION_ options;
    if (VD_Get_General_Option(g_iIID, &options) != 0)
        return -1;
    if (task->stop_requested)
        return -1;
    if (Get_Video_Info_By_Youtube_DL(task) < 0)
        return -1;
    if (task->state == CMD_STATE_STOPPED)
        return 0;
    if (task->title[0] == '\0')
        return -1;
    Run run = run_of(task);

    if (task->virtual_location[0] == '\0')
        DOWNLOAD_CMD_UPDATE(task, virtual_location, options.virtual_location);
    char location[VD_PATH_CAPACITY];
    int rc = VirPath_to_PhyPath(task->virtual_location, location, sizeof location);
    if (rc != 0)
        return rc;
    DOWNLOAD_CMD_UPDATE(task, location, location);
    // The folder must still be the user's and inside its share (links may have changed).
    rc = VD_Check_Destination(g_iIID, task->virtual_location, task->location);
    if (rc != 0)
        return rc;
    if (mkdir(task->location, 0777) == 0)
        (void)User_Give_Path(g_iIID, task->location);   // a folder left root's is still usable
    else if (errno != EEXIST)
        return -errno;

    if (!run.ext_from_output) {
        form_final_names(task, false);
        if (exists(task->path)) {
            Update_Video_Info_From_File(task->path, task);
            Set_Commad_State(task, CMD_STATE_FINISHED);
            return 0;
        }
    }
    bool short_of_space = false;
    Check_Disk_Space_Quota(task, &short_of_space);
    if (short_of_space)
        return -28;

    std::string ext_part = run.ext_from_output ? ".%(ext)s" : std::string(".") + task->ext;
    run.output = run.prefix + (task->video_count > 1 ? "_%(autonumber)s" : "") + ext_part;
    if (task->stop_requested || task->url[0] == '-')
        return -1;
    std::vector<std::string> args = extractor_arguments(run, options);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int32_t pid = 0;
    if (VD_Popen(VD_Path_Python().c_str(), argv.data(), &task->ydl_input, &task->ydl_output, &pid) != 0 ||
        !task->ydl_output)
        return -1;
    task->ydl_pid = pid;

    char line[4096];
    int part_index = 0;
    while (task->ydl_output && ReadLine(line, sizeof line, task->ydl_output) != EOF)
        if (task->state == CMD_STATE_DOWNLOADING)
            read_progress_line(run, line, &part_index);

    // Completion: find what the extractor (or the join) left.
    // A known extension that left no file gives way to the last of these that exists.
    if (task->video_count > 1) {
        learn_ext_from_first_part(run);
    } else if (run.ext_from_output) {
        VD_Set_Safe_Ext(task, find_by_stem(run.prefix).c_str());
    } else if (!exists(run.prefix + "." + task->ext)) {
        for (const char *ext : {"mkv", "mp4", "webm"})
            if (exists(run.prefix + "." + ext))
                DOWNLOAD_CMD_UPDATE(task, ext, ext);
    }
    std::string expected = run.prefix + "." + task->ext;
    if (task->ext[0] == '\0' || !exists(expected))
        return -2;
    Update_Video_Info_From_File(expected.c_str(), task);
    (void)User_Give_Path(g_iIID, expected.c_str());   // the file is there either way

    task->saved_time = (int64_t)time(nullptr);
    if (task->hls || run.ext_from_output)
        form_final_names(task, task->hls);
    if (!move_into_place(expected, task->path)) {
        task->saved_time = 0;
        task->progress = 0;
        Set_Commad_State(task, CMD_STATE_FAILED);
        return -1;
    }
    task->progress = 0;
    Set_Commad_State(task, CMD_STATE_FINISHED);
    if (task->state != CMD_STATE_FINISHED && task->state != CMD_STATE_STOPPED) {
        task->saved_time = 0;
        task->progress = 0;
        Set_Commad_State(task, CMD_STATE_FAILED);
        return -1;
    }
    return 0;
}

int Download_Video_By_Youtube_DL(_T_DOWNLOAD_CMD_ *task)
{
    if (!task)
        return -1;
    close_streams(task);
    int rc = run_download(task);
    Save_Command_List(false);
    finish_extractor(task);
    close_streams(task);
    return rc;
}
