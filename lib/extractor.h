// Extractor adapter: the URL digest, the extractor run answering one JSON object (through the
// child pipes of platform/process_pipe.h) and the youtube-dl document built on it, the info and
// title caches (600 s, shared by all processes in the cache directory), the extractor's error
// lines, the cache sweep, the daily update check, clearing the extractor's own cache, and the
// supported-host test. Any thread, except Try_Update_Youtube (the daemon's main thread).
// Failures are results.
#pragma once

#include <cstdint>
#include <cstdio>
#include <json-c/json.h>
#include <string>
#include <vector>


// Seconds a cache file stays valid.
#define VD_CACHE_SECONDS 600

// Lowercase hexadecimal MD5 of the text's bytes (32 digits, NUL-terminated), computed in
// process. 0; -22 when the capacity is 32 or less or a pointer is missing.
int GetMD5(char *buffer, int capacity, const char *text);

// Bounds of one extractor run: it is ended (SIGKILL to its process group, which it leads) at
// the deadline or as soon as cancel_fd is readable (the descriptor is only watched, never
// read), and then gives no document.
struct VD_Run_Bounds {
    int64_t deadline_ms = 0;   // on the monotonic clock of Process_Monotonic_Ms; 0: none
    int cancel_fd = -1;        // -1: none
    int ended = 0;             // set by the run: -ETIMEDOUT or -ECANCELED when it was ended, else 0
};

// One run of the interpreter with the extractor script and `options` (passed as they are: the
// caller keeps an address from reading as an option) in a process group of its own, its
// standard output collected up to 128 MiB (more is drained and counts as no answer). 0 once the
// child ran and was waited for, *document then the answer when it is one whole JSON object,
// else nullptr (the caller puts it); -ETIMEDOUT or -ECANCELED when `bounds` ended it (no
// document); the start's failure (Process_Spawn_Piped's result); -22 for a missing output. With `errors`,
// the child's standard error is read as well (its last 64 KiB kept there); without, it stays
// the caller's.
int VD_Extractor_Run_Json(const std::vector<std::string> &options, json_object **document,
                          std::string *errors = nullptr, VD_Run_Bounds *bounds = nullptr);

// Longest error line handed on, in bytes.
#define VD_ERROR_LINE_BYTES 400
// The extractor's own last "ERROR:" line of its error output, as a user may read it: the
// upstream bug-report request dropped, control characters as spaces, made valid UTF-8 and cut
// to VD_ERROR_LINE_BYTES bytes. "" when there is none.
std::string VD_Extractor_Error_Line(const std::string &errors);
// One output line that is an "ERROR:" line, as the reason a download failed: the same
// treatment without the "ERROR:" prefix, cut to `most` bytes. "" for any other line.
std::string VD_Extractor_Error_Reason(const char *line, size_t most);

// fetchweb's bound on its lookups. After VD_Extractor_Bound_Runs, every extractor run of this
// process (each leads a process group of its own) gets SIGKILL from the kernel when the thread
// that started it ends (a fetchweb killed by the web server leaves no extractor behind).
// VD_Extractor_End_Runs ends (SIGKILL to its group) every such run still going and every one
// started after it; their callers get no document. Any thread. fetchd uses neither.
void VD_Extractor_Bound_Runs();
void VD_Extractor_End_Runs();

// True for an address whose lookup is retried through the verification proxy ("youku", "tudou").
bool VD_Extractor_Proxy_Host(const char *url);

// One extractor run ("-J"), with "--flat-playlist" when flat and the verification proxy when
// asked; the parsed document (a JSON object) with "cn-verification-proxy" added, or nullptr.
// An address starting with "-" is never passed on (no process starts). A plain run of a
// "youku"/"tudou" address that yields no document is retried once through the proxy.
// The caller puts the document. With `error_line`, a run that gives no document leaves there
// the extractor's own error line (VD_Extractor_Error_Line; "" when it printed none or did
// not run). With `bounds`, every run is bounded by them (a run they end is not retried).
json_object *Get_JsonInfo_From_YoutubeDL(const char *url, bool flat, bool use_proxy,
                                         std::string *error_line = nullptr, VD_Run_Bounds *bounds = nullptr);
// One extractor run without the proxy (as Get_JsonInfo_From_YoutubeDL), its document stored in
// the info cache (a failed store is ignored): for a caller that has found no fresh entry there.
json_object *Get_JsonInfo_Fresh(const char *url, bool flat, std::string *error_line = nullptr,
                                VD_Run_Bounds *bounds = nullptr);
// The same through the info cache (a miss runs the extractor without the proxy and stores
// what it returns; a failed store is ignored).
json_object *Get_JsonInfo_From_URL(const char *url, bool flat, std::string *error_line = nullptr,
                                   VD_Run_Bounds *bounds = nullptr);

// Member (true) of a document an add's download run kept in the info cache: its extractor wrote
// it before choosing a format, so it holds every format but not the choice a format list
// begins with.
extern const char VD_DOC_BEFORE_CHOICE[];
// A format list's document (flat): the info cache's, unless that entry lacks the extractor's
// choice (VD_DOC_BEFORE_CHOICE): then looked up afresh and stored in its place.
json_object *Get_JsonInfo_For_Formats(const char *url, std::string *error_line = nullptr);

// Info cache "<cache>/<md5(url)>_.info.json" (flat) or "..._flat.info.json" (not flat) and
// title cache "<cache>/<md5(url)>.title.json", written atomically (Jfile_Write; 0 or its
// negated errno, -22 for a missing argument). A read returns the object only while the file
// is a regular file modified at most VD_CACHE_SECONDS ago, written by root or by this process's
// user, that holds a JSON object; any other entry at that name is deleted and the read
// returns nullptr. The caller puts what it gets.
[[nodiscard]] int Set_JsonInfo_To_Cache(const char *url, bool flat, json_object *document);
json_object *Get_JsonInfo_From_Cache(const char *url, bool flat);
[[nodiscard]] int Set_Title_To_Cache(const char *url, json_object *entry);
json_object *Get_Title_From_Cache(const char *url);
// (A task's title and thumbnail are filled from Get_Title_From_Cache by the daemon, which
// owns the task record.)

// The value of a cache file that is a regular file (opened without following a link) modified
// at most VD_CACHE_SECONDS ago and owned by root or this process's user: the folder is
// writable by every user, whose files must not stand in for answers. Anything else at that
// path is deleted and gives nullptr (a miss). The caller puts it.
json_object *VD_Cache_Read_Fresh(const std::string &path);
// The same, where only a value of the expected type counts: another type is deleted as well.
json_object *VD_Cache_Read_Fresh(const std::string &path, json_type expected);

// Deletes cache-directory "*.json" files that are not regular or older than 600 s (hidden
// names are never listed); the listing's result (0 when files were listed, else glob's code).
int Remove_Expired_Cache_File();

// Once a day per process and across processes (stamp file and its lock): a detached
// background run of the extractor's self-update, then the stamp. 1 when a background update
// was started, 0 when none was due, negative when the stamp lock was busy (-11) or could not
// be taken, or the updater could not be started. The daemon ignores the result; the update
// itself is never waited for. The updater is the daemon's own program at its fixed path
// (VD_Path_Daemon_Program) with the single argument VD_EXTRACTOR_UPDATE_ARG, started through
// the spawn helper detached: nothing runs in a forked copy of the caller but the helper's steps.
int Try_Update_Youtube();
#define VD_EXTRACTOR_UPDATE_ARG "--update-extractor"
// The updater's work, in the process started for it: Update_Youtube_DL, then the stamp
// (Set_Check_YoutubeDL_Update), whatever the update did. 0.
int VD_Extractor_Update_Detached();
// "-U" (on a copy of the installed extractor, at most VD_EXTRACTOR_UPDATE_MS; see
// extractor_update.h) and "--rm-cache-dir" runs (output discarded, child waited for; the
// latter within `bounds` when given): the runner's result, -110 for an update run stopped at
// its limit, or the bound that ended the run.
[[nodiscard]] int Update_Youtube_DL();
[[nodiscard]] int Remove_Youtube_DL_Catch_Dir(VD_Run_Bounds *bounds = nullptr);
// True when the stamp cannot be examined or is more than a day old; remembers its time as
// this process's last look.
bool If_Check_YoutubeDL_Update();
// Creates or truncates the stamp (mode 0644), setting its modification time to now. 0 or -errno.
[[nodiscard]] int Set_Check_YoutubeDL_Update();

// -1 for a missing pointer; else 0 with *supported 1 when the URL contains one of the
// supported host names of the settings (letter case ignored), 0 otherwise.
int VD_Is_Youtube_DL_Supported(const char *url, int32_t *supported);
