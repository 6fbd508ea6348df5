// In-process hot spots under Google Benchmark: format choice over 256 records, status snapshot and
// list_download reply of 200 tasks, ReadLine over 1 MB. One thread; a failed set-up skips with an error.
//
// The daemon's globals (task list, iid) are set up here, under a temporary MORVANE_ROOT so that
// the reply's file checks look at nothing real. Figures only, never checked; run with
// --benchmark_min_time=0.01 for a smoke run.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "daemon/daemon_state.h"
#include "daemon/task_commands.h"
#include "daemon/task_status.h"
#include "lib/extractor.h"
#include "lib/formats.h"
#include "platform/guards.h"
#include "platform/process_pipe.h"

namespace {

const int kTasks = 200;

// 256 records shaped like a long format list: video-only and audio-only DASH formats and
// combined ones, in mp4 and webm, from 144p to 2160p.
std::vector<_T_VD_FORMAT_> Make_Formats()
{
    static const int heights[] = {144, 240, 360, 480, 720, 1080, 1440, 2160};
    static const char *exts[] = {"mp4", "webm", "m4a", "3gp"};
    std::vector<_T_VD_FORMAT_> records(VD_FORMAT_SLOTS);
    for (int i = 0; i < VD_FORMAT_SLOTS; i++) {
        _T_VD_FORMAT_ &r = records[i];
        memset(&r, 0, sizeof r);
        snprintf(r.format_id, sizeof r.format_id, "%d", 100 + i);
        snprintf(r.ext, sizeof r.ext, "%s", exts[i % 4]);
        int kind = i % 3;   // 0 video only, 1 audio only, 2 both
        r.video_only = kind == 0;
        r.audio_only = kind == 1;
        r.height = kind == 1 ? 0 : heights[(i / 3) % 8];
        r.bitrate = kind == 0 ? 0 : 48 + (i * 7) % 200;
        snprintf(r.note, sizeof r.note, "%dp", r.height);
    }
    return records;
}

void BM_Find_User_Prefer_Format(benchmark::State &state, const char *preference)
{
    std::vector<_T_VD_FORMAT_> records = Make_Formats();
    std::vector<_T_VD_FORMAT_ *> list;
    for (_T_VD_FORMAT_ &r : records)
        list.push_back(&r);
    _T_VD_FORMAT_ result;
    for (auto _ : state) {
        int rc = Find_User_Prefer_Format(&result, preference, list.data(), (int)list.size());
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(result.format_id[0]);
    }
    state.SetItemsProcessed(state.iterations() * VD_FORMAT_SLOTS);
}
BENCHMARK_CAPTURE(BM_Find_User_Prefer_Format, best_256, "morvane__best");
BENCHMARK_CAPTURE(BM_Find_User_Prefer_Format, 720p_256, "morvane__720P");
BENCHMARK_CAPTURE(BM_Find_User_Prefer_Format, audio_256, "morvane__audio");

// The daemon's task list with 200 tasks of typical field lengths, installed as g_ptCmdlist.
class Task_List_Fixture {
public:
    Task_List_Fixture()
    {
        char tmpl[] = "/tmp/morvane-hotspots-XXXXXX";
        if (mkdtemp(tmpl))
            root_ = tmpl;
        setenv("MORVANE_ROOT", root_.c_str(), 1);
        g_iIID = 65534;
        g_ptCmdlist = VD_Cmdlist_New(g_iIID);
        for (int i = 0; g_ptCmdlist && i < kTasks; i++) {
            _T_DOWNLOAD_CMD_ *t = Download_Cmd_New();
            std::string n = std::to_string(i);
            DOWNLOAD_CMD_SET(t->url, ("https://www.youtube.com/watch?v=video" + n).c_str());
            DOWNLOAD_CMD_SET(t->title, ("A reasonably long video title, number " + n + " of the list").c_str());
            DOWNLOAD_CMD_SET(t->thumbnail, ("https://i.ytimg.com/vi/video" + n + "/maxresdefault.jpg").c_str());
            DOWNLOAD_CMD_SET(t->format, "137+140 - 1920x1080");
            DOWNLOAD_CMD_SET(t->format_id, "137+140");
            DOWNLOAD_CMD_SET(t->provider, "youtube");
            DOWNLOAD_CMD_SET(t->ext, "mp4");
            DOWNLOAD_CMD_SET(t->virtual_location, "/Download");
            DOWNLOAD_CMD_SET(t->location, (root_ + "/volume1/Download").c_str());
            DOWNLOAD_CMD_SET(t->virtual_path, ("/Download/A reasonably long video title " + n + ".mp4").c_str());
            DOWNLOAD_CMD_SET(t->path, (root_ + "/volume1/Download/A reasonably long video title " + n + ".mp4").c_str());
            t->state = i % 5 == 1 ? CMD_STATE_QUEUED : (ID_CMD_STATE)(i % 5);
            t->size = 123456789;
            t->duration = 600 + i;
            VD_Cmdlist_Add(g_ptCmdlist, t, nullptr);
        }
    }
    ~Task_List_Fixture()
    {
        VD_Cmdlist_Free(g_ptCmdlist);
        g_ptCmdlist = nullptr;
        unsetenv("MORVANE_ROOT");
        if (!root_.empty())
            rmdir(root_.c_str());
    }
    bool ok() const { return g_ptCmdlist && g_ptCmdlist->task_count == kTasks; }
private:
    std::string root_;
};

Task_List_Fixture &Tasks()
{
    static Task_List_Fixture fixture;
    return fixture;
}

void BM_VD_Cmdlist_Status_200(benchmark::State &state)
{
    if (!Tasks().ok()) {
        state.SkipWithError("no task list");
        return;
    }
    for (auto _ : state) {
        _T_VD_CMD_STATUS_ *snapshot = nullptr;
        int rc = VD_Cmdlist_Status(g_ptCmdlist, &snapshot);
        benchmark::DoNotOptimize(rc);
        Cmd_Status_Free(snapshot);
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_VD_Cmdlist_Status_200)->Unit(benchmark::kMicrosecond);

// list_download of every task written to one end of a socket pair; the other end is read
// empty after each call (a client's reading, a memory copy, is part of the figure).
void BM_Exec_List_Download_200(benchmark::State &state)
{
    if (!Tasks().ok()) {
        state.SkipWithError("no task list");
        return;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    Fd_Guard writer(pair[0]), reader(pair[1]);
    int big = 4 << 20;
    setsockopt(writer.get(), SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(reader.get(), SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    fcntl(reader.get(), F_SETFL, O_NONBLOCK);
    Json_Guard request(json_tokener_parse(R"({"cmd":"list_download","list_type":-1,"start":0,"limit":0})"));
    std::vector<char> buf(1 << 20);
    size_t reply_bytes = 0;
    for (auto _ : state) {
        int rc = Exec_List_Download(request.get(), writer.get());
        benchmark::DoNotOptimize(rc);
        size_t got = 0;
        ssize_t n;
        while ((n = read(reader.get(), buf.data(), buf.size())) > 0)
            got += (size_t)n;
        reply_bytes = got;
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)reply_bytes);
    state.counters["reply_bytes"] = (double)reply_bytes;
}
BENCHMARK(BM_Exec_List_Download_200)->Unit(benchmark::kMicrosecond);

// One megabyte of the extractor's "--newline" progress output.
std::string Progress_Text()
{
    std::string text;
    int i = 0;
    while (text.size() < (1u << 20)) {
        char line[160];
        snprintf(line, sizeof line, "[download] %5.1f%% of ~1.03GiB at  212.45MiB/s ETA 00:%02d (frag %d/400)\n",
                 (i % 1000) / 10.0, i % 60, i % 400);
        text += line;
        i++;
    }
    return text;
}

void BM_ReadLine_1MB(benchmark::State &state)
{
    std::string text = Progress_Text();
    char line[4096];
    for (auto _ : state) {
        FILE *f = fmemopen(&text[0], text.size(), "r");
        if (!f) {
            state.SkipWithError("fmemopen failed");
            return;
        }
        int lines = 0;
        while (ReadLine(line, sizeof line, f) != EOF)
            lines++;
        fclose(f);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_ReadLine_1MB)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    // Freed alone, a snapshot's and a reply's blocks could merge into the top of the heap and
    // be given back to the kernel at once, so that every call measured the kernel mapping and
    // faulting them in again. In fetchd they are not: the reply's objects lie above the
    // snapshot until the reply is sent. Keep the heap as fetchd does.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
