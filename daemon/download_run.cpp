// Download run: preparation, the extractor's output turned into progress, joining parts,
// completion and the move into the user's folder. Worker thread; task fields are written
// without a lock (snapshots may read them mid-update). Every child is a run child
// (run_child.h): its output is read to the end before it is reaped, so it never blocks on a
// full pipe, and a stop of the task reaches it through this thread alone. The run reads the
// extractor's lines as events (progress_lines.h) and acts on them in one place; its output's
// end, then the join, then the completion follow in that order. Everything the run does in the
// share and the temporary folder it does as the user: the children take the user's identity,
// the file work holds a User_Fs_Scope, and the destination folder is one descriptor opened at
// the start, so a link swapped in later leads nowhere. A run the scheduler hands the clearing of
// the extractor's cache to clears it on a thread of its own beside the download, joined before
// the file is placed.
#include "daemon/download_run.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "daemon/daemon_state.h"
#include "daemon/destination.h"
#include "daemon/media_probe.h"
#include "daemon/run_child.h"
#include "daemon/space_check.h"
#include "daemon/video_info.h"
#include "lib/extractor.h"
#include "lib/options.h"
#include "lib/settings.h"
#include "lib/share_path.h"
#include "lib/temp_files.h"
#include "lib/title.h"
#include "platform/file_copy.h"
#include "platform/folder_ops.h"
#include "platform/guards.h"
#include "platform/identity.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "platform/wakeup.h"

static const size_t kNameMax = 255;       // bytes of one file name
static const int kNameTries = 10000;      // "Title.ext", "Title (1).ext" ... "Title (9999).ext"
static const size_t kNumberRoom = 7;      // bytes of " (9999)"
static const char kStem[] = "video";      // the extractor's files in the run folder: video.EXT, video_NNNNN.EXT
// The lookup's document the extractor starts from, in the run folder (hidden: never a result).
static const char kDocumentName[] = ".info.json";
// The document an add's own run writes once the extractor has looked the address up, in the
// run folder, and the start of the line the extractor announces it with (the file is whole by
// the next line it prints).
static const char kLookupName[] = ".lookup.json";
static const char kLookupAnnounced[] = "[info] Writing '%()j' to: ";
// How long an add's run waits for the add's verdict on its document (the add decides within
// the time of its checks and one save).
static const int64_t kVerdictMs = 60000;

void VD_Clean_File_Title(const char *title, size_t reserve, char *out, size_t capacity)
{
    std::string text(title ? title : "");
    std::vector<char> cleaned(text.begin(), text.end());
    cleaned.push_back('\0');
    Revise_Video_Title(cleaned.data(), (int)cleaned.size());
    // At most 254 bytes, and room for the reserve; never cut inside a UTF-8 sequence.
    size_t room = reserve < kNameMax ? std::min(kNameMax - reserve, kNameMax - 1) : 0;
    cleaned[Utf8_Cut(cleaned.data(), strlen(cleaned.data()), room)] = '\0';
    VD_Copy_Text(out, (int)capacity, cleaned.data());
}

// State of one run that is not kept in the task.
struct Run {
    _T_DOWNLOAD_CMD_ *task;
    const User_Identity *user = nullptr;   // children and file work; nullptr only for Download_Run_Read_Line
    VD_Run_Lines *lines = nullptr;
    bool plus = false;             // the format joins a video and an audio part
    bool ext_from_output = false;  // the extension is learnt from the extractor's files
    std::string folder;            // the run folder: <cache>/.@tmp_IID_KEY
    std::string output;            // the extractor's output name (-o)
    std::string document;          // the document it starts from (--load-info-json); "": the address
    // An add's own run: the extractor writes its document after the lookup (lookup_document)
    // and waits on its standard input for the format the add chooses from it.
    bool with_lookup = false;
    std::string lookup_document;
};

// Holds the run user's file-system identity for a scope; without a user (tests of the line
// reader) the thread's own. ok() false: do no file work.
class Run_Scope {
public:
    explicit Run_Scope(const Run &run) : scope_(run.user), ok_(!run.user || scope_.ok()) {}
    bool ok() const { return ok_; }

private:
    User_Fs_Scope scope_;
    bool ok_;
};

// Keeps the reason of a failure with the task; returns rc.
static int fail(_T_DOWNLOAD_CMD_ *task, int rc, const std::string &reason)
{
    DOWNLOAD_CMD_UPDATE(task, error_msg, reason.c_str());
    return rc;
}

static std::string error_text(int negated_errno)
{
    return strerror(negated_errno < 0 ? -negated_errno : negated_errno);
}

// The bound of the extractor's cache clearing, besides the end of its run.
static const int64_t kClearCacheMs = 60000;

// The extractor's own cache is due to be cleared; taken by the first run that begins after.
static std::atomic<bool> g_bClearCacheDue{false};

void VD_Run_Clear_Cache_Due()
{
    g_bClearCacheDue = true;
}

// The clearing of the extractor's own cache when the scheduler hands it to this run: a thread
// running it beside the download (the run's extractor keeps no cache, so the two never meet),
// joined before the file is placed and on every way out of the run, so that no clearing
// outlives the run and the user's file never waits for it. A run that ends without its file
// (a stop, a failure) ends the clearing first. It has an eventfd of its own for that: the
// worker's stop_fd also carries other wake-ups (an add's go to its own run), which must not
// end it. Owned by the run's stack frame.
class Cache_Clearing {
public:
    Cache_Clearing()
    {
        if (!g_bClearCacheDue.exchange(false))
            return;
        end_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);   // -1: bounded by its deadline alone
        thread_ = std::thread(clear, end_fd_);
    }
    ~Cache_Clearing()
    {
        join(true);
        if (end_fd_ >= 0)
            close(end_fd_);
    }
    Cache_Clearing(const Cache_Clearing &) = delete;
    Cache_Clearing &operator=(const Cache_Clearing &) = delete;
    // Waits for the clearing; with `end`, ends it first.
    void join(bool end)
    {
        if (!thread_.joinable())
            return;
        if (end)
            Wakeup_Signal(end_fd_);
        thread_.join();
    }

private:
    static void clear(int end_fd)
    {
        VD_Run_Bounds bounds;
        bounds.deadline_ms = Process_Monotonic_Ms() + kClearCacheMs;
        bounds.cancel_fd = end_fd;
        (void)Remove_Youtube_DL_Catch_Dir(&bounds);   // a cache left behind only costs space
    }
    int end_fd_ = -1;
    std::thread thread_;
};

static std::string part_stem(const Run &run, int index)
{
    char number[16];
    snprintf(number, sizeof number, "_%05d", index);
    return run.folder + "/" + kStem + number;
}

// The names in the run folder, listed as the user.
static std::vector<std::string> run_folder_names(const Run &run)
{
    std::vector<std::string> names;
    Run_Scope scope(run);
    DIR *listing = scope.ok() ? opendir(run.folder.c_str()) : nullptr;
    while (struct dirent *e = listing ? readdir(listing) : nullptr)
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    if (listing)
        closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

// A name's extension: what follows its last ".".
static std::string last_extension(const std::string &name)
{
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

// The extension of part 1 of a multi-part video, when the extractor chose it.
static std::string first_part_ext(const Run &run)
{
    std::string prefix = std::string(kStem) + "_00001.";
    for (const std::string &name : run_folder_names(run))
        if (name.compare(0, prefix.size(), prefix) == 0 && name.find('.', prefix.size()) == std::string::npos)
            return name.substr(prefix.size());
    return "";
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
        VD_Set_Safe_Ext(run.task, first_part_ext(run).c_str());
}

// Joins the numbered parts into one file with ffmpeg, as the user; the outcome goes to the
// lines (join_ok only when ffmpeg ended with status 0). A stop asked while it runs ends it.
static void join_parts(Run &run)
{
    _T_DOWNLOAD_CMD_ *task = run.task;
    run.lines->join_tried = true;
    learn_ext_from_first_part(run);
    std::string joined = run.folder + "/" + kStem + "." + task->ext;
    std::string program = VD_Path_FFmpeg();
    std::string arg0 = VD_Path_YDL_FFmpeg();
    // The list comes through a pipe, against which the concat reader resolves plain names and
    // whose protocol whitelist excludes files: the parts are named "file:" + absolute path,
    // with "-safe 0" and a whitelist of exactly the file and pipe protocols. "-y": a joined
    // file left by an earlier attempt is replaced instead of prompting.
    char *argv[] = {(char *)arg0.c_str(), (char *)"-y", (char *)"-protocol_whitelist", (char *)"file,pipe",
                    (char *)"-f", (char *)"concat", (char *)"-safe", (char *)"0", (char *)"-i", (char *)"-",
                    (char *)"-c", (char *)"copy", (char *)joined.c_str(), nullptr};
    Run_Child ffmpeg;
    if (Run_Child_Start(&ffmpeg, program.c_str(), argv, run.user, true, task, SIGTERM, task->stop_requested) != 0)
        return;
    task->tool_pid = ffmpeg.pid;
    std::string list;
    for (int i = 1; i <= task->video_count; i++)
        list += "file '" + concat_quoted("file:" + part_stem(run, i) + "." + task->ext) + "'\n";
    // The list is a few hundred bytes: it fits the pipe, so writing never waits for ffmpeg.
    (void)Fd_Write_All(ffmpeg.in_fd, list.data(), list.size());   // a short list makes ffmpeg fail the join
    int status = 0;
    bool waited = Run_Child_Finish(&ffmpeg, &status) == 0;
    task->tool_pid = 0;
    run.lines->join_ok = waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Progress of a download line: the whole for a single video, the share of the part for a
// multi-part one. The last part's 100 % and a single video's 100 % end the progress (a pair
// or a live stream ends only at its merge or the output's end).
static void apply_progress(Run &run, const VD_Line_Event &e)
{
    _T_DOWNLOAD_CMD_ *task = run.task;
    VD_Run_Lines *lines = run.lines;
    if (e.has_speed)
        task->speed = e.speed;
    int count = task->video_count;
    if (lines->part_index > 0 && count > 0) {
        // One division of the whole sum: the two quotients added apart can fall just short
        // of a whole number (50 % of part 2 of 3 read as 49).
        task->progress = (int32_t)std::min((e.percent + (lines->part_index - 1) * 100.0) / count, 100.0);
        if (e.complete && lines->part_index == count)
            lines->ended = lines->join_due = true;
        return;
    }
    if (count > 1)
        return;
    task->size = e.total;
    task->progress = (int32_t)e.percent;
    if (!task->hls && !run.plus && task->progress >= 100)
        lines->ended = true;
}

// What the run does with one line's event: the only place where the extractor's output changes
// the task. An error line is kept whenever it comes; everything else only until the progress
// has ended.
static void apply_event(Run &run, const VD_Line_Event &e)
{
    _T_DOWNLOAD_CMD_ *task = run.task;
    VD_Run_Lines *lines = run.lines;
    if (e.kind == VD_LINE_ERROR) {
        if (e.error[0])
            VD_Copy_Text(lines->error, sizeof lines->error, e.error);
        return;
    }
    if (lines->ended)
        return;
    if (e.kind == VD_LINE_LIVE_START)
        task->hls = true;
    if (task->hls && e.kind != VD_LINE_MERGING && e.kind != VD_LINE_CODEC_FAILED)
        task->progress = 100;   // a recording has no end to measure against
    switch (e.kind) {
    case VD_LINE_MERGING:
        if (run.plus || task->hls)
            lines->ended = true;
        break;
    case VD_LINE_CODEC_FAILED:
        lines->codec_failed = lines->ended = true;
        break;
    case VD_LINE_LIVE_STATUS:
        if (task->hls && e.has_time)
            task->duration = e.seconds;
        if (task->hls && e.has_size)
            task->size = e.size;
        break;
    case VD_LINE_PART:
        lines->part_index = e.part;
        break;
    case VD_LINE_PROGRESS:
        apply_progress(run, e);
        break;
    default:
        break;
    }
}

// The run state of a task whose format and extension are settled (the output name is left
// to the start of the extractor).
static Run run_of(_T_DOWNLOAD_CMD_ *task, VD_Run_Lines *lines)
{
    Run run;
    run.task = task;
    run.lines = lines;
    run.plus = strchr(task->format_id, '+') != nullptr;
    run.ext_from_output = task->ext[0] == '\0';
    run.folder = VD_Path_Cache_Dir() + "/" + VD_Temp_Run_Folder_Name(g_iIID, task->temp_key);
    return run;
}

// One line of the extractor's output, read into its event and acted on.
static void read_line(Run &run, const char *line)
{
    VD_Line_Event event;
    VD_Read_Progress_Line(line, &event);
    apply_event(run, event);
}

int Download_Run_Read_Line(_T_DOWNLOAD_CMD_ *task, const char *line, VD_Run_Lines *lines)
{
    if (!task || !line || !lines)
        return -EINVAL;
    Run run = run_of(task, lines);
    read_line(run, line);
    return 0;
}

// The format selector handed to the extractor for the task's format_id ("" for none).
static std::string format_selector(const _T_DOWNLOAD_CMD_ *task)
{
    // The bare pair fails on sites that only offer combined formats; fall back to "best".
    if (strcmp(task->format_id, VD_PAIR_SELECTOR) == 0)
        return std::string(VD_PAIR_SELECTOR) + "/best";
    return task->format_id;
}

// A path as the extractor's output templates read it: "%" doubled.
static std::string template_path(const std::string &path)
{
    std::string out;
    for (char c : path)
        out += c == '%' ? std::string("%%") : std::string(1, c);
    return out;
}

static std::vector<std::string> extractor_arguments(const Run &run, const _T_VD_GENERAL_OPTION_ &options)
{
    const _T_DOWNLOAD_CMD_ *task = run.task;
    // A run with the lookup's document starts from it instead of the address: the extractor
    // then skips its own lookup and goes straight to the download.
    std::vector<std::string> source = {task->url};
    if (!run.document.empty())
        source = {"--load-info-json", run.document};
    std::vector<std::string> args = {"python", VD_Path_Youtube_DL(), "--no-check-certificate"};
    args.insert(args.end(), source.begin(), source.end());
    // "--no-cache-dir": the extractor runs as the user, with no home of its own to keep a cache in.
    args.insert(args.end(), {"--no-mtime", "--retries", "100", "--fragment-retries", "100",
                             "--skip-unavailable-fragments", "--no-cache-dir", "--ffmpeg-location",
                             VD_Path_YDL_FFmpeg(), "--external-downloader-args",
                             "-analyzeduration 30000000 -probesize 30000000"});
    if (task->verification_proxy)
        args.insert(args.end(), {"--cn-verification-proxy", VD_Settings_Get().verification_proxy});
    if (run.with_lookup) {
        // The format is chosen from the document by the user's preference: the extractor writes
        // the document once it has looked the address up (after its filters, before choosing a
        // format; neither quiet nor a simulation) and then reads the selector on its input.
        args.insert(args.end(), {"--print-to-file", "after_filter:%()j", template_path(run.lookup_document),
                                 "-f", "-"});
    } else if (task->format_id[0]) {
        args.insert(args.end(), {"-f", format_selector(task)});
    }
    if (task->video_count > 1)
        args.insert(args.end(), {"--autonumber-size", "5"});
    args.insert(args.end(), {"-o", run.output, "--newline"});
    if (options.max_download_speed >= 0)
        args.insert(args.end(), {"-r", std::to_string(options.max_download_speed)});
    return args;
}

// True when the run may start from the lookup's document: one video (no playlist, no live
// stream) that was looked up without the verification proxy. Anything else goes by the address,
// as the extractor then decides afresh.
static bool document_startable(json_object *doc)
{
    const char *type = nullptr;
    bool live = false, proxy = false;
    json_object *entries = nullptr;
    return doc && json_object_is_type(doc, json_type_object) &&
           (Jdict_Get_Str(doc, "_type", &type) != 0 || strcmp(type, "video") == 0) &&
           !json_object_object_get_ex(doc, "entries", &entries) &&
           (Jdict_Get_Bool(doc, "is_live", &live) != 0 || !live) &&
           (Jdict_Get_Bool(doc, "cn-verification-proxy", &proxy) != 0 || !proxy);
}

// Puts the document the extractor starts from into the run folder, as the user (the folder is
// the user's private one, so the extractor reads what the daemon looked up, never a file another
// user placed), and names it in run.document. Without a startable document, or when it cannot be
// written, the run goes by the address and an earlier run's document is removed.
static void stage_document(Run &run, int folder, json_object *doc)
{
    run.document.clear();
    Run_Scope scope(run);
    if (!scope.ok())
        return;
    std::string path = run.folder + "/" + kDocumentName;
    if (document_startable(doc) && Jfile_Write_Unsynced(path.c_str(), doc) == 0)
        run.document = path;
    else
        unlinkat(folder, kDocumentName, 0);
}

// Opens the task's run folder as the user, creating it (0700) when missing. A folder of that
// name that is not the user's private folder (another user took the name) gives the task a
// new key. 0 with *fd, or the negated errno.
static int open_run_folder(Run &run, int *fd)
{
    Run_Scope scope(run);
    if (!scope.ok())
        return -EACCES;
    Fd_Guard temp(open(VD_Path_Cache_Dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (temp.get() < 0)
        return -errno;
    for (int attempt = 0; attempt < 3; attempt++) {
        std::string name = VD_Temp_Run_Folder_Name(g_iIID, run.task->temp_key);
        if (mkdirat(temp.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
            return -errno;
        Fd_Guard folder(openat(temp.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (folder.get() >= 0 && fstat(folder.get(), &st) == 0 && st.st_uid == run.user->uid &&
            (st.st_mode & 077) == 0) {
            run.folder = VD_Path_Cache_Dir() + "/" + name;
            *fd = folder.release();
            return 0;
        }
        run.task->temp_key = Download_Cmd_New_Temp_Key();
    }
    return -EEXIST;
}

// The task's own earlier result: the file its path names, placed by an earlier run of the
// task (saved_time set) in this folder, still a regular file of the user's. Never another
// task's file of the same name, nor a live recording (each one is new).
static bool own_result_in_place(const Run &run, int destination)
{
    const _T_DOWNLOAD_CMD_ *task = run.task;
    if (task->hls || task->saved_time <= 0 || task->path[0] == '\0')
        return false;
    std::string path = task->path;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || path.substr(0, slash) != task->location)
        return false;
    Run_Scope scope(run);
    struct stat st;
    return scope.ok() && fstatat(destination, path.c_str() + slash + 1, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode) && st.st_uid == run.user->uid;
}

// A name the extractor leaves behind beside its result: partial downloads and fragments
// ("part", "ytdl", "temp", "part-Frag1") and the streams of a merge ("f137", "f0"; flv and
// f4v are extensions).
static bool leftover_component(const std::string &part, bool last)
{
    if (part == "part" || part == "ytdl" || part == "temp" || part.compare(0, 9, "part-Frag") == 0)
        return true;
    return !last && part.size() > 1 && part[0] == 'f' && part != "flv" && part != "f4v" && part != "flac";
}

// True when the rest of a name after "video." names a result: one or more extensions, the
// extractor's own double ones ("mp4.mkv") included.
static bool result_rest(const std::string &rest)
{
    if (rest.empty())
        return false;
    size_t at = 0;
    for (;;) {
        size_t dot = rest.find('.', at);
        std::string part = rest.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        if (part.empty() || leftover_component(part, dot == std::string::npos))
            return false;
        if (dot == std::string::npos)
            return true;
        at = dot + 1;
    }
}

// True for a name the extractor gives a file it has not finished (".part").
static bool is_part_file(const std::string &name)
{
    return name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
}

// The run's result in the run folder: for several parts the joined file; else the expected
// name, or any "video.<extensions>" the extractor chose (a merge into another container
// appends one: "video.mp4.mkv"). A stopped live recording also counts while it is still a
// ".part" file. "" when there is none.
static std::string find_result(Run &run)
{
    _T_DOWNLOAD_CMD_ *task = run.task;
    std::vector<std::string> names = run_folder_names(run);
    std::string prefix = std::string(kStem) + ".";
    if (task->video_count > 1) {
        learn_ext_from_first_part(run);
        std::string joined = prefix + task->ext;
        return task->ext[0] && std::find(names.begin(), names.end(), joined) != names.end() ? joined : "";
    }
    std::string expected = prefix + task->ext;
    if (task->ext[0] && std::find(names.begin(), names.end(), expected) != names.end())
        return expected;
    bool stopped_live = task->hls && task->stop_requested;
    for (const std::string &name : names) {
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string rest = name.substr(prefix.size());
        if (result_rest(rest))
            return name;
        if (stopped_live && is_part_file(rest) && result_rest(rest.substr(0, rest.size() - 5)))
            return name;
    }
    return "";
}

// Why a run ended without a file: the extractor's own error when it gave one, else ours.
static std::string no_file_reason(const Run &run)
{
    if (run.lines->join_tried && !run.lines->join_ok)
        return "Joining the parts failed";
    if (run.lines->error[0])
        return run.lines->error;
    if (run.lines->codec_failed)
        return "Could not find codec parameters for stream";
    return "The download left no file";
}

// The probe of a single video's file begins as soon as the extractor has it under its final
// name (its progress has ended: it renames the file, prints its last line and exits, and the
// exit of its interpreter takes about as long as the probe), so that the two overlap. A file a
// post-processor changes afterwards is probed again at completion. Called after each line.
static void probe_ahead(Run &run, VD_Media_Probe *ahead)
{
    _T_DOWNLOAD_CMD_ *task = run.task;
    if (ahead->begun || !run.lines->ended || run.lines->codec_failed || task->video_count > 1 || run.plus ||
        task->hls || task->stop_requested)
        return;
    std::string found = find_result(run);
    if (!found.empty() && !is_part_file(found))
        (void)VD_Media_Probe_Start(ahead, (run.folder + "/" + found).c_str(), task, run.user);   // else: at completion
}

// Completion: the result found, probed (its container names a missing extension), moved into
// the destination under the title and the first free name, and the task finished. The probe
// begun ahead is taken when it probed this same file, unchanged; otherwise (it is then killed
// with its record) the file is probed now.
static int complete(Run &run, int run_folder, int destination, VD_Media_Probe *ahead)
{
    _T_DOWNLOAD_CMD_ *task = run.task;
    std::string found = find_result(run);
    if (found.empty())
        return fail(task, -2, no_file_reason(run));
    // A ".part" file (a stopped recording) was never finished by the extractor: what it holds
    // names it, not the name it was meant to get.
    bool partial = is_part_file(found);
    std::string container;
    std::string path = run.folder + "/" + found;
    bool probed = ahead->path == path && VD_Media_Probe_Unchanged(ahead) &&
                  VD_Media_Probe_Finish(ahead, task, &container) == 0;
    if (!probed)
        Update_Video_Info_From_File(path.c_str(), task, run.user, &container);
    VD_Set_Safe_Ext(task, partial ? container.c_str() : last_extension(found).c_str());
    if (task->ext[0] == '\0')
        VD_Set_Safe_Ext(task, container.c_str());   // ".unknown_video": named by what the file holds
    if (task->ext[0] == '\0')
        return fail(task, -2, "The downloaded file is of an unknown type");

    task->saved_time = (int64_t)time(nullptr);
    std::string time_part = task->hls ? "-" + std::to_string((long long)task->saved_time) : "";
    std::string dot_ext = std::string(".") + task->ext;
    char title[VD_TEXT_CAPACITY];
    VD_Clean_File_Title(task->title, time_part.size() + kNumberRoom + dot_ext.size(), title, sizeof title);
    std::string placed;
    int rc = -EACCES;
    struct stat st;
    {
        Run_Scope scope(run);
        if (scope.ok())
            rc = Folder_Place_File(run_folder, found.c_str(), destination, title + time_part, dot_ext, kNameTries,
                                   &placed);
        // Made by the user, the file is the user's: anything else is no result of this run.
        if (rc == 0 && (fstatat(destination, placed.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
                        st.st_uid != run.user->uid))
            rc = -EPERM;
    }
    if (rc != 0) {
        task->saved_time = 0;
        task->progress = 0;
        return fail(task, -1, "Moving the file into place failed: " + error_text(rc));
    }
    DOWNLOAD_CMD_UPDATE(task, path, (std::string(task->location) + "/" + placed).c_str());
    DOWNLOAD_CMD_UPDATE(task, virtual_path, (std::string(task->virtual_location) + "/" + placed).c_str());
    VD_Delete_Temp_File_By_Cid(g_iIID, task->temp_key);   // parts and leftovers go with the run folder
    task->progress = 0;
    Set_Commad_State(task, CMD_STATE_FINISHED);
    if (task->state != CMD_STATE_FINISHED && task->state != CMD_STATE_STOPPED) {
        task->saved_time = 0;
        return fail(task, -1, "The task was changed while its file was saved");
    }
    return 0;
}

// The run's own lookup (or the add's, from the info cache): 0 with *cached the cached document
// when there is one (the caller puts it); otherwise the failure with its reason kept.
static int look_up(_T_DOWNLOAD_CMD_ *task, json_object **cached)
{
    VD_Run_Bounds lookup;
    lookup.deadline_ms = Process_Monotonic_Ms() + VD_LOOKUP_MS;
    lookup.cancel_fd = task->stop_fd;
    int rc = Get_Video_Info_By_Youtube_DL(task, &lookup, cached);
    if (task->stop_requested)
        return fail(task, -1, "Stopped");
    if (rc == -ETIMEDOUT)
        return fail(task, rc, VD_LOOKUP_TIMED_OUT);
    if (rc < 0)
        return fail(task, -1, "The video information could not be read");
    if (task->title[0] == '\0')
        return fail(task, -1, "The extractor could not describe the address");
    return 0;
}

// True for the extractor's line that announces the lookup's document.
static bool announces_document(const Run &run, const char *line)
{
    return strncmp(line, kLookupAnnounced, sizeof kLookupAnnounced - 1) == 0 &&
           run.lookup_document == line + sizeof kLookupAnnounced - 1;
}

// Tells the add waiting for its run's lookup that the stage is reached (VD_ADD_DOCUMENT or
// VD_ADD_NO_DOCUMENT).
static void tell_add(_T_DOWNLOAD_CMD_ *task, int32_t stage)
{
    task->add_stage = stage;
    Wakeup_Signal(task->add_fd);
}

// An add's run, once its extractor runs: its lines up to the document (read as the user when
// the line after its announcement has come, then removed), the document handed to the add, and
// the add's verdict awaited. On the add's go, the run's space check, then the format chosen from
// the document written to the extractor's input, and the run goes on. 0 on the go; otherwise a
// failure with its reason kept (no document: the extractor's own error when it gave one).
static int hand_document_to_add(Run &run, Run_Child &extractor, int folder, const VD_Destination &resolved)
{
    _T_DOWNLOAD_CMD_ *task = run.task;
    char line[4096];
    bool announced = false, more = true;
    while (!announced && (more = Run_Child_Read_Line(&extractor, line, sizeof line))) {
        read_line(run, line);
        announced = announces_document(run, line);
    }
    if (announced && (more = Run_Child_Read_Line(&extractor, line, sizeof line)))
        read_line(run, line);   // the file is whole: the extractor printed on after writing it
    json_object *document = nullptr;
    if (announced) {
        Run_Scope scope(run);
        document = scope.ok() ? Jfile_Read(run.lookup_document.c_str()) : nullptr;
        if (scope.ok())
            unlinkat(folder, kLookupName, 0);
    }
    if (!document || !json_object_is_type(document, json_type_object)) {
        json_object_put(document);
        if (task->stop_requested)
            return fail(task, -1, "Stopped");
        return fail(task, -2, run.lines->error[0] ? run.lines->error : "");
    }
    task->add_document = document;
    tell_add(task, VD_ADD_DOCUMENT);

    // Bounded until the add takes the document; once it decides, it always answers.
    int64_t until = Process_Monotonic_Ms() + kVerdictMs;
    while (task->add_stage != VD_ADD_GO) {
        if (task->stop_requested)
            return fail(task, -1, "Stopped");
        int64_t left = until - Process_Monotonic_Ms();
        int32_t waiting = VD_ADD_DOCUMENT;
        if (left <= 0 && task->add_stage.compare_exchange_strong(waiting, VD_ADD_GAVE_UP))
            return fail(task, -1, "The add gave no answer about its document");
        struct pollfd wake = {task->stop_fd, POLLIN, 0};
        if (poll(&wake, 1, left > 0 ? (int)std::min<int64_t>(left, 1000) : 1000) > 0)
            Wakeup_Drain(task->stop_fd);
    }
    run.plus = strchr(task->format_id, '+') != nullptr;
    bool short_of_space = false;
    std::string space_reason;
    VD_Check_Run_Space(task, &short_of_space, &space_reason, &resolved);
    if (short_of_space)
        return fail(task, -ENOSPC, space_reason);
    // The selector on one line, then the end of its input: a selector the extractor refuses
    // makes it ask again, and the end of its input ends it with its error. A selector (the
    // request's own format) that would make more than one line is refused.
    std::string selector = format_selector(task);
    if (selector.find_first_of("\r\n") != std::string::npos)
        return fail(task, -1, "The format cannot be given to the extractor");
    selector += "\n";
    bool sent = Fd_Write_All(extractor.in_fd, selector.data(), selector.size()) == 0;
    close(extractor.in_fd);
    extractor.in_fd = -1;
    return sent ? 0 : fail(task, -1, "The extractor could not be told the format");
}

// Everything from preparation to the move; the caller does the closing steps. An add's run
// (add_stage VD_ADD_LOOKING) makes no lookup of its own: its extractor looks the address up and
// downloads, and the add decides in between (hand_document_to_add).
static int run_download(_T_DOWNLOAD_CMD_ *task, VD_Run_Lines *lines)
{
    _T_VD_GENERAL_OPTION_ options;
    if (VD_Get_General_Option(g_iIID, &options) != 0)
        return fail(task, -1, "The options could not be read");
    if (task->stop_requested)
        return fail(task, -1, "Stopped");
    Cache_Clearing clearing;
    bool with_lookup = task->add_stage == VD_ADD_LOOKING;
    json_object *cached = nullptr;
    int rc = with_lookup ? 0 : look_up(task, &cached);
    Json_Guard cached_document(cached);   // the add's lookup, while the info cache keeps it
    if (rc != 0)
        return rc;
    User_Identity user;
    if (User_Identity_Lookup(g_iIID, &user) != 0)
        return fail(task, -1, "The user is unknown");
    Run run = run_of(task, lines);
    run.user = &user;
    run.with_lookup = with_lookup;

    if (task->virtual_location[0] == '\0')
        DOWNLOAD_CMD_UPDATE(task, virtual_location, options.virtual_location);
    VD_Destination resolved;   // once for this run's checks
    rc = VD_Destination_Resolve(task->virtual_location, &resolved);
    if (rc != 0)
        return fail(task, rc, "The destination folder does not exist");
    DOWNLOAD_CMD_UPDATE(task, location, resolved.folder.c_str());
    int destination_fd = -1;
    rc = VD_Open_Destination(&user, &resolved, &destination_fd);
    if (rc != 0)
        return fail(task, rc, "The destination folder cannot be used: " + error_text(rc));
    Fd_Guard destination(destination_fd);

    if (!with_lookup && own_result_in_place(run, destination.get())) {
        Update_Video_Info_From_File(task->path, task, &user);
        Set_Commad_State(task, CMD_STATE_FINISHED);
        return 0;
    }
    bool short_of_space = false;
    std::string space_reason;
    if (!with_lookup)   // an add's run checks once its document has told the size
        VD_Check_Run_Space(task, &short_of_space, &space_reason, &resolved);
    if (short_of_space)
        return fail(task, -ENOSPC, space_reason);
    int folder_fd = -1;
    rc = open_run_folder(run, &folder_fd);
    if (rc != 0)
        return fail(task, -1, "The temporary folder cannot be used: " + error_text(rc));
    Fd_Guard folder(folder_fd);

    std::string ext_part = run.ext_from_output ? ".%(ext)s" : std::string(".") + task->ext;
    run.output = template_path(run.folder) + "/" + kStem + (task->video_count > 1 ? "_%(autonumber)s" : "") + ext_part;
    if (task->stop_requested)
        return fail(task, -1, "Stopped");
    if (task->url[0] == '-')
        return fail(task, -1, "The address cannot be given to the extractor");
    run.lookup_document = run.folder + "/" + kLookupName;
    if (!with_lookup)
        stage_document(run, folder.get(), cached_document.get());
    std::vector<std::string> args = extractor_arguments(run, options);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // Its standard input stays open and unwritten until it ends; any stop interrupts it.
    Run_Child extractor;
    if (Run_Child_Start(&extractor, VD_Path_Python().c_str(), argv.data(), &user, true, task, SIGINT,
                        VD_STOP_NONE) != 0)
        return fail(task, -1, "The extractor could not be started");
    task->ydl_pid = extractor.pid;
    if (with_lookup && (rc = hand_document_to_add(run, extractor, folder.get(), resolved)) != 0)
        return rc;

    // The output to its end (the probe begun once the file is in place), then the reap, then the
    // join of a multi-part video, then the file.
    VD_Media_Probe ahead;
    char line[4096];
    while (Run_Child_Read_Line(&extractor, line, sizeof line)) {
        read_line(run, line);
        probe_ahead(run, &ahead);
    }
    Run_Child_Finish(&extractor, nullptr);
    task->ydl_pid = 0;
    clearing.join(task->stop_requested != VD_STOP_NONE);   // a stopped run keeps no clearing waiting
    if (lines->join_due)
        join_parts(run);
    return complete(run, folder.get(), destination.get(), &ahead);
}

int Download_Video_By_Youtube_DL(_T_DOWNLOAD_CMD_ *task)
{
    if (!task)
        return -1;
    VD_Run_Lines lines = {};
    int rc = run_download(task, &lines);
    int32_t stage = task->add_stage;
    if (stage != VD_ADD_NONE && stage != VD_ADD_GO) {
        // An add's run that never got the go leaves nothing behind (its extractor is reaped),
        // and only then tells an add still waiting for its document that there is none.
        VD_Delete_Temp_File_By_Cid(g_iIID, task->temp_key);
        if (stage == VD_ADD_LOOKING)
            tell_add(task, VD_ADD_NO_DOCUMENT);
    }
    Save_Command_List(false);
    return rc;
}
