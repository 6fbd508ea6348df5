// The extractor's output as the download run reads it, line by line, in the wording of both
// tested extractors: Debian 12's yt-dlp 2023.03.04 and today's 2026.10.26 (run with the
// download run's arguments against loopback media; long runs of progress lines trimmed, local
// paths shortened). What each transcript leaves in the task and the run: whether the progress
// has ended (the run then completes; the task turns finished only once its file is in place),
// progress, size, speed, recorded duration, whether the run took the stream for a live HLS
// recording, and the extractor's last error.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "daemon/download_run.h"
#include "daemon/task.h"

namespace {

using Lines = std::vector<const char *>;

const char kNoName[] = "WARNING: External Downloader arguments given without specifying name. The arguments will "
                       "be given to all external downloaders";

Lines Join(const Lines &a, const Lines &b)
{
    Lines joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    return joined;
}

// A plain mp4, "-f mp4". Today's extractor adds a warning of four lines about that selector.
const Lines kPlainStart = {
    kNoName,
    "[generic] Extracting URL: http://127.0.0.1:18777/clip.mp4",
    "[generic] clip: Downloading webpage",
    "[info] clip: Downloading 1 format(s): mp4",
    "[download] Destination: /r/volume1/.@tmp/morvane/.@tmp_1_1.mp4",
    "[download]   1.3% of   77.92KiB at  Unknown B/s ETA Unknown",
};
const Lines kPlain2023 = Join(kPlainStart, {
    "[download]  39.8% of   77.92KiB at   14.40MiB/s ETA 00:00",
    "[download] 100.0% of   77.92KiB at   28.10MiB/s ETA 00:00",
    "[download] 100% of   77.92KiB in 00:00:00 at 14.91MiB/s",
});
const Lines kPlain2026 = Join(Join({
    "WARNING: \"-f mp4\" selects the best pre-merged mp4 format which is often not what's intended.",
    "         Pre-merged mp4 formats are not available from all sites, or may only be available in lower quality.",
    "         To prioritize the best h264 video and aac audio in an mp4 container, use \"-t mp4\" instead.",
    "         If you know what you are doing and want a pre-merged mp4 format, use \"-f b[ext=mp4]\" instead to "
    "suppress this warning",
}, kPlainStart), {
    "[download]  39.8% of   77.92KiB at   11.04MiB/s ETA 00:00",
    "[download] 100.0% of   77.92KiB at   21.37MiB/s ETA 00:00",
    "[download] 100% of   77.92KiB in 00:00:00 at 11.15MiB/s",
});

// A DASH pair, "-f 0+2": video and audio fragments, each with estimated totals ("~"), then the
// merge and the deletion of the parts. Today's extractor estimates a growing total, lets the
// percentage fall back, and reports a smoothed speed that stays 0.00B/s on a fast link.
const Lines kDash2023 = {
    "[info] manifest: Downloading 1 format(s): 0+2",
    "[dashsegments] Total fragments: 2",
    "[download] Destination: /r/volume1/.@tmp/morvane/.@tmp_1_2.f0.mp4",
    "[download]  50.0% of ~   1.62KiB at  161.74KiB/s ETA 00:00 (frag 0/2)",
    "[download]   0.7% of ~ 248.06KiB at  208.07KiB/s ETA 00:01 (frag 1/2)",
    "[download] 100.0% of ~ 248.06KiB at   26.54MiB/s ETA 00:00 (frag 1/2)",
    "[download] 100.0% of ~ 248.06KiB at   23.82MiB/s ETA 00:00 (frag 2/2)",
    "[download] 100% of  248.06KiB in 00:00:00 at 12.08MiB/s",
    "[dashsegments] Total fragments: 2",
    "[download] Destination: /r/volume1/.@tmp/morvane/.@tmp_1_2.f2.m4a",
    "[download]  50.0% of ~   1.49KiB at  264.36KiB/s ETA 00:00 (frag 0/2)",
    "[download]  99.9% of ~  63.79KiB at   10.79MiB/s ETA 00:00 (frag 1/2)",
    "[download] 100.0% of ~  63.79KiB at    8.76MiB/s ETA 00:00 (frag 2/2)",
    "[download] 100% of   63.79KiB in 00:00:00 at 4.28MiB/s",
    "[Merger] Merging formats into \"/r/volume1/.@tmp/morvane/.@tmp_1_2.mp4\"",
    "Deleting original file /r/volume1/.@tmp/morvane/.@tmp_1_2.f2.m4a (pass -k to keep)",
    "Deleting original file /r/volume1/.@tmp/morvane/.@tmp_1_2.f0.mp4 (pass -k to keep)",
};
const Lines kDash2026 = {
    "[info] manifest: Downloading 1 format(s): 0+2",
    "[dashsegments] Total fragments: 2",
    "[download] Destination: /r/volume1/.@tmp/morvane/.@tmp_1_2.f0.mp4",
    "[download]  50.0% of ~   1.62KiB at      0.00B/s ETA Unknown (frag 0/2)",
    "[download]  25.0% of ~   3.24KiB at      0.00B/s ETA Unknown (frag 1/2)",
    "[download]  66.1% of ~ 375.06KiB at      0.00B/s ETA Unknown (frag 1/2)",
    "[download]  50.1% of ~ 495.30KiB at      0.00B/s ETA Unknown (frag 2/2)",
    "[download] 100% of  248.06KiB in 00:00:00 at 10.96MiB/s",
    "[dashsegments] Total fragments: 2",
    "[download] Destination: /r/volume1/.@tmp/morvane/.@tmp_1_2.f2.m4a",
    "[download]  50.0% of ~   1.49KiB at      0.00B/s ETA Unknown (frag 0/2)",
    "[download]  50.3% of ~ 126.84KiB at      0.00B/s ETA Unknown (frag 2/2)",
    "[download] 100% of   63.79KiB in 00:00:00 at 3.96MiB/s",
    "[Merger] Merging formats into \"/r/volume1/.@tmp/morvane/.@tmp_1_2.mp4\"",
    "Deleting original file /r/volume1/.@tmp/morvane/.@tmp_1_2.f2.m4a (pass -k to keep)",
    "Deleting original file /r/volume1/.@tmp/morvane/.@tmp_1_2.f0.mp4 (pass -k to keep)",
};

// An RSS feed of three clips into numbered parts (the same wording in both).
const Lines kFeed2023 = {
    "[download] Downloading playlist: Test feed",
    "[generic] Playlist Test feed: Downloading 3 items of 3",
    "[download] Downloading item 1 of 3",
    "[download] Destination: /r/volume1/.@tmp/morvane/.@tmp_1_3_00001.mp4",
    "[download] 100.0% of   53.57KiB at   18.55MiB/s ETA 00:00",
    "[download] 100% of   53.57KiB in 00:00:00 at 8.84MiB/s",
    "[download] Downloading item 2 of 3",
    "[download] Destination: /r/volume1/.@tmp/morvane/.@tmp_1_3_00002.mp4",
    "[download]  57.8% of   53.62KiB at   11.19MiB/s ETA 00:00",
};
const Lines kFeed2026 = {
    "[download] Downloading playlist: Test feed",
    "[generic] Playlist Test feed: Downloading 3 items of 3",
    "[download] Downloading item 1 of 3",
    "[download] Destination: /r/volume1/.@tmp/morvane/.@tmp_1_3_00001.mp4",
    "[download] 100.0% of   53.57KiB at   12.82MiB/s ETA 00:00",
    "[download] 100% of   53.57KiB in 00:00:00 at 6.74MiB/s",
    "[download] Downloading item 2 of 3",
    "[download] Destination: /r/volume1/.@tmp/morvane/.@tmp_1_3_00002.mp4",
    "[download]  57.8% of   53.62KiB at   12.10MiB/s ETA 00:00",
};

// An HLS variant, "-f 765", one fragment. Today's extractor checks the list for a live stream
// first; its estimated lines never reach 100 %, the closing summary line does.
const Lines kHls2023 = {
    "[generic] master: Downloading m3u8 information",
    "[info] master: Downloading 1 format(s): 765",
    "[hlsnative] Downloading m3u8 manifest",
    "[hlsnative] Total fragments: 1",
    "[download] Destination: /r/volume1/.@tmp/morvane/.@tmp_1_4.mp4",
    "[download]  40.3% of ~ 314.86KiB at   14.70MiB/s ETA 00:00 (frag 0/1)",
    "[download] 100.0% of ~ 314.86KiB at   30.26MiB/s ETA 00:00 (frag 0/1)",
    "[download] 100.0% of ~ 314.86KiB at   27.62MiB/s ETA 00:00 (frag 1/1)",
    "[download] 100% of  314.86KiB in 00:00:00 at 20.64MiB/s",
    "[FixupM3u8] Fixing MPEG-TS in MP4 container of \"/r/volume1/.@tmp/morvane/.@tmp_1_4.mp4\"",
};
const Lines kHls2026 = {
    "[generic] master: Downloading m3u8 information",
    "[generic] master: Checking m3u8 live status",
    "[info] master: Downloading 1 format(s): 765",
    "[hlsnative] Downloading m3u8 manifest",
    "[hlsnative] Total fragments: 1",
    "[download] Destination: /r/volume1/.@tmp/morvane/.@tmp_1_4.mp4",
    "[download]  57.7% of ~ 441.86KiB at      0.00B/s ETA Unknown (frag 0/1)",
    "[download]  55.3% of ~ 569.86KiB at      0.00B/s ETA Unknown (frag 0/1)",
    "[download]  50.0% of ~ 629.73KiB at      0.00B/s ETA Unknown (frag 1/1)",
    "[download] 100% of  314.86KiB in 00:00:00 at 13.18MiB/s",
    "[FixupM3u8] Fixing MPEG-TS in MP4 container of \"/r/volume1/.@tmp/morvane/.@tmp_1_4.mp4\"",
};

// A live HLS list (no end mark), "-f 0". Debian 12's generic extractor does not call it live:
// it warns and downloads the listed fragments. Today's calls it live and hands it to ffmpeg,
// whose own status lines follow; the recording ends with the broadcast, or with an interrupt.
const Lines kLive2023 = {
    "[info] live: Downloading 1 format(s): 0",
    "[hlsnative] Downloading m3u8 manifest",
    "WARNING: Live HLS streams are not supported by the native downloader. If this is a livestream, please add "
    "\"--downloader ffmpeg --hls-use-mpegts\" to your command",
    "[hlsnative] Total fragments: 5",
    "[download] Destination: /r/volume1/.@tmp/morvane/.@tmp_1_5.mp4",
    "[download]  20.0% of ~ 173.50KiB at    4.61MiB/s ETA 00:00 (frag 0/5)",
    "[download] 100.0% of ~ 173.86KiB at    5.97MiB/s ETA 00:00 (frag 4/5)",
    "[download] 100.0% of ~ 173.86KiB at    5.37MiB/s ETA 00:00 (frag 5/5)",
    "[download] 100% of  173.86KiB in 00:00:00 at 3.62MiB/s",
};
const Lines kLive2026 = {
    "[generic] live: Checking m3u8 live status",
    "[info] live: Downloading 1 format(s): 0",
    "[download] Destination: /r/volume1/.@tmp/morvane/.@tmp_1_5.mp4",
    "[hls @ 0x55a1dd367a40] Skip ('#EXT-X-VERSION:3')",
    "[hls @ 0x55a1dd367a40] Opening 'http://127.0.0.1:18777/live/live83.ts' for reading",
    "Input #0, hls, from 'http://127.0.0.1:18777/live2/live.m3u8':",
    "  Duration: N/A, start: 1.400000, bitrate: N/A",
    "  Stream #0:0: Video: h264 (Constrained Baseline) ([27][0][0][0] / 0x001B), yuv420p, 320x240 [SAR 1:1 DAR "
    "4:3], 25 fps, 25 tbr, 90k tbn",
    "Output #0, mpegts, to 'file:/r/volume1/.@tmp/morvane/.@tmp_1_5.mp4.part':",
    "Press [q] to stop, [?] for help",
    "frame=    1 fps=0.0 q=-1.0 size=       0kB time=00:00:00.02 bitrate=   0.0kbits/s speed=N/A    ",
    "frame=   75 fps= 75 q=-1.0 size=     109kB time=00:00:03.04 bitrate= 293.7kbits/s speed=3.02x    ",
    "[http @ 0x55a1dd36f880] Opening 'http://127.0.0.1:18777/live/live85.ts' for reading",
    "frame=  175 fps= 44 q=-1.0 size=     256kB time=00:00:07.03 bitrate= 297.6kbits/s speed=1.75x    ",
};
const char kLiveEnded[] =
    "frame=  200 fps= 50 q=-1.0 Lsize=     294kB time=00:00:08.03 bitrate= 299.9kbits/s speed=   2x    ";
const Lines kLiveEnd2026 = {
    kLiveEnded,
    "video:162kB audio:70kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 26.622213%",
    "[download] 100% of  294.12KiB in 00:00:04 at 69.85KiB/s",
    "[FixupM3u8] Fixing MPEG-TS in MP4 container of \"/r/volume1/.@tmp/morvane/.@tmp_1_5.mp4\"",
};
const Lines kLiveInterrupted2026 = {
    kLiveEnded,
    "Exiting normally, received signal 2.",
    "[ffmpeg] Interrupted by user",
    "[download] 100% of  336.89KiB in 00:00:07 at 46.23KiB/s",
};

// A throttled download ("-r 700000") interrupted, then resumed from its partial file.
const Lines kStopped2023 = {
    "[download] Destination: /r/volume1/.@tmp/morvane/.@tmp_1_6.mp4",
    "[download]  26.5% of    1.88MiB at  680.83KiB/s ETA 00:02",
    "[download]  53.1% of    1.88MiB at  682.14KiB/s ETA 00:01",
    "",
    "ERROR: Interrupted by user",
};
const Lines kResumed2023 = {
    "[download] Resuming download at byte 1747404",
    "[download] Destination: /r/volume1/.@tmp/morvane/.@tmp_1_6.mp4",
    "[download]  88.6% of    1.88MiB at  Unknown B/s ETA Unknown",
    "[download]  88.7% of    1.88MiB at    2.83MiB/s ETA 00:00",
};
const Lines kStopped2026 = {
    "[download] Destination: /r/volume1/.@tmp/morvane/.@tmp_1_6.mp4",
    "[download]   1.6% of    1.88MiB at  659.78KiB/s ETA 00:02",
    "[download]  26.5% of    1.88MiB at  681.74KiB/s ETA 00:02",
    "",
    "ERROR: Interrupted by user",
};
const Lines kResumed2026 = {
    "[download] Resuming download at byte 1047552",
    "[download] Destination: /r/volume1/.@tmp/morvane/.@tmp_1_6.mp4",
    "[download]  53.2% of    1.88MiB at  Unknown B/s ETA Unknown",
    "[download]  53.3% of    1.88MiB at    2.47MiB/s ETA 00:00",
};

Lines Upto(const Lines &lines, size_t count)
{
    return Lines(lines.begin(), lines.begin() + std::min(count, lines.size()));
}

// Progress still going, or ended by the lines (the run goes on to its completion).
const int kDownloading = 0, kFinished = 1;

struct Case {
    const char *name;
    Lines lines;
    const char *format_id;
    int video_count;
    // After the lines:
    int ended, progress;
    int64_t size, speed, duration;
    bool hls;
};

const Case kCases[] = {
    {"plain 2023, under way", Upto(kPlain2023, 7), "mp4", 1, kDownloading, 39, 79790, 15099494, 0, false},
    {"plain 2023", kPlain2023, "mp4", 1, kFinished, 100, 79790, 29464986, 0, false},
    {"plain 2026, under way", Upto(kPlain2026, 11), "mp4", 1, kDownloading, 39, 79790, 11576279, 0, false},
    {"plain 2026", kPlain2026, "mp4", 1, kFinished, 100, 79790, 22408070, 0, false},
    // A pair is not done at its streams' 100 %, only at the merge; the closing summary line of
    // a stream gives its real size.
    {"pair 2023, video done", Upto(kDash2023, 8), "0+2", 1, kDownloading, 100, 254013, 24977080, 0, false},
    {"pair 2023", kDash2023, "0+2", 1, kFinished, 100, 65320, 9185526, 0, false},
    {"pair 2026, video done", Upto(kDash2026, 8), "0+2", 1, kDownloading, 100, 254013, 0, 0, false},
    {"pair 2026", kDash2026, "0+2", 1, kFinished, 100, 65320, 0, 0, false},
    // Item 2 of 3 at 57.8 %: (57.8 + 100) / 3.
    {"feed 2023", kFeed2023, "mp4", 3, kDownloading, 52, 0, 11733565, 0, false},
    {"feed 2026", kFeed2026, "mp4", 3, kDownloading, 52, 0, 12687770, 0, false},
    // Finished at the first 100 % line (the estimated size stays unknown), or at the summary.
    {"hls 2023", kHls2023, "765", 1, kFinished, 100, 0, 31729910, 0, false},
    {"hls 2026", kHls2026, "765", 1, kFinished, 100, 322416, 0, 0, false},
    {"live 2023: the listed fragments", kLive2023, "0", 1, kFinished, 100, 0, 6259998, 0, false},
    // Recording: progress 100, duration and size from ffmpeg's status; the run's end (after the
    // output) completes it. An interrupt ends it at ffmpeg's "[ffmpeg]" line.
    {"live 2026, recording", kLive2026, "0", 1, kDownloading, 100, 256 * 1024, 0, 7, true},
    {"live 2026, broadcast ended", Join(kLive2026, kLiveEnd2026), "0", 1, kDownloading, 100, 301178, 0, 8, true},
    {"live 2026, interrupted", Join(kLive2026, kLiveInterrupted2026), "0", 1, kFinished, 100, 294 * 1024, 0, 8,
     true},
    {"stopped 2023", kStopped2023, "mp4", 1, kDownloading, 53, 1971322, 698511, 0, false},
    {"resumed 2023", kResumed2023, "mp4", 1, kDownloading, 88, 1971322, 2967470, 0, false},
    {"stopped 2026", kStopped2026, "mp4", 1, kDownloading, 26, 1971322, 698101, 0, false},
    {"resumed 2026", kResumed2026, "mp4", 1, kDownloading, 53, 1971322, 2589982, 0, false},
};

TEST(ProgressLines, BothExtractorsTranscriptsReadAlike)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        _T_DOWNLOAD_CMD_ *task = Download_Cmd_New();
        ASSERT_NE(task, nullptr);
        task->cid = 1;
        DOWNLOAD_CMD_SET(task->format_id, c.format_id);
        DOWNLOAD_CMD_SET(task->ext, "mp4");
        task->video_count = c.video_count;
        Set_Commad_State(task, CMD_STATE_DOWNLOADING);
        VD_Run_Lines lines = {};
        for (const char *line : c.lines)
            ASSERT_EQ(Download_Run_Read_Line(task, line, &lines), 0);
        EXPECT_EQ(task->state, CMD_STATE_DOWNLOADING);   // no line finishes the task
        EXPECT_EQ(lines.ended, c.ended == kFinished);
        bool interrupted = std::string(c.name).rfind("stopped", 0) == 0;
        EXPECT_STREQ(lines.error, interrupted ? "Interrupted by user" : "");
        EXPECT_EQ(task->progress, c.progress);
        EXPECT_EQ(task->size, c.size);
        EXPECT_EQ(task->speed, c.speed);
        EXPECT_EQ(task->duration, c.duration);
        EXPECT_EQ(task->hls, c.hls);
        Set_Commad_State(task, CMD_STATE_STOPPED);
        Download_Cmd_Free(task);
    }
}

}  // namespace
