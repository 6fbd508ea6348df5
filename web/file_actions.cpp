// get_file: the task is looked up in the user's own daemon (so no other user's task is ever
// found), its file opened with the user's identity (the kernel checks every folder on the way),
// the opened file's real path must lie in a share the user can read, and the bytes are copied
// in fixed chunks, never held whole. A client that goes away ends the copy (SIGPIPE ignored).
#include "web/file_actions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/cgi.h"
#include "platform/file_copy.h"
#include "platform/guards.h"
#include "platform/json_value.h"
#include "platform/shares.h"
#include "platform/user_file.h"
#include "platform/utf8.h"
#include "web/daemon_client.h"
#include "web/replies.h"
#include "web/web_util.h"

static const size_t kChunkBytes = 256 * 1024;

// Media types by extension; anything else goes out as application/octet-stream, so that no
// file is ever shown by the browser as a page or a script of this site.
static const struct {
    const char *ext;
    const char *type;
} kTypes[] = {
    {"mp4", "video/mp4"},        {"m4v", "video/mp4"},          {"m4a", "audio/mp4"},
    {"webm", "video/webm"},      {"weba", "audio/webm"},        {"mkv", "video/x-matroska"},
    {"mka", "audio/x-matroska"}, {"mov", "video/quicktime"},    {"flv", "video/x-flv"},
    {"3gp", "video/3gpp"},       {"ts", "video/mp2t"},          {"avi", "video/x-msvideo"},
    {"ogv", "video/ogg"},        {"ogg", "audio/ogg"},          {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},       {"mp3", "audio/mpeg"},         {"aac", "audio/aac"},
    {"flac", "audio/flac"},      {"wav", "audio/wav"},
};

static const char *content_type(const std::string &name)
{
    size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        for (const auto &t : kTypes)
            if (strcasecmp(name.c_str() + dot + 1, t.ext) == 0)
                return t.type;
    return "application/octet-stream";
}

static const char *reason_phrase(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    default: return "Bad Gateway";
    }
}

// A refusal: the HTTP status, then the JSON error every action gives (code only when no message).
static int refuse(int status, int code, const char *message, const char *extra_header = nullptr)
{
    printf("Status: %d %s\n", status, reason_phrase(status));
    if (extra_header)
        printf("%s\n", extra_header);
    Cgi_Print_Content_Type(0);
    if (message)
        Web_Reply_Message(code, message);
    else
        Web_Reply_Code(code);
    fflush(stdout);
    return -1;
}

// Where the finished task `cid` of the user's daemon keeps its file: 0 with its share path and
// whether the daemon saw a regular file there; -2 when the user has no finished task of that id;
// -1 when the daemon could not be asked or its reply not read.
static int finished_file(int32_t iid, int32_t cid, std::string *video_path, bool *exists)
{
    std::string reply;
    if (Send_Explorer_Query(iid, R"({"cmd":"list_download","list_type":1,"start":0,"limit":0})", &reply) != 0)
        return -1;
    Json_Guard list(json_tokener_parse(reply.c_str()));
    bool success = false;
    json_object *items = nullptr;
    if (!list.get() || Jdict_Get_Bool(list.get(), "success", &success) != 0 || !success ||
        Jdict_Get_List(list.get(), "items", &items) != 0)
        return -1;
    for (int i = 0; i < Jlist_Length(items); i++) {
        json_object *item = Jlist_At(items, i);
        int32_t id = 0;
        const char *path = nullptr;
        if (Jdict_Get_Int(item, "cid", &id) != 0 || id != cid || Jdict_Get_Str(item, "video_path", &path) != 0)
            continue;
        *video_path = path;
        *exists = false;
        Jdict_Get_Bool(item, "video_exist", exists);
        return 0;
    }
    return -ENOENT;
}

// The byte range a Range header asks of a file of `size` bytes, one range only: 1 with
// [*first, *last]; 0 when the whole file goes out (no header, another unit, several ranges,
// a malformed header: RFC 9110 lets a server ignore those); -1 when it lies past the end.
static int parse_range(const char *header, int64_t size, int64_t *first, int64_t *last)
{
    if (!header || strncasecmp(header, "bytes=", 6) != 0 || strchr(header, ','))
        return 0;
    std::string spec = header + 6;
    while (!spec.empty() && (spec.back() == ' ' || spec.back() == '\t'))
        spec.pop_back();
    size_t dash = spec.find('-');
    if (dash == std::string::npos || spec.find('-', dash + 1) != std::string::npos)
        return 0;
    auto number = [](const std::string &digits, int64_t *out) {
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *out = strtoll(digits.c_str(), nullptr, 10);
        return true;
    };
    std::string from = spec.substr(0, dash), to = spec.substr(dash + 1);
    int64_t a = 0, b = 0;
    if (from.empty()) {   // the last b bytes
        if (!number(to, &b))
            return 0;
        if (b == 0 || size == 0)
            return -1;
        *first = b >= size ? 0 : size - b;
        *last = size - 1;
        return 1;
    }
    if (!number(from, &a) || (!to.empty() && (!number(to, &b) || b < a)))
        return 0;
    if (a >= size)
        return -1;
    *first = a;
    *last = to.empty() || b >= size ? size - 1 : b;
    return 1;
}

// Content-Disposition with the plain name for old clients and the exact UTF-8 name
// (RFC 6266, RFC 8187) for the others; no byte of the name can end the header.
static std::string disposition(bool attachment, const std::string &name)
{
    std::string plain, exact;
    for (unsigned char c : name)
        plain += c >= 0x20 && c < 0x7f && c != '"' && c != '\\' ? (char)c : '_';
    static const char kAttrChars[] = "!#$&+-.^_`|~";
    char hex[4];
    for (unsigned char c : Utf8_Repaired(name.data(), name.size(), name.size() * 3)) {
        if (c != 0 && c < 0x80 && (isalnum(c) || strchr(kAttrChars, c))) {
            exact += (char)c;
        } else {
            snprintf(hex, sizeof hex, "%%%02X", c);
            exact += hex;
        }
    }
    return std::string(attachment ? "attachment" : "inline") + "; filename=\"" + plain + "\"; filename*=UTF-8''" + exact;
}

// Copies [first, last] of the file to standard output in fixed chunks.
static int send_bytes(int fd, int64_t first, int64_t last)
{
    std::vector<char> chunk(kChunkBytes);
    for (int64_t at = first; at <= last;) {
        size_t want = (size_t)std::min<int64_t>((int64_t)chunk.size(), last - at + 1);
        ssize_t n = pread(fd, chunk.data(), want, (off_t)at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || Fd_Write_All(STDOUT_FILENO, chunk.data(), (size_t)n) != 0)
            return -1;   // the file shrank, or the client went away
        at += n;
    }
    return 0;
}

// The file's real path as the kernel opened it (every link resolved), or "".
static std::string opened_path(int fd)
{
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, (size_t)n) : "";
}

int Video_Downloader_Get_File()
{
    if (Cgi_Session_Revive(0) != 0)
        return refuse(403, WEB_ERR_SESSION, nullptr);
    int32_t iid = 0;
    if (Web_Session_Iid(&iid) != 0)
        return refuse(403, WEB_ERR_FAILED, "Failed to Get_IID_By_CGI()!");
    if (const char *garbled = Cgi_Param_Malformed())
        return refuse(400, WEB_ERR_PARAM, garbled);
    Web_Ensure_Fetchd(iid);
    int32_t cid = 0;
    if (Cgi_Param_Int("cid", &cid) != 0)
        return refuse(400, WEB_ERR_PARAM, "cid");
    bool attachment = false;
    if (Cgi_Param_Str("attachment") && Cgi_Param_Bool("attachment", &attachment) != 0)
        return refuse(400, WEB_ERR_PARAM, "attachment");

    std::string video_path;
    bool exists = false;
    int rc = finished_file(iid, cid, &video_path, &exists);
    if (rc == -1)
        return refuse(502, WEB_ERR_FAILED, "Failed to Send_Explorer_Command()!");
    if (rc != 0)
        return refuse(404, WEB_ERR_NO_FILE, "No finished task with this id");
    if (!exists)
        return refuse(404, WEB_ERR_NO_FILE, "The file is no longer there");

    // Only a share path leads anywhere; the user's identity opens it; the file it turns out to
    // be must be a regular file in a share the user can read.
    const char *refused = "Not a file of a shared folder you can read";
    char *physical = nullptr;
    if (Share_Physical_Path(video_path.c_str(), &physical) != 0)
        return refuse(403, WEB_ERR_FILE_REFUSED, refused);
    std::string path = physical;
    free(physical);
    int opened = -1;
    rc = User_Open_File(iid, path.c_str(), &opened);
    if (rc == -ENOENT)
        return refuse(404, WEB_ERR_NO_FILE, "The file is no longer there");
    if (rc != 0)
        return refuse(403, WEB_ERR_FILE_REFUSED, refused);
    Fd_Guard fd(opened);
    struct stat st;
    std::string share;
    int32_t access = 0;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        Share_Of_Resolved_Path(opened_path(fd.get()).c_str(), &share) != 0 ||
        Share_Access_Of_User(0, iid, Cgi_Session_User(), share.c_str(), &access) != 0 || access < 1)
        return refuse(403, WEB_ERR_FILE_REFUSED, refused);

    int64_t size = (int64_t)st.st_size, first = 0, last = size - 1;
    // A validator would be needed to honour If-Range; without one the whole file is sent.
    int range = getenv("HTTP_IF_RANGE") ? 0 : parse_range(getenv("HTTP_RANGE"), size, &first, &last);
    if (range < 0) {
        std::string unsatisfied = "Content-Range: bytes */" + std::to_string(size);
        return refuse(416, WEB_ERR_RANGE, "Range Not Satisfiable", unsatisfied.c_str());
    }
    std::string name = video_path.substr(video_path.rfind('/') + 1);
    if (range > 0)
        printf("Status: 206 Partial Content\nContent-Range: bytes %lld-%lld/%lld\n", (long long)first,
               (long long)last, (long long)size);
    printf("Content-Type: %s\nContent-Length: %lld\nAccept-Ranges: bytes\nContent-Disposition: %s\n"
           "X-Content-Type-Options: nosniff\n\n",
           content_type(name), (long long)(last - first + 1), disposition(attachment, name).c_str());
    fflush(stdout);
    const char *method = getenv("REQUEST_METHOD");
    if (method && strcmp(method, "HEAD") == 0)
        return 0;
    // Nothing is started from here on: a client that hangs up only ends the copy.
    signal(SIGPIPE, SIG_IGN);
    return send_bytes(fd.get(), first, last);
}
