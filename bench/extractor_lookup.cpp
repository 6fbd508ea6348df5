// Extractor lookup cost: under a temporary root with the fake extractor installed, times a
// get-info lookup cold (an extractor run for a fresh URL), warm (a cache hit, for a flat
// playlist and for a single video with many formats) and the URL digest. Prints figures and
// records them for bench/report.py when BENCH_RESULTS is set; BENCH_SMOKE=1 or BENCH_QUICK=1
// make the run short.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bench/bench_results.h"
#include "lib/extractor.h"
#include "platform/guards.h"
#include "platform/json_file.h"

#ifndef FAKE_YOUTUBE_DL
#error "FAKE_YOUTUBE_DL must name tests/fakes/fake_youtube_dl.py"
#endif

// Read once, at static initialisation, from BENCH_SMOKE and BENCH_QUICK; every round count below
// follows from it.
static const Bench_Size kSize = Bench_Size_From_Env();
// Few cold rounds, since each one runs the fake extractor under python3; warm hits are cheap, so
// they get far more rounds.
static const int kColdRounds = Bench_Pick(kSize, 40, 15, 2);
static const int kWarmRounds = Bench_Pick(kSize, 5000, 2000, 20);
// The digest is timed in batches (one sample: the mean of a batch), being well under a microsecond.
static const int kDigestBatches = Bench_Pick(kSize, 200, 50, 2);
// Each digest sample is one batch's total time divided by this count. For example, a batch of 1000
// calls taking 250 us records 0.25 us.
static const int kDigestBatch = 1000;

// Callback for nftw. FTW_DEPTH visits children before their directory, so each directory is
// already empty when remove reaches it. A nonzero return stops the walk.
static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

// Creates every directory along `rooted` under `root`, one prefix at a time, like mkdir -p.
// Failures such as an existing directory are ignored. For example, root "/tmp/x" and "/var/run"
// make "/tmp/x/var" and then "/tmp/x/var/run".
static void make_dirs(const std::string &root, const char *rooted)
{
    std::string path = root;
    for (const char *p = rooted; *p; p++) {
        // The leading '/' is skipped, because the prefix at that point is `root` itself, which
        // already exists.
        if (*p == '/' && p != rooted)
            mkdir(path.c_str(), 0755);
        path += *p;
    }
    mkdir(path.c_str(), 0755);
}

// A flat listing of `entries` videos.
static json_object *flat_playlist(int entries)
{
    // The caller owns the returned document. Entries are "url" items vid0, vid1, ... with
    // durations 60, 61, ...; the fake serves this for any other address.
    json_object *doc = json_object_new_object();
    json_object_object_add(doc, "_type", json_object_new_string("playlist"));
    json_object_object_add(doc, "id", json_object_new_string("PLbench"));
    json_object_object_add(doc, "title", json_object_new_string("Bench playlist"));
    json_object *list = json_object_new_array();
    for (int i = 0; i < entries; i++) {
        json_object *e = json_object_new_object();
        std::string id = "vid" + std::to_string(i);
        json_object_object_add(e, "_type", json_object_new_string("url"));
        json_object_object_add(e, "id", json_object_new_string(id.c_str()));
        json_object_object_add(e, "title", json_object_new_string(("Video number " + id).c_str()));
        json_object_object_add(e, "url", json_object_new_string(("https://bench.example/watch?v=" + id).c_str()));
        json_object_object_add(e, "duration", json_object_new_int(60 + i));
        json_object_array_add(list, e);
    }
    json_object_object_add(doc, "entries", list);
    return doc;
}

// One video with `formats` formats, shaped like the extractor's single-video document.
static json_object *video_with_formats(int formats)
{
    // Each format carries a media URL of over 400 bytes and two headers, so the document's size
    // grows with `formats`. The height and width cycle through eight sizes, the extension
    // alternates, and one format in three has an audio codec.
    json_object *doc = json_object_new_object();
    json_object_object_add(doc, "id", json_object_new_string("vidlarge"));
    json_object_object_add(doc, "title", json_object_new_string("A video with many formats"));
    json_object_object_add(doc, "description", json_object_new_string(std::string(2000, 'd').c_str()));
    json_object *list = json_object_new_array();
    for (int i = 0; i < formats; i++) {
        json_object *f = json_object_new_object();
        json_object_object_add(f, "format_id", json_object_new_string(std::to_string(100 + i).c_str()));
        json_object_object_add(f, "ext", json_object_new_string(i % 2 ? "mp4" : "webm"));
        json_object_object_add(f, "height", json_object_new_int(144 * (1 + i % 8)));
        json_object_object_add(f, "width", json_object_new_int(256 * (1 + i % 8)));
        json_object_object_add(f, "vcodec", json_object_new_string("avc1.64001F"));
        json_object_object_add(f, "acodec", json_object_new_string(i % 3 ? "none" : "mp4a.40.2"));
        json_object_object_add(f, "filesize", json_object_new_int64(1000000LL * (i + 1)));
        json_object_object_add(f, "tbr", json_object_new_double(123.456 * (i + 1)));
        std::string media = "https://media.example/v/" + std::string(400, 'u') + std::to_string(i);
        json_object_object_add(f, "url", json_object_new_string(media.c_str()));
        json_object *headers = json_object_new_object();
        json_object_object_add(headers, "User-Agent", json_object_new_string("Mozilla/5.0 (X11; Linux)"));
        json_object_object_add(headers, "Accept", json_object_new_string("text/html,application/xhtml"));
        json_object_object_add(f, "http_headers", headers);
        json_object_array_add(list, f);
    }
    json_object_object_add(doc, "formats", list);
    return doc;
}

// Median and p99 in microseconds, plus the raw samples kept for Bench_Emit.
struct Figures {
    double median_us, p99_us;
    std::vector<double> samples;
};

// Bench_Summarize takes its vector by value and sorts that copy. The samples moved into the result
// therefore stay in the order they were taken.
static Figures summarize(std::vector<double> samples)
{
    Bench_Figures f = Bench_Summarize(samples);
    return {f.median, f.p99, std::move(samples)};
}

using Clock = std::chrono::steady_clock;

// Microseconds on the monotonic clock, kept as a double so sub-microsecond digest batches keep
// their fraction.
static double micros_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Times `rounds` lookups of one URL that is already cached.
static Figures warm(const char *url, int rounds)
{
    // An untimed first lookup fills the cache, so every timed round is a hit. Its document is
    // released at once.
    json_object_put(Get_JsonInfo_From_URL(url, true));
    std::vector<double> samples;
    for (int i = 0; i < rounds; i++) {
        Clock::time_point start = Clock::now();
        Json_Guard doc(Get_JsonInfo_From_URL(url, true));
        samples.push_back(micros_since(start));
        // Checked after the sample is taken, so the time measures the lookup alone. A failed
        // lookup ends the run.
        if (!doc.get()) {
            fprintf(stderr, "warm lookup of %s failed\n", url);
            exit(1);
        }
    }
    return summarize(samples);
}

int main()
{
    char tmpl[] = "/tmp/morvane-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 1;
    }
    std::string root = tmpl;
    // Only the directories the lookup and the fake touch are made here, unlike the daemon
    // benchmarks' fuller root.
    make_dirs(root, "/volume1/.@tmp/morvane");
    make_dirs(root, "/usr/local/bin");
    make_dirs(root, "/usr/local/AppYard/morvane/util");
    make_dirs(root, "/var/run");
    // The extractor's daily self-update is marked as done, as in every benchmark root.
    if (FILE *stamp = fopen((root + "/var/run/yt_check_date").c_str(), "we"))
        fclose(stamp);
    // Points the root's python at the system python3; the fake extractor is a Python script, hence
    // the hint in the cold failure message.
    symlink("/usr/bin/python3", (root + "/usr/local/bin/python").c_str());
    // Installs the fake in place of the extractor binary under the root's util folder.
    symlink(FAKE_YOUTUBE_DL, (root + "/usr/local/AppYard/morvane/util/youtube-dl").c_str());
    // Set only after the tree is staged, so every lookup resolves its paths under the temporary
    // root.
    setenv("MORVANE_ROOT", root.c_str(), 1);

    // The only address listed in the scenario's "urls"; every other address falls to "any" and
    // gets the flat playlist.
    const char *large_url = "https://bench.example/watch?v=large";
    Json_Guard small_doc(flat_playlist(20));
    Json_Guard large_doc(video_with_formats(60));
    // Byte sizes of the plain serialisation, used only in the labels.
    size_t small_bytes = strlen(json_object_to_json_string(small_doc.get()));
    size_t large_bytes = strlen(json_object_to_json_string(large_doc.get()));
    {
        Json_Guard scenario(json_object_new_object());
        json_object *urls = json_object_new_object();
        json_object *large_entry = json_object_new_object();
        // json_object_get adds a reference, so large_doc stays valid after the scenario's guard
        // releases its own.
        json_object_object_add(large_entry, "json", json_object_get(large_doc.get()));
        json_object_object_add(urls, large_url, large_entry);
        json_object_object_add(scenario.get(), "urls", urls);
        json_object *any = json_object_new_object();
        json_object_object_add(any, "json", json_object_get(small_doc.get()));
        json_object_object_add(scenario.get(), "any", any);
        std::string path = root + "/usr/local/AppYard/morvane/util/fake-scenario.json";
        if (Jfile_Write(path.c_str(), scenario.get()) != 0) {
            fprintf(stderr, "cannot write the fake's scenario\n");
            return 1;
        }
    }

    std::vector<double> cold;
    for (int i = 0; i < kColdRounds; i++) {
        // Each cold address is new (cold0, cold1, ...), so it is never cached and each round pays
        // for an extractor run and a cache write.
        std::string url = "https://bench.example/playlist?list=cold" + std::to_string(i);
        Clock::time_point start = Clock::now();
        Json_Guard doc(Get_JsonInfo_From_URL(url.c_str(), true));
        cold.push_back(micros_since(start));
        if (!doc.get()) {
            fprintf(stderr, "cold lookup failed (is python3 installed?)\n");
            return 1;
        }
    }
    Figures cold_f = summarize(cold);
    // This address is not in "urls", so it is the 20-entry flat playlist that gets cached and
    // timed.
    Figures small_f = warm("https://bench.example/playlist?list=warm", kWarmRounds);
    Figures large_f = warm(large_url, kWarmRounds);

    std::vector<double> digest;
    char buf[64];
    const char *text = "https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PLbench&index=3";
    for (int i = 0; i < kDigestBatches; i++) {
        Clock::time_point start = Clock::now();
        for (int j = 0; j < kDigestBatch; j++)
            GetMD5(buf, sizeof buf, text);
        // Divided per call, so one sample is the batch's mean, as the emitted label says.
        digest.push_back(micros_since(start) / kDigestBatch);
    }
    Figures digest_f = summarize(digest);

    printf("extractor lookup (fake extractor under python3)\n");
    printf("  %-44s median %10.1f us   p99 %10.1f us   (%d runs)\n", "cold: extractor run + cache write",
           cold_f.median_us, cold_f.p99_us, kColdRounds);
    printf("  %-44s median %10.1f us   p99 %10.1f us   (%d runs)\n",
           ("warm: cache hit, flat playlist " + std::to_string(small_bytes) + " B").c_str(), small_f.median_us,
           small_f.p99_us, kWarmRounds);
    printf("  %-44s median %10.1f us   p99 %10.1f us   (%d runs)\n",
           ("warm: cache hit, video " + std::to_string(large_bytes) + " B").c_str(), large_f.median_us,
           large_f.p99_us, kWarmRounds);
    printf("  %-44s median %10.3f us   p99 %10.3f us   (%d batches of %d)\n", "GetMD5 of a 64-byte URL",
           digest_f.median_us, digest_f.p99_us, kDigestBatches, kDigestBatch);

    // The three lookups ask for p99; the digest does not, since its samples are already means.
    Bench_Emit("lookup", "cold: extractor run + cache write", "us", cold_f.samples, true, "");
    Bench_Emit("lookup", "warm: cache hit, flat playlist " + std::to_string(small_bytes) + " B", "us",
               small_f.samples, true, "");
    Bench_Emit("lookup", "warm: cache hit, video " + std::to_string(large_bytes) + " B", "us", large_f.samples,
               true, "");
    Bench_Emit("lookup", "GetMD5 of a 64-byte address (batch means)", "us", digest_f.samples, false, "");

    // Cleared before the tree is removed. FTW_PHYS makes nftw delete the two symlinks themselves
    // rather than follow them to python3 or the fake.
    unsetenv("MORVANE_ROOT");
    nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
