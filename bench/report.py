# Benchmark figures: the one place where samples become medians, p99s, spreads and goal
# verdicts, and where scripts/bench's table is printed. Single-threaded; a bad record stops it.
"""Figures shared by the benchmarks.

Each benchmark appends records to the file named by BENCH_RESULTS, one JSON object a line:

  {"section": "daemon", "label": "list_download, 200 tasks", "unit": "ms",
   "samples": [...], "p99": true, "goal": "< 2"}
  {"section": "daemon", "note": "free text shown under the section"}

"samples" are the raw measurements (one a run); "p99" asks for the 99th percentile column;
"goal" is a comparison ("<", "<=") with a number, applied to the median. The C++ programs
write the same records; Google Benchmark's JSON is read by `gbench`.

Commands:
  report.py table FILE [TITLE]   print the table of every record in FILE
  report.py gbench JSON FILE     append Google Benchmark repetitions as records to FILE
"""

import json
import math
import os
import statistics
import sys

SECTIONS = [
    ("download", "Download of one ~1 GB file from lighttpd on 127.0.0.1"),
    ("daemon", "fetchd commands on its socket (client shuts down its sending side)"),
    ("web", "Web API through lighttpd + fetchweb (CGI), one connection per request"),
    ("tasks", "10,000 tasks (the task limit's bound): fetchd on its socket, the list in process"),
    ("memory", "Memory (resident set)"),
    ("cpu", "CPU time"),
    ("hotspots", "In-process hot spots (Google Benchmark, time per call)"),
    ("lookup", "Extractor lookups in process (the fake extractor; info cache)"),
]


def nearest_rank(sorted_xs, p):
    """The p-quantile by nearest rank (p in 0..1) of an already sorted list."""
    return sorted_xs[max(0, math.ceil(p * len(sorted_xs)) - 1)]


def summary(samples):
    """median, p99 (nearest rank), low, high and the spread in per cent of the median.

    The spread is half the range from the 10th to the 90th percentile (nearest rank; with
    fewer than 10 samples that is the smallest and the largest), so one outlier in a long
    run does not make it, while a short run still shows its whole range."""
    xs = sorted(float(x) for x in samples)
    if not xs:
        raise ValueError("no samples")
    med = statistics.median(xs)
    lo, hi = (xs[0], xs[-1]) if len(xs) < 10 else (nearest_rank(xs, 0.10), nearest_rank(xs, 0.90))
    spread = (hi - lo) / 2 / abs(med) * 100 if med else 0.0
    return {"n": len(xs), "median": med, "p99": nearest_rank(xs, 0.99), "lo": lo, "hi": hi, "spread": spread}


def goal_met(goal, value):
    """True when value meets a goal such as "< 2" or "<= 1.05"."""
    op, _, number = goal.strip().partition(" ")
    limit = float(number)
    if op == "<":
        return value < limit
    if op == "<=":
        return value <= limit
    raise ValueError(f"unknown goal operator in {goal!r}")


def emit(section, label, unit, samples, p99=False, goal=None, path=None):
    """Appends one record to BENCH_RESULTS (or path); nothing when neither is set."""
    path = path or os.environ.get("BENCH_RESULTS")
    if not path:
        return
    if not samples:
        raise ValueError(f"{label}: no samples")
    record = {"section": section, "label": label, "unit": unit, "samples": [float(x) for x in samples]}
    if p99:
        record["p99"] = True
    if goal:
        goal_met(goal, 0.0)   # a malformed goal fails here, in the benchmark that wrote it
        record["goal"] = goal
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(record) + "\n")


def note(section, text, path=None):
    path = path or os.environ.get("BENCH_RESULTS")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps({"section": section, "note": text}) + "\n")


def number(value):
    """A figure with about four significant digits, never in exponent form."""
    a = abs(value)
    if a >= 1000:
        return f"{value:.0f}"
    if a >= 100:
        return f"{value:.1f}"
    if a >= 10:
        return f"{value:.2f}"
    if a >= 0.01 or a == 0:
        return f"{value:.3f}"
    return f"{value:.5f}"


def table(path, title=None, out=sys.stdout):
    records = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip():
                records.append(json.loads(line))
    width = 106
    print("=" * width, file=out)
    if title:
        print(title, file=out)
    print("median over n runs; spread: half the p10-p90 range (min-max below 10 runs) in % of the "
          "median;", file=out)
    print("p99 by nearest rank; a ratio is taken per run, A and B side by side, then its median.",
          file=out)
    print("-" * width, file=out)
    print(f"{'figure':52}{'unit':>10}{'n':>5}{'median':>10}{'p99':>10}{'spread':>8}  goal", file=out)
    verdicts = []
    known = [s for s, _ in SECTIONS]
    for section, heading in SECTIONS + [(s, s) for s in sorted({r["section"] for r in records} - set(known))]:
        rows = [r for r in records if r["section"] == section]
        if not rows:
            continue
        print(f"{heading}", file=out)
        for r in rows:
            if "note" in r:
                print(f"    {r['note']}", file=out)
                continue
            s = summary(r["samples"])
            p99 = number(s["p99"]) if r.get("p99") else ""
            goal = ""
            if r.get("goal"):
                ok = goal_met(r["goal"], s["median"])
                goal = f"{r['goal']}  {mark(ok)}"
                verdicts.append((section, r, s["median"], ok))
            print(f"  {r['label']:50}{r['unit']:>10}{s['n']:>5}{number(s['median']):>10}{p99:>10}"
                  f"{'±' + format(s['spread'], '.0f') + '%':>8}  {goal}", file=out)
    print("-" * width, file=out)
    goals_block(verdicts, out)
    print("=" * width, file=out)


def mark(ok):
    return "pass" if ok else "MISS"


def goals_block(verdicts, out):
    """Every figure that carries a goal, beside it, in the table's order: whatever record a
    benchmark emits with a "goal" appears here without any change to this file."""
    if not verdicts:
        return
    print("Goals (the median of each figure against its goal)", file=out)
    for section, r, median, ok in verdicts:
        figure = f"{section}: {r['label'].strip()}"
        print(f"  {figure:66}{number(median) + ' ' + r['unit']:>16}  {r['goal']:>8}  {mark(ok)}", file=out)
    passed = sum(1 for v in verdicts if v[3])
    print(f"goals passed: {passed} of {len(verdicts)}", file=out)


def gbench(json_path, results_path):
    """Google Benchmark's JSON (with repetitions) as records: one a benchmark, its
    repetitions as the samples, in the time unit it reported."""
    with open(json_path, encoding="utf-8") as f:
        doc = json.load(f)
    runs = {}
    for b in doc.get("benchmarks", []):
        if b.get("run_type", "iteration") != "iteration" or b.get("error_occurred"):
            continue
        name = b.get("run_name", b["name"])
        runs.setdefault(name, {"unit": b.get("time_unit", "ns"), "samples": []})["samples"].append(b["real_time"])
    if not runs:
        raise ValueError(f"{json_path}: no benchmark runs")
    for name, r in runs.items():
        emit("hotspots", name, r["unit"], r["samples"], path=results_path)


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "table":
        table(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
    elif len(sys.argv) == 4 and sys.argv[1] == "gbench":
        gbench(sys.argv[2], sys.argv[3])
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
