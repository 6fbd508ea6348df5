# Fake online services for tests (YouTube Data API, OAuth token endpoints, Twitch Helix): an HTTP
# server on 127.0.0.1 answering from a scenario file and recording every request; one thread per request.
#
# Usage: fake_online.py PORT SCENARIO LOG [--exit-on-stdin-eof]
#   PORT 0 picks a free port. The port is always printed as the first line of standard output
#   once the server accepts connections.
#   --exit-on-stdin-eof ends the server when its standard input closes (the test program died).
#
# Scenario (re-read whenever the file is replaced): a JSON list of routes, or an object
# {"routes": [...], and the provider members of fake_providers.py ("twitch", "google",
# "keep_grants", "expire_access")}. Routes are tried first, the first match wins; a request no
# route matches goes to the fake providers, which answer as Twitch and Google document their
# endpoints today. A route:
#   {"method": "GET",                  optional; any method when absent
#    "path": "/youtube/v3/search",     the exact path without the query; any path when absent
#    "query_contains": ["a=1", ...],   optional; every text must occur in the raw query
#    "times": N,                       optional; the route matches only its first N requests
#    "status": 200,                    default 200
#    "body": VALUE or TEXT,            a string is sent as it is, anything else as JSON text
#    "content_type": "...",            default application/json (text/plain for a string body)
#    "headers": {"Name": "value"},     optional extra response headers
#    "delay": seconds}                 optional pause before answering
# A request neither a route nor a provider answers gets 404 with a JSON error.
#
# Log: one JSON object per request, appended before the answer is sent:
#   {"method", "path", "query" (raw), "headers": [[name, value], ...] (as received, in order),
#    "body" (bytes as latin-1 text)}
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_providers  # noqa: E402

if len(sys.argv) < 4:
    print("usage: fake_online.py PORT SCENARIO LOG [--exit-on-stdin-eof]", file=sys.stderr)
    sys.exit(2)
port = int(sys.argv[1])
scenario_path = sys.argv[2]
log_path = sys.argv[3]
watch_stdin = "--exit-on-stdin-eof" in sys.argv[4:]

lock = threading.Lock()
loaded = {"key": None, "routes": [], "used": []}
providers = fake_providers.Providers()


def current_routes():
    """The scenario's routes, reloaded (use counts reset) when the file was replaced. Under lock."""
    try:
        st = os.stat(scenario_path)
        key = (st.st_ino, st.st_mtime_ns, st.st_size)
    except OSError:
        key = None
    if key != loaded["key"]:
        scenario = []
        if key is not None:
            try:
                with open(scenario_path) as f:
                    scenario = json.load(f)
            except (OSError, ValueError):
                scenario = []
        if isinstance(scenario, dict):
            routes = scenario.get("routes", [])
        else:
            routes, scenario = scenario, {}
        if not isinstance(routes, list):
            routes = []
        providers.load(scenario)
        loaded.update(key=key, routes=routes, used=[0] * len(routes))
    return loaded


def match(method, path, query):
    state = current_routes()
    for i, route in enumerate(state["routes"]):
        if not isinstance(route, dict):
            continue
        if route.get("method") and route["method"].upper() != method:
            continue
        if "path" in route and route["path"] != path:
            continue
        if any(text not in query for text in route.get("query_contains", [])):
            continue
        if route.get("times") and state["used"][i] >= route["times"]:
            continue
        state["used"][i] += 1
        return route
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def answer(self):
        parts = urlsplit(self.path)
        body = self.read_body()
        record = {
            "method": self.command,
            "path": parts.path,
            "query": parts.query,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": body.decode("latin-1"),
        }
        answer = None
        with lock:
            with open(log_path, "a") as log:
                log.write(json.dumps(record) + "\n")
            route = match(self.command, parts.path, parts.query)
            if route is None:
                form = {}
                if self.headers.get("Content-Type", "").startswith("application/x-www-form-urlencoded"):
                    form = {k: v[0] for k, v in parse_qs(body.decode("latin-1"), keep_blank_values=True).items()}
                answer = providers.handle(self.command, parts.path, parse_qs(parts.query, keep_blank_values=True),
                                          {k.lower(): v for k, v in self.headers.items()}, form)

        if route is None and answer is not None:
            status, value = answer
            payload = value if isinstance(value, str) else json.dumps(value)
            content_type = "application/json"
            extra = {}
        elif route is None:
            status = 404
            payload = json.dumps({"error": {"code": 404, "message": "no route for %s %s" % (self.command, parts.path)}})
            content_type = "application/json"
            extra = {}
        else:
            status = int(route.get("status", 200))
            value = route.get("body", "")
            if isinstance(value, str):
                payload = value
                content_type = route.get("content_type", "text/plain; charset=utf-8")
            else:
                payload = json.dumps(value)
                content_type = route.get("content_type", "application/json")
            extra = route.get("headers", {})
            if route.get("delay"):
                time.sleep(float(route["delay"]))

        data = payload.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in extra.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = answer


def exit_on_stdin_eof():
    while sys.stdin.buffer.read(4096):
        pass
    os._exit(0)


server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
server.daemon_threads = True
if watch_stdin:
    threading.Thread(target=exit_on_stdin_eof, daemon=True).start()
print(server.server_address[1], flush=True)
server.serve_forever()
