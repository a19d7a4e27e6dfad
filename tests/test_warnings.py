"""What `vorlaken show` says about torrents that clients refuse, rewrite or ignore in part.

Each crafted file of tests/fixtures/bad/ (made by tests/fixtures/make_bad.py) has one fault.
show still prints the summary and exits 0, with exactly the warnings listed here on standard
error; show --strict exits 1. And libtorrent, the reference client, must refuse the file, or
load it, as the table says: a warning that claims a refusal must describe one.
"""

import subprocess
import sys
from pathlib import Path

import pytest

import vorlaken
import vorlaken_cli
from libtorrent_client import read_torrents
from test_cli import run

BAD = Path(__file__).resolve().parent / "fixtures" / "bad"
REFUSES, ACCEPTS = "refuses", "accepts"

# fixture: (what libtorrent does with it, [(field, the start of the warning's message)])
CASES = {
    "trailing-newline": (ACCEPTS, [("", "1 byte of trailing data after the torrent ends at "
                                        "offset 107: ignored")]),
    "comment-integer": (ACCEPTS, [("comment", "is the integer 5, not a byte string: left out")]),
    "creation-date-text": (ACCEPTS, [("creation date", "is a byte string, not an integer")]),
    "announce-list-text": (ACCEPTS, [("announce-list", "is a byte string, not a list of tiers")]),
    "url-list-integer": (ACCEPTS, [("url-list", "is the integer 7, not a URL")]),
    "private-text": (ACCEPTS, [("info.private", "is a byte string, not an integer: clients "
                                                "read the torrent as public")]),
    "attr-integer": (ACCEPTS, [("info.files[0].attr", "is the integer 1, not a byte string")]),
    "symlink-without-target": (ACCEPTS, [("info.files[0].symlink path", "missing")]),
    "path-dot-dot": (ACCEPTS, [("info.files[0].path[0]", "the component '..' leads outside")]),
    "path-slash": (ACCEPTS, [("info.files[0].path[0]", "holds '/'")]),
    "path-empty-component": (ACCEPTS, [("info.files[0].path[0]", "the component '' leads")]),
    "repeated-info": (ACCEPTS, [("info", "appears more than once (offset 106): clients differ")]),
    "v2-piece-layer-missing": (ACCEPTS, [("piece layers[big]", "missing")]),
    "negative-length": (REFUSES, [("info.length", "-5 is negative")]),
    "no-length-or-files": (REFUSES, [("info.length", "missing, and no 'files' either")]),
    "no-files": (REFUSES, [("info.files", "no files")]),
    "file-not-a-dictionary": (REFUSES, [("info.files[0]", "is the integer 5, not a dictionary")]),
    "piece-count-mismatch": (REFUSES, [("info.pieces", "3 hashes, where 20000 bytes in pieces "
                                                       "of 16384 need 2")]),
    "pieces-not-whole-hashes": (REFUSES, [("info.pieces", "41 bytes, not a whole number")]),
    "piece-length-zero": (REFUSES, [("info.piece length", "0: clients refuse")]),
    "piece-length-too-large": (REFUSES, [("info.piece length", "1073741824 is over")]),
    "name-missing": (REFUSES, [("info.name", "missing")]),
    "name-dot-dot": (REFUSES, [("info.name", "'..' names no file or directory")]),
    "plus-sign": (REFUSES, [("info.length", "offset 17: '+' sign in an integer")]),
    "v2-without-root": (REFUSES, [("info.file tree/v.pieces root", "missing")]),
    "v2-piece-length-not-power-of-two": (REFUSES, [("info.piece length", "49152 is not a power "
                                                                         "of two")]),
    "v2-piece-length-under-16-KiB": (REFUSES, [("info.piece length", "8192 is under the 16 KiB")]),
    "v2-piece-layer-wrong-size": (REFUSES, [("piece layers[big]", "is not the 3 hashes")]),
    "v2-unknown-meta-version": (REFUSES, [("info.meta version", "3 is no known version")]),
    "hybrid-files-differ": (REFUSES, [("info", "the v1 file list and the v2 file tree")]),
}


def test_every_fixture_has_its_case():
    assert sorted(p.stem for p in BAD.glob("*.torrent")) == sorted(CASES)


@pytest.mark.parametrize("name", sorted(CASES))
def test_show_reads_on_and_warns(name):
    path = BAD / f"{name}.torrent"
    code, out, err = run("show", str(path))
    assert code == 0
    assert out.startswith(b"name:") and b"\nfiles:" in out  # the summary, all of it
    prefix = f"warning: {path}: "
    lines = err.splitlines()
    assert all(line.startswith(prefix) for line in lines), err
    expected = CASES[name][1]
    assert len(lines) == len(expected), err
    for line, (field, message) in zip(lines, expected):
        assert line[len(prefix):].startswith(f"{field}: {message}" if field else message), line
    assert run("show", "--strict", str(path))[0] == 1


def test_libtorrent_refuses_or_accepts_as_the_table_says():
    names = sorted(CASES)
    facts = read_torrents([BAD / f"{name}.torrent" for name in names])
    verdicts = {name: REFUSES if "error" in f else ACCEPTS for name, f in zip(names, facts)}
    assert verdicts == {name: CASES[name][0] for name in names}


def test_a_file_past_libtorrents_limit(tmp_path):
    # Generated rather than committed: its piece hashes take 640 KiB.
    length, size = 2 ** 44, 2 ** 29
    info = {b"name": b"huge", b"piece length": size, b"length": length,
            b"pieces": b"\x01" * 20 * (length // size)}
    path = tmp_path / "huge.torrent"
    path.write_bytes(vorlaken.bencode({b"info": info}))
    code, _, err = run("show", str(path))
    assert code == 0
    assert err == (f"warning: {path}: info.length: {length} is over the "
                   f"{vorlaken_cli.torrent.MAX_FILE_SIZE} bytes that libtorrent accepts for a "
                   "file: it refuses the torrent\n")
    assert "error" in read_torrents([path])[0]


@pytest.mark.parametrize("info, private", [
    ({b"private": 1}, True), ({b"private": 2}, True), ({b"private": -1}, True),
    ({b"private": 0}, False), ({}, False),
])
def test_private_is_any_non_zero_integer_as_clients_read_it(tmp_path, info, private):
    path = tmp_path / "p.torrent"
    path.write_bytes(vorlaken.bencode({b"info": {
        b"name": b"x", b"piece length": 16384, b"length": 1, b"pieces": b"\x01" * 20, **info}}))
    code, out, err = run("show", str(path))
    assert (code, err) == (0, "")
    assert f"\nprivate:       {'yes' if private else 'no'}\n".encode() in out
    assert read_torrents([path])[0]["private"] is private


def test_warnings_go_to_standard_error_of_the_script():
    # The console script too: warnings on standard error, the summary on standard output.
    path = BAD / "comment-integer.torrent"
    proc = subprocess.run([str(Path(sys.executable).with_name("vorlaken")), "show", str(path)],
                          capture_output=True, timeout=60)
    assert proc.returncode == 0 and proc.stdout.startswith(b"name:")
    assert proc.stderr == (f"warning: {path}: comment: is the integer 5, not a byte string: "
                           "left out\n").encode()
