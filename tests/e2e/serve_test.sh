#!/usr/bin/env bash
# scripts/serve as a user runs it, with its output piped (| tee): it starts the daemon itself,
# serves the page and the web API, keeps the session id across a restart, and Ctrl-C (SIGINT
# to the whole process group, as a terminal sends it) stops every process it started.
# Uses the programs already built in build/ (SERVE_SKIP_BUILD=1) and a temporary demo root.
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d /tmp/morvane-serve-XXXXXX)"
chmod 0755 "$work"
root="$work/demo-root"
group=""

fail() { echo "FAIL: $*" >&2; [[ -f "$work/serve.log" ]] && sed 's/^/  serve: /' "$work/serve.log" >&2; exit 1; }

# Every process whose command line or environment names the demo root (ids only): serve
# (SERVE_ROOT), the servers (their configuration), the daemon, fetchweb and their children.
processes_of_root() {
  local pid
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [[ "$pid" == "$$" ]] && continue
    if grep -qaF "$root" "/proc/$pid/cmdline" 2>/dev/null || grep -qaE "(MORVANE|SERVE)_ROOT=$root" "/proc/$pid/environ" 2>/dev/null; then
      echo "$pid"
    fi
  done
}

finish() {
  # Whatever a failed check left running is ended by its id, then the folder goes.
  [[ -n "$group" ]] && kill -TERM -- "-$group" 2>/dev/null || true
  local pids
  pids="$(processes_of_root)"
  [[ -n "$pids" ]] && kill -KILL $pids 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

# Two free consecutive loopback ports (the page's and the samples').
port="$(python3 - <<'EOF'
import socket
for base in range(20000 + (__import__('os').getpid() % 20000), 60000, 2):
    try:
        socks = []
        for p in (base, base + 1):
            s = socket.socket(); s.bind(("127.0.0.1", p)); socks.append(s)
        print(base); break
    except OSError:
        pass
    finally:
        for s in socks: s.close()
EOF
)"

# Starts serve in a process group of its own, its output through tee; waits until it is ready.
start_serve() {
  : >"$work/serve.log"
  # As a terminal starts a command: its own process group, SIGINT at its default (a command
  # started with & by a script would ignore it, and so would everything it starts).
  python3 -c 'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.setsid(); os.execvp("bash", ["bash", "-c"] + sys.argv[1:])' \
    'echo $$ >"$0/group"; SERVE_SKIP_BUILD=1 SERVE_ROOT="$1" PORT="$2" "$3/scripts/serve" 2>&1 | tee -a "$0/serve.log" >/dev/null' \
    "$work" "$root" "$port" "$src" &
  local deadline=$((SECONDS + 180))
  until grep -q 'is ready' "$work/serve.log" 2>/dev/null; do
    ((SECONDS < deadline)) || fail "serve did not get ready"
    sleep 0.2
  done
  group="$(cat "$work/group")"
}

# Ctrl-C: SIGINT to the whole group (serve and tee); every process of the root must end.
interrupt() {
  kill -INT -- "-$group"
  local deadline=$((SECONDS + 30))
  while [[ -n "$(processes_of_root)" ]]; do
    ((SECONDS < deadline)) || fail "still running after Ctrl-C: $(processes_of_root | xargs -r ps -o pid,args -p)"
    sleep 0.2
  done
  group=""
}

api() {   # api SID ACT -> the reply
  curl -s --max-time 60 "http://127.0.0.1:$port/cgi-bin/fetchweb?sid=$1&act=$2"
}

start_serve
sid="$(sed -n 's/^SID=//p' "$root/serve.env")"
[[ "$sid" =~ ^[0-9a-f]{32}$ ]] || fail "no session id in serve.env"
pidfile="$root/var/run/video-downloader/video-downloader_$(id -u nobody).pid"
daemon="$(tr -dc 0-9 <"$pidfile")"
kill -0 "$daemon" 2>/dev/null || fail "serve did not start the daemon"
[[ "$(api "$sid" get_general_option)" == *'"success":true'* ]] || fail "the web API does not answer"
interrupt
kill -0 "$daemon" 2>/dev/null && fail "the daemon survived Ctrl-C"

# A restart keeps the session: a page left open goes on working.
start_serve
[[ "$(sed -n 's/^SID=//p' "$root/serve.env")" == "$sid" ]] || fail "the session id changed"
[[ "$(api "$sid" get_general_option)" == *'"success":true'* ]] || fail "the old session does not work after a restart"
interrupt
echo "serve: started the daemon, kept the session, stopped everything on Ctrl-C through a pipe"
