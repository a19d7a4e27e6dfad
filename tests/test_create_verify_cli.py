"""`vorlaken create` and `vorlaken verify` as a user runs them: exit statuses, where the torrent
and the words go, refusing to overwrite, and the progress bar (a terminal only, with and
without tqdm, NO_COLOR)."""

import json
import os
import select
import struct
import subprocess
import sys
from pathlib import Path

import pytest

import vorlaken

CONSOLE_SCRIPT = Path(sys.executable).with_name("vorlaken")
# The tool with tqdm made unimportable, as where the extra is not installed.
WITHOUT_TQDM = [sys.executable, "-c",
                "import sys; sys.modules['tqdm'] = None; sys.argv[0] = 'vorlaken'; "
                "from vorlaken_cli import run; run()"]


def tool(*argv, cwd=None, stdin=b"", env=None):
    return subprocess.run([str(CONSOLE_SCRIPT), *map(str, argv)], input=stdin,
                          capture_output=True, cwd=cwd, env=env, timeout=300)


@pytest.fixture
def data(tmp_path):
    root = tmp_path / "set"
    (root / "sub").mkdir(parents=True)
    (root / "a.bin").write_bytes(bytes(range(256)) * 300)
    (root / "sub" / "b.txt").write_bytes(b"hello\n" * 5000)
    return tmp_path


def one_line_error(proc, text):
    err = proc.stderr.decode()
    assert proc.returncode == 2 and err.count("\n") == 1 and text in err, err
    assert "Traceback" not in err and "internal error" not in err


@pytest.mark.parametrize("flag", [[], ["--v2"], ["--hybrid"]])
def test_create_then_verify(data, flag):
    made = tool("create", *flag, "-l", "16K", "set", cwd=data)
    assert made.returncode == 0, made.stderr
    out = made.stdout.decode()
    assert out.startswith("wrote set.torrent: ") and made.stderr == b""
    meta = vorlaken.bdecode((data / "set.torrent").read_bytes())
    assert meta[b"info"][b"piece length"] == 16384
    hashes = {(): ("v1",), ("--v2",): ("v2",), ("--hybrid",): ("v1", "v2")}[tuple(flag)]
    for label in ("v1", "v2"):
        assert (f"info-hash {label}: " in out) == (label in hashes)

    ok = tool("verify", "set.torrent", ".", cwd=data)
    assert (ok.returncode, ok.stderr) == (0, b"")
    assert ok.stdout.decode().startswith("ok: 2 files, 106800 bytes, all ")
    assert tool("verify", "-q", "set.torrent", ".", cwd=data).stdout == b""

    (data / "set" / "sub" / "b.txt").write_bytes(b"HELLO\n")
    bad = tool("verify", "-q", "set.torrent", ".", cwd=data)
    assert bad.returncode == 1
    assert bad.stdout.decode().splitlines()[0] == (
        "set/sub/b.txt: shorter than the torrent says: 6 bytes, not 30000")


def test_a_hint_when_nothing_is_found(data):
    assert tool("create", "set", cwd=data).returncode == 0
    proc = tool("verify", "set.torrent", "set", cwd=data)
    assert proc.returncode == 1
    assert proc.stdout.decode().splitlines() == [
        "set/a.bin: missing", "set/sub/b.txt: missing",
        "2 of 2 files with problems; 7 of 7 pieces do not match (v1)"]
    assert proc.stderr.decode() == ("note: none of the torrent's files is there; PATH is the "
                                    "directory that holds 'set' (not that directory itself)\n")


def test_refuses_to_overwrite_without_force(data):
    (data / "set.torrent").write_bytes(b"precious")
    one_line_error(tool("create", "set", cwd=data), "set.torrent exists; --force replaces it")
    assert (data / "set.torrent").read_bytes() == b"precious"
    assert tool("create", "-f", "set", cwd=data).returncode == 0
    assert vorlaken.bdecode((data / "set.torrent").read_bytes())[b"info"][b"name"] == b"set"


def test_torrent_on_standard_output_and_words_on_standard_error(data):
    flags = ["--hybrid", "--no-date", "--no-created-by"]
    piped = tool("create", *flags, "-o", "-", "set", cwd=data)
    assert piped.returncode == 0
    assert tool("create", *flags, "-o", "file.torrent", "set", cwd=data).returncode == 0
    assert piped.stdout == (data / "file.torrent").read_bytes()
    assert piped.stderr.decode().startswith("wrote standard output: hybrid, 2 files")
    # The same torrent read from standard input.
    checked = tool("verify", "--json", "-", ".", cwd=data, stdin=piped.stdout)
    report = json.loads(checked.stdout)
    assert (checked.returncode, report["ok"], report["format"]) == (0, True, "hybrid")


def test_verify_json_names_files_and_pieces(data):
    tool("create", "-l", "16K", "set", cwd=data)
    with open(data / "set" / "a.bin", "r+b") as f:
        f.seek(40000)
        f.write(b"\xff")
    proc = tool("verify", "--json", "set.torrent", ".", cwd=data)
    report = json.loads(proc.stdout)
    assert proc.returncode == 1 and report["bad_pieces"] == [2]
    (bad,) = [f for f in report["files"] if f["bad_pieces"]]
    assert bad["path"] == ["set", "a.bin"]
    assert bad["bad_pieces"] == [{"piece": 2, "hashes": "v1", "ranges": [
        {"path": ["set", "a.bin"], "start": 32768, "end": 49152}]}]


@pytest.mark.parametrize("argv, message", [
    (["create", "nowhere"], "nowhere: No such file or directory"),
    (["create", "--v2", "--hybrid", "set"], "not allowed with argument"),
    (["create", "-l", "1000", "set"], "must be a power of two"),
    (["create", "-t", "0", "set"], "not a number of threads"),
    (["create", "--name", "../up", "set"], "cannot be the torrent's name"),
    (["verify", "missing.torrent", "."], "missing.torrent: No such file or directory"),
    (["verify", "set/a.bin", "."], "set/a.bin: not a torrent: a torrent starts with 'd'"),
    (["verify", "--max-size", "100", "set.torrent", "."], "set.torrent: 331 B, over the 100 B"),
    (["verify", "set.torrent", "nowhere"], "nowhere: No such file or directory"),
])
def test_what_cannot_be_used_is_one_line_and_status_2(data, argv, message):
    assert tool("create", "set", cwd=data).returncode == 0
    one_line_error(tool(*argv, cwd=data), message)


def test_magnet_link_when_asked(data):
    proc = tool("create", "--hybrid", "--magnet", "-a", "http://t.example/a", "set", cwd=data)
    lines = proc.stdout.decode().splitlines()
    v1 = lines[1].split(": ")[1]
    v2 = lines[2].split(": ")[1]
    assert lines[-1].startswith(f"magnet:?xt=urn:btih:{v1}&xt=urn:btmh:1220{v2}&dn=set&tr=")


# The console script turns the cyclic garbage collector off, so a reference cycle made per
# piece, per file or per unreadable file would be memory that a long run never gets back.
# The garbage the collector finds after a command must not grow with the data.
GARBAGE = """
import gc, sys
from vorlaken_cli import main
gc.disable()
status = main(sys.argv[1:])
print(status, gc.collect())
"""


@pytest.mark.parametrize("argv", [
    ["create", "-q", "-f", "-t", "2", "-l", "16K", "set"],
    ["create", "-q", "-f", "-t", "2", "-l", "16K", "--hybrid", "set"],
    ["verify", "-q", "-t", "2", "set.torrent", "."],
    ["verify", "-q", "-t", "2", "set.torrent", "elsewhere"],  # every file missing
], ids=["create-v1", "create-hybrid", "verify", "verify-missing"])
def test_garbage_does_not_grow_with_the_data(tmp_path, argv):
    found = []
    for files in (3, 300):
        top = tmp_path / str(files)
        (top / "set").mkdir(parents=True)
        (top / "elsewhere").mkdir()
        for i in range(files):
            (top / "set" / f"{i:04}").write_bytes(bytes([i % 256]) * (20000 + i))
        assert tool("create", "-q", "-l", "16K", "set", cwd=top).returncode == 0
        proc = subprocess.run([sys.executable, "-c", GARBAGE, *argv], cwd=top,
                              capture_output=True, text=True, timeout=300)
        status, garbage = map(int, proc.stdout.splitlines()[-1].split())
        assert status in (0, 1), proc.stderr
        found.append(garbage)
    assert found[0] == found[1], found


def on_terminal(argv, cwd, env=None):
    """Runs argv with standard error on a pseudo-terminal; returns everything written there."""
    import fcntl  # (POSIX alone, as the test that needs them)
    import termios

    leader, follower = os.openpty()
    # A new pseudo-terminal is 0 columns wide, which leaves no room for a bar.
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=follower)
    os.close(follower)
    seen = b""
    while True:
        ready, _, _ = select.select([leader], [], [], 60)
        if not ready:
            proc.kill()
            break
        try:
            chunk = os.read(leader, 65536)
        except OSError:  # the terminal's other end is closed: the tool is done
            break
        if not chunk:
            break
        seen += chunk
    os.close(leader)
    assert proc.wait(timeout=60) == 0
    return seen.decode("utf-8", "replace")


@pytest.mark.skipif(sys.platform == "win32", reason="needs a POSIX pseudo-terminal")
@pytest.mark.parametrize("command", ["create", "verify"])
@pytest.mark.parametrize("case", ["terminal", "NO_COLOR", "quiet", "without tqdm"])
def test_progress_bar_on_a_terminal_only(data, command, case):
    if case != "without tqdm":
        pytest.importorskip("tqdm")
    assert tool("create", "-f", "set", cwd=data).returncode == 0
    env = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
    if case == "NO_COLOR":
        env["NO_COLOR"] = "1"
    head = WITHOUT_TQDM if case == "without tqdm" else [str(CONSOLE_SCRIPT)]
    argv = ["create", "-f", "-o", "again.torrent", "set"] if command == "create" else [
        "verify", "set.torrent", "."]
    shown = on_terminal(head + argv + (["-q"] if case == "quiet" else []), data, env)
    label = "hashing" if command == "create" else "checking"
    if case in ("quiet", "without tqdm"):
        assert shown == ""
    else:
        assert label in shown and "B/s" in shown, shown
        assert ("\x1b[32m" in shown) == (case == "terminal")
    # Never on a pipe.
    piped = subprocess.run(head + argv, cwd=data, env=env, capture_output=True, timeout=300)
    assert piped.returncode == 0 and piped.stderr == b""
