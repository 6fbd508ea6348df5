#!/usr/bin/env bash
# Download benchmark: how much slower is a download through fetchd than the extractor alone,
# and than plain curl? Serves a ~1 GB mp4 with lighttpd on 127.0.0.1, starts the real fetchd
# under a temporary root (iid 65534, "nobody"), and in each round times, in rotating order:
#   A  the whole system: add_download, then list_download every 50 ms; from state 1
#      (downloading) until state 3 with the file in place (moved, probed, owned)
#   B  the extractor command fetchd runs, started by hand with the format fetchd chose
#   C  curl -s -o FILE URL
# and reports medians, spreads and per-round ratios; apart from that, the add_download reply
# latency (cold lookup and cache hit), the start: add_download's reply to state 1 with a free
# slot (20 adds of a small clip, list_download polled every millisecond; median and worst,
# goal <= 50 ms each), the watcher's wait before the big download starts, fetchd's own CPU time
# while a download runs, and fetchd's resident memory while three downloads run.
# Records the figures for bench/report.py when BENCH_RESULTS is set.
#
# Usage: bench/download_bench.sh
# Environment:
#   BENCH_ROUNDS        rounds of A/B/C (default 5; BENCH_QUICK=1: 3; BENCH_SMOKE=1: 1)
#   BENCH_STARTS        adds timed from reply to state 1 (default 20; quick: 10; smoke: 3)
#   BENCH_SMOKE=1       a ~1 MB clip made for the run instead of the 1 GB source, one round
#   BENCH_CACHE         where the source file is kept across runs (default /tmp/morvane-bench-cache)
#   BENCH_SKIP_BUILD=1  use the build as it is; BENCH_BUILD_DIR: which build (default build/)
#   BENCH_TIMEOUT       seconds one download may take before the run fails (default 600)
# Needs root (fetchd chowns the result to the user), and contacts only 127.0.0.1.
set -euo pipefail
BENCH_NAME=download_bench
source "$(dirname "$0")/common.sh"

ROUNDS="${BENCH_ROUNDS:-$(bench_pick 5 3 1)}"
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

root, url, media, rounds, fetchd_pid, iid, timeout, bench_dir, settle, start_url, starts = sys.argv[1:12]
rounds, fetchd_pid, iid, timeout, settle = int(rounds), int(fetchd_pid), int(iid), float(timeout), float(settle)
starts = int(starts)
sys.path.insert(0, bench_dir)
import report   # bench/report.py: the records scripts/bench prints as its table
SOCK = f"{root}/var/run/video-downloader/IPC-VIDEO-DOWNLOADER-{iid}"
TASKS = f"{root}/usr/local/AppYard/morvane/etc/vd_list_{iid}.json"
DIRECT = f"{root}/volume1/.@tmp/bench-direct"
YDL = "/usr/bin/yt-dlp"
CHILD_ENV = {"PATH": f"{root}/usr/local/bin/"}     # what fetchd gives its children
SIZE = os.path.getsize(media)
TICK = os.sysconf("SC_CLK_TCK")
POLL = 0.05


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


class ChildClock:
    """Start (from /proc, to a clock tick) and exit (through a pidfd, exact) of a process."""

    def __init__(self, pid, fallback):
        self.start = self.exit = None
        try:
            with open(f"/proc/{pid}/stat") as f:
                start_ticks = int(f.read().rsplit(")", 1)[1].split()[19])
            # starttime counts ticks since boot: move it onto the monotonic clock
            self.start = start_ticks / TICK - (time.clock_gettime(time.CLOCK_BOOTTIME) - now())
            fd = os.pidfd_open(pid)
        except (OSError, ValueError, IndexError):
            self.start = self.start or fallback
            self.exit = fallback   # already gone: the poll's time is the best there is
            return
        threading.Thread(target=self._wait, args=(fd,), daemon=True).start()

    def _wait(self, fd):
        select.select([fd], [], [])
        self.exit = now()
        os.close(fd)


def run_system(u):
    """A: the whole system. State times are taken at the polls, so each is good to 50 ms."""
    global first_argv
    os.sync()
    cid, add_latency, t_reply = add(u)
    t1 = t3 = t3_state = clock = None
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
        if t1 is not None and clock is None and state == 1:
            found = extractor_child()
            if found:
                clock = ChildClock(found[0], t)
                first_argv = first_argv or found[1]
        if state == 3 and t3_state is None:
            t3_state = t
        if state == 3 and it.get("video_exist"):
            t3, cpu3 = t, cpu_ticks(fetchd_pid)
            break
        if t1 is not None and t - t1 > timeout:
            raise BenchError(f"no finished download after {timeout:.0f} s (state {state})")
        time.sleep(POLL)
    task = saved_task(cid)
    path = task.get("path", "")
    st = os.stat(path)
    if st.st_size != SIZE:
        raise BenchError(f"{path} has {st.st_size} bytes, the source {SIZE}")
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
    return {"secs": t3 - t1, "secs3": t3_state - t1, "add": add_latency, "watcher": t1 - t_reply,
            "extractor": clock.exit - clock.start,
            "to_state3": t3_state - clock.exit, "to_place": t3 - t3_state,
            "cpu": (cpu3 - cpu1) / TICK, "polls": polls, "format_id": task.get("format_id", "")}


def timed(argv, target, env=None):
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
    if got != SIZE:
        raise BenchError(f"{' '.join(argv)} left {got} bytes, the source has {SIZE}")
    os.unlink(target)
    return secs, p.stdout.count(b"\n")


def run_extractor(u, fmt):
    target = f"{DIRECT}/extractor.mp4"
    return timed(["/usr/bin/python3", YDL, "--no-check-certificate", u, "--no-mtime", "--retries", "100",
                  "--fragment-retries", "100", "--skip-unavailable-fragments", "-f", fmt, "-o", target,
                  "--newline"], target, CHILD_ENV)


def run_curl(u):
    target = f"{DIRECT}/curl.mp4"
    return timed(["/usr/bin/curl", "-s", "-o", target, u], target)[0]


def med(xs):
    return statistics.median(xs)


def mbs(secs):
    return SIZE / secs / 1e6


def log(text):
    print(text, file=sys.stderr, flush=True)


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

    A, A3, B, C, ratio_ab, ratio_a3b, ratio_bc, lines = [], [], [], [], [], [], [], []
    parts = {k: [] for k in ("watcher", "extractor", "to_state3", "to_place", "cpu", "polls")}
    fmt = None
    for r in range(rounds):
        sequence = "ABC"[r % 3:] + "ABC"[:r % 3]   # rotate, so no kind always runs first
        got = {}
        for which in sequence:
            if which == "A":
                res = run_system(url)
                fmt = fmt or res["format_id"]
                got["A"] = res["secs"]
                got["A3"] = res["secs3"]
                for k in parts:
                    parts[k].append(res[k])
            elif which == "B":
                if fmt is None:   # the format the system chooses: one add, read back, removed
                    cid, _, _ = add(url)
                    fmt = saved_task(cid)["format_id"]
                    remove(cid)
                got["B"], n = run_extractor(url, fmt)
                lines.append(n)
            else:
                got["C"] = run_curl(url)
        A.append(got["A"]); A3.append(got["A3"]); B.append(got["B"]); C.append(got["C"])
        ratio_ab.append(got["A"] / got["B"])
        ratio_a3b.append(got["A3"] / got["B"])
        ratio_bc.append(got["B"] / got["C"])
        log(f"round {r + 1}/{rounds} ({sequence}): system {got['A']:.3f} s, extractor {got['B']:.3f} s, "
            f"curl {got['C']:.3f} s")

    three_mb, overlapped = three_downloads(url)
    log(f"three downloads: fetchd resident {min(three_mb):.1f} - {max(three_mb):.1f} MB "
        f"({len(three_mb)} samples{'' if overlapped else ', never all three at once'})")

    # fetchd's CPU for list_download alone (as many polls as one download saw), to take the
    # benchmark's own polling out of the download figure.
    n = max(1, int(med(parts["polls"])))
    c0 = cpu_ticks(fetchd_pid)
    for _ in range(n):
        request({"cmd": "list_download", "list_type": -1, "start": 0, "limit": 0})
    poll_cpu = (cpu_ticks(fetchd_pid) - c0) / TICK
    per_poll = poll_cpu / n
    per100 = SIZE / 1e8
    download_cpu = [max(0.0, c - p * per_poll) * 1000 / per100 for c, p in zip(parts["cpu"], parts["polls"])]

    def row(name, xs, digits=3, rate=False):
        m = med(xs)
        speed = f"{mbs(m):>7.0f}" if rate else " " * 7
        lo, hi = min(xs), max(xs)
        spread_pct = f"±{(hi - lo) / 2 / abs(m) * 100:.0f}%" if m else ""
        print(f"  {name:40}{m:>9.{digits}f}{speed}   {lo:.{digits}f} - {hi:.{digits}f} {spread_pct}")

    cpu = parts["cpu"]
    W = 84
    print()
    print("=" * W)
    print(f"Download benchmark: {SIZE / 1e9:.3f} GB mp4 from lighttpd on 127.0.0.1, {rounds} rounds, A/B/C order rotating")
    print(f"format fetchd chose for morvane__best: {fmt}; options: max_download_speed "
          f"{opts.get('max_download_speed')}, max_download_count {opts.get('max_download_count')}")
    if first_argv:
        print(f"fetchd's extractor command passes -r (rate limit): {'YES' if '-r' in first_argv else 'no'}")
    print("-" * W)
    print(f"  {'':40}{'median':>9}{'MB/s':>7}   min - max (spread)")
    row("A system: state 1 -> 3 and file in place", A, rate=True)
    row("  state 1 -> state 3 (finished, polled)", A3)
    row("  extractor runs (exact)", parts["extractor"])
    row("  extractor exits -> state 3 (polled)", parts["to_state3"])
    row("  state 3 -> file in place (probe, move)", parts["to_place"])
    row("B extractor alone", B, rate=True)
    row("C curl", C, rate=True)
    print("-" * W)
    row("system / extractor (per-round ratio)", ratio_ab)
    row("  to state 3 / extractor", ratio_a3b)
    row("extractor / curl (per-round ratio)", ratio_bc)
    verdict = "met" if med(ratio_ab) <= 1.05 else "NOT met"
    print(f"  goal system / extractor <= 1.05: {verdict}")
    print("-" * W)
    row("add_download reply, cold (lookup)", cold)
    row("add_download reply, warm (info cache)", warm, digits=4)
    row("watcher wait: add reply -> state 1", parts["watcher"])
    print(f"  start, add reply -> state 1 (small clip, 1 ms polls): median {med(started):.1f} ms, "
          f"worst {max(started):.1f} ms of {len(started)} (goal <= 50 ms each)")
    print("-" * W)
    print(f"  fetchd CPU (utime+stime, {TICK} ticks/s) from state 1 to file in place:")
    print(f"    {med(cpu) * 1000:.0f} ms median ({min(cpu) * 1000:.0f} - {max(cpu) * 1000:.0f}), "
          f"{med(cpu) * 1000 / per100:.1f} ms per 100 MB")
    print(f"    of which ~{poll_cpu * 1000:.0f} ms answer this benchmark's {n} list_download polls: "
          f"~{max(0.0, med(cpu) - poll_cpu) * 1000 / per100:.1f} ms per 100 MB for the download")
    print(f"    extractor output lines per download: ~{int(med(lines))}")
    print(f"  fetchd resident while three downloads run: {med(three_mb):.1f} MB median, {max(three_mb):.1f} MB most")
    print("=" * W)

    report.note("download", f"{SIZE / 1e9:.3f} GB mp4, format {fmt}; A, B and C in rotating order in each round")
    report.emit("download", "A system: state 1 -> file in place", "s", A)
    report.emit("download", "  state 1 -> state 3, finished (50 ms polls)", "s", A3)
    report.emit("download", "  extractor run inside A (exact)", "s", parts["extractor"])
    report.emit("download", "  extractor exit -> state 3 (50 ms polls)", "s", parts["to_state3"])
    report.emit("download", "  state 3 -> file in place (probe, move)", "s", parts["to_place"])
    report.emit("download", "B extractor alone", "s", B)
    report.emit("download", "C curl (the machine's limit)", "s", C)
    report.emit("download", "A throughput", "MB/s", [mbs(x) for x in A])
    report.emit("download", "B throughput", "MB/s", [mbs(x) for x in B])
    report.emit("download", "C throughput", "MB/s", [mbs(x) for x in C])
    report.emit("download", "system / extractor (A / B), file in place", "x", ratio_ab, goal="<= 1.05")
    report.emit("download", "system / extractor, to state 3 (finished)", "x", ratio_a3b, goal="<= 1.05")
    report.emit("download", "extractor / curl (B / C)", "x", ratio_bc)
    report.emit("download", "fixed: add_download reply, cold (lookup)", "s", cold)
    report.emit("download", "fixed: add_download reply, warm (info cache)", "ms", [x * 1000 for x in warm])
    report.emit("download", "fixed: watcher wait, add reply -> state 1", "s", parts["watcher"])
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
  "$(bench_pick 3.5 3.5 0)" "http://127.0.0.1:$lighttpd_port/$START_NAME" "$STARTS"
note "run took $(( $(date +%s) - started )) s"
