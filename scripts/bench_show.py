#!/usr/bin/env python3
"""Time `vorlaken show` against `transmission-show` on the same torrent, side by side.

Usage:
    bench_show.py [--runs N] [--cases NAME,...] [--vorlaken PATH] [--json FILE]

For each case (default: the benchmark's multifile-10k, a v1 torrent of 10,000 files, and the
sample torrent), the torrent is written to a file and both commands are run on it in turn,
N times each (default 21), the order changed every round so that none always runs first.
Each timing is a whole process, from spawn to exit, with standard output to /dev/null: what a
user waits for. The report gives each command's median with the lowest and highest timing,
and the median over the rounds of vorlaken's time divided by transmission-show's in the same
round (below 1: vorlaken is faster), so that a shared machine's slow spells fall on both.

A third command is timed beside them: the interpreter starting and importing `re`, which is
what every console script that pip installs does before it reaches the tool's own code. The
last column is vorlaken's time less that start-up, divided by transmission-show's: what the
tool itself costs against the C tool.

Before timing, both commands must run cleanly and print the same info-hash. The vorlaken
command is the console script beside this interpreter (the virtual environment that
`bash scripts/demo.sh` makes, when run as `bash scripts/bench.sh --tool`) unless --vorlaken
names another.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
SAMPLE = REPO / "examples" / "sample.torrent"


def case_bytes(name):
    if name == "sample":
        return SAMPLE.read_bytes()
    sys.path.insert(0, str(REPO / "scripts"))
    import bench
    import vorlaken

    data, _ = bench.load_case(name, None, vorlaken)
    return data


def spawn_time(argv):
    """Seconds from spawning ``argv`` to its exit, with output to /dev/null; it must exit 0."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        actions = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]
        start = time.perf_counter_ns()
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
        _, status = os.waitpid(pid, 0)
        elapsed = time.perf_counter_ns() - start
    finally:
        os.close(devnull)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{' '.join(argv)} failed with status {status}")
    return elapsed / 1e9


def hash_of(argv, pattern):
    out = subprocess.run(argv, capture_output=True, text=True, check=True).stdout
    m = re.search(pattern, out, re.M)
    if not m:
        raise SystemExit(f"{' '.join(argv)} printed no info-hash")
    return m.group(1)


def interpreter_of(script):
    """The interpreter of a console script, from its first line."""
    with open(script, "rb") as f:
        first = f.readline()
    if not first.startswith(b"#!"):
        raise SystemExit(f"{script} is not a script")
    return os.fsdecode(first[2:].split()[0])


def measure(name, path, vorlaken, transmission, runs):
    ours, theirs = [vorlaken, "show", path], [transmission, path]
    startup = [interpreter_of(vorlaken), "-c", "import re"]
    a = hash_of(ours, r"^info-hash v1:\s+([0-9a-f]{40})$")
    b = hash_of(theirs, r"^\s*Hash: ([0-9a-f]{40})$")
    if a != b:
        raise SystemExit(f"{name}: vorlaken shows info-hash {a}, transmission-show {b}")
    commands = [("vorlaken", ours), ("transmission-show", theirs), ("start-up", startup)]
    for _, argv in commands:  # warm the page cache and the interpreter's bytecode cache
        spawn_time(argv)
    times = {label: [] for label, _ in commands}
    ratios, own = [], []
    for i in range(runs):
        order = commands[i % 3:] + commands[:i % 3]
        if i % 2:
            order.reverse()
        this = {label: spawn_time(argv) for label, argv in order}
        for label, t in this.items():
            times[label].append(t)
        ratios.append(this["vorlaken"] / this["transmission-show"])
        own.append((this["vorlaken"] - this["start-up"]) / this["transmission-show"])
    return times, ratios, own


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=21, help="rounds per case (at least 5)")
    parser.add_argument("--cases", default="multifile-10k,sample",
                        help="comma-separated: sample, or cases of scripts/bench.py")
    parser.add_argument("--vorlaken", default=str(Path(sys.executable).with_name("vorlaken")),
                        help="the vorlaken command to time")
    parser.add_argument("--json", metavar="FILE", help="write every timing to FILE")
    args = parser.parse_args(argv)
    if args.runs < 5:
        parser.error("--runs must be at least 5: the figures are medians")
    transmission = shutil.which("transmission-show")
    if transmission is None:
        raise SystemExit("transmission-show is not installed (Debian package transmission-cli)")
    if not os.access(args.vorlaken, os.X_OK):
        raise SystemExit(f"{args.vorlaken} is not an executable vorlaken command")
    version = subprocess.run([args.vorlaken, "--version"], capture_output=True,
                             text=True).stdout.strip()
    print(f"{version} ({args.vorlaken}, CPython {sys.version.split()[0]}) against "
          f"{transmission}; {args.runs} rounds per case, medians [lowest-highest]")
    print()
    print("| case | size | vorlaken show | transmission-show | vorlaken / transmission-show | "
          "interpreter start-up | (vorlaken - start-up) / transmission-show |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    results = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name in [c for c in args.cases.split(",") if c]:
            data = case_bytes(name)
            path = os.path.join(tmp, f"{name}.torrent")
            with open(path, "wb") as f:
                f.write(data)
            times, ratios, own = measure(name, path, args.vorlaken, transmission, args.runs)
            results[name] = {"bytes": len(data), "times": times, "ratios": ratios,
                             "own_ratios": own}

            def cell(values, scale=1000, digits=1, unit=" ms"):
                values = [v * scale for v in values]
                return (f"{statistics.median(values):.{digits}f}{unit} "
                        f"[{min(values):.{digits}f}-{max(values):.{digits}f}]")

            print(f"| {name} | {len(data):,} B | {cell(times['vorlaken'])} | "
                  f"{cell(times['transmission-show'])} | {cell(ratios, 1, 3, '')} | "
                  f"{cell(times['start-up'])} | {cell(own, 1, 3, '')} |")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"vorlaken": version, "runs": args.runs, "cases": results}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
