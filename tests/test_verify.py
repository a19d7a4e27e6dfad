"""Verifying data against torrents: every kind of damage found, named by file and piece, and
the pieces found bad the same as libtorrent's own check finds them."""

import hashlib
import os
import random
import shutil

import pytest

import vorlaken
from libtorrent_client import check_torrents, make_torrent, require_libtorrent
from support import byte_names, unreadable_files
import vorlaken_cli
from vorlaken_cli import api
from vorlaken_cli.common import Failure

K = 1024
PIECE = 16 * K
# In v1, piece 5 holds the end of "big" and most of "mid"; piece 6 the end of "mid", all of
# "s1" and "s2" and the start of "sub/x".
SIZES = {"big": 5 * PIECE + 100, "mid": PIECE + 5, "s1": 10, "s2": 20, "empty": 0,
         "sub/x": 3 * PIECE}


def make_data(root):
    rng = random.Random(7)
    for name, size in SIZES.items():
        path = root / "set" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(rng.randbytes(size))
    return root


def flip(path, offset):
    with open(path, "r+b") as f:
        f.seek(offset)
        byte = f.read(1)
        f.seek(offset)
        f.write(bytes([byte[0] ^ 0x40]))


def truncate(path, size):
    with open(path, "r+b") as f:
        f.truncate(size)


def append(path, data):
    with open(path, "ab") as f:
        f.write(data)


def to_directory(path):
    path.unlink()
    path.mkdir()


DAMAGE = {
    "untouched": lambda s: None,
    "flip-big": lambda s: flip(s / "big", 2 * PIECE + 3),
    "flip-last-byte": lambda s: flip(s / "sub/x", 3 * PIECE - 1),
    "flip-s2": lambda s: flip(s / "s2", 5),
    "truncate-mid": lambda s: truncate(s / "mid", PIECE + 1),
    "truncate-big-to-nothing": lambda s: truncate(s / "big", 0),
    "extend-s1": lambda s: append(s / "s1", b"more"),
    "extend-empty": lambda s: append(s / "empty", b"!"),
    "remove-x": lambda s: (s / "sub/x").unlink(),
    "s2-a-directory": lambda s: to_directory(s / "s2"),
    "two-at-once": lambda s: (flip(s / "big", 0), (s / "mid").unlink()),
}

# What each damage must be reported as: {file: problem}, and the files with bad pieces.
EXPECTED = {
    "untouched": ({}, set()),
    "flip-big": ({}, {"big"}),
    "flip-last-byte": ({}, {"sub/x"}),
    "flip-s2": ({}, {"s2"}),
    "truncate-mid": ({"mid": "shorter"}, set()),
    "truncate-big-to-nothing": ({"big": "shorter"}, set()),
    "extend-s1": ({"s1": "longer"}, set()),
    "extend-empty": ({"empty": "longer"}, set()),
    "remove-x": ({"sub/x": "missing"}, set()),
    "s2-a-directory": ({"s2": "directory"}, set()),
    "two-at-once": ({"mid": "missing"}, {"big"}),
}


@pytest.fixture(scope="module")
def cases(tmp_path_factory):
    """{(damage, format): (report, save path, torrent path)} over copies of one data set."""
    base = make_data(tmp_path_factory.mktemp("base"))
    torrents = tmp_path_factory.mktemp("torrents")
    out = {}
    for version in api.FORMATS:
        t = api.create_torrent(base / "set", format=version, piece_length=PIECE)
        t.write(torrents / f"{version}.torrent")
        for damage, act in DAMAGE.items():
            where = tmp_path_factory.mktemp(f"{damage}-{version}")
            shutil.copytree(base / "set", where / "set")
            act(where / "set")
            report = api.verify_torrent(torrents / f"{version}.torrent", where, threads=2)
            out[damage, version] = report, where, torrents / f"{version}.torrent"
    return out


def problems(report):
    return {"/".join(p.decode() for p in r.entry.path): r.problem
            for r in report.files if r.problem}


def with_bad_pieces(report):
    return {"/".join(p.decode() for p in r.entry.path) for r in report.files if r.bad}


@pytest.mark.parametrize("version", api.FORMATS)
@pytest.mark.parametrize("damage", DAMAGE)
def test_each_damage_is_reported_by_file(cases, damage, version):
    report = cases[damage, version][0]
    files, pieces = EXPECTED[damage]
    if damage == "flip-s2" and version == "v1":
        pieces = {"mid"}  # the piece is reported under the first file it covers
    assert problems(report) == files
    assert with_bad_pieces(report) == pieces
    assert report.ok == (damage == "untouched")
    lines = api.problems(report)
    assert len(lines) == len(files) + len(pieces)
    assert all(line.startswith("set/") for line in lines)


def test_libtorrent_finds_the_same_bad_pieces(cases):
    require_libtorrent()
    keys = sorted(cases)
    checked = check_torrents((cases[k][2], cases[k][1]) for k in keys)
    for key, theirs in zip(keys, checked):
        report = cases[key][0]
        if key[0] == "s2-a-directory":
            # libtorrent stops its check at the directory with a file error.
            assert "directory" in theirs["error"] and not report.ok
            continue
        assert (key, report.bad_pieces) == (key, theirs["bad"])
        assert report.layout.piece_count == theirs["pieces"]


def test_a_flipped_byte_is_named_with_its_piece_and_range(cases):
    assert api.problems(cases["flip-big", "v1"][0]) == [
        "set/big: piece 2 (bytes 32768-49151) does not match"]
    # v2 and hybrid pieces never span files; the last piece of a file ends with it.
    for version in ("v2", "hybrid"):
        assert api.problems(cases["flip-last-byte", version][0]) == [
            "set/sub/x: piece 12 (bytes 32768-49151) does not match"]


def test_a_v1_piece_across_files_names_each_with_its_range(cases):
    # Piece 6 starts 16284 bytes into "mid" (at 98304 in the data, "mid" at 82020).
    assert api.problems(cases["flip-s2", "v1"][0]) == [
        "set/mid: piece 6 (bytes 16284-16388) does not match; the piece also covers set/s1 "
        "(bytes 0-9); set/s2 (bytes 0-19); set/sub/x (bytes 0-16248)"]


def test_summary_lines(cases):
    assert api.summary(cases["untouched", "hybrid"][0]) == (
        "ok: 6 files, 147591 bytes, all 13 pieces match (hybrid)")
    assert api.summary(cases["two-at-once", "v1"][0]) == (
        "2 of 6 files with problems; 3 of 10 pieces do not match (v1)")


def test_consecutive_bad_pieces_are_one_line(tmp_path):
    make_data(tmp_path)
    t = api.create_torrent(tmp_path / "set", format="v2", piece_length=PIECE)
    for piece in (1, 2, 3):
        flip(tmp_path / "set" / "big", piece * PIECE)
    report = api.verify_torrent(t.data, tmp_path)
    assert api.problems(report) == ["set/big: pieces 1-3 (bytes 16384-65535) do not match"]


def test_single_file_torrent_path_is_the_file_or_its_directory(tmp_path):
    (tmp_path / "one.bin").write_bytes(b"z" * 40000)
    t = api.create_torrent(tmp_path / "one.bin", format="hybrid", piece_length=PIECE)
    for path in (tmp_path, tmp_path / "one.bin"):
        assert api.verify_torrent(t.data, path).ok
    # A file of another name, given as the file itself, is checked all the same.
    (tmp_path / "one.bin").rename(tmp_path / "other.bin")
    assert api.verify_torrent(t.data, tmp_path / "other.bin").ok
    assert problems(api.verify_torrent(t.data, tmp_path)) == {"one.bin": "missing"}


def test_libtorrents_tail_padding_is_checked_too(tmp_path):
    # libtorrent 2.0.8 by default pads the last file of a hybrid torrent as well.
    make_data(tmp_path)
    make_torrent(tmp_path / "set", tmp_path / "padded.torrent", version="hybrid",
                 piece_length=PIECE)
    assert api.verify_torrent(tmp_path / "padded.torrent", tmp_path).ok
    flip(tmp_path / "set" / "sub" / "x", 5)
    assert with_bad_pieces(api.verify_torrent(tmp_path / "padded.torrent", tmp_path)) == {
        "sub/x"}


def bad_torrent(meta_change, tail=b""):
    """A torrent of set/a holding b"hello", changed by ``meta_change``, with ``tail`` after."""
    meta = {b"info": {b"name": b"set", b"piece length": PIECE,
                      b"pieces": hashlib.sha1(b"hello").digest(),
                      b"files": [{b"length": 5, b"path": [b"a"]}]}}
    meta_change(meta)
    return vorlaken.bencode(meta) + tail


def set_in(*keys_and_value):
    *keys, last, value = keys_and_value

    def change(meta):
        for k in keys:
            meta = meta[k]
        meta[last] = value
    return change


@pytest.mark.parametrize("change, message", [
    (set_in(b"info", b"files", 0, b"path", [b".."]), r"path\[0\]: the component '\.\.' leads"),
    (set_in(b"info", b"files", 0, b"path", [b"a/b"]), r"path\[0\]: holds '/'"),
    (set_in(b"info", b"files", 0, b"length", -5), r"files\[0\]\.length: -5 is negative"),
    (lambda m: m[b"info"][b"files"].append({b"length": 1}), r"files\[1\]\.path: missing"),
    (set_in(b"info", b"name", b""), "info.name: '' names no file"),
    (set_in(b"info", b"pieces", b"\0" * 40), "info.pieces: 2 hashes, where 5 bytes"),
    (lambda m: m[b"info"].pop(b"pieces"), "info.pieces: missing, and no v2 file tree"),
    (set_in(b"info", b"piece length", 0), "info.piece length: 0"),
    (lambda m: m.pop(b"info"), "no 'info'"),
])
def test_refuses_torrents_it_cannot_check_against(tmp_path, change, message):
    with pytest.raises(Failure, match=message):
        api.verify_torrent(bad_torrent(change), tmp_path)


@pytest.mark.parametrize("change, tail", [
    (set_in(b"comment", 7), b""),
    (set_in(b"announce-list", b"not a list"), b""),
    (set_in(b"info", b"private", b"yes"), b""),
    (set_in(b"info", b"files", 0, b"attr", 5), b""),
    (set_in(b"info", b"piece length", 2 ** 30), b""),
    (lambda m: None, b"trailing bytes"),
])
def test_what_only_describes_the_torrent_does_not_stop_the_check(tmp_path, change, tail):
    # What show warns about but leaves the data and its hashes as they are.
    (tmp_path / "set").mkdir()
    (tmp_path / "set" / "a").write_bytes(b"hello")
    torrent = bad_torrent(change, tail)
    assert vorlaken_cli.read_torrent(torrent).problems
    assert api.verify_torrent(torrent, tmp_path).ok
    (tmp_path / "set" / "a").write_bytes(b"HELLO")
    assert api.verify_torrent(torrent, tmp_path).bad_pieces == [0]


def test_refuses_a_hybrid_whose_parts_disagree(tmp_path):
    make_data(tmp_path)
    meta = vorlaken.bdecode(api.create_torrent(tmp_path / "set", format="hybrid",
                                               piece_length=PIECE).data)
    meta[b"info"][b"files"][-1][b"length"] -= 1  # the v1 part's last file, one byte short
    with pytest.raises(Failure, match="describe different files"):
        api.verify_torrent(vorlaken.bencode(meta), tmp_path)
    meta = vorlaken.bdecode(api.create_torrent(tmp_path / "set", format="v2",
                                               piece_length=PIECE).data)
    root = meta[b"info"][b"file tree"][b"big"][b""][b"pieces root"]
    meta[b"piece layers"][root] = meta[b"piece layers"][root][::-1]
    with pytest.raises(Failure, match=r"piece layers\[big\]: does not hash to the file's pieces root"):
        api.verify_torrent(vorlaken.bencode(meta), tmp_path)


def test_refuses_a_path_that_is_not_there(tmp_path):
    make_data(tmp_path)
    t = api.create_torrent(tmp_path / "set")
    with pytest.raises(Failure, match="No such file"):
        api.verify_torrent(t.data, tmp_path / "nowhere")
    with pytest.raises(Failure, match="not a directory"):
        api.verify_torrent(t.data, tmp_path / "set" / "big")


@unreadable_files
def test_an_unreadable_file_is_reported_as_such(tmp_path):
    make_data(tmp_path)
    t = api.create_torrent(tmp_path / "set")
    (tmp_path / "set" / "mid").chmod(0)
    assert problems(api.verify_torrent(t.data, tmp_path)) == {"mid": "unreadable"}


@byte_names
def test_names_that_are_not_utf8_are_looked_for_by_their_bytes(tmp_path):
    # Other tools write such names as they find them; the report escapes them.
    data = b"not UTF-8 names"
    meta = {b"info": {b"name": b"set\xff", b"piece length": PIECE,
                      b"pieces": hashlib.sha1(data).digest(),
                      b"files": [{b"length": len(data), b"path": [b"caf\xe9"]}]}}
    where = os.path.join(os.fsencode(tmp_path), b"set\xff")
    os.mkdir(where)
    with open(os.path.join(where, b"caf\xe9"), "wb") as f:
        f.write(data)
    assert api.verify_torrent(vorlaken.bencode(meta), tmp_path).ok
    with open(os.path.join(where, b"caf\xe9"), "ab") as f:
        f.write(b"\n")
    assert api.problems(api.verify_torrent(vorlaken.bencode(meta), tmp_path)) == [
        "set\\xff/caf\\xe9: longer than the torrent says: 16 bytes, not 15"]
