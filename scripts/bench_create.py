"""How fast `vorlaken create` and `vorlaken verify` are beside mktorrent and libtorrent.

    python scripts/bench_create.py [--runs 5] [--threads N] [--piece-length 512K] [--data DIR]

Makes a data set of one large file and a thousand small ones (1 GiB and a little more by
default; kept in build/bench-create-data for the next run), reads it once so that it is in the
page cache, then times whole processes, one after another in each round, for as many rounds as
--runs asks after one round that is not counted:

- create, v1: vorlaken against mktorrent with the same piece length and thread count;
- create, v2 and hybrid: vorlaken against libtorrent's Python binding (create_torrent with
  canonical_files_no_tail_padding, then set_piece_hashes) on the same data and piece length;
- verify, each format: vorlaken against its own create, and against libtorrent's check of the
  same torrent and data in a session of its own (listening on 127.0.0.1 only, no DHT, local
  service discovery, UPnP or NAT-PMP, no trackers).

It prints each command's median wall time with its range and its peak memory (the process's
largest resident size), then the ratios that the targets are about, taken round by round
within one run, so that a machine whose speed drifts between rounds still compares like with
like. libtorrent runs in Debian's /usr/bin/python3, the only interpreter its binding imports
into; without it (or mktorrent) those rows say so. libtorrent chooses its own hashing threads.
"""

import argparse
import json
import os
import random
import shutil
import statistics
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests"))
import libtorrent_client  # noqa: E402  (the tests' own way of calling libtorrent)

MiB = 2 ** 20
SMALL_FILES = 1000


def make_data(root, size):
    """One large file and SMALL_FILES small ones (1 B to 64 KiB) in 20 directories."""
    marker = root / ".made"
    want = f"{size} {SMALL_FILES}"
    if marker.exists() and marker.read_text() == want:
        return root / "data"
    shutil.rmtree(root, ignore_errors=True)
    data = root / "data"
    rng = random.Random(21)
    small = []
    for i in range(SMALL_FILES):
        path = data / "small" / f"{i % 20:02d}" / f"f{i:04d}.dat"
        path.parent.mkdir(parents=True, exist_ok=True)
        blob = rng.randbytes(rng.randint(1, 64 * 1024))
        path.write_bytes(blob)
        small.append(len(blob))
    large = max(size - sum(small), MiB)
    with open(data / "large.bin", "wb") as f:
        for done in range(0, large, 16 * MiB):
            f.write(rng.randbytes(min(16 * MiB, large - done)))
    marker.write_text(want)
    return data


def warm(data):
    total = 0
    buf = bytearray(MiB)
    for path in sorted(data.rglob("*")):
        if path.is_file():
            with open(path, "rb", buffering=0) as f:
                while n := f.readinto(buf):
                    total += n
    return total


# The commands are started by a small process of their own: a process's peak resident size
# counts that of the process it was forked from, so starting them from this one, which has
# held chunks of the data set, would raise everyone's peak to its own.
_LAUNCHER = r"""
import json, os, sys, time
for line in sys.stdin:
    argv, given, env = json.loads(line)
    r, w = os.pipe()
    err = os.open(os.devnull, os.O_WRONLY)
    errors = os.open(os.path.join(os.environ["LAUNCH_TMP"], "stderr"),
                     os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_DUP2, r, 0), (os.POSIX_SPAWN_DUP2, err, 1),
        (os.POSIX_SPAWN_DUP2, errors, 2), (os.POSIX_SPAWN_CLOSE, w)])
    os.close(r)
    os.write(w, (given or "").encode())
    os.close(w)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    os.close(err)
    os.close(errors)
    print(json.dumps([os.waitstatus_to_exitcode(status), wall,
                      usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024]), flush=True)
"""


class Launcher:
    def __init__(self, tmp):
        import subprocess

        self.tmp = tmp
        self.proc = subprocess.Popen([sys.executable, "-S", "-c", _LAUNCHER], text=True,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=dict(os.environ, LAUNCH_TMP=str(tmp)))

    def run(self, argv, given, env):
        """(wall seconds, cpu seconds, peak resident MiB) of one whole process."""
        self.proc.stdin.write(json.dumps([argv, given, env]) + "\n")
        self.proc.stdin.flush()
        code, wall, cpu, peak = json.loads(self.proc.stdout.readline())
        if code:
            err = (self.tmp / "stderr").read_text(errors="replace")
            raise SystemExit(f"{' '.join(map(str, argv[:3]))}... failed ({code}): {err}")
        return wall, cpu, peak

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def vorlaken_command():
    script = Path(sys.executable).with_name("vorlaken")
    return [str(script)] if script.exists() else [sys.executable, "-m", "vorlaken_cli"]


def parse_size(text):
    from vorlaken_cli.create import parse_piece_length

    return parse_piece_length(text)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--runs", type=int, default=5, help="counted rounds (default 5)")
    p.add_argument("--threads", type=int, default=os.cpu_count(),
                   help="hashing threads for vorlaken and mktorrent (default: all processors)")
    p.add_argument("--piece-length", type=parse_size, default=512 * 1024,
                   help="piece length for every tool (default 512K, what vorlaken picks for "
                        "1 GiB)")
    p.add_argument("--size-mib", type=int, default=1024 + 64,
                   help="size of the data set in MiB (default 1088)")
    p.add_argument("--data", type=Path, default=REPO / "build" / "bench-create-data",
                   help="where the data set is kept")
    p.add_argument("--json", type=Path, help="also write the figures to this file")
    args = p.parse_args()

    data = make_data(args.data, args.size_mib * MiB)
    out = args.data / "torrents"
    out.mkdir(exist_ok=True)
    print(f"data set: {warm(data) / MiB:.0f} MiB in {SMALL_FILES + 1} files ({data}), "
          f"in the page cache; piece length {args.piece_length // 1024} KiB, "
          f"{args.threads} thread(s); {args.runs} counted rounds after one warm-up")

    ours = vorlaken_command()
    flags = {"v1": [], "v2": ["--v2"], "hybrid": ["--hybrid"]}
    env = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR",)}
    commands = {}  # name -> (argv, stdin, before-run cleanup)
    for version in ("v1", "v2", "hybrid"):
        torrent = out / f"vorlaken-{version}.torrent"
        commands[f"vorlaken create {version}"] = (
            ours + ["create", *flags[version], "-l", str(args.piece_length), "-t",
                    str(args.threads), "-q", "-f", "--no-date", "--no-created-by", "-o",
                    str(torrent), str(data)], None, None)
        commands[f"vorlaken verify {version}"] = (
            ours + ["verify", "-q", "-t", str(args.threads), str(torrent), str(data.parent)],
            None, None)
    missing = []
    if shutil.which("mktorrent"):
        mk = out / "mktorrent.torrent"
        commands["mktorrent v1"] = (
            ["mktorrent", "-l", str(args.piece_length.bit_length() - 1), "-t",
             str(args.threads), "-o", str(mk), str(data)], None, mk)
    else:
        missing.append("mktorrent")
    lt_missing = libtorrent_client.libtorrent_missing()
    if lt_missing is None:
        for version in ("v2", "hybrid"):
            argv, given = libtorrent_client.command(
                libtorrent_client.MAKE, **libtorrent_client.make_arguments(
                    data, out / f"libtorrent-{version}.torrent", version=version,
                    piece_length=args.piece_length, flags=["canonical_files_no_tail_padding"]))
            commands[f"libtorrent create {version}"] = (argv, given, None)
        for version in ("v1", "v2", "hybrid"):
            argv, given = libtorrent_client.command(
                libtorrent_client.CHECK, pairs=[(out / f"vorlaken-{version}.torrent",
                                                 data.parent)])
            commands[f"libtorrent check {version}"] = (argv, given, None)
    else:
        missing.append(f"libtorrent ({lt_missing})")

    figures = {name: [] for name in commands}
    launcher = Launcher(out)
    floor = launcher.run(["true"], None, env)[2]
    for round_ in range(args.runs + 1):
        for name, (argv, given, cleanup) in commands.items():
            if cleanup is not None and cleanup.exists():
                cleanup.unlink()
            own = name.startswith("vorlaken")
            result = launcher.run([str(a) for a in argv], given,
                                  env if own else libtorrent_client.CLIENT_ENV)
            if round_:
                figures[name].append(result)
        print(f"round {round_} of {args.runs} done" + (" (warm-up)" if not round_ else ""),
              file=sys.stderr)
    launcher.close()

    def median(name, i=0):
        return statistics.median(r[i] for r in figures[name])

    print()
    print(f"| command | wall s, median (min-max) | cpu s | peak MiB |")
    print("|---|---|---|---|")
    for name, runs in figures.items():
        walls = [r[0] for r in runs]
        print(f"| {name} | {median(name):.3f} ({min(walls):.3f}-{max(walls):.3f}) | "
              f"{median(name, 1):.3f} | {max(r[2] for r in runs):.1f} |")

    targets = [("vorlaken create v1", "mktorrent v1", 1.0)]
    for version in ("v2", "hybrid"):
        targets.append((f"vorlaken create {version}", f"libtorrent create {version}", 1.0))
    for version in ("v1", "v2", "hybrid"):
        targets.append((f"vorlaken verify {version}", f"vorlaken create {version}", 1.05))
        targets.append((f"vorlaken verify {version}", f"libtorrent check {version}", 1.0))
    print()
    print("| ratio, round by round | median (min-max) | target |")
    print("|---|---|---|")
    ratios = {}
    for a, b, limit in targets:
        if a not in figures or b not in figures:
            continue
        r = [x[0] / y[0] for x, y in zip(figures[a], figures[b])]
        m = statistics.median(r)
        ratios[f"{a} / {b}"] = {"median": m, "min": min(r), "max": max(r), "target": limit}
        print(f"| {a} / {b} | {m:.3f} ({min(r):.3f}-{max(r):.3f}) | at most {limit} "
              f"{'(met)' if m <= limit else '(NOT met)'} |")
    peak = max(r[2] for name, runs in figures.items() if name.startswith("vorlaken")
               for r in runs)
    print(f"\npeak memory of vorlaken create and verify: {peak:.1f} MiB (target: under 100; "
          f"a process started the same way that does nothing peaks at {floor:.1f} MiB)")
    if missing:
        print("not measured: " + ", ".join(missing))
    if args.json:
        args.json.write_text(json.dumps({
            "threads": args.threads, "piece_length": args.piece_length,
            "runs": {k: [list(r) for r in v] for k, v in figures.items()},
            "ratios": ratios, "peak_mib": peak, "floor_mib": floor}, indent=2))


if __name__ == "__main__":
    main()
