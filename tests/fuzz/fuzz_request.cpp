// Fuzz target: the daemon's request handling (Command_Handler) for one request in a socket pair, against four tasks.
// Single-threaded: no download may run (a start only queues), adds resolve from the info cache, no extractor exists; a broken property aborts.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "daemon/command_server.h"
#include "daemon/daemon_state.h"
#include "daemon/task.h"
#include "daemon/task_list.h"
#include "lib/extractor.h"
#include "platform/guards.h"
#include "platform/paths.h"
#include "tests/fuzz/fuzz_support.h"

static const size_t kMaxRequest = 65536;   // written whole before the handler reads
static const char kPort[] = "8000";

// Addresses whose extractor documents (tests/fixtures/extractor) sit in the info cache.
static const struct {
    const char *url;
    const char *fixture;
} kCached[] = {
    {"http://127.0.0.1:8000/plain.mp4", "plain_mp4.json"},
    {"http://127.0.0.1:8000/dash/manifest.mpd", "dash_manifest.json"},
    {"http://127.0.0.1:8000/feed.rss", "rss_feed_flat.json"},
    {"http://127.0.0.1:8000/clip.webm", "clip_webm.json"},
    {"http://127.0.0.1:8000/mixed/manifest.mpd", "dash_mixed.json"},
    {"http://127.0.0.1:8000/hlsm/master.m3u8", "hls_master.json"},
};

static std::vector<std::string> g_fixtures;      // the documents, in kCached order
static std::vector<std::string> g_cache_files;
static std::string g_finished_file;   // the result of the finished task

static std::string read_fixture(const char *name)
{
    std::string path = std::string(FUZZ_FIXTURES) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    FUZZ_CHECK(in, path.c_str());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at; (at = text.find("@PORT@")) != std::string::npos;)
        text.replace(at, 6, kPort);
    return text;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const std::string &root = Fuzz_Root("request");
    g_iIID = Fuzz_Iid();
    Fuzz_Write_File(VD_Path_General_Option(g_iIID),
                    "{\"max_download_count\":0,\"max_download_speed\":-1,\"virtual_location\":\"/Download\","
                    "\"max_task_count\":12,\"clear_finished_task\":1}");
    for (const auto &c : kCached) {
        char digest[33];
        FUZZ_CHECK(GetMD5(digest, sizeof digest, c.url) == 0, "a digest");
        std::string path = VD_Path_Cache_Dir() + "/" + digest + "_.info.json";
        g_fixtures.push_back(read_fixture(c.fixture));
        Fuzz_Write_File(path, g_fixtures.back());
        g_cache_files.push_back(path);
    }
    g_finished_file = root + "/volume1/Download/Clip one.mp4";
    return 0;
}

// The four tasks every request meets: queued, stopped, finished (its file in the share), failed.
static void make_lists()
{
    if (access(g_finished_file.c_str(), F_OK) != 0)
        Fuzz_Write_File(g_finished_file, "not really a video");
    for (const std::string &path : g_cache_files)
        utimensat(AT_FDCWD, path.c_str(), nullptr, 0);   // stays fresh however long the run
    g_ptCmdlist = VD_Cmdlist_New(g_iIID);
    g_ptDelCmdlist = VD_Cmdlist_New_Removed(g_iIID);
    FUZZ_CHECK(g_ptCmdlist && g_ptDelCmdlist, "two lists");
    const struct {
        ID_CMD_STATE state;
        const char *url;
        const char *title;
    } tasks[] = {
        {CMD_STATE_QUEUED, "http://127.0.0.1:8000/plain.mp4", "plain"},
        {CMD_STATE_STOPPED, "http://127.0.0.1:8000/dash/manifest.mpd", "manifest"},
        {CMD_STATE_FINISHED, "http://127.0.0.1:8000/one.mp4", "Clip one"},
        {CMD_STATE_FAILED, "http://127.0.0.1:8000/gone.mp4", "Ünïcödé ✓ 動画"},
    };
    std::string folder = VD_Path_Volume(1) + "/Download";
    for (const auto &spec : tasks) {
        _T_DOWNLOAD_CMD_ *t = Download_Cmd_New();
        FUZZ_CHECK(t, "a task");
        t->state = spec.state;
        DOWNLOAD_CMD_SET(t->url, spec.url);
        DOWNLOAD_CMD_SET(t->title, spec.title);
        DOWNLOAD_CMD_SET(t->format_id, "bestvideo+bestaudio");
        DOWNLOAD_CMD_SET(t->ext, "mp4");
        DOWNLOAD_CMD_SET(t->location, folder.c_str());
        DOWNLOAD_CMD_SET(t->virtual_location, "/Download");
        if (spec.state == CMD_STATE_FINISHED) {
            DOWNLOAD_CMD_SET(t->path, g_finished_file.c_str());
            DOWNLOAD_CMD_SET(t->virtual_path, "/Download/Clip one.mp4");
            t->size = 18;
        }
        FUZZ_CHECK(VD_Cmdlist_Add(g_ptCmdlist, t, nullptr) == 0, "a task added");
    }
}

// The task list after a request: counted right, unique ids, no address twice, nothing running.
static void check_list()
{
    std::set<int32_t> cids;
    std::vector<std::string> urls;
    int count = 0;
    VD_Cmdlist_Hold hold(g_ptCmdlist);
    hold.Each([&](const _T_DOWNLOAD_CMD_ *t) {
        count++;
        FUZZ_CHECK(cids.insert(t->cid).second, "task ids are unique");
        FUZZ_CHECK(t->cid < g_ptCmdlist->next_cid, "ids come from the counter");
        FUZZ_CHECK(t->url[0] != '\0', "every task has an address");
        for (const std::string &u : urls)
            FUZZ_CHECK(strcasecmp(u.c_str(), t->url) != 0, "no address is listed twice");
        urls.push_back(t->url);
        FUZZ_CHECK(t->state != CMD_STATE_DOWNLOADING && !t->thread_started, "no download was started");
        return true;
    });
    FUZZ_CHECK(count == g_ptCmdlist->task_count, "the count matches the chain");
    FUZZ_CHECK(count <= 12, "the task limit holds");
    FUZZ_CHECK(g_iDownloading.load() == 0, "no running download is counted");
}

static std::string read_all(int fd)
{
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, (size_t)n);
    }
    return text;
}

// The info cache entry of the request's address (read as the daemon reads the request, cut
// like a task's field), holding a fixture document picked by the address; "" when the request
// names no address. Stands in for the extractor.
static std::string cache_address(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    Json_Guard request(json_tokener_parse(text.c_str()));
    const char *url = nullptr;
    json_object *value = nullptr;
    if (!json_object_is_type(request.get(), json_type_object) ||
        !json_object_object_get_ex(request.get(), "url", &value) || !json_object_is_type(value, json_type_string))
        return "";
    url = json_object_get_string(value);
    std::string key(url, strnlen(url, VD_TEXT_CAPACITY - 1));
    char digest[33];
    if (GetMD5(digest, sizeof digest, key.c_str()) != 0)
        return "";
    std::string path = VD_Path_Cache_Dir() + "/" + digest + "_.info.json";
    if (access(path.c_str(), F_OK) == 0)
        return "";   // one of the fixed entries
    size_t hash = 0;
    for (unsigned char c : key)
        hash = hash * 31 + c;
    Fuzz_Write_File(path, g_fixtures[hash % g_fixtures.size()]);
    return path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kMaxRequest)
        return 0;
    make_lists();
    std::string cached = cache_address(data, size);

    int pair[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0, "a socket pair");
    Fd_Guard client(pair[0]);
    for (size_t done = 0; done < size;) {
        ssize_t n = write(client.get(), data + done, size - done);
        FUZZ_CHECK(n > 0, "the request fits the socket");
        done += (size_t)n;
    }
    shutdown(client.get(), SHUT_WR);   // the end of the client's stream ends the request
    int rc = Command_Handler(pair[1]);  // closes its end
    std::string reply = read_all(client.get());
    if (getenv("FUZZ_VERBOSE"))
        fprintf(stderr, "handler %d, reply %s\n", rc, reply.c_str());

    if (!reply.empty()) {
        json_tokener *tok = json_tokener_new();
        Json_Guard value(json_tokener_parse_ex(tok, reply.c_str(), (int)reply.size()));
        bool whole = json_tokener_get_error(tok) == json_tokener_success &&
                     json_tokener_get_parse_end(tok) == reply.size();
        json_tokener_free(tok);
        FUZZ_CHECK(whole && json_object_is_type(value.get(), json_type_object), "a reply is one JSON object");
        json_object *success = nullptr;
        FUZZ_CHECK(json_object_object_get_ex(value.get(), "success", &success) &&
                       json_object_is_type(success, json_type_boolean),
                   "a reply says whether it succeeded");
        FUZZ_CHECK(reply.find('\n') == std::string::npos, "a reply is one line");
    }
    if (rc == 0)
        FUZZ_CHECK(!reply.empty(), "a served request is answered");
    check_list();

    // Every child a command started has been waited for. (Live children are not counted: the
    // sanitizers keep a symbolizer process running.)
    int status = 0;
    FUZZ_CHECK(waitpid(-1, &status, WNOHANG) <= 0, "no child is left unreaped");
    if (!cached.empty())
        unlink(cached.c_str());
    VD_Cmdlist_Free_Removed_Command(g_ptDelCmdlist);
    FUZZ_CHECK(VD_Cmdlist_Free(g_ptDelCmdlist) && VD_Cmdlist_Free(g_ptCmdlist), "both lists are released");
    g_ptCmdlist = g_ptDelCmdlist = nullptr;
    return 0;
}
