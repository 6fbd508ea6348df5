#!/usr/bin/env bash
# Web request benchmark: what one page request costs through lighttpd and fetchweb (CGI).
# Stages a temporary root with a web session for "nobody" (iid 65534) and a task list of 200
# tasks (none started: max_download_count 0), starts the real fetchd and lighttpd on
# 127.0.0.1 (a free port, mod_cgi), and times many sequential requests, one connection
# each, the kinds taking turns within every round:
#   get_prefer_format                answered by fetchweb in process
#   list_download, all 200 tasks     forwarded to fetchd (fetchweb shuts down its sending
#                                    side, so fetchd answers at once)
#   get_format, cached               the same address again (the extractor's answer is
#                                    in the 600 s info cache)
#   get_format, not cached           a fresh address each time: the extractor runs
#   an empty CGI program             the floor of any CGI request
#   three static files               the same bytes as the three kinds of reply, same lighttpd
# plus references without lighttpd: list_download straight on fetchd's socket with the
# sending side shut down (fetchd's own work), fetchweb's get_prefer_format started by hand
# with a CGI environment, /bin/true started the same way (the cost of any process start),
# and the extractor's "-J" lookup run by hand. Each request against its static file, and
# get_prefer_format against the empty CGI program, is also taken as a ratio per round; two of
# them carry goals. Afterwards fetchweb's peak resident memory, from wait4, and the playlists:
# list_playlist of a 50-entry RSS feed (every entry titled, half, none, and none listed again
# with every answer cached), and add_playlist of the 50 listed entries with their titles.
# Prints medians and p99 (nearest rank), then stops fetchd and lighttpd and removes the root;
# records the figures for bench/report.py when BENCH_RESULTS is set.
#
# Usage: bench/web_bench.sh
# Environment:
#   BENCH_ROUNDS          timed rounds (default 100; BENCH_QUICK=1: 40; BENCH_SMOKE=1: 1)
#   BENCH_UNCACHED        of those, rounds that also time an uncached get_format (default 10, 4, 1)
#   BENCH_WARMUP          untimed rounds first (default 10, 3, 0)
#   BENCH_SKIP_BUILD=1    use the build as it is; BENCH_BUILD_DIR: which build (default build/)
#   BENCH_TIMEOUT         seconds one request may take before the run fails (default 60)
#   BENCH_FEED_ROUNDS     rounds of the playlist kinds (default 3, 2, 1; a 4-entry feed in smoke)
# Needs root (lighttpd and fetchd run as root here), and contacts only 127.0.0.1.
set -euo pipefail
BENCH_NAME=web_bench
source "$(dirname "$0")/common.sh"

ROUNDS="${BENCH_ROUNDS:-$(bench_pick 100 40 1)}"
UNCACHED="${BENCH_UNCACHED:-$(bench_pick 10 4 1)}"
WARMUP="${BENCH_WARMUP:-$(bench_pick 10 3 0)}"
PEAK_RUNS=$(bench_pick 5 3 1)
FEED_ROUNDS="${BENCH_FEED_ROUNDS:-$(bench_pick 3 2 1)}"
FEED_SIZE=$(bench_pick 50 50 4)
TIMEOUT="${BENCH_TIMEOUT:-60}"
IID=65534
USER_NAME=nobody
TASKS=200
PY="$BENCH_PY"

for v in ROUNDS UNCACHED TIMEOUT; do
  [[ "${!v}" =~ ^[1-9][0-9]*$ ]] || die "BENCH_$v must be a positive number (got '${!v}')"
done
[[ "$WARMUP" =~ ^[0-9]+$ ]] || die "BENCH_WARMUP must be a number (got '$WARMUP')"
(( UNCACHED <= ROUNDS )) || die "BENCH_UNCACHED ($UNCACHED) must not exceed BENCH_ROUNDS ($ROUNDS)"
bench_require_root
[[ "$(getent passwd "$USER_NAME" | cut -d: -f3)" == "$IID" ]] || die "user $USER_NAME is not uid $IID here"

started=$(date +%s)

# ---- build ---------------------------------------------------------------------------------
bench_build_programs bench/bench_empty_cgi bench/bench_peak_rss
for tool in "$PY" /usr/bin/yt-dlp /usr/bin/ffmpeg /usr/sbin/lighttpd; do
  [[ -x "$tool" ]] || die "missing $tool (scripts/deps installs it)"
done

# ---- temporary root, clean-up --------------------------------------------------------------
tmp=$(mktemp -d /tmp/morvane-webbench-XXXXXX)
chmod 0755 "$tmp"
root="$tmp/root"
www="$tmp/www"
lighttpd_pid=""
fetchd_pid=""
client_pid=""

cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  stop_pid "$client_pid" "the client"
  [[ -n "$client_pid" ]] && wait "$client_pid" 2>/dev/null || true
  # fetchd may have been started by a request (fetchweb starts it when it is not running):
  # the pid file under the temporary root names whichever one serves it.
  local pidfile="$root/var/run/video-downloader/video-downloader_$IID.pid" pid=""
  [[ -s "$pidfile" ]] && pid=$(cat "$pidfile" 2>/dev/null || true)
  if [[ "$pid" =~ ^[0-9]+$ && "$pid" != "$fetchd_pid" && "$(cat "/proc/$pid/comm" 2>/dev/null)" == fetchd ]]; then
    stop_pid "$pid" fetchd
  fi
  stop_pid "$fetchd_pid" fetchd
  stop_pid "$lighttpd_pid" lighttpd
  [[ -n "$lighttpd_pid" ]] && wait "$lighttpd_pid" 2>/dev/null || true
  if (( rc != 0 )) && [[ -s "$tmp/lighttpd-error.log" ]]; then
    note "lighttpd's error log (last lines):"; tail -15 "$tmp/lighttpd-error.log" >&2 || true
  fi
  rm -rf "$tmp"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---- the root: programs, session, options, 200 tasks ---------------------------------------
bench_stage_root "$root"
etc="$root/usr/local/AppYard/morvane/etc"
sid=$("$PY" -c 'import secrets; print(secrets.token_hex(16))')
printf '0000aaaa admin 10.0.0.9 %s\n%s %s 127.0.0.1 %s\n' "$(date +%s)" "$sid" "$USER_NAME" "$(date +%s)" \
  >"$root/var/run/login.log"
# Room for the listed feeds' adds beside the 200 tasks.
echo '{"max_download_count": 0, "max_task_count": 1000}' >"$etc/general-$IID.json"

"$PY" - "$etc/vd_list_$IID.json" "$TASKS" <<'PYEOF'
import json, random, sys
path, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20240601)   # the same list every run
words = ("Live", "Concert", "Tutorial", "Review", "Highlights", "Official", "Trailer", "Full", "Episode",
         "Documentary", "Interview", "Behind the Scenes", "4K", "HDR", "Making of", "Unboxing", "Guide",
         "Season 2", "Recap", "Walkthrough", "Café", "Ålesund", "東京", "Night Drive", "Lo-fi", "Mix")
providers = (("youtube", "https://www.youtube.com/watch?v={id}", "https://i.ytimg.com/vi/{id}/maxresdefault.jpg",
              ("137+140", "1920x1080 (1080p)"), ("22", "1280x720 (720p)")),
             ("vimeo", "https://vimeo.com/{n}", "https://i.vimeocdn.com/video/{n}-d_640",
              ("hls-fastly_skyfire-1080p", "1920x1080"), ("http-720p", "1280x720")),
             ("dailymotion", "https://www.dailymotion.com/video/x{id}", "https://s1.dmcdn.net/v/{id}/x720",
              ("hls-1080", "1920x1080"), ("http-480-1", "848x480")),
             ("twitch", "https://www.twitch.tv/videos/{n}", "https://static-cdn.jtvnw.net/cf_vods/{id}/thumb0-640x360.jpg",
              ("1080p60", "1920x1080 (1080p60)"), ("720p30", "1280x720 (720p30)")))
alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
# states: 0 queued, 2 stopped, 3 finished, 4 failed (1, downloading, is queued again on load)
states = [3] * 10 + [0] * 5 + [2] * 3 + [4] * 2
tasks = []
for i in range(count):
    name, url, thumb, fmt_a, fmt_b = providers[rng.randrange(len(providers))]
    vid = "".join(rng.choice(alphabet) for _ in range(11))
    n = rng.randrange(100000000, 999999999)
    fmt_id, dim = fmt_a if rng.random() < 0.7 else fmt_b
    title = " ".join(rng.choice(words) for _ in range(rng.randrange(3, 9))) + f" #{i + 1}"
    state = states[i % len(states)]
    task = {"virtual_location": "/Download", "url": url.format(id=vid, n=n), "title": title,
            "thumbnail": thumb.format(id=vid, n=n), "format": f"{fmt_id} - {dim}", "format_id": fmt_id,
            "ext": "mp4", "provider": name, "state": state, "duration": rng.randrange(30, 7200),
            "size": rng.randrange(5_000_000, 4_000_000_000), "hls": "hls" in fmt_id,
            "saved_time": 1717200000 + i * 3671, "is_merge": 1 if "+" in fmt_id else 0, "video_count": 1}
    if state == 3:
        task["virtual_path"] = f"/Download/{title}.mp4"
    tasks.append(task)
with open(path, "w", encoding="utf-8") as f:
    json.dump(tasks, f, ensure_ascii=False, indent=1)
PYEOF

# ---- the media file and lighttpd on 127.0.0.1, a free port ---------------------------------
mkdir -p "$www"
/usr/bin/ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 2 \
  -c:v libx264 -pix_fmt yuv420p "$www/clip.mp4" || die "ffmpeg could not make clip.mp4"
chmod -R a+rX "$www"
fetchweb="$root/usr/local/AppYard/morvane/cgi-bin/fetchweb"
[[ -x "$fetchweb" ]] || die "scripts/stage left no fetchweb at $fetchweb"
install -m 0755 "$bench_build/bench/bench_empty_cgi" "$tmp/empty-cgi"
peak_rss="$bench_build/bench/bench_peak_rss"

write_lighttpd_conf() {   # port, file
  cat >"$2" <<EOF
server.modules = ("mod_alias", "mod_setenv", "mod_cgi")
server.document-root = "$www"
server.bind = "127.0.0.1"
server.port = $1
server.errorlog = "$tmp/lighttpd-error.log"
server.max-keep-alive-requests = 0
mimetype.assign = (".mp4" => "video/mp4", ".json" => "application/json", ".rss" => "application/rss+xml",
  "" => "application/octet-stream")
alias.url = ("/cgi-bin/fetchweb" => "$fetchweb", "/cgi-bin/empty" => "$tmp/empty-cgi")
\$HTTP["url"] =~ "^/cgi-bin/" { cgi.assign = ("" => "") }
setenv.add-environment = ("MORVANE_ROOT" => "$root")
EOF
}
bench_start_lighttpd write_lighttpd_conf "$tmp/lighttpd.conf"
port="$lighttpd_port"

# ---- fetchd --------------------------------------------------------------------------------
bench_start_fetchd "$root" "$IID"

# ---- the measurements ----------------------------------------------------------------------
cat >"$tmp/bench.py" <<'PYEOF'
import glob, http.client, json, math, os, socket, statistics, subprocess, sys, time

(root, www, port, sid, rounds, uncached, warmup, timeout, fetchd_pid, iid, tasks, fetchweb, peak_rss, bench_dir,
 peak_runs, feed_rounds, feed_size) = sys.argv[1:18]
port, rounds, uncached, warmup = int(port), int(rounds), int(uncached), int(warmup)
timeout, fetchd_pid, iid, tasks, peak_runs = float(timeout), int(fetchd_pid), int(iid), int(tasks), int(peak_runs)
feed_rounds, feed_size = int(feed_rounds), int(feed_size)
sys.path.insert(0, bench_dir)
import report   # bench/report.py: the records scripts/bench prints as its table
SOCK = f"{root}/var/run/video-downloader/IPC-VIDEO-DOWNLOADER-{iid}"
CACHE_DIR = f"{root}/volume1/.@tmp/morvane"
CGI = "/cgi-bin/fetchweb"
MEDIA = f"http://127.0.0.1:{port}/clip.mp4"
REFRESH = 300        # a cached address older than this is replaced (the cache keeps 600 s)


class BenchError(Exception):
    pass


def log(text):
    print(text, file=sys.stderr, flush=True)


def alive():
    try:
        os.kill(fetchd_pid, 0)
        return True
    except ProcessLookupError:
        return False


def quote(text):
    from urllib.parse import quote as q
    return q(text, safe="")


def get(path):
    """One GET on a new connection (closed after the reply): seconds, status, body."""
    t0 = time.perf_counter()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", path, headers={"Connection": "close", "Accept": "application/json, */*",
                                           "User-Agent": "morvane-web-bench"})
        resp = conn.getresponse()
        body = resp.read()
    except (OSError, http.client.HTTPException) as e:
        raise BenchError(f"GET {path}: {e}" + ("" if alive() else " (fetchd has exited)"))
    finally:
        conn.close()
    return time.perf_counter() - t0, resp.status, body


def cgi(query):
    return f"{CGI}?sid={sid}&{query}&_={time.time_ns() // 1000000}"


def json_reply(path, status, body):
    if status != 200:
        raise BenchError(f"GET {path}: HTTP {status}: {body[:300]!r}")
    try:
        reply = json.loads(body)
    except ValueError:
        raise BenchError(f"GET {path}: not JSON: {body[:300]!r}")
    if reply.get("success") is not True:
        raise BenchError(f"GET {path}: {body[:300]!r}")
    return reply


def socket_list():
    """list_download straight on fetchd's socket, sending side shut down: seconds, reply."""
    t0 = time.perf_counter()
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(timeout)
    try:
        s.connect(SOCK)
        s.sendall(b'{"cmd":"list_download","list_type":-1,"start":0,"limit":0}')
        s.shutdown(socket.SHUT_WR)
        parts = []
        while True:
            piece = s.recv(1 << 20)
            if not piece:
                break
            parts.append(piece)
    except OSError as e:
        raise BenchError(f"fetchd socket: {e}" + ("" if alive() else " (fetchd has exited)"))
    finally:
        s.close()
    return time.perf_counter() - t0, b"".join(parts)


def info_files():
    return set(glob.glob(f"{CACHE_DIR}/*info.json"))


# ---- what each kind does and how its reply is checked (outside the timed part) ----
expected = {}


def k_prefer():
    path = cgi("act=get_prefer_format")
    secs, status, body = get(path)
    reply = json_reply(path, status, body)
    if not reply.get("formats"):
        raise BenchError(f"get_prefer_format without formats: {body[:300]!r}")
    return secs, body


def k_list():
    # no list_type: fetchweb asks for -1, every task; limit 0 means no limit
    path = cgi("act=list_download&start=0&limit=0")
    secs, status, body = get(path)
    reply = json_reply(path, status, body)
    items = reply.get("items")
    if not isinstance(items, list) or len(items) != tasks:
        raise BenchError(f"list_download gave {len(items) if isinstance(items, list) else 'no'} items, not {tasks}")
    if any(it.get("state") == 1 for it in items):
        raise BenchError("a task is downloading (max_download_count 0 should keep all idle)")
    return secs, body


def k_static(name):
    def run():
        secs, status, body = get(f"/{name}")
        if status != 200 or len(body) != expected[name]:
            raise BenchError(f"/{name}: HTTP {status}, {len(body)} bytes, not {expected[name]}")
        return secs, body
    return run


def check_formats(path, status, body):
    reply = json_reply(path, status, body)
    formats = reply.get("formats") or []
    # the chosen best first, then every format of the extractor's answer
    if len(formats) < 2:
        raise BenchError(f"get_format found no formats (did the extractor answer?): {body[:300]!r}")


cached = {"url": None, "at": 0.0, "n": 0}


def prime_cached():
    """A new address for the cached kind, looked up once (untimed) so its answer is cached."""
    cached["n"] += 1
    url = f"{MEDIA}?cached={cached['n']}-{os.getpid()}"
    before = info_files()
    path = cgi("act=get_format&url=" + quote(url))
    _, status, body = get(path)
    check_formats(path, status, body)
    if not info_files() - before:
        raise BenchError("get_format of a new address left no info-cache file")
    cached.update(url=url, at=time.monotonic())


def k_cached():
    if time.monotonic() - cached["at"] > REFRESH:
        prime_cached()
    path = cgi("act=get_format&url=" + quote(cached["url"]))
    before = info_files()
    secs, status, body = get(path)
    check_formats(path, status, body)
    if info_files() != before:
        raise BenchError("a cached get_format wrote the info cache: the extractor ran")
    return secs, body


fresh = {"n": 0}


def k_uncached():
    fresh["n"] += 1
    url = f"{MEDIA}?n={fresh['n']}-{os.getpid()}"
    path = cgi("act=get_format&url=" + quote(url))
    before = info_files()
    secs, status, body = get(path)
    check_formats(path, status, body)
    if not info_files() - before:
        raise BenchError("an uncached get_format left no new info-cache file: the extractor did not run")
    return secs, body


def k_socket():
    secs, body = socket_list()
    reply = json.loads(body)
    if len(reply.get("items", [])) != tasks:
        raise BenchError("fetchd's list_download on its socket did not hold every task")
    return secs, body


def k_empty():
    """The empty CGI program through lighttpd: the floor of any CGI request."""
    path = "/cgi-bin/empty"
    secs, status, body = get(path)
    json_reply(path, status, body)
    return secs, body


def cgi_env(act):
    return {"MORVANE_ROOT": root, "GATEWAY_INTERFACE": "CGI/1.1", "REQUEST_METHOD": "GET",
            "QUERY_STRING": f"sid={sid}&act={act}", "PATH": "/usr/bin:/bin"}


def peak_kb(act):
    """fetchweb's peak resident memory (wait4's ru_maxrss) for one action, run by hand
    through the small launcher (forking from this Python process would add its own pages)."""
    p = subprocess.run([peak_rss, fetchweb], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=cgi_env(act), timeout=timeout)
    head, _, body = p.stdout.partition(b"\n\n")
    if p.returncode != 0 or json.loads(body).get("success") is not True:
        raise BenchError(f"fetchweb {act} run by hand: exit {p.returncode}, {p.stdout[:300]!r}")
    lines = [l for l in p.stderr.decode(errors="replace").splitlines() if l.startswith("peak_rss_kb ")]
    if not lines:
        raise BenchError(f"no peak from {peak_rss}: {p.stderr[-300:]!r}")
    return int(lines[-1].split()[1])


def spawn(argv, env):
    t0 = time.perf_counter()
    try:
        p = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, env=env, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise BenchError(f"{argv[0]} took more than {timeout:.0f} s")
    return time.perf_counter() - t0, p


def k_direct():
    """fetchweb started by hand with a CGI environment: the program without the web server."""
    secs, p = spawn([fetchweb], cgi_env("get_prefer_format"))
    head, _, body = p.stdout.partition(b"\n\n")
    if p.returncode != 0 or not head.startswith(b"Content-Type: application/json") or json.loads(body).get("success") is not True:
        raise BenchError(f"fetchweb run by hand: exit {p.returncode}, {p.stdout[:300]!r}")
    return secs, body


def k_true():
    secs, p = spawn(["/bin/true"], {})
    if p.returncode != 0:
        raise BenchError("/bin/true failed")
    return secs, p.stdout


def k_extractor():
    """The extractor's lookup as fetchweb runs it (same command and environment), by hand."""
    fresh["n"] += 1
    url = f"{MEDIA}?direct={fresh['n']}-{os.getpid()}"
    t0 = time.perf_counter()
    try:
        p = subprocess.run(["/usr/bin/python3", f"{root}/usr/local/AppYard/morvane/util/youtube-dl",
                            "--no-check-certificate", "-i", "--playlist-end", "200", "-J", url, "--flat-playlist"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           env={"PATH": f"{root}/usr/local/bin/"}, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise BenchError(f"the extractor took more than {timeout:.0f} s")
    secs = time.perf_counter() - t0
    if p.returncode != 0 or not json.loads(p.stdout).get("formats"):
        raise BenchError(f"the extractor run by hand failed ({p.returncode})")
    return secs, p.stdout


# ---- playlists: list_playlist of a feed and add_playlist of what it listed ----
def write_feed(name, untitled):
    """An RSS feed of feed_size entries (new addresses: nothing of it is cached), the first
    `untitled` of them without a title; its address."""
    items = []
    for i in range(feed_size):
        url = f"{MEDIA}?feed={name}-{i}"
        title = "" if i < untitled else f"<title>Episode {i + 1:02d}, part of {name}</title>"
        items.append(f'<item>{title}<link>{url}</link><enclosure url="{url}" type="video/mp4" length="1"/>'
                     f"<guid>{name}-{i}</guid></item>")
    with open(f"{www}/{name}.rss", "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<rss version="2.0"><channel><title>Feed</title>'
                f"<link>http://127.0.0.1:{port}/</link><description>{feed_size} clips</description>\n"
                + "\n".join(items) + "\n</channel></rss>\n")
    return f"http://127.0.0.1:{port}/{name}.rss"


def list_playlist(url):
    """list_playlist through lighttpd: seconds, the items listed."""
    path = cgi("act=list_playlist&url=" + quote(url))
    secs, status, body = get(path)
    return secs, json_reply(path, status, body).get("items") or []


def add_listed(items):
    """add_playlist of the listed entries with their titles, as the page sends so long a
    request (a form in a POST body): seconds."""
    urls = ",".join(it["url"] for it in items)
    form = (f"act=add_playlist&format=morvane__best&location=%2FDownload&url={quote(urls)}"
            f"&titles={quote(json.dumps([it['title'] for it in items]))}")
    path = f"{CGI}?sid={sid}"
    t0 = time.perf_counter()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("POST", path, body=form.encode(), headers={
            "Connection": "close", "Content-Type": "application/x-www-form-urlencoded"})
        resp = conn.getresponse()
        body = resp.read()
    except (OSError, http.client.HTTPException) as e:
        raise BenchError(f"POST add_playlist: {e}")
    finally:
        conn.close()
    secs = time.perf_counter() - t0
    reply = json_reply("add_playlist", resp.status, body)
    if reply.get("duplicate") != 0:
        raise BenchError(f"add_playlist of new addresses counted duplicates: {body[:300]!r}")
    return secs


def feed_rounds_run():
    """Each round: a feed whose entries are all titled (the feed's own lookup only), one half
    untitled, one wholly untitled (one lookup per untitled entry, 300 ms apart), that last
    listed again at once (every answer in the info cache), and add_playlist of the titled
    feed's entries. Times in seconds by kind, and the fewest entries any listing gave."""
    kinds = (("titled", 0), ("half", feed_size // 2), ("untitled", feed_size))
    times = {k: [] for k in ("titled", "half", "untitled", "warm", "add")}
    fewest = {}
    for r in range(feed_rounds):
        for kind, untitled in kinds:
            url = write_feed(f"{kind}{r}-{os.getpid()}", untitled)
            secs, items = list_playlist(url)
            times[kind].append(secs)
            fewest[kind] = min(fewest.get(kind, feed_size), len(items))
            if kind == "titled":
                times["add"].append(add_listed(items))
        secs, items = list_playlist(url)
        times["warm"].append(secs)
        fewest["warm"] = min(fewest.get("warm", feed_size), len(items))
        log(f"feed round {r + 1}/{feed_rounds}")
    return times, fewest


def main():
    # The replies whose sizes the static files copy: their exact bytes.
    _, prefer_body = k_prefer()
    _, list_body = k_list()
    prime_cached()
    _, format_body = k_cached()
    for name, body in (("prefer.json", prefer_body), ("list.json", list_body), ("format.json", format_body)):
        with open(f"{www}/{name}", "wb") as f:
            f.write(body)
        expected[name] = len(body)
    path = cgi("act=get_general_option")
    opts = json_reply(path, *get(path)[1:])
    if opts.get("max_download_count") != 0:
        raise BenchError(f"max_download_count is {opts.get('max_download_count')}, not 0")

    kinds = [  # key, label, run, how many rounds it is timed in
        ("prefer", "get_prefer_format (answered by fetchweb)", k_prefer, rounds),
        ("s_prefer", "  static file, same bytes", k_static("prefer.json"), rounds),
        ("list", f"list_download, {tasks} items (via fetchd)", k_list, rounds),
        ("s_list", "  static file, same bytes", k_static("list.json"), rounds),
        ("cached", "get_format, cached answer", k_cached, rounds),
        ("s_format", "  static file, same bytes", k_static("format.json"), rounds),
        ("uncached", "get_format, not cached (extractor runs)", k_uncached, uncached),
        ("empty", "empty CGI program (floor of any CGI)", k_empty, rounds),
        ("socket", "fetchd socket, list_download, half-closed", k_socket, rounds),
        ("direct", "fetchweb get_prefer_format, run by hand", k_direct, rounds),
        ("true", "/bin/true run the same way (process floor)", k_true, rounds),
        ("extractor", "extractor -J run by hand", k_extractor, uncached),
    ]
    # Requests against a static file of the same bytes, both timed in the same round.
    ratios = [  # key, label, request, static
        ("r_prefer", "get_prefer_format / static file", "prefer", "s_prefer"),
        ("r_prefer_empty", "get_prefer_format / empty CGI program", "prefer", "empty"),
        ("r_list", "list_download / static file", "list", "s_list"),
        ("r_cached", "get_format cached / static file", "cached", "s_format"),
        ("r_uncached", "get_format not cached / static file", "uncached", "s_format"),
        ("r_empty", "empty CGI program / static file", "empty", "s_prefer"),
    ]

    def due(r, n):   # a kind timed in n of the rounds: exactly n rounds, evenly spread
        return (r + 1) * n // rounds != r * n // rounds

    log(f"warm-up: {warmup} rounds" + (", 1 uncached lookup" if warmup else ""))
    if warmup:
        k_uncached(); k_extractor()
    for r in range(warmup):
        for key, _, run, n in kinds:
            if n >= rounds:
                run()

    load_start = " ".join(open("/proc/loadavg").read().split()[:3])
    times = {key: [] for key, _, _, _ in kinds}
    ratio_of = {key: [] for key, _, _, _ in ratios}
    sizes = {}
    t_start = time.monotonic()
    for r in range(rounds):
        order = kinds[r % len(kinds):] + kinds[:r % len(kinds)]   # rotate: no kind always first
        this_round = {}
        for key, _, run, n in order:
            if not due(r, n):
                continue
            secs, body = run()
            times[key].append(secs)
            this_round[key] = secs
            sizes[key] = len(body)
        for key, _, a, b in ratios:
            if a in this_round and b in this_round:
                ratio_of[key].append(this_round[a] / this_round[b])
        if (r + 1) % 50 == 0:
            log(f"round {r + 1}/{rounds} ({time.monotonic() - t_start:.0f} s)")
    if not alive():
        raise BenchError("fetchd has exited")

    # fetchweb's peak memory, apart from the timed rounds.
    peaks = {act: [peak_kb(act) / 1024 for _ in range(peak_runs)] for act in ("get_prefer_format", "list_download")}
    feed_times, feed_fewest = feed_rounds_run()

    def pct(xs, p):   # nearest rank
        s = sorted(xs)
        return s[max(0, math.ceil(p * len(s)) - 1)]

    W = 98
    print()
    print("=" * W)
    print(f"Web requests through {os.popen('/usr/sbin/lighttpd -v').read().split()[0]} + mod_cgi on "
          f"127.0.0.1, one connection per request, {rounds} rounds after {warmup} warm-up rounds")
    load = open("/proc/loadavg").read().split()[:3]
    print(f"load average at the start {load_start}, at the end {' '.join(load)} ({os.cpu_count()} CPUs; "
          f"other work moves the figures)")
    print("-" * W)
    print(f"  {'request':44}{'n':>5}{'bytes':>8}{'median ms':>11}{'p99 ms':>10}{'min ms':>9}{'max ms':>9}")
    med = {}
    for key, label, _, _ in kinds:
        xs = times[key]
        med[key] = statistics.median(xs) * 1000
        if key == "socket":
            print("  " + "-" * (W - 2))
            print("  references, without lighttpd:")
        print(f"  {label:44}{len(xs):>5}{sizes[key]:>8}{med[key]:>11.2f}{pct(xs, 0.99) * 1000:>10.2f}"
              f"{min(xs) * 1000:>9.2f}{max(xs) * 1000:>9.2f}")
    print("-" * W)
    print("  per-round ratios (medians): " + ", ".join(
        f"{label} {statistics.median(ratio_of[key]):.2f}" for key, label, _, _ in ratios if ratio_of[key]))
    print(f"  p99 is the nearest rank: with {uncached} samples it is the largest.")
    print(f"  list_download: fetchd's own answer on its socket (sending side shut down, as fetchweb does) "
          f"takes {med['socket']:.2f} ms of its {med['list']:.2f} ms.")
    print(f"  CGI cost over a static file of the same bytes (medians): get_prefer_format "
          f"+{med['prefer'] - med['s_prefer']:.2f} ms,")
    print(f"  list_download +{med['list'] - med['s_list']:.2f} ms; cached get_format "
          f"+{med['cached'] - med['s_format']:.2f} ms; the empty CGI program +{med['empty'] - med['s_prefer']:.2f} ms.")
    print(f"  fetchweb run by hand takes {med['direct']:.2f} ms of get_prefer_format's {med['prefer']:.2f} ms "
          f"through lighttpd; starting any")
    print(f"  program the same way takes {med['true']:.2f} ms here (the rest is fetchweb's loading and work).")
    print(f"  Uncached get_format: the extractor run alone is {med['extractor']:.0f} ms of its "
          f"{med['uncached']:.0f} ms.")
    print(f"  fetchweb's peak resident memory: get_prefer_format {statistics.median(peaks['get_prefer_format']):.1f} MB, "
          f"list_download {statistics.median(peaks['list_download']):.1f} MB.")
    print("-" * W)
    print(f"  A feed of {feed_size} entries, {feed_rounds} rounds (new addresses each round); list_playlist "
          f"through lighttpd, median s (fewest listed):")
    feed_labels = (("titled", "every entry titled (the feed's lookup only)"),
                   ("half", f"{feed_size // 2} untitled (looked up, 300 ms apart)"),
                   ("untitled", "none titled (one lookup each, 300 ms apart)"),
                   ("warm", "none titled, listed again (answers cached)"))
    for key, label in feed_labels:
        print(f"    {label:58}{statistics.median(feed_times[key]):>9.2f} s  ({feed_fewest[key]} of {feed_size})")
    print(f"    add_playlist of the {feed_size} titled entries with their titles: "
          f"{statistics.median(feed_times['add']) * 1000:.1f} ms")
    print("=" * W)

    ms = lambda key: [x * 1000 for x in times[key]]
    for key, label in (("prefer", "get_prefer_format"), ("s_prefer", "  static file, same size"),
                       ("list", f"list_download, {tasks} tasks"),
                       ("s_list", "  static file, same size"), ("cached", "get_format, cached"),
                       ("s_format", "  static file, same size"), ("uncached", "get_format, not cached"),
                       ("empty", "empty CGI program (any CGI's floor)")):
        report.emit("web", label, "ms", ms(key), p99=True)
    goals = {"r_list": "<= 3", "r_prefer_empty": "<= 1.5"}
    for key, label, _, _ in ratios:
        if ratio_of[key]:
            report.emit("web", label, "x", ratio_of[key], goal=goals.get(key))
    report.emit("web", "fetchd socket, list_download (reference)", "ms", ms("socket"), p99=True)
    report.emit("web", "fetchweb get_prefer_format run by hand", "ms", ms("direct"), p99=True)
    report.emit("web", "/bin/true run by hand (process start)", "ms", ms("true"), p99=True)
    for key, label in feed_labels:
        report.emit("web", f"list_playlist, {feed_size}-entry feed, {label}", "s", feed_times[key])
    report.emit("web", f"add_playlist of {feed_size} listed entries with titles", "ms",
                [x * 1000 for x in feed_times["add"]])
    report.emit("memory", "fetchweb peak, get_prefer_format", "MB", peaks["get_prefer_format"])
    report.emit("memory", "fetchweb peak, list_download (200 tasks)", "MB", peaks["list_download"])


try:
    main()
except BenchError as e:
    print(f"web_bench: {e}", file=sys.stderr)
    sys.exit(1)
PYEOF

note "fetchd pid $fetchd_pid, lighttpd pid $lighttpd_pid on 127.0.0.1:$port; $ROUNDS rounds ($UNCACHED uncached)"
# In the background and waited for, so that a signal reaches the clean-up at once.
"$PY" "$tmp/bench.py" "$root" "$www" "$port" "$sid" "$ROUNDS" "$UNCACHED" "$WARMUP" "$TIMEOUT" \
  "$fetchd_pid" "$IID" "$TASKS" "$fetchweb" "$peak_rss" "$bench_repo/bench" "$PEAK_RUNS" "$FEED_ROUNDS" \
  "$FEED_SIZE" &
client_pid=$!
wait "$client_pid"
client_pid=""
note "run took $(( $(date +%s) - started )) s"
