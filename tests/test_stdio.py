"""The tool against its surroundings: closed and broken streams, a full disk, file names that
are not UTF-8, inputs too large or plainly not torrents, files that exist. Whatever happens, the
answer is an exit status and at most a line per problem, never a traceback.

These run the installed console script in a child process, through a shell where a test needs
a stream closed before the tool starts.
"""

import os
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import pytest

import vorlaken
from support import byte_names
from test_cli import run

SCRIPT = str(Path(sys.executable).with_name("vorlaken"))
REPO_ROOT = Path(__file__).resolve().parent.parent
SAMPLE = str(REPO_ROOT / "examples" / "sample.torrent")
BAD = REPO_ROOT / "tests" / "fixtures" / "bad"


# Where the wheels are tested, not every platform has what these tests use.
posix_shell = pytest.mark.skipif(sys.platform == "win32",
                                 reason="closes and redirects streams through a POSIX shell")
full_device = pytest.mark.skipif(not os.path.exists("/dev/full"),
                                 reason="needs /dev/full, a device that is always full (Linux)")
sigpipe = pytest.mark.skipif(not hasattr(signal, "SIGPIPE"), reason="no SIGPIPE on this system")


def sh(command, **kwargs):
    """Run a shell command line in which $V is the console script and $SAMPLE the sample."""
    env = dict(os.environ, V=SCRIPT, SAMPLE=SAMPLE)
    return subprocess.run(["bash", "-c", command], capture_output=True, env=env, timeout=120,
                          **kwargs)


def no_traceback(proc):
    assert b"Traceback" not in proc.stderr and b"Exception ignored" not in proc.stderr, \
        proc.stderr


@posix_shell
@pytest.mark.parametrize("command, status, stdout, stderr", [
    pytest.param('"$V" --version <&-', 0, f"vorlaken {vorlaken.__version__}\n", "",
                 id="version-without-stdin"),
    pytest.param('"$V" show - <&-', 2, "", "vorlaken: <stdin>: standard input is closed\n",
                 id="stdin-closed"),
    pytest.param('"$V" show "$SAMPLE" >&-', 2, "", "vorlaken: standard output is closed\n",
                 id="stdout-closed"),
    pytest.param('"$V" --version >&-', 2, "", "vorlaken: standard output is closed\n",
                 id="version-without-stdout"),
    pytest.param('"$V" show "$SAMPLE" >/dev/full', 2, "",
                 "vorlaken: cannot write to standard output: No space left on device\n",
                 id="stdout-full", marks=full_device),
    pytest.param('"$V" dump -o /dev/full "$SAMPLE"', 2, "",
                 "vorlaken: cannot write /dev/full: No space left on device\n", id="output-full",
                 marks=full_device),
    pytest.param('"$V" show /nonexistent 2>&-', 2, "", "", id="stderr-closed"),
    pytest.param('"$V" check "$SAMPLE" 2>&- >&-', 2, "", "", id="everything-closed"),
    # In a directory that holds set/ and set.torrent, made by create, and caf\xe9/.
    pytest.param('"$V" create -f set >&-', 2, "", "vorlaken: standard output is closed\n",
                 id="create-stdout-closed"),
    pytest.param('"$V" create -f -o - set >&- 2>&-', 2, "", "", id="create-all-closed"),
    pytest.param('"$V" create -f -q set 2>&-', 0, "", "", id="create-stderr-closed"),
    pytest.param('"$V" create -f -o /dev/full set', 2, "",
                 "vorlaken: cannot write /dev/full: No space left on device\n",
                 id="create-disk-full", marks=full_device),
    pytest.param('"$V" create set', 2, "", "vorlaken: set.torrent exists; --force replaces it\n",
                 id="create-output-exists"),
    pytest.param('"$V" create $\'caf\\xe9\'', 2, "",
                 "vorlaken: caf\\xe9: cannot be the torrent's name: it is a name that is not "
                 "valid UTF-8\n", id="create-name-not-utf8", marks=byte_names),
    pytest.param('"$V" verify set.torrent . >&-', 2, "",
                 "vorlaken: standard output is closed\n", id="verify-stdout-closed"),
    pytest.param('"$V" verify set.torrent . 2>&-', 0,
                 "ok: 1 file, 1000 bytes, the one piece matches (v1)\n", "",
                 id="verify-stderr-closed"),
    pytest.param('"$V" verify - . <&-', 2, "", "vorlaken: <stdin>: standard input is closed\n",
                 id="verify-stdin-closed"),
    pytest.param('"$V" verify set.torrent . >/dev/full', 2, "",
                 "vorlaken: cannot write to standard output: No space left on device\n",
                 id="verify-stdout-full", marks=full_device),
    pytest.param('"$V" verify set.torrent $\'gone\\xff\'', 2, "",
                 "vorlaken: gone\\xff: No such file or directory\n", id="verify-path-not-utf8",
                 marks=byte_names),
])
def test_closed_and_full_streams(tmp_path, command, status, stdout, stderr):
    (tmp_path / "set").mkdir()
    (tmp_path / "set" / "a").write_bytes(bytes(1000))
    if "caf" in command:
        (tmp_path / os.fsdecode(b"caf\xe9")).mkdir()
    assert sh('"$V" create -q set', cwd=tmp_path).returncode == 0
    proc = sh(command, cwd=tmp_path)
    no_traceback(proc)
    assert (proc.returncode, proc.stdout.decode(), proc.stderr.decode()) == (
        status, stdout, stderr)


@posix_shell
def test_warnings_with_standard_error_closed_leave_the_summary_and_status():
    proc = sh(f'"$V" show "{BAD / "comment-integer.torrent"}" 2>&-')
    assert proc.returncode == 0 and proc.stdout.startswith(b"name:")


def test_standard_error_whose_reader_went_away():
    # Warnings then have nowhere to go; the summary and the status are unchanged.
    proc = subprocess.Popen([SCRIPT, "show", *[str(BAD / "comment-integer.torrent")] * 200],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    proc.stderr.close()
    out = proc.stdout.read()
    proc.stdout.close()
    assert proc.wait(timeout=60) == 0
    assert out.count(b"\nname:") == 200


@sigpipe
@pytest.mark.parametrize("argv", [
    ["show", *[SAMPLE] * 3000], ["dump", *[SAMPLE] * 3000], ["magnet", *[SAMPLE] * 5000],
    ["--help"],
], ids=["show", "dump", "magnet", "help"])
def test_broken_pipe_dies_of_sigpipe_quietly(argv):
    proc = subprocess.Popen([SCRIPT, *argv], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    proc.stdout.read(1)
    proc.stdout.close()
    status = proc.wait(timeout=60)
    with proc.stderr:
        err = proc.stderr.read()
    # --help may be written whole before the reader goes: then it ends normally.
    assert status == -signal.SIGPIPE or (argv == ["--help"] and status == 0)
    assert err == b""


@posix_shell
@sigpipe
def test_status_a_shell_sees_in_a_pipeline():
    many = '"$SAMPLE" ' * 2000
    proc = sh(f'set -o pipefail; "$V" show {many} | head -c 1 >/dev/null; echo "status $?"')
    assert proc.stdout == b"status 141\n"


@pytest.fixture
def odd_name(tmp_path):
    """The sample torrent under a name that is not UTF-8."""
    path = os.path.join(os.fsencode(tmp_path), b"caf\xe9 \xff.torrent")
    shutil.copyfile(SAMPLE, path)
    return path


@byte_names
def test_file_names_that_are_not_utf8(odd_name, tmp_path):
    shown = os.fsencode(tmp_path).decode() + "/caf\\xe9 \\xff.torrent"
    proc = subprocess.run([SCRIPT, "check", odd_name], capture_output=True, timeout=60)
    assert (proc.returncode, proc.stdout.decode(), proc.stderr) == (0, f"{shown}: canonical\n", b"")
    proc = subprocess.run([SCRIPT, "show", odd_name, odd_name], capture_output=True, timeout=60)
    assert proc.returncode == 0 and proc.stderr == b""
    assert f"file:          {shown}\n".encode() in proc.stdout
    missing = odd_name.replace(b".torrent", b"-gone.torrent")
    proc = subprocess.run([SCRIPT, "show", missing], capture_output=True, timeout=60)
    assert (proc.returncode, proc.stderr.decode()) == (
        2, f"vorlaken: {shown.replace('.torrent', '-gone.torrent')}: No such file or directory\n")
    proc = subprocess.run([SCRIPT, "show", "--json", odd_name], capture_output=True, timeout=60)
    assert b'"file":{"$hex":"' in proc.stdout.replace(b" ", b"")


def test_a_large_file_is_refused_from_its_size(tmp_path):
    # Sparse: nothing is written, and nothing may be read.
    big = tmp_path / "data.bin"
    with open(big, "wb") as f:
        f.truncate(5 * 2 ** 30)
    proc = subprocess.run([SCRIPT, "show", str(big)], capture_output=True, timeout=60)
    assert (proc.returncode, proc.stdout) == (2, b"")
    assert proc.stderr.decode() == (f"vorlaken: {big}: 5 GiB, over the 100 MiB that the tool "
                                    "reads at most (--max-size raises the cap)\n")


def test_the_size_cap_on_a_pipe_and_its_option():
    data = vorlaken.bencode({b"info": {b"name": b"x", b"piece length": 16384, b"length": 1,
                                       b"pieces": b"\x01" * 20}, b"comment": b"c" * 5000})
    code, out, err = run("show", "--max-size", "4K", "-", stdin=data)
    assert (code, out) == (2, b"")
    assert err == ("vorlaken: <stdin>: more than 4 KiB, over the 4 KiB that the tool reads at "
                   "most (--max-size raises the cap)\n")
    assert run("show", "--max-size", "6k", "-", stdin=data)[0] == 0
    assert run("check", "--max-size", str(len(data)), "-", stdin=data)[0] == 0
    assert run("check", "--max-size", str(len(data) - 1), "-", stdin=data)[0] == 2


@pytest.mark.skipif(shutil.which("yes") is None, reason="needs yes, for endless input")
def test_endless_input_that_is_no_torrent_is_refused_from_its_first_bytes():
    endless = subprocess.Popen(["yes"], stdout=subprocess.PIPE)
    try:
        proc = subprocess.run([SCRIPT, "show", "-"], stdin=endless.stdout, capture_output=True,
                              timeout=60)
    finally:
        endless.kill()
        endless.wait()
        endless.stdout.close()
    assert (proc.returncode, proc.stdout) == (2, b"")
    assert proc.stderr == (b"vorlaken: <stdin>: not a torrent: a torrent starts with 'd', and "
                           b"this file with b'y\\ny\\ny\\ny\\ny\\ny\\ny\\ny\\n'\n")


def test_internal_faults_are_one_line(monkeypatch):
    from vorlaken_cli.commands import check

    def broken(args, console):
        raise ZeroDivisionError("a fault of the tool")

    monkeypatch.setattr(check, "run", broken)
    assert run("check", "-", stdin=b"i1e") == (
        2, b"", "vorlaken: internal error: ZeroDivisionError: a fault of the tool\n")


# ---------------------------------------------------------------------------------------------
# Several FILEs: each in turn, the worst status

def test_several_files_each_in_turn_with_the_worst_status(tmp_path):
    good = SAMPLE
    other = tmp_path / "other.txt"
    other.write_bytes(b"d1:bi1e1:ai2ee")  # not canonical, and no torrent
    code, out, err = run("check", good, str(other), good)
    assert code == 1 and err == ""
    assert out.decode().splitlines() == [
        f"{good}: canonical",
        f"{other}: not canonical at offset 7: key b'a' is out of order: it sorts before the key "
        "b'b' at offset 1",
        f"{other}: bdecode reads it, but bencode writes it back differently",
        f"{good}: canonical",
    ]
    code, out, err = run("show", good, str(other), str(tmp_path / "gone"), good)
    assert code == 2
    assert err.splitlines() == [f"vorlaken: {other}: not a torrent: no 'info' dictionary",
                                f"vorlaken: {tmp_path / 'gone'}: No such file or directory"]
    summaries = out.decode().split("\n\n")
    assert len(summaries) == 2
    assert all(s.startswith(f"file:          {good}\nname:          vorlaken-sample\n")
               for s in summaries)


def test_strict_makes_warnings_fail_and_worse_stays_worse():
    warned = str(BAD / "comment-integer.torrent")
    assert run("show", SAMPLE, warned)[0] == 0
    assert run("show", "--strict", SAMPLE, warned)[0] == 1
    assert run("show", "--strict", SAMPLE, warned, "/nonexistent")[0] == 2
    assert run("show", "--strict", SAMPLE)[0] == 0


def test_dump_of_several_files_is_a_stream_of_documents():
    code, out, _ = run("dump", "--compact", "-", SAMPLE, stdin=b"li1ee")
    lines = out.decode().splitlines()
    assert code == 0 and len(lines) == 2 and lines[0] == "[1]"
    assert lines[1].startswith('{"announce":"http://tracker.example.org:6969/announce"')


# ---------------------------------------------------------------------------------------------
# Files a command makes

def test_output_file_refuses_to_replace_unless_told(tmp_path):
    from vorlaken_cli.common import Failure
    from vorlaken_cli.console import Console, output_file

    target = tmp_path / "made.torrent"
    target.write_bytes(b"old")
    with pytest.raises(Failure, match=f"^{target} exists; --force replaces it$"):
        output_file(str(target), Console())
    with output_file(str(target), Console(), overwrite=True) as out:
        out.write(b"new")
    assert target.read_bytes() == b"new"
    fresh = tmp_path / "fresh.torrent"
    with output_file(str(fresh), Console()) as out:
        out.write(b"first")
        out.write(b" second")
    assert fresh.read_bytes() == b"first second"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["fresh.torrent", "made.torrent"]


def test_output_file_is_whole_or_not_there(tmp_path):
    from vorlaken_cli.console import Console, output_file

    target = tmp_path / "made.torrent"
    with pytest.raises(KeyboardInterrupt):
        with output_file(str(target), Console()) as out:
            out.write(b"half")
            raise KeyboardInterrupt
    assert list(tmp_path.iterdir()) == []
    target.write_bytes(b"kept")
    with pytest.raises(RuntimeError):
        with output_file(str(target), Console(), overwrite=True) as out:
            out.write(b"half")
            raise RuntimeError("the command failed")
    assert target.read_bytes() == b"kept" and list(tmp_path.iterdir()) == [target]


def test_output_file_that_appears_meanwhile_is_not_replaced(tmp_path):
    from vorlaken_cli.common import Failure
    from vorlaken_cli.console import Console, output_file

    target = tmp_path / "made.torrent"
    with pytest.raises(Failure, match="exists; --force replaces it"):
        with output_file(str(target), Console()) as out:
            out.write(b"ours")
            target.write_bytes(b"theirs")
    assert target.read_bytes() == b"theirs" and list(tmp_path.iterdir()) == [target]


def test_output_file_writes_through_devices_and_to_standard_output(tmp_path):
    import io

    from vorlaken_cli.console import Console, output_file

    with output_file(os.devnull, Console(), overwrite=True) as out:
        out.write(b"gone")
    assert os.path.exists(os.devnull) and not os.path.isfile(os.devnull)
    stdout = io.BytesIO()
    with output_file("-", Console(stdout=stdout)) as out:
        out.write(b"shown")
    assert stdout.getvalue() == b"shown"


def test_dump_and_encode_keep_replacing_their_output(tmp_path):
    out = tmp_path / "out.json"
    out.write_text("old")
    assert run("dump", "--compact", "-o", str(out), "-", stdin=b"i1e")[:2] == (0, b"")
    assert out.read_text() == "1\n"
    assert run("encode", "-o", str(out), "-", stdin=b"[2]")[:2] == (0, b"")
    assert out.read_bytes() == b"li2ee"
