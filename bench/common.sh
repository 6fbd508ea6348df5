# Shell helpers of the benchmark scripts (sourced): run size, build, temporary roots, lighttpd
# and fetchd start and stop. Single shell; every failure ends the script through die.
#
# The sourcing script sets BENCH_NAME first. Environment understood here:
#   BENCH_SMOKE=1       one tiny round (the bench-smoke tests); BENCH_QUICK=1 fewer rounds
#   BENCH_SKIP_BUILD=1  use the build as it is
#   BENCH_BUILD_DIR     the build to take programs from (default: build/ of the checkout)
# Only 127.0.0.1 is ever contacted: every staged root gets a fresh extractor update stamp.

bench_repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench_build="${BENCH_BUILD_DIR:-$bench_repo/build}"
BENCH_PY=/usr/bin/python3   # not a shim from PATH: the interpreter fetchd and fetchweb use

die() { echo "$BENCH_NAME: $*" >&2; exit 1; }
note() { echo "$BENCH_NAME: $*" >&2; }

# The value for this run's size: bench_pick FULL QUICK SMOKE.
bench_pick() {
  if [[ "${BENCH_SMOKE:-}" == 1 ]]; then echo "$3"
  elif [[ "${BENCH_QUICK:-}" == 1 ]]; then echo "$2"
  else echo "$1"; fi
}

# Root is needed (fetchd hands files to another user); a smoke run without it is skipped
# (exit 77, CTest's skip code) rather than failed.
bench_require_root() {
  if [[ $(id -u) -ne 0 ]]; then
    if [[ "${BENCH_SMOKE:-}" == 1 ]]; then note "skipped: needs root"; exit 77; fi
    die "run as root"
  fi
}

# scripts/build (Release, build/) unless BENCH_SKIP_BUILD=1; then checks the programs.
bench_build_programs() {
  if [[ "${BENCH_SKIP_BUILD:-}" != 1 ]]; then
    note "building (scripts/build)"
    local log
    log=$(mktemp)
    if ! "$bench_repo/scripts/build" >"$log" 2>&1; then
      tail -30 "$log" >&2; rm -f "$log"; die "build failed"
    fi
    rm -f "$log"
  fi
  local built
  for built in daemon/fetchd web/fetchweb lib/libfetchcore.so "$@"; do
    [[ -f "$bench_build/$built" ]] || die "no $bench_build/$built (run scripts/build)"
  done
}

# Lays out an appliance tree (scripts/stage) with the programs of $bench_build, a writable
# download folder, and the extractor's daily update marked as done.
bench_stage_root() {
  local root="$1" f
  "$bench_repo/scripts/stage" "$root" >/dev/null || die "scripts/stage failed"
  if [[ "$bench_build" != "$bench_repo/build" ]]; then
    local app="$root/usr/local/AppYard/morvane"
    for f in "lib/libfetchcore.so:lib/libfetchcore.so" "daemon/fetchd:daemon/fetchd" "web/fetchweb:cgi-bin/fetchweb"; do
      install -m 0755 "$bench_build/${f%%:*}" "$app/${f#*:}"
    done
  fi
  chmod 0777 "$root/volume1/Download"
  touch "$root/var/run/yt_check_date"
}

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

free_port() {
  "$BENCH_PY" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

port_open() {
  "$BENCH_PY" -c 'import socket, sys
s = socket.socket(); s.settimeout(0.5)
sys.exit(0 if s.connect_ex(("127.0.0.1", int(sys.argv[1]))) == 0 else 1)' "$1"
}

# Starts lighttpd on 127.0.0.1 at a free port, in the foreground of a background job: calls
# WRITE_CONF PORT CONF_FILE for its configuration. Sets lighttpd_pid and lighttpd_port.
bench_start_lighttpd() {
  local write_conf="$1" conf="$2" attempt i
  lighttpd_pid=""
  for attempt in 1 2 3 4 5; do
    lighttpd_port=$(free_port)
    "$write_conf" "$lighttpd_port" "$conf"
    /usr/sbin/lighttpd -D -f "$conf" >/dev/null 2>&1 &
    lighttpd_pid=$!
    for ((i = 0; i < 100; i++)); do
      port_open "$lighttpd_port" && break
      kill -0 "$lighttpd_pid" 2>/dev/null || break
      sleep 0.05
    done
    port_open "$lighttpd_port" && return 0
    stop_pid "$lighttpd_pid" lighttpd; wait "$lighttpd_pid" 2>/dev/null || true; lighttpd_pid=""
  done
  die "lighttpd did not start"
}

# Starts the staged fetchd for IID under ROOT and waits until it serves. Sets fetchd_pid.
bench_start_fetchd() {
  local root="$1" iid="$2" i
  local sock="$root/var/run/video-downloader/IPC-VIDEO-DOWNLOADER-$iid"
  local pidfile="$root/var/run/video-downloader/video-downloader_$iid.pid"
  MORVANE_ROOT="$root" "$root/usr/local/AppYard/morvane/daemon/fetchd" "iid=$iid" || die "fetchd did not start"
  for ((i = 0; i < 200; i++)); do
    [[ -s "$pidfile" && -S "$sock" ]] && break
    sleep 0.05
  done
  [[ -s "$pidfile" && -S "$sock" ]] || die "fetchd wrote no pid file or socket within 10 s"
  fetchd_pid=$(cat "$pidfile")
  [[ "$fetchd_pid" =~ ^[0-9]+$ ]] && kill -0 "$fetchd_pid" 2>/dev/null || die "fetchd is not running"
}
