#!/usr/bin/env python3
"""Executed instructions per call of vorlaken, for each benchmark case, counted by callgrind.

Usage:
    callgrind.py [--cases NAME,...] [--ops encode,decode,decode-dict] [--json FILE]
    callgrind.py --compare BEFORE.json AFTER.json

Each figure is (I(2n) - I(n)) / n: the instructions of a process that encodes or decodes the
case 2n times, less those of one that does it n times, over n. Start-up, imports and building
the case cancel out, so the figure is the cost of one call alone. Counts do not drift with the
machine's load: the same build, interpreter and inputs give the same figure, so a change of a
fraction of a percent is real. PYTHONHASHSEED is fixed so that dictionaries are laid out alike.

The cases are the benchmark's (scripts/bench.py): the torrents of ../shared/corpus/real when
that folder is there, and the synthetic ones. decode is bdecode as shipped (OrderedDict),
decode-dict is bdecode with vorlaken.OrderedDict = dict, encode is bencode of the plain graph.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
OPS = ("encode", "decode", "decode-dict")

# What one child process runs: the case built as the benchmark builds it, then n calls.
CHILD = r"""
import sys
sys.path.insert(0, {here!r})
import bench, vorlaken
from pathlib import Path
name, op, n = {name!r}, {op!r}, {n}
path = {path!r}
raw, _ = bench.load_case(name, None if path is None else Path(path), vorlaken)
saved = vorlaken.OrderedDict
vorlaken.OrderedDict = dict
plain = vorlaken.bdecode(raw)
vorlaken.OrderedDict = saved
if op == "encode":
    fn, arg = vorlaken.bencode, plain
else:
    fn, arg = vorlaken.bdecode, raw
    if op == "decode-dict":
        vorlaken.OrderedDict = dict
for _ in range(n):
    fn(arg)
"""


def instructions(name, path, op, n):
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "callgrind.out"
        code = CHILD.format(here=str(HERE), name=name, op=op, n=n,
                            path=None if path is None else str(path))
        env = dict(os.environ, PYTHONHASHSEED="0")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                        sys.executable, "-c", code],
                       check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        totals = re.search(rb"^(?:summary|totals): (\d+)", out.read_bytes(), re.M)
        return int(totals.group(1))


def per_call(name, path, op, size):
    # Enough calls that the difference dwarfs the noise of the interpreter's own start-up.
    n = max(2, min(200, 4_000_000 // max(size, 1)))
    return (instructions(name, path, op, 2 * n) - instructions(name, path, op, n)) / n


def measure(cases, ops):
    sys.path.insert(0, str(HERE))
    import bench
    import vorlaken

    names = bench.case_names(Path(bench.DEFAULT_CORPUS))
    out = {"python": sys.version.split()[0], "figures": {}}
    for name, path in names.items():
        if cases and name not in cases:
            continue
        raw, _ = bench.load_case(name, path, vorlaken)
        row = out["figures"][name] = {}
        for op in ops:
            row[op] = per_call(name, path, op, len(raw))
            print(f"{name:34} {op:12} {row[op]:>14,.0f}", flush=True)
    return out


def compare(before, after):
    a, b = (json.loads(Path(p).read_text()) for p in (before, after))
    print(f"CPython {b['python']}: instructions per call, {before} -> {after}")
    print(f"{'case':34} {'op':12} {'before':>14} {'after':>14} {'change':>8}")
    worst = 0.0
    for name, row in b["figures"].items():
        for op, value in row.items():
            old = a["figures"].get(name, {}).get(op)
            if old is None:
                continue
            change = value / old - 1
            worst = max(worst, change)
            print(f"{name:34} {op:12} {old:>14,.0f} {value:>14,.0f} {change:>+8.1%}")
    print(f"largest growth: {worst:+.1%}")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cases", type=lambda s: [c for c in s.split(",") if c])
    parser.add_argument("--ops", type=lambda s: [o for o in s.split(",") if o], default=OPS)
    parser.add_argument("--json", metavar="FILE")
    parser.add_argument("--compare", nargs=2, metavar=("BEFORE", "AFTER"))
    args = parser.parse_args(argv)
    if args.compare:
        compare(*args.compare)
        return 0
    unknown = set(args.ops) - set(OPS)
    if unknown:
        parser.error(f"unknown ops: {', '.join(sorted(unknown))}")
    result = measure(args.cases, args.ops)
    if args.json:
        Path(args.json).write_text(json.dumps(result, indent=1) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
