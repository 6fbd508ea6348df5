# Fake extractor for tests: installed in place of the youtube-dl script under a test root and
# run by the same interpreter. Driven by fake-scenario.json beside it; records every call.
#
# Scenario: {"urls": {URL: ENTRY}, "any": ENTRY, "update_exit": N}
#   ENTRY for "-J": {"json": VALUE} prints VALUE; {"stdout": TEXT} prints TEXT; "exit": code;
#                   "sleep": seconds before answering; "needs_proxy": true fails the call
#                   unless "--cn-verification-proxy" was given.
#   "any": the entry for every URL that "urls" does not name (none when absent).
# Calls are appended to fake-calls.jsonl beside it, one JSON array of arguments per line.
import json
import os
import sys
import time

here = os.path.dirname(os.path.abspath(sys.argv[0]))
args = sys.argv[1:]

with open(os.path.join(here, "fake-calls.jsonl"), "a") as log:
    log.write(json.dumps(args) + "\n")

try:
    with open(os.path.join(here, "fake-scenario.json")) as f:
        scenario = json.load(f)
except (OSError, ValueError):
    scenario = {}

if "--rm-cache-dir" in args:
    sys.exit(0)
if "-U" in args:
    print("ERROR: You installed yt-dlp with a package manager; use that to update.", file=sys.stderr)
    sys.exit(scenario.get("update_exit", 1))

# The address is the one argument that is not an option or an option's value.
takes_value = {"--playlist-end", "--playlist-start", "--playlist-items", "--cn-verification-proxy",
               "-f", "-o", "-r", "--retries", "--fragment-retries", "--ffmpeg-location",
               "--external-downloader-args", "--autonumber-size"}
url = None
skip = False
for a in args:
    if skip:
        skip = False
        continue
    if a in takes_value:
        skip = True
        continue
    if a.startswith("-"):
        continue
    url = a

entry = scenario.get("urls", {}).get(url, scenario.get("any"))
if entry is not None and entry.get("needs_proxy") and "--cn-verification-proxy" not in args:
    entry = None
if entry is None:
    print("ERROR: Unsupported URL: %s" % url, file=sys.stderr)
    sys.exit(1)
time.sleep(entry.get("sleep", 0))
if "-J" in args:
    if "json" in entry:
        print(json.dumps(entry["json"]))
    elif "stdout" in entry:
        sys.stdout.write(entry["stdout"])
sys.stdout.flush()
sys.exit(entry.get("exit", 0))
