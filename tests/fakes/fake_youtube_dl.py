# Fake extractor for tests: installed in place of the youtube-dl script under a test root and
# run by the same interpreter. Driven by fake-scenario.json beside it; records every call.
#
# Scenario: {"urls": {URL: ENTRY}, "any": ENTRY, "update_exit": N, "update": UPDATE}
#   UPDATE for "-U" (default: refuse, as a distribution's package does, with "update_exit"):
#     {"write": TEXT}  the file being run is rewritten in place with TEXT (as a zip
#                      application's update does), then the run ends with "exit" (0);
#     "hang": true     after that (or instead), wait until a signal ends the process.
#   ENTRY for "-J": {"json": VALUE} prints VALUE; {"stdout": TEXT} prints TEXT; "exit": code;
#                   "stderr": TEXT printed to stderr first (bytes given as \\u00XX are
#                   written as single bytes, so invalid UTF-8 can be sent);
#                   {"garbage": N} prints N random bytes instead (invalid UTF-8, NULs);
#                   "sleep": seconds before answering; "needs_proxy": true fails the call
#                   unless "--cn-verification-proxy" was given.
#   "grandchild": PATH in an ENTRY (for "-J") or a RUN starts a process of its own first (in
#                 the fake's process group, holding its output, ignoring SIGINT, sleeping ten
#                 minutes) and writes its pid to PATH (a file the test made writable for the
#                 fake's user).
#   "any": the entry for every URL that "urls" does not name (none when absent).
#   "delegate_to": PATH of a real extractor script: a call (listing or download) for a URL
#                  that neither "urls" nor "any" answers is run by it, through the same
#                  interpreter and with the same arguments, instead of failing.
#   "rewrite": {URL: URL2}: for a delegated call, URL is replaced by URL2 (a video page
#              address standing for the media file it resolves to).
#   ENTRY for a download (no "-J"): {"download": RUN}, RUN =
#     {"lines": [TEXT, ...],        printed one per line to stdout, flushed;
#      "line_delay": seconds,       pause before each line;
#      "outputs": [{"autonumber": N, "ext": E, "content": TEXT, "copy_from": PATH}],
#                                   files written to the "-o" name ("%(autonumber)s" and
#                                   "%(ext)s" filled; without "%(ext)s" a given "ext" replaces
#                                   the name's extension) before the lines are printed,
#                                   or after them with "outputs_after_lines": true; each is
#                                   written under NAME.part and renamed when whole, as the
#                                   real extractor does (a full disk leaves no NAME);
#      "garbage": N,                N random bytes and a newline on stdout before the lines
#                                   (invalid UTF-8, NULs, lines of any length);
#      "wait_for": PATH,            after the lines, wait until PATH exists (a test's release),
#      "then": [TEXT, ...],         then print these lines;
#      "hang": true,                after the lines, wait until a signal ends the process;
#      "die": SIGNAL,               after the lines, the process kills itself with SIGNAL;
#      "ignore_interrupt": true,    SIGINT is ignored (only a harder signal ends the run);
#      "interrupt_delay": seconds,  SIGINT ends the run only after this long;
#      "exit": code}
#     An output with "after_lines": true is written after the lines (and after "then") even
#     when the others are written before them.
#     SIGINT ends a download with "ERROR: Interrupted by user" and exit code 1.
# A download with "--print-to-file WHEN TEMPLATE FILE" and "-f -" looks the address up first, as
# the real extractor does for an add: the ENTRY's "-J" answer ("sleep", "stderr", and "json"
# written to FILE and announced by "[info] Writing 'TEMPLATE' to: FILE"; without "json" the run
# ends there with "exit", default 1), then the prompt for the format, whose answer on standard
# input is appended to fake-selectors.txt beside it ("URL<tab>SELECTOR" a line) and announced as
# the real extractor does ("[info] ID: Downloading 1 format(s): SELECTOR"); the download follows.
# "--load-info-json PATH" stands for the address its document names ("original_url", which the
# answer to "-J" of one video always carries, as the real extractor's does; "webpage_url" is
# left as the scenario has it, since callers name entries by it); such a call is logged as
# {"args": [...], "address": URL}.
# Calls are appended to fake-calls.jsonl beside it, one JSON array of arguments per line.
import json
import os
import sys
import time

here = os.path.dirname(os.path.abspath(sys.argv[0]))
args = sys.argv[1:]

loaded = None
if "--load-info-json" in args:
    with open(args[args.index("--load-info-json") + 1]) as f:
        loaded = json.load(f).get("original_url")

with open(os.path.join(here, "fake-calls.jsonl"), "a") as log:
    log.write(json.dumps(args if loaded is None else {"args": args, "address": loaded}) + "\n")

try:
    with open(os.path.join(here, "fake-scenario.json")) as f:
        scenario = json.load(f)
except (OSError, ValueError):
    scenario = {}

if "--rm-cache-dir" in args:
    # Takes "clear_seconds" of the scenario, then says it is done in fake-cleared.txt.
    time.sleep(scenario.get("clear_seconds", 0))
    with open(os.path.join(here, "fake-cleared.txt"), "a") as done:
        done.write("cleared\n")
    sys.exit(0)
if "-U" in args:
    update = scenario.get("update", {})
    if "write" in update:
        with open(sys.argv[0], "w") as f:
            f.write(update["write"])
    if update.get("hang"):
        while True:
            time.sleep(60)
    if "write" in update:
        sys.exit(update.get("exit", 0))
    print("ERROR: You installed yt-dlp with a package manager; use that to update.", file=sys.stderr)
    sys.exit(scenario.get("update_exit", 1))

# The address is the one argument that is not an option or an option's value.
takes_value = {"--playlist-end", "--playlist-start", "--playlist-items", "--cn-verification-proxy",
               "-f", "-o", "-r", "--retries", "--fragment-retries", "--ffmpeg-location",
               "--external-downloader-args", "--autonumber-size", "--load-info-json"}
url = None
url_at = -1
skip = 0
for i, a in enumerate(args):
    if skip:
        skip -= 1
        continue
    if a in takes_value or a == "--print-to-file":
        skip = 2 if a == "--print-to-file" else 1
        continue
    if a.startswith("-"):
        continue
    url = a
    url_at = i

if loaded is not None:
    url = loaded
entry = scenario.get("urls", {}).get(url, scenario.get("any"))
if entry is None and scenario.get("delegate_to") and url_at >= 0:
    real_args = list(args)
    real_args[url_at] = scenario.get("rewrite", {}).get(url, url)
    python = sys.executable or "/usr/bin/python3"
    os.execv(python, [python, scenario["delegate_to"]] + real_args)
if entry is not None and entry.get("needs_proxy") and "--cn-verification-proxy" not in args:
    entry = None
if entry is None:
    print("ERROR: Unsupported URL: %s" % url, file=sys.stderr)
    sys.exit(1)


def with_address(document):
    """The document as the extractor gives it: naming the address it was asked for."""
    return dict(document, original_url=document.get("original_url", url))


def grandchild(path):
    import subprocess
    held = subprocess.Popen([sys.executable or "/usr/bin/python3", "-c",
                             "import signal, time; signal.signal(signal.SIGINT, signal.SIG_IGN); time.sleep(600)"])
    with open(path, "w") as f:
        f.write(str(held.pid))


if "-J" in args and "grandchild" in entry:
    grandchild(entry["grandchild"])
time.sleep(entry.get("sleep", 0))


def garbage(count):
    if count <= 0:
        return
    out = sys.stdout.buffer
    while count > 0:
        piece = os.urandom(min(count, 65536))
        out.write(piece)
        count -= len(piece)
    out.write(b"\n")   # what follows starts a line of its own
    out.flush()


if "-J" in args:
    if "stderr" in entry:
        sys.stderr.buffer.write(entry["stderr"].encode("latin-1"))
        sys.stderr.flush()
    if "garbage" in entry:
        garbage(entry["garbage"])
    elif "json" in entry:
        document = entry["json"]
        if isinstance(document, dict) and "entries" not in document:
            document = with_address(document)
        print(json.dumps(document))
    elif "stdout" in entry:
        sys.stdout.write(entry["stdout"])
    sys.stdout.flush()
    sys.exit(entry.get("exit", 0))


def option(name, default=None):
    return args[args.index(name) + 1] if name in args else default


# The extension of the format an add's own run was told (the extractor names its file by it).
chosen_ext = None


def output_name(template, out):
    width = int(option("--autonumber-size", "5"))
    name = template.replace("%(autonumber)s", str(out.get("autonumber", 1)).zfill(width))
    if "%(ext)s" in name:
        return name.replace("%(ext)s", out.get("ext", chosen_ext or "mp4"))
    if "ext" in out:
        return os.path.splitext(name)[0] + "." + out["ext"]
    return name


def write_outputs(run, after):
    template = option("-o")
    for out in run.get("outputs", []):
        if bool(out.get("after_lines") or run.get("outputs_after_lines")) != after:
            continue
        data = b""
        if "copy_from" in out:
            with open(out["copy_from"], "rb") as f:
                data = f.read()
        data += out.get("content", "").encode()
        name = output_name(template, out)
        with open(name + ".part", "wb") as f:
            f.write(data)
        os.replace(name + ".part", name)


def interrupted(signum, frame):
    time.sleep(run.get("interrupt_delay", 0))
    print("ERROR: Interrupted by user", flush=True)
    sys.exit(1)


def look_up_first():
    at = args.index("--print-to-file")
    template, path = args[at + 1].split(":", 1)[1], args[at + 2]
    if "stderr" in entry:
        sys.stderr.buffer.write(entry["stderr"].encode("latin-1"))
        sys.stderr.flush()
    document = entry.get("json")
    if not isinstance(document, dict):
        sys.exit(entry.get("exit", 1))
    with open(path, "w") as f:
        f.write(json.dumps(with_address(document)) + "\n")
    print("[info] Writing '%s' to: %s" % (template, path.replace("%%", "%")), flush=True)
    print("[info] Available formats for %s:" % document.get("id", "video"), flush=True)
    sys.stdout.write("\nEnter format selector: ")
    sys.stdout.flush()
    answer = sys.stdin.readline()
    if not answer:
        sys.exit(1)   # its input ended unanswered: as the real one, which then fails, chooses nothing
    selector = answer.strip()
    global chosen_ext
    first = selector.split("+")[0].split("/")[0]
    for f in document.get("formats", []):
        # A plain extension only: the real extractor makes any other a harmless name of its own.
        if f.get("format_id") == first and str(f.get("ext", "")).isalnum() and len(f["ext"]) <= 16:
            chosen_ext = f["ext"]
    with open(os.path.join(here, "fake-selectors.txt"), "a") as log:
        log.write("%s\t%s\n" % (url, selector))
    print("[info] %s: Downloading 1 format(s): %s" % (document.get("id", "video"), selector), flush=True)


if "--print-to-file" in args:
    look_up_first()

import signal
run = entry.get("download", {})
signal.signal(signal.SIGINT, signal.SIG_IGN if run.get("ignore_interrupt") else interrupted)
if "grandchild" in run:
    grandchild(run["grandchild"])
write_outputs(run, False)
garbage(run.get("garbage", 0))
for line in run.get("lines", []):
    time.sleep(run.get("line_delay", 0))
    print(line, flush=True)
if "wait_for" in run:
    while not os.path.exists(run["wait_for"]):
        time.sleep(0.05)
    for line in run.get("then", []):
        print(line, flush=True)
write_outputs(run, True)
if "die" in run:
    sys.stdout.flush()
    os.kill(os.getpid(), run["die"])
while run.get("hang"):
    time.sleep(0.05)
sys.stdout.flush()
sys.exit(run.get("exit", entry.get("exit", 0)))
