// Extractor adapter: youtube-dl runs through the child pipes (and their ERROR: lines; bounded
// in fetchweb), caches, update check. Any thread but Try_Update_Youtube (main; starts the
// detached updater). Failures are results; bad cache = miss.
#include "lib/extractor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <glob.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lib/extractor_update.h"
#include "lib/settings.h"
#include "platform/debug_log.h"
#include "platform/file_lock.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/md5.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_pipe.h"
#include "platform/utf8.h"

// A stamp or a per-process look younger than this means no update is due.
static const int64_t kUpdateSeconds = 86400;
// Extractor output beyond this is drained and the run yields no document.
static const size_t kMaxDocumentBytes = 128u << 20;
// The tail of the extractor's error stream kept to find its last "ERROR:" line in.
static const size_t kMaxErrorBytes = 64u << 10;

// Last time this process looked for or started an update (epoch seconds; 0 at load).
static std::atomic<int64_t> iLastYtCheckTime{0};

int GetMD5(char *buffer, int capacity, const char *text)
{
    if (!buffer || !text || capacity <= 32)
        return -EINVAL;
    memset(buffer, 0, (size_t)capacity);
    Md5_Hex(text, strlen(text), buffer);
    return 0;
}

// Reads one chunk of a descriptor into *text, keeping at most `most` bytes: the first ones
// (*fits turns false once more came), or with keep_tail the last ones. False at its end or error.
static bool read_chunk(int fd, size_t most, bool keep_tail, std::string *text, bool *fits)
{
    char chunk[65536];
    ssize_t n;
    do {
        n = read(fd, chunk, sizeof chunk);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    if (keep_tail) {
        text->append(chunk, (size_t)n);
        if (text->size() > most)
            text->erase(0, text->size() - most);
    } else if (*fits && text->size() + (size_t)n <= most) {
        text->append(chunk, (size_t)n);
    } else {
        *fits = false;
    }
    return true;
}

// True when a bound of the run has been reached: the cancel descriptor is readable or the
// deadline has passed; *ended tells which.
static bool bound_reached(const VD_Run_Bounds &bounds, const struct pollfd &cancel, int64_t now, int *ended)
{
    if (cancel.fd >= 0 && (cancel.revents & (POLLIN | POLLHUP | POLLERR)))
        *ended = -ECANCELED;
    else if (bounds.deadline_ms > 0 && now >= bounds.deadline_ms)
        *ended = -ETIMEDOUT;
    return *ended != 0;
}

// Reads a child's output to its end, and its error stream (err_fd >= 0) at the same time so
// that neither pipe fills while the other is read: the output up to `most` bytes (false when
// more came; all of it is drained), the last kMaxErrorBytes of the error stream. With bounds,
// the child's process group (`group`) is killed once one is reached, bounds->ended says which,
// and the result is false; reading ends when the pipes close or PROCESS_READ_AFTER_KILL_MS later.
static bool read_streams(int out_fd, int err_fd, size_t most, std::string *text, std::string *errors,
                         int32_t group = 0, VD_Run_Bounds *bounds = nullptr)
{
    bool fits = true;
    struct pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {bounds ? bounds->cancel_fd : -1, POLLIN, 0}};
    int open_count = err_fd >= 0 ? 2 : 1;
    int64_t give_up_at = 0;
    while (open_count > 0) {
        int64_t now = Process_Monotonic_Ms();
        int64_t until = give_up_at ? give_up_at : bounds ? bounds->deadline_ms : 0;
        int timeout = until > 0 ? (int)std::max<int64_t>(0, std::min<int64_t>(until - now, 1000)) : -1;
        int ready = poll(fds, 3, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        now = Process_Monotonic_Ms();
        if (give_up_at && now >= give_up_at)
            break;
        if (bounds && !give_up_at && bound_reached(*bounds, fds[2], now, &bounds->ended)) {
            kill(-group, SIGKILL);   // still ours: it is reaped only after this read
            give_up_at = now + PROCESS_READ_AFTER_KILL_MS;
            fds[2].fd = -1;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            bool more = i == 0 ? read_chunk(out_fd, most, false, text, &fits)
                               : read_chunk(err_fd, kMaxErrorBytes, true, errors, &fits);
            if (!more) {
                fds[i].fd = -1;   // poll skips it from now on
                open_count--;
            }
        }
    }
    return fits && !(bounds && bounds->ended);
}

// A whole text parsed as one JSON object, or nullptr.
static json_object *parse_object(const std::string &text)
{
    if (text.empty())
        return nullptr;
    json_tokener *tok = json_tokener_new();
    if (!tok)
        return nullptr;
    json_object *value = json_tokener_parse_ex(tok, text.c_str(), (int)text.size() + 1);
    bool ok = json_tokener_get_error(tok) == json_tokener_success && value &&
              json_object_is_type(value, json_type_object);
    json_tokener_free(tok);
    if (!ok) {
        json_object_put(value);
        return nullptr;
    }
    return value;
}

// Runs bounded by VD_Extractor_Bound_Runs: their process groups until they are waited for
// (so that VD_Extractor_End_Runs never signals a reaped, reusable pid), and whether they were
// ended. Any thread, under the lock.
static std::atomic<bool> g_bBoundRuns{false};
static std::mutex g_tRunsLock;
static std::vector<int32_t> g_tLiveRuns;
static bool g_bRunsEnded = false;

void VD_Extractor_Bound_Runs()
{
    g_bBoundRuns.store(true);
}

void VD_Extractor_End_Runs()
{
    std::lock_guard<std::mutex> hold(g_tRunsLock);
    g_bRunsEnded = true;
    for (int32_t group : g_tLiveRuns)
        kill(-group, SIGKILL);
}

// Starts the interpreter with the script and `options` in a process group of its own (a bound
// ends the group), its standard output into *fd and, when err_fd is given, its standard error
// into *err_fd (the caller reads both to the end, closes them and waits with finish_extractor).
// The runner's result.
static int start_extractor(const std::vector<std::string> &options, int *fd, int *err_fd, int32_t *pid)
{
    std::string python = VD_Path_Python();
    std::string script = VD_Path_Youtube_DL();
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("python"));
    argv.push_back(&script[0]);
    for (const std::string &option : options)
        argv.push_back(const_cast<char *>(option.c_str()));
    argv.push_back(nullptr);
    Process_Options run = {};
    run.new_group = true;
    if (!g_bBoundRuns.load())
        return Process_Spawn_Piped(&run, python.c_str(), argv.data(), nullptr, fd, false, err_fd, pid);
    run.parent_death_signal = SIGKILL;
    int rc = Process_Spawn_Piped(&run, python.c_str(), argv.data(), nullptr, fd, false, err_fd, pid);
    if (rc == 0) {
        std::lock_guard<std::mutex> hold(g_tRunsLock);
        if (g_bRunsEnded)
            kill(-*pid, SIGKILL);   // started after the process gave up: ended at once
        else
            g_tLiveRuns.push_back(*pid);
    }
    return rc;
}

// Waits for a run of start_extractor, once its output has been read to the end.
static void finish_extractor(int32_t pid)
{
    {
        std::lock_guard<std::mutex> hold(g_tRunsLock);
        auto found = std::find(g_tLiveRuns.begin(), g_tLiveRuns.end(), pid);
        if (found != g_tLiveRuns.end())
            g_tLiveRuns.erase(found);
    }
    Process_Wait(pid, nullptr);
}

int VD_Extractor_Run_Json(const std::vector<std::string> &options, json_object **document, std::string *errors,
                          VD_Run_Bounds *bounds)
{
    if (!document)
        return -EINVAL;
    *document = nullptr;
    if (errors)
        errors->clear();
    if (bounds)
        bounds->ended = 0;
    int fd = -1, err_fd = -1;
    int32_t pid = -1;
    int rc = start_extractor(options, &fd, errors ? &err_fd : nullptr, &pid);
    if (rc != 0)
        return rc;
    Fd_Guard out(fd), err(err_fd);
    std::string output, ignored;
    bool fits = read_streams(out.get(), err.get(), kMaxDocumentBytes, &output, errors ? errors : &ignored, pid,
                             bounds);
    out.reset();
    err.reset();
    finish_extractor(pid);
    if (fits)
        *document = parse_object(output);
    return bounds && bounds->ended ? bounds->ended : 0;
}

// An error line as a user may read it: the extractor's request to report the problem upstream
// (which says nothing to a user) dropped, control characters as spaces, valid UTF-8, cut.
static std::string readable(std::string line, size_t most)
{
    size_t boilerplate = line.find("; please report this issue");
    if (boilerplate != std::string::npos)
        line.erase(boilerplate);
    return Utf8_Printable(line.data(), line.size(), most);
}

std::string VD_Extractor_Error_Line(const std::string &errors)
{
    size_t at = std::string::npos;
    for (size_t from = 0; (from = errors.find("ERROR:", from)) != std::string::npos; from++)
        if (from == 0 || errors[from - 1] == '\n' || errors[from - 1] == '\r')
            at = from;
    if (at == std::string::npos)
        return "";
    return readable(errors.substr(at, errors.find_first_of("\r\n", at) - at), VD_ERROR_LINE_BYTES);
}

std::string VD_Extractor_Error_Reason(const char *line, size_t most)
{
    if (!line || strncmp(line, "ERROR:", 6) != 0)
        return "";
    const char *text = line + 6;
    while (*text == ' ')
        text++;
    return readable(text, most);
}

bool VD_Extractor_Proxy_Host(const char *url)
{
    return url && (strstr(url, "youku") || strstr(url, "tudou"));
}

json_object *Get_JsonInfo_From_YoutubeDL(const char *url, bool flat, bool use_proxy, std::string *error_line,
                                         VD_Run_Bounds *bounds)
{
    if (error_line)
        error_line->clear();
    if (!url || url[0] == '-')
        return nullptr;
    const std::string &proxy = VD_Settings_Get().verification_proxy;
    std::vector<std::string> options = {"--no-check-certificate", "-i", "--playlist-end", "200", "-J", url};
    if (flat)
        options.push_back("--flat-playlist");
    if (use_proxy) {
        options.push_back("--cn-verification-proxy");
        options.push_back(proxy);
    }
    json_object *document = nullptr;
    std::string errors;
    int rc = VD_Extractor_Run_Json(options, &document, error_line ? &errors : nullptr, bounds);
    if (document) {
        json_object_object_add(document, "cn-verification-proxy", json_object_new_boolean(use_proxy));
        return document;
    }
    bool ended = rc == -ETIMEDOUT || rc == -ECANCELED;
    if (!use_proxy && !ended && VD_Extractor_Proxy_Host(url))
        return Get_JsonInfo_From_YoutubeDL(url, flat, true, error_line, bounds);
    if (error_line)
        *error_line = VD_Extractor_Error_Line(errors);
    return nullptr;
}

json_object *Get_JsonInfo_Fresh(const char *url, bool flat, std::string *error_line, VD_Run_Bounds *bounds)
{
    json_object *document = Get_JsonInfo_From_YoutubeDL(url, flat, false, error_line, bounds);
    if (document)
        (void)Set_JsonInfo_To_Cache(url, flat, document);   // not cached: the next lookup runs again
    return document;
}

json_object *Get_JsonInfo_From_URL(const char *url, bool flat, std::string *error_line, VD_Run_Bounds *bounds)
{
    if (error_line)
        error_line->clear();
    json_object *document = Get_JsonInfo_From_Cache(url, flat);
    return document ? document : Get_JsonInfo_Fresh(url, flat, error_line, bounds);
}

const char VD_DOC_BEFORE_CHOICE[] = "format_not_chosen";

json_object *Get_JsonInfo_For_Formats(const char *url, std::string *error_line)
{
    json_object *document = Get_JsonInfo_From_URL(url, true, error_line);
    bool before_choice = false;
    if (!document || Jdict_Get_Bool(document, VD_DOC_BEFORE_CHOICE, &before_choice) != 0 || !before_choice)
        return document;
    json_object_put(document);
    return Get_JsonInfo_Fresh(url, true, error_line, nullptr);
}

// "<cache>/<md5(url)><tail>", or false for a missing URL.
static bool cache_path(const char *url, const char *tail, std::string *path)
{
    char digest[33];
    if (!url || GetMD5(digest, sizeof digest, url) != 0)
        return false;
    *path = VD_Path_Cache_Dir() + "/" + digest + tail;
    return true;
}

static const char *info_tail(bool flat)
{
    return flat ? "_.info.json" : "_flat.info.json";
}

// A cache entry is valid while it is a regular file modified at most VD_CACHE_SECONDS ago.
static bool fresh_regular(const struct stat &st, time_t now)
{
    return S_ISREG(st.st_mode) && now - st.st_mtime <= VD_CACHE_SECONDS;
}

json_object *VD_Cache_Read_Fresh(const std::string &path)
{
    // Non-blocking: a FIFO planted at the name must not hold the reader.
    Fd_Guard fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno != ENOENT)
            remove(path.c_str());
        return nullptr;
    }
    struct stat st;
    bool trusted = fstat(fd.get(), &st) == 0 && fresh_regular(st, time(nullptr)) &&
                   (st.st_uid == 0 || st.st_uid == geteuid());
    json_object *value = trusted ? Jfile_Read_Fd(fd.get()) : nullptr;
    if (!value)
        remove(path.c_str());
    return value;
}

json_object *VD_Cache_Read_Fresh(const std::string &path, json_type expected)
{
    json_object *value = VD_Cache_Read_Fresh(path);
    if (value && !json_object_is_type(value, expected)) {
        json_object_put(value);
        remove(path.c_str());
        return nullptr;
    }
    return value;
}

int Set_JsonInfo_To_Cache(const char *url, bool flat, json_object *document)
{
    std::string path;
    if (!document || !cache_path(url, info_tail(flat), &path))
        return -EINVAL;
    return Jfile_Write(path.c_str(), document);
}

json_object *Get_JsonInfo_From_Cache(const char *url, bool flat)
{
    std::string path;
    return cache_path(url, info_tail(flat), &path) ? VD_Cache_Read_Fresh(path, json_type_object) : nullptr;
}

int Set_Title_To_Cache(const char *url, json_object *entry)
{
    std::string path;
    if (!entry || !cache_path(url, ".title.json", &path))
        return -EINVAL;
    return Jfile_Write(path.c_str(), entry);
}

json_object *Get_Title_From_Cache(const char *url)
{
    std::string path;
    return cache_path(url, ".title.json", &path) ? VD_Cache_Read_Fresh(path, json_type_object) : nullptr;
}

int Remove_Expired_Cache_File()
{
    std::string pattern = VD_Path_Cache_Dir() + "/*.json";
    glob_t found;
    int rc = glob(pattern.c_str(), GLOB_TILDE, nullptr, &found);
    if (rc == 0) {
        time_t now = time(nullptr);
        for (size_t i = 0; i < found.gl_pathc; i++) {
            struct stat st;
            if (lstat(found.gl_pathv[i], &st) != 0 || !fresh_regular(st, now))
                remove(found.gl_pathv[i]);
        }
    }
    globfree(&found);
    return rc;
}

int VD_Extractor_Update_Detached()
{
    // Whatever the update did, the stamp says it was tried today; without the stamp the next
    // daemon start tries again.
    (void)Update_Youtube_DL();
    (void)Set_Check_YoutubeDL_Update();
    return 0;
}

// Starts the daemon's program in its updater role, detached (a session of its own, not this
// process's child, standard streams on the null device, nothing inherited but the root and the
// children's PATH). 1, or the start's negated errno.
static int start_background_update()
{
    std::string program = VD_Path_Daemon_Program();
    std::string root = "MORVANE_ROOT=" + VD_Path_Root();
    std::string path = VD_Path_Child_Env_Path();
    char *argv[] = {const_cast<char *>("fetchd"), const_cast<char *>(VD_EXTRACTOR_UPDATE_ARG), nullptr};
    char *envp[] = {&path[0], &root[0], nullptr};
    Process_Options options = {};
    options.detached = true;
    pid_t none = 0;
    int rc = Process_Spawn_With(&options, program.c_str(), argv, envp, PROCESS_FD_NULL, PROCESS_FD_NULL,
                                PROCESS_FD_NULL, &none);
    return rc == 0 ? 1 : rc;
}

int Try_Update_Youtube()
{
    if ((int64_t)time(nullptr) - iLastYtCheckTime.load() < kUpdateSeconds)
        return 0;
    std::string stamp = VD_Path_Yt_Check_Stamp();
    int lock = -1;
    int rc = File_Lock_Acquire(stamp.c_str(), 0, &lock);
    if (rc != 0)
        return rc;
    int result = 0;
    if (If_Check_YoutubeDL_Update()) {
        result = start_background_update();
        if (result > 0)
            iLastYtCheckTime.store((int64_t)time(nullptr));
    }
    File_Lock_Release(lock);
    return result;
}

bool If_Check_YoutubeDL_Update()
{
    struct stat st;
    if (stat(VD_Path_Yt_Check_Stamp().c_str(), &st) != 0)
        return true;
    iLastYtCheckTime.store((int64_t)st.st_mtime);
    return (int64_t)time(nullptr) - (int64_t)st.st_mtime >= kUpdateSeconds;
}

int Set_Check_YoutubeDL_Update()
{
    Fd_Guard fd(open(VD_Path_Yt_Check_Stamp().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        return -errno;
    fchmod(fd.get(), 0644);   // a stamp an earlier version left world-writable
    // Truncating an already empty file need not touch its time on every file system.
    return futimens(fd.get(), nullptr) == 0 ? 0 : -errno;
}

// One run with a single option whose output is discarded, within the bounds when given: the
// runner's result, or the bound that ended it.
static int run_maintenance(const char *option, VD_Run_Bounds *bounds = nullptr)
{
    if (bounds)
        bounds->ended = 0;
    int fd = -1;
    int32_t pid = -1;
    int rc = start_extractor({option}, &fd, nullptr, &pid);
    if (rc != 0)
        return rc;
    Fd_Guard out(fd);
    std::string ignored;
    read_streams(out.get(), -1, 0, &ignored, nullptr, pid, bounds);
    out.reset();
    finish_extractor(pid);
    return bounds ? bounds->ended : 0;
}

int Update_Youtube_DL()
{
    return VD_Extractor_Update(VD_EXTRACTOR_UPDATE_MS, nullptr);
}

int Remove_Youtube_DL_Catch_Dir(VD_Run_Bounds *bounds)
{
    return run_maintenance("--rm-cache-dir", bounds);
}

int VD_Is_Youtube_DL_Supported(const char *url, int32_t *supported)
{
    if (!url || !supported)
        return -1;
    *supported = 0;
    for (const std::string &host : VD_Settings_Get().supported_hosts) {
        if (!host.empty() && strcasestr(url, host.c_str())) {
            *supported = 1;
            break;
        }
    }
    return 0;
}
