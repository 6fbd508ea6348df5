#!/usr/bin/env bash
# Download benchmark: how much slower is a download through fetchd than the extractor alone,
# and than plain curl? Serves a ~1 GB mp4 with lighttpd on 127.0.0.1, starts the real fetchd
# under a temporary root (iid 65534, "nobody"), and in each round times, in rotating order:
#   A  the whole system: add_download, then list_download every 50 ms; from state 1
#      (downloading) until state 3 with the file in place (moved, probed, owned)
#   B  the extractor command fetchd runs, started by hand with the format fetchd chose
#   C  curl -s -o FILE URL
# and reports medians, spreads and per-round ratios; apart from that, the add_download reply
# latency (cold lookup and cache hit), the watcher's wait before a download starts, and
# fetchd's own CPU time while a download runs.
#
# Usage: bench/download_bench.sh
# Environment:
#   BENCH_ROUNDS        rounds of A/B/C (default 5)
#   BENCH_CACHE         where the source file is kept across runs (default /tmp/morvane-bench-cache)
#   BENCH_SKIP_BUILD=1  use build/ as it is
#   BENCH_TIMEOUT       seconds one download may take before the run fails (default 600)
# Needs root (fetchd chowns the result to the user), and contacts only 127.0.0.1.
set -euo pipefail

ROUNDS="${BENCH_ROUNDS:-5}"
CACHE="${BENCH_CACHE:-/tmp/morvane-bench-cache}"
TIMEOUT="${BENCH_TIMEOUT:-600}"
IID=65534
MIN_BYTES=1000000000            # the source is at least 1 GB
MEDIA_NAME=bench-1g.mp4
PY=/usr/bin/python3             # the interpreter fetchd runs the extractor with

die() { echo "download_bench: $*" >&2; exit 1; }
note() { echo "download_bench: $*" >&2; }

[[ "$ROUNDS" =~ ^[1-9][0-9]*$ ]] || die "BENCH_ROUNDS must be a positive number (got '$ROUNDS')"
[[ "$TIMEOUT" =~ ^[1-9][0-9]*$ ]] || die "BENCH_TIMEOUT must be a positive number of seconds"
[[ $(id -u) -eq 0 ]] || die "run as root (fetchd hands downloads to uid $IID)"
getent passwd "$IID" >/dev/null || die "no user with uid $IID on this system"

repo="$(cd "$(dirname "$0")/.." && pwd)"
started=$(date +%s)

# ---- build ---------------------------------------------------------------------------------
if [[ "${BENCH_SKIP_BUILD:-}" != 1 ]]; then
  note "building (scripts/build)"
  log=$(mktemp)
  if ! "$repo/scripts/build" >"$log" 2>&1; then
    tail -30 "$log" >&2; rm -f "$log"; die "build failed"
  fi
  rm -f "$log"
fi
[[ -x "$repo/build/daemon/fetchd" ]] || die "no build/daemon/fetchd (run scripts/build)"
for tool in "$PY" /usr/bin/yt-dlp /usr/bin/ffmpeg /usr/bin/ffprobe /usr/sbin/lighttpd /usr/bin/curl; do
  [[ -x "$tool" ]] || die "missing $tool (scripts/deps installs it)"
done

# ---- temporary root, clean-up --------------------------------------------------------------
tmp=$(mktemp -d /tmp/morvane-bench-XXXXXX)
chmod 0755 "$tmp"
root="$tmp/root"
lighttpd_pid=""
fetchd_pid=""

stop_pid() {   # pid, name: SIGTERM, wait up to 20 s, then SIGKILL
  local pid="$1" name="$2" i
  [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 200; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  note "$name (pid $pid) ignored SIGTERM for 20 s; killing it"
  kill -KILL "$pid" 2>/dev/null || true
}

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

# ---- the source file (kept across runs) ----------------------------------------------------
media="$CACHE/$MEDIA_NAME"
size_of() { stat -c %s "$1"; }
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
(( $(size_of "$media") >= MIN_BYTES )) || die "$media is smaller than 1 GB"
/usr/bin/ffprobe -v error -show_entries format=duration -of csv=p=0 "$media" >/dev/null \
  || die "$media is not readable media (delete it to have it made again)"
chmod 0644 "$media"; chmod 0755 "$CACHE"

# ---- lighttpd on 127.0.0.1, a free port ----------------------------------------------------
free_port() {
  "$PY" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port_open() {
  "$PY" -c 'import socket, sys
s = socket.socket(); s.settimeout(0.5)
sys.exit(0 if s.connect_ex(("127.0.0.1", int(sys.argv[1]))) == 0 else 1)' "$1"
}
for attempt in 1 2 3 4 5; do
  port=$(free_port)
  cat >"$tmp/lighttpd.conf" <<EOF
server.document-root = "$CACHE"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$tmp/lighttpd-error.log"
mimetype.assign = (".mp4" => "video/mp4", "" => "application/octet-stream")
EOF
  /usr/sbin/lighttpd -D -f "$tmp/lighttpd.conf" >/dev/null 2>&1 &
  lighttpd_pid=$!
  for ((i = 0; i < 100; i++)); do
    port_open "$port" && break
    kill -0 "$lighttpd_pid" 2>/dev/null || break
    sleep 0.05
  done
  if port_open "$port"; then break; fi
  stop_pid "$lighttpd_pid" lighttpd; wait "$lighttpd_pid" 2>/dev/null || true; lighttpd_pid=""
done
[[ -n "$lighttpd_pid" ]] || die "lighttpd did not start (see $tmp/lighttpd-error.log)"
url="http://127.0.0.1:$port/$MEDIA_NAME"
served=$(curl -s -o /dev/null -w '%{http_code} %{content_type} %{size_download}' --max-time 120 "$url") \
  || die "curl could not fetch $url"
[[ "$served" == "200 video/mp4 $(size_of "$media")" ]] || die "unexpected answer from lighttpd: $served"
# (that fetch also put the whole source into the page cache: every round reads from memory)

# ---- stage and start fetchd ----------------------------------------------------------------
"$repo/scripts/stage" "$root" >/dev/null || die "scripts/stage failed"
chmod 0777 "$root/volume1/Download"
# The extractor's daily self-update would ask its project's servers: mark it as done.
touch "$root/var/run/yt_check_date"
mkdir -p "$root/volume1/.@tmp/bench-direct"
sock="$root/var/run/video-downloader/IPC-VIDEO-DOWNLOADER-$IID"
pidfile="$root/var/run/video-downloader/video-downloader_$IID.pid"
MORVANE_ROOT="$root" "$root/usr/local/AppYard/morvane/daemon/fetchd" "iid=$IID" \
  || die "fetchd did not start"
for ((i = 0; i < 200; i++)); do
  [[ -s "$pidfile" && -S "$sock" ]] && break
  sleep 0.05
done
[[ -s "$pidfile" && -S "$sock" ]] || die "fetchd wrote no pid file or socket within 10 s"
fetchd_pid=$(cat "$pidfile")
[[ "$fetchd_pid" =~ ^[0-9]+$ ]] && kill -0 "$fetchd_pid" 2>/dev/null || die "fetchd is not running"

# ---- the measurements ----------------------------------------------------------------------
cat >"$tmp/bench.py" <<'PYEOF'
import json, os, select, socket, statistics, subprocess, sys, threading, time

root, url, media, rounds, fetchd_pid, iid, timeout = sys.argv[1:8]
rounds, fetchd_pid, iid, timeout = int(rounds), int(fetchd_pid), int(iid), float(timeout)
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
    return {"secs": t3 - t1, "add": add_latency, "watcher": t1 - t_reply,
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
    time.sleep(3.5)   # the watcher's next pass drops what it may have started meanwhile

    A, B, C, ratio_ab, ratio_bc, lines = [], [], [], [], [], []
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
        A.append(got["A"]); B.append(got["B"]); C.append(got["C"])
        ratio_ab.append(got["A"] / got["B"])
        ratio_bc.append(got["B"] / got["C"])
        log(f"round {r + 1}/{rounds} ({sequence}): system {got['A']:.3f} s, extractor {got['B']:.3f} s, "
            f"curl {got['C']:.3f} s")

    # fetchd's CPU for list_download alone (as many polls as one download saw), to take the
    # benchmark's own polling out of the download figure.
    n = max(1, int(med(parts["polls"])))
    c0 = cpu_ticks(fetchd_pid)
    for _ in range(n):
        request({"cmd": "list_download", "list_type": -1, "start": 0, "limit": 0})
    poll_cpu = (cpu_ticks(fetchd_pid) - c0) / TICK

    def row(name, xs, digits=3, rate=False):
        m = med(xs)
        speed = f"{mbs(m):>7.0f}" if rate else " " * 7
        lo, hi = min(xs), max(xs)
        spread_pct = f"±{(hi - lo) / 2 / abs(m) * 100:.0f}%" if m else ""
        print(f"  {name:40}{m:>9.{digits}f}{speed}   {lo:.{digits}f} - {hi:.{digits}f} {spread_pct}")

    cpu = parts["cpu"]
    per100 = SIZE / 1e8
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
    row("  extractor runs (exact)", parts["extractor"])
    row("  extractor exits -> state 3 (polled)", parts["to_state3"])
    row("  state 3 -> file in place (probe, move)", parts["to_place"])
    row("B extractor alone", B, rate=True)
    row("C curl", C, rate=True)
    print("-" * W)
    row("system / extractor (per-round ratio)", ratio_ab)
    row("extractor / curl (per-round ratio)", ratio_bc)
    verdict = "met" if med(ratio_ab) <= 1.05 else "NOT met"
    print(f"  goal system / extractor <= 1.05: {verdict}")
    print("-" * W)
    row("add_download reply, cold (lookup)", cold)
    row("add_download reply, warm (info cache)", warm, digits=4)
    row("watcher wait: add reply -> state 1", parts["watcher"])
    print("-" * W)
    print(f"  fetchd CPU (utime+stime, {TICK} ticks/s) from state 1 to file in place:")
    print(f"    {med(cpu) * 1000:.0f} ms median ({min(cpu) * 1000:.0f} - {max(cpu) * 1000:.0f}), "
          f"{med(cpu) * 1000 / per100:.1f} ms per 100 MB")
    print(f"    of which ~{poll_cpu * 1000:.0f} ms answer this benchmark's {n} list_download polls: "
          f"~{max(0.0, med(cpu) - poll_cpu) * 1000 / per100:.1f} ms per 100 MB for the download")
    print(f"    extractor output lines per download: ~{int(med(lines))}")
    print("=" * W)


try:
    main()
except BenchError as e:
    print(f"download_bench: {e}", file=sys.stderr)
    sys.exit(1)
PYEOF

note "fetchd pid $fetchd_pid, serving $url ($(size_of "$media") bytes), $ROUNDS rounds"
"$PY" "$tmp/bench.py" "$root" "$url" "$media" "$ROUNDS" "$fetchd_pid" "$IID" "$TIMEOUT"
note "run took $(( $(date +%s) - started )) s"
