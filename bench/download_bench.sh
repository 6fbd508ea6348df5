#!/usr/bin/env bash
# Download benchmark: the user's whole wait, "add_download sent -> file in place", against one
# bare run of fetchd's own extractor command and against plain curl, for the same files served
# by lighttpd on 127.0.0.1 (20 MB, 200 MB and a ~1 GB mp4; the smaller two cut from the large
# one). Starts the real fetchd under a temporary root (iid 65534, "nobody"), and for each size
# runs A once uncounted (a warm-up: the first large write of a series is slow on this kind of
# machine), then times A and B in rounds, alternating AB, BA, ..., then C in rounds of its own
# (a run right after curl's file was written and deleted is slower: curl between them would
# weigh on whichever follows it), each with a new address:
#   A  fetchd: add_download sent, then list_download every 10 ms (every 200 ms while its
#      extractor runs) until state 3 with the file in place; its phases apart: the add's
#      lookup, the wait for the extractor's start, the extractor's run (exact, from /proc and a
#      pidfd), its exit -> the file in place
#   B  the extractor alone: fetchd's command line of A (by the address), started by hand
#   C  curl -s -o FILE URL
# and reports medians, spreads and ratios per pair of rounds (whole wait / B, download / B: AB and BA summed) with their
# goals; apart from that, the add_download reply latency (cold lookup and cache hit), the
# start: add_download's reply to state 1 with a free slot (20 adds of a small clip,
# list_download polled every millisecond; median and worst, goal <= 50 ms each), fetchd's own
# CPU time while a download runs, and fetchd's resident memory while three downloads run.
# Records the figures for bench/report.py when BENCH_RESULTS is set.
#
# Usage: bench/download_bench.sh
# Environment:
#   BENCH_ROUNDS        rounds of A/B (and of C) per size (default 8; BENCH_QUICK=1: 4; BENCH_SMOKE=1: 1);
#                       an even number gives A and B each place in a round equally often
#   BENCH_STARTS        adds timed from reply to state 1 (default 20; quick: 10; smoke: 3)
#   BENCH_SMOKE=1       a ~1 MB clip made for the run instead of the three sizes, one round
#   BENCH_CACHE         where the sources are kept across runs (default /tmp/morvane-bench-cache)
#   BENCH_SKIP_BUILD=1  use the build as it is; BENCH_BUILD_DIR: which build (default build/)
#   BENCH_TIMEOUT       seconds one download may take before the run fails (default 600)
# Needs root (fetchd chowns the result to the user), and contacts only 127.0.0.1.
set -euo pipefail
BENCH_NAME=download_bench
source "$(dirname "$0")/common.sh"

ROUNDS="${BENCH_ROUNDS:-$(bench_pick 8 4 1)}"
STARTS="${BENCH_STARTS:-$(bench_pick 20 10 3)}"
START_NAME=bench-start.mp4      # a 2 s clip for the start figure (made beside the source)
CACHE="${BENCH_CACHE:-/tmp/morvane-bench-cache}"
TIMEOUT="${BENCH_TIMEOUT:-600}"
IID=65534
MIN_BYTES=1000000000            # the source is at least 1 GB
MEDIA_NAME=bench-1g.mp4
PY="$BENCH_PY"                  # the interpreter fetchd runs the extractor with

[[ "$ROUNDS" =~ ^[1-9][0-9]*$ ]] || die "BENCH_ROUNDS must be a positive number (got '$ROUNDS')"
[[ "$TIMEOUT" =~ ^[1-9][0-9]*$ ]] || die "BENCH_TIMEOUT must be a positive number of seconds"
bench_require_root
getent passwd "$IID" >/dev/null || die "no user with uid $IID on this system"

started=$(date +%s)

# ---- build ---------------------------------------------------------------------------------
bench_build_programs
for tool in "$PY" /usr/bin/yt-dlp /usr/bin/ffmpeg /usr/bin/ffprobe /usr/sbin/lighttpd /usr/bin/curl; do
  [[ -x "$tool" ]] || die "missing $tool (scripts/deps installs it)"
done

# ---- temporary root, clean-up --------------------------------------------------------------
tmp=$(mktemp -d /tmp/morvane-bench-XXXXXX)
chmod 0755 "$tmp"
root="$tmp/root"
lighttpd_pid=""
fetchd_pid=""

cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  stop_pid "$fetchd_pid" fetchd
  stop_pid "$lighttpd_pid" lighttpd
  [[ -n "$lighttpd_pid" ]] && wait "$lighttpd_pid" 2>/dev/null || true
  rm -rf "$tmp"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---- the source file (kept across runs; a small one made for a smoke run) ------------------
size_of() { stat -c %s "$1"; }
if [[ "${BENCH_SMOKE:-}" == 1 ]]; then
  CACHE="$tmp/media"
  MIN_BYTES=100000
  mkdir -p "$CACHE"
  "/usr/bin/ffmpeg" -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=640x360:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 2 -c:v libx264 -preset ultrafast -crf 10 \
    -pix_fmt yuv420p -c:a aac -shortest -movflags +faststart "$CACHE/$MEDIA_NAME" \
    || die "ffmpeg could not make the smoke clip"
fi
media="$CACHE/$MEDIA_NAME"
if [[ ! -f "$media" ]] || (( $(size_of "$media") < MIN_BYTES )); then
  note "making the ~1 GB source in $CACHE (once; kept for later runs)"
  mkdir -p "$CACHE"
  seed="$CACHE/.seed.mp4"
  # A noisy picture keeps x264 from compressing it: ~200 Mbit/s. Looped with -c copy, it
  # gives a real, probe-able mp4 of random-looking data, so nothing on the way can shrink it.
  "/usr/bin/ffmpeg" -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 5 -vf "noise=alls=60:allf=t" \
    -c:v libx264 -preset ultrafast -crf 10 -pix_fmt yuv420p -c:a aac -shortest "$seed" \
    || die "ffmpeg could not make the seed clip"
  seed_bytes=$(size_of "$seed")
  (( seed_bytes > 1000000 )) || die "the seed clip is only $seed_bytes bytes"
  copies=$(( (MIN_BYTES + seed_bytes - 1) / seed_bytes ))
  "/usr/bin/ffmpeg" -nostdin -loglevel error -y -stream_loop $((copies - 1)) -i "$seed" -c copy \
    -movflags +faststart -f mp4 "$media.partial" || die "ffmpeg could not loop the seed clip"
  rm -f "$seed"
  sync "$media.partial"   # no backlog of its dirty pages to be written during the rounds
  mv -f "$media.partial" "$media"
fi
if [[ ! -f "$CACHE/$START_NAME" ]]; then
  "/usr/bin/ffmpeg" -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=640x360:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
    -c:a aac -shortest -movflags +faststart "$CACHE/$START_NAME.partial.mp4" \
    && mv -f "$CACHE/$START_NAME.partial.mp4" "$CACHE/$START_NAME" || die "ffmpeg could not make the start clip"
  chmod 0644 "$CACHE/$START_NAME"
fi
(( $(size_of "$media") >= MIN_BYTES )) || die "$media is smaller than expected"
/usr/bin/ffprobe -v error -show_entries format=duration -of csv=p=0 "$media" >/dev/null \
  || die "$media is not readable media (delete it to have it made again)"
chmod 0644 "$media"; chmod 0755 "$CACHE"
# The whole wait's smaller sizes: the source's first 20 and 200 MB as whole mp4 files (stream
# copies cut at the size, made once beside it: about 220 MB more in the cache).
sizes="$MEDIA_NAME"
if [[ "${BENCH_SMOKE:-}" != 1 ]]; then
  sizes=""
  for mb in 20 200; do
    cut="$CACHE/bench-${mb}m.mp4"
    if [[ ! -f "$cut" ]]; then
      "/usr/bin/ffmpeg" -nostdin -loglevel error -y -i "$media" -c copy -fs $((mb * 1000000)) \
        -movflags +faststart -f mp4 "$cut.partial" && mv -f "$cut.partial" "$cut" \
        || die "ffmpeg could not cut the ${mb} MB source"
      chmod 0644 "$cut"
    fi
    sizes="$sizes bench-${mb}m.mp4"
  done
  sizes="$sizes $MEDIA_NAME"
fi

# ---- lighttpd on 127.0.0.1, a free port ----------------------------------------------------
write_lighttpd_conf() {   # port, file
  cat >"$2" <<EOF
server.document-root = "$CACHE"
server.bind = "127.0.0.1"
server.port = $1
server.errorlog = "$tmp/lighttpd-error.log"
mimetype.assign = (".mp4" => "video/mp4", "" => "application/octet-stream")
EOF
}
bench_start_lighttpd write_lighttpd_conf "$tmp/lighttpd.conf"
url="http://127.0.0.1:$lighttpd_port/$MEDIA_NAME"
served=$(curl -s -o /dev/null -w '%{http_code} %{content_type} %{size_download}' --max-time 120 "$url") \
  || die "curl could not fetch $url"
[[ "$served" == "200 video/mp4 $(size_of "$media")" ]] || die "unexpected answer from lighttpd: $served"
# (that fetch also put the whole source into the page cache: every round reads from memory)

# ---- stage and start fetchd ----------------------------------------------------------------
bench_stage_root "$root"
mkdir -p "$root/volume1/.@tmp/bench-direct"
bench_start_fetchd "$root" "$IID"

# ---- the measurements ----------------------------------------------------------------------
cat >"$tmp/bench.py" <<'PYEOF'
import json, os, select, socket, statistics, subprocess, sys, threading, time

root, url, media, rounds, fetchd_pid, iid, timeout, bench_dir, settle, start_url, starts, sizes = sys.argv[1:13]
rounds, fetchd_pid, iid, timeout, settle = int(rounds), int(fetchd_pid), int(iid), float(timeout), float(settle)
starts = int(starts)
sys.path.insert(0, bench_dir)
import report   # bench/report.py: the records scripts/bench prints as its table
SOCK = f"{root}/var/run/video-downloader/IPC-VIDEO-DOWNLOADER-{iid}"
TASKS = f"{root}/usr/local/AppYard/morvane/etc/vd_list_{iid}.json"
DIRECT = f"{root}/volume1/.@tmp/bench-direct"
YDL = "/usr/bin/yt-dlp"
CHILD_ENV = {"PATH": f"{root}/usr/local/bin/"}     # what fetchd gives its children
TICK = os.sysconf("SC_CLK_TCK")
POLL = 0.05
POLL_FINE = 0.01   # the whole wait's polls: its end is taken to 10 ms
POLL_RUNNING = 0.2   # the whole wait's polls while fetchd's extractor runs
PY_PATH = "/usr/bin/python3"


class BenchError(Exception):
    pass


def now():
    return time.monotonic()


def alive():
    try:
        os.kill(fetchd_pid, 0)
        return True
    except ProcessLookupError:
        return False


def request(obj, limit=120.0):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(limit)
    try:
        s.connect(SOCK)
        s.sendall(json.dumps(obj).encode())
        s.shutdown(socket.SHUT_WR)
        data = b""
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            data += piece
    except OSError as e:
        raise BenchError(f"{obj['cmd']}: {e}" + ("" if alive() else " (fetchd has exited)"))
    finally:
        s.close()
    if not data:
        raise BenchError(f"fetchd gave no reply to {obj['cmd']}" + ("" if alive() else " (fetchd has exited)"))
    return json.loads(data)


def add(u):
    t0 = now()
    reply = request({"cmd": "add_download", "url": u, "format": "morvane__best"})
    t1 = now()
    if not reply.get("success"):
        raise BenchError(f"add_download {u} failed: {reply}")
    return reply["cid"], t1 - t0, t1


def remove(cid):
    reply = request({"cmd": "remove_download", "cid": [cid], "remove_way": 1, "remove_by_type": -1})
    if not reply.get("success"):
        raise BenchError(f"remove_download {cid} failed: {reply}")


def item(cid):
    reply = request({"cmd": "list_download", "list_type": -1, "start": 0, "limit": 0})
    for it in reply.get("items", []):
        if it.get("cid") == cid:
            return it
    raise BenchError(f"task {cid} is not in list_download")


def saved_task(cid):
    with open(TASKS) as f:
        for t in json.load(f):
            if t.get("cid") == cid:
                return t
    raise BenchError(f"task {cid} is not in {TASKS}")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        rest = f.read().rsplit(")", 1)[1].split()
    return int(rest[11]) + int(rest[12])   # utime + stime, all threads


def extractor_child():
    """(pid, argv) of fetchd's running download child, or None."""
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            if ppid != fetchd_pid:
                continue
            with open(f"/proc/{name}/cmdline", "rb") as f:
                argv = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
        except (OSError, ValueError, IndexError):
            continue
        if "--newline" in argv:
            return int(name), argv
    return None


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise BenchError("no VmRSS for fetchd")


def three_downloads(u):
    """fetchd's resident memory while three downloads run at once: the three addresses are
    queued together (add_playlist), so the watcher starts them in one pass; sampled every
    50 ms while all three are downloading (while any is, when they never overlapped)."""
    urls = [f"{u}?three={i}-{os.getpid()}" for i in range(3)]
    reply = request({"cmd": "add_playlist", "url_list": urls, "format": "morvane__best"})
    if not reply.get("success"):
        raise BenchError(f"add_playlist of three failed: {reply}")
    all_three, some, cids = [], [], []
    t0 = now()
    while True:
        if not alive():
            raise BenchError("fetchd exited during the three downloads")
        reply = request({"cmd": "list_download", "list_type": -1, "start": 0, "limit": 0})
        mine = [it for it in reply.get("items", []) if it.get("url") in urls]
        if len(mine) != 3:
            raise BenchError(f"{len(mine)} of the three tasks are listed")
        if any(it.get("state") == 4 for it in mine):
            raise BenchError(f"one of the three downloads failed: {mine}")
        running = sum(1 for it in mine if it.get("state") == 1)
        rss = resident_mb(fetchd_pid)
        if running == 3:
            all_three.append(rss)
        if running:
            some.append(rss)
        if all(it.get("state") == 3 and it.get("video_exist") for it in mine):
            cids = [it["cid"] for it in mine]
            break
        if now() - t0 > timeout:
            raise BenchError("the three downloads did not finish in time")
        time.sleep(POLL)
    paths = [saved_task(c).get("path", "") for c in cids]
    for c in cids:
        remove(c)
    for path in paths:
        wait_gone(path)
    return (all_three or some or [resident_mb(fetchd_pid)]), bool(all_three)


def start_latency(u):
    """add_download's reply -> state 1 (or already beyond it) with every slot free, in ms: the
    watcher woken by the add and the start. list_download is polled every millisecond, so each
    figure is good to about 1 ms. Each round begins with no download running."""
    samples = []
    for i in range(starts):
        end = now() + 30
        while extractor_child() and now() < end:
            time.sleep(0.01)
        cid, _, t_reply = add(f"{u}?start={i}-{os.getpid()}")
        while True:
            state = item(cid).get("state")
            if state in (1, 3):
                samples.append((now() - t_reply) * 1000)
                break
            if state == 4:
                raise BenchError(f"the start clip failed: {item(cid)}")
            if now() - t_reply > 30:
                raise BenchError(f"the task stayed in state {state} for 30 s after add_download")
            time.sleep(0.001)
        path = saved_task(cid).get("path", "")
        remove(cid)
        if path:
            wait_gone(path)
    return samples


def wait_gone(path, limit=10.0):
    end = now() + limit
    while os.path.exists(path) and now() < end:
        time.sleep(0.02)
    if os.path.exists(path):
        os.unlink(path)


first_argv = None
first_format = None   # the format the add chose for that run (told on its input when "-f -")


class ChildClock:
    """Start (from /proc, to a clock tick) and exit (through a pidfd, exact) of a process."""

    def __init__(self, pid, fallback):
        self.start = self.exit = None
        self.ended = threading.Event()
        try:
            with open(f"/proc/{pid}/stat") as f:
                start_ticks = int(f.read().rsplit(")", 1)[1].split()[19])
            # starttime counts ticks since boot: move it onto the monotonic clock
            self.start = start_ticks / TICK - (time.clock_gettime(time.CLOCK_BOOTTIME) - now())
            fd = os.pidfd_open(pid)
        except (OSError, ValueError, IndexError):
            self.start = self.start or fallback
            self.exit = fallback   # already gone: the poll's time is the best there is
            self.ended.set()
            return
        threading.Thread(target=self._wait, args=(fd,), daemon=True).start()

    def _wait(self, fd):
        select.select([fd], [], [])
        self.exit = now()
        self.ended.set()
        os.close(fd)


def run_system(u, size):
    """A, the user's whole wait: add_download sent -> the file in place (state 3 with the file
    probed, owned and moved). The add's reply and the extractor's start and exit are exact; the
    first poll showing state 1 and the file in place are taken at the polls (every POLL_FINE s)."""
    global first_argv, first_format
    os.sync()
    cid, add_latency, t_reply = add(u)
    t_sent = t_reply - add_latency
    t1 = t3 = clock = None
    cpu1 = cpu3 = None
    polls = 0
    while True:
        if not alive():
            raise BenchError("fetchd exited during a download")
        it = item(cid)
        polls += 1
        t = now()
        state = it.get("state")
        if state == 4:
            raise BenchError(f"the download failed: {it}")
        if t1 is None and state in (1, 3):
            t1, cpu1 = t, cpu_ticks(fetchd_pid)
        if t1 is None and t - t_reply > 30:
            raise BenchError(f"the task stayed in state {state} for 30 s after add_download")
        if clock is None and state in (0, 1):
            found = extractor_child()
            if found:
                clock = ChildClock(found[0], t)
                first_argv = first_argv or found[1]
        if state == 3 and it.get("video_exist"):
            t3, cpu3 = t, cpu_ticks(fetchd_pid)
            break
        if t1 is not None and t - t1 > timeout:
            raise BenchError(f"no finished download after {timeout:.0f} s (state {state})")
        # While the extractor runs, a poll every POLL_RUNNING s (a failure still shows): the
        # bare run has no such observer beside it. From its exit on, every POLL_FINE s again.
        if clock is not None and clock.exit is None:
            clock.ended.wait(POLL_RUNNING)
        else:
            time.sleep(POLL_FINE)
    # From the listing: the saved list may not hold the path yet (a worker's save never waits
    # for the list lock; the watcher's next pass saves it).
    path = f"{root}/volume1{it.get('video_path', '')}"
    if first_format is None:
        with open(TASKS) as f:
            first_format = next((t.get("format_id") for t in json.load(f) if t.get("cid") == cid), None)
        if not first_format:
            raise BenchError(f"the saved task list holds no format for task {cid}")
        if first_format == "bestvideo+bestaudio":
            first_format += "/best"   # as fetchd gives the bare pair (format_selector, daemon/download_run.cpp)
    st = os.stat(path)
    if st.st_size != size:
        raise BenchError(f"{path} has {st.st_size} bytes, the source {size}")
    if st.st_uid != iid:
        raise BenchError(f"{path} belongs to uid {st.st_uid}, not {iid}")
    remove(cid)
    wait_gone(path)
    if clock is None:
        raise BenchError("fetchd's extractor child was never seen")
    end = now() + 5
    while clock.exit is None and now() < end:
        time.sleep(0.01)
    if clock.exit is None:
        raise BenchError("fetchd's extractor child did not end")
    return {"whole": t3 - t_sent, "add": add_latency, "start_wait": clock.start - t_reply,
            "extractor": clock.exit - clock.start, "to_place": t3 - clock.exit,
            "cpu": (cpu3 - cpu1) / TICK, "polls": polls}


def timed(argv, target, size, env=None):
    os.sync()
    t0 = now()
    try:
        p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise BenchError(f"{argv[0]} {argv[1]} took more than {timeout:.0f} s")
    secs = now() - t0
    if p.returncode != 0:
        raise BenchError(f"{' '.join(argv)} exited with {p.returncode}:\n" + p.stdout.decode(errors="replace")[-2000:])
    got = os.path.getsize(target) if os.path.exists(target) else -1
    if got != size:
        raise BenchError(f"{' '.join(argv)} left {got} bytes, the source has {size}")
    os.unlink(target)
    return secs


def bare_argv(u, target):
    """fetchd's download command as it runs by the address: the argument list of its first run,
    with the document (--load-info-json FILE) or the address replaced by u and the output by
    target (its extension placeholder kept). A run that answered its add (the document written
    by --print-to-file, the format read on its input: "-f -") is given the format the add chose
    instead, and writes no document."""
    argv = list(first_argv)
    if "--load-info-json" in argv:
        at = argv.index("--load-info-json")
        argv[at:at + 2] = [u]
    else:
        argv = [u if a.startswith("http://127.0.0.1:") else a for a in argv]
    if "--print-to-file" in argv:
        at = argv.index("--print-to-file")
        del argv[at:at + 3]
    if "-f" in argv and argv[argv.index("-f") + 1] == "-":
        argv[argv.index("-f") + 1] = first_format
    out = argv.index("-o") + 1
    argv[out] = target + argv[out][argv[out].index(".", argv[out].rindex("/")):]
    argv[0] = PY_PATH   # what fetchd runs as "python"
    return argv, argv[out].replace("%(ext)s", "mp4")


def run_extractor(u, size):
    argv, result = bare_argv(u, f"{DIRECT}/extractor")
    return timed(argv, result, size, CHILD_ENV)


def run_curl(u, size):
    target = f"{DIRECT}/curl.mp4"
    return timed(["/usr/bin/curl", "-s", "-o", target, u], target, size)


def med(xs):
    return statistics.median(xs)


def log(text):
    print(text, file=sys.stderr, flush=True)


def whole_goal(size):
    """The whole wait's goal against the bare extractor: for 1 GB, and for 200 MB (none below)."""
    return "<= 1.05" if size >= 1e9 else "<= 1.25" if size >= 1.5e8 else None


def size_label(size):
    return f"{size / 1e9:.2f} GB" if size >= 1e9 else f"{size / 1e6:.0f} MB"


def main():
    opts = request({"cmd": "get_general_option"})
    log(f"options: {json.dumps(opts)}")

    # add_download reply latency: a fresh address (cold: the extractor runs) and the same
    # address again after removing the task (warm: from the info cache).
    cold, warm = [], []
    for i in range(rounds):
        u = f"{url}?lookup={i}-{os.getpid()}"
        cid, secs, _ = add(u)
        cold.append(secs)
        remove(cid)
        cid, secs, _ = add(u)
        warm.append(secs)
        remove(cid)
    log(f"add latency: cold {' '.join(f'{x:.3f}' for x in cold)}; warm {' '.join(f'{x:.4f}' for x in warm)}")
    started = start_latency(start_url)
    log(f"add reply -> state 1 (ms): {' '.join(f'{x:.1f}' for x in started)}")
    time.sleep(settle)   # the watcher's next pass drops what it may have started meanwhile

    # The whole wait per size: A (fetchd) and B (the bare extractor, same command line) in
    # alternating order after one uncounted A, then C (curl); each run a new address, so that
    # every add looks it up afresh. The order is fixed by what it measured to weigh here (1.1 GB,
    # 2026-12-18): the first large write of a series took 4.2-6.0 s where the rest took 2.4-3.6 s,
    # whichever program made it, and a bare run right after curl's file 3.56 s against 2.68 s
    # right after another bare run (median of 8, the difference all kernel time). The rotation
    # used before (ABC, BCA, CAB) put fetchd first at every size and after curl in two rounds of
    # three, the bare run in one.
    base = url.rsplit("/", 1)[0]
    results = []
    for name in sizes.split():
        size = os.path.getsize(os.path.join(os.path.dirname(media), name))
        label = size_label(size)
        parts = {k: [] for k in ("whole", "add", "start_wait", "extractor", "to_place", "cpu", "polls")}
        B, C, whole_ratio, download_ratio = [], [], [], []
        warm_up = run_system(f"{base}/{name}?warm-up-{os.getpid()}", size)   # B takes fetchd's command from it
        log(f"{label} warm-up (not counted): whole wait {warm_up['whole']:.3f} s")
        for r in range(rounds):
            u = f"{base}/{name}?wait={r}-{os.getpid()}"
            sequence = "AB" if r % 2 == 0 else "BA"
            got = {}
            for which in sequence:
                if which == "A":
                    res = run_system(u, size)
                    for k in parts:
                        parts[k].append(res[k])
                    got["A"], got["download"] = res["whole"], res["extractor"]
                else:
                    got["B"] = run_extractor(u, size)
            B.append(got["B"])
            log(f"{label} round {r + 1}/{rounds} ({sequence}): whole wait {got['A']:.3f} s (download "
                f"{got['download']:.3f} s), bare extractor {got['B']:.3f} s")
        for r in range(rounds):
            C.append(run_curl(f"{base}/{name}?curl={r}-{os.getpid()}", size))
        log(f"{label} curl: {' '.join(f'{x:.3f}' for x in C)} s")
        # The ratios per pair of rounds (AB then BA): the second run of a round was at times the
        # slow one and at times the first (page-cache writes again), so a pair holds each program
        # once in each place, and a lone last round stands alone.
        for at in range(0, rounds, 2):
            pair = slice(at, at + 2)
            whole_ratio.append(sum(parts["whole"][pair]) / sum(B[pair]))
            download_ratio.append(sum(parts["extractor"][pair]) / sum(B[pair]))
        results.append((name, size, label, parts, B, C, whole_ratio, download_ratio))

    largest = results[-1]
    three_mb, overlapped = three_downloads(f"{base}/{largest[0]}")
    log(f"three downloads: fetchd resident {min(three_mb):.1f} - {max(three_mb):.1f} MB "
        f"({len(three_mb)} samples{'' if overlapped else ', never all three at once'})")

    # fetchd's CPU for list_download alone (as many polls as one download of the largest saw), to
    # take the benchmark's own polling out of the download figure.
    lparts = largest[3]
    n = max(1, int(med(lparts["polls"])))
    c0 = cpu_ticks(fetchd_pid)
    for _ in range(n):
        request({"cmd": "list_download", "list_type": -1, "start": 0, "limit": 0})
    poll_cpu = (cpu_ticks(fetchd_pid) - c0) / TICK
    per_poll = poll_cpu / n
    per100 = largest[1] / 1e8
    download_cpu = [max(0.0, c - p * per_poll) * 1000 / per100 for c, p in zip(lparts["cpu"], lparts["polls"])]

    def row(name, xs, digits=3, size=0):
        m = med(xs)
        speed = f"{size / m / 1e6:>7.0f}" if size and m else " " * 7
        lo, hi = min(xs), max(xs)
        spread_pct = f"±{(hi - lo) / 2 / abs(m) * 100:.0f}%" if m else ""
        print(f"  {name:48}{m:>9.{digits}f}{speed}   {lo:.{digits}f} - {hi:.{digits}f} {spread_pct}")

    W = 92
    print()
    print("=" * W)
    print(f"Download benchmark: mp4 sources from lighttpd on 127.0.0.1, {rounds} rounds per size (A/B alternating after "
          f"one uncounted A, then C)")
    print(f"options: max_download_speed {opts.get('max_download_speed')}, "
          f"max_download_count {opts.get('max_download_count')}")
    if first_argv:
        print(f"fetchd's extractor command: {' '.join(first_argv[2:])}")
    for name, size, label, parts, B, C, whole_ratio, download_ratio in results:
        print("-" * W)
        print(f"  {label + ' (' + name + ')':48}{'median':>9}{'MB/s':>7}   min - max (spread)")
        row("A whole wait: add sent -> file in place", parts["whole"], size=size)
        row("  add's lookup (its reply)", parts["add"])
        row("  add reply -> extractor start (< 0: the add's own)", parts["start_wait"])
        row("  extractor run (download, exact)", parts["extractor"], size=size)
        row("  extractor exit -> file in place (probe, move)", parts["to_place"])
        row("B bare extractor, same command line", B, size=size)
        row("C curl", C, size=size)
        row("whole wait / bare extractor (per pair AB+BA)", whole_ratio)
        row("download / bare extractor (per pair AB+BA)", download_ratio)
        goal = whole_goal(size)
        if goal:
            print(f"  goal whole wait / bare {goal}: {'met' if report.goal_met(goal, med(whole_ratio)) else 'NOT met'}")
    print("-" * W)
    row("add_download reply, cold (lookup)", cold)
    row("add_download reply, warm (info cache)", warm, digits=4)
    print(f"  start, add reply -> state 1 (small clip, 1 ms polls): median {med(started):.1f} ms, "
          f"worst {max(started):.1f} ms of {len(started)} (goal <= 50 ms each)")
    print("-" * W)
    cpu = lparts["cpu"]
    print(f"  fetchd CPU (utime+stime, {TICK} ticks/s) from state 1 to file in place ({largest[2]}):")
    print(f"    {med(cpu) * 1000:.0f} ms median ({min(cpu) * 1000:.0f} - {max(cpu) * 1000:.0f}), "
          f"{med(cpu) * 1000 / per100:.1f} ms per 100 MB")
    print(f"    of which ~{poll_cpu * 1000:.0f} ms answer this benchmark's {n} list_download polls: "
          f"~{max(0.0, med(cpu) - poll_cpu) * 1000 / per100:.1f} ms per 100 MB for the download")
    print(f"  fetchd resident while three downloads run: {med(three_mb):.1f} MB median, {max(three_mb):.1f} MB most")
    print("=" * W)

    report.note("download", "the whole wait: add_download sent -> file in place, against the bare extractor "
                "(fetchd's command line, by the address) and curl; A and B alternating after one uncounted A, "
                "then curl; a new address each run")
    for name, size, label, parts, B, C, whole_ratio, download_ratio in results:
        report.emit("download", f"{label}: whole wait, add sent -> file in place", "s", parts["whole"])
        report.emit("download", f"{label}:   add's lookup", "s", parts["add"])
        report.emit("download", f"{label}:   add reply -> extractor start (< 0: the add's own run)", "s",
                    parts["start_wait"])
        report.emit("download", f"{label}:   extractor run (download)", "s", parts["extractor"])
        report.emit("download", f"{label}:   extractor exit -> file in place", "s", parts["to_place"])
        report.emit("download", f"{label}: bare extractor", "s", B)
        report.emit("download", f"{label}: curl (the machine's limit)", "s", C)
        report.emit("download", f"{label}: whole wait / bare extractor", "x", whole_ratio, goal=whole_goal(size))
        report.emit("download", f"{label}: download / bare extractor", "x", download_ratio, goal="<= 1.05")
    report.emit("download", "fixed: add_download reply, cold (lookup)", "s", cold)
    report.emit("download", "fixed: add_download reply, warm (info cache)", "ms", [x * 1000 for x in warm])
    report.emit("download", f"start: add reply -> state 1, median of {len(started)}", "ms", started, p99=True,
                goal="<= 50")
    report.emit("download", f"start: add reply -> state 1, worst of {len(started)}", "ms", [max(started)],
                goal="<= 50")
    report.emit("cpu", "fetchd CPU per 100 MB downloaded (polls taken out)", "ms/100MB", download_cpu)
    report.emit("memory", "fetchd resident while three downloads run" + ("" if overlapped else " (never all three)"),
                "MB", three_mb)


try:
    main()
except BenchError as e:
    print(f"download_bench: {e}", file=sys.stderr)
    sys.exit(1)
PYEOF

note "fetchd pid $fetchd_pid, serving $url ($(size_of "$media") bytes), $ROUNDS rounds"
"$PY" "$tmp/bench.py" "$root" "$url" "$media" "$ROUNDS" "$fetchd_pid" "$IID" "$TIMEOUT" "$bench_repo/bench" \
  "$(bench_pick 3.5 3.5 0)" "http://127.0.0.1:$lighttpd_port/$START_NAME" "$STARTS" "$sizes"
note "run took $(( $(date +%s) - started )) s"
