"""Making torrents: what real clients make of them, and the choices made on the way.

For each data set generated here (a single file, a file of exactly one piece, a directory of
files that tests the order, empty and one-byte files among them) and each format:
- the v1 info-hash equals mktorrent's for the same files and options;
- the v2 and hybrid info-hashes equal those of libtorrent's create_torrent with
  canonical_files_no_tail_padding (libtorrent 2.0.8 pads the last file too without it);
- libtorrent loads every torrent, with the same info-hashes, and its check of the data finds
  every piece valid; transmission-show reads the v1 ones with the same hash.
"""

import hashlib
import os
import random
import re
import subprocess
import sys
from pathlib import Path

import pytest

import vorlaken
from libtorrent_client import (CLIENT_ENV, check_torrents, make_torrent, read_torrents,
                               require_libtorrent)
from support import byte_names, fifos, require_tools, symlinks
from vorlaken_cli import api
from vorlaken_cli.common import Failure

K = 1024
PIECE = 32 * K


def fill(root, sizes, seed=5, executable=()):
    rng = random.Random(seed)
    for name, size in sizes.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(rng.randbytes(size))
        if name in executable:
            path.chmod(0o755)
    return root


# "a/b" and "a.txt": mktorrent sorts whole paths ("a.txt" first), a v2 file tree components
# ("a/b" first); "B" sorts before "a" as bytes.
MULTI = {"a.txt": 1000, "a/b": 50_000, "B": 3, "empty": 0, "one": 1, "piece": PIECE,
         "deep/er/c.bin": 70_001, "run.sh": 20}


@pytest.fixture(scope="module")
def data(tmp_path_factory):
    root = tmp_path_factory.mktemp("data")
    fill(root, {"single.bin": 100_000, "exact.bin": PIECE}, seed=1)
    fill(root / "multi", MULTI, seed=2, executable={"run.sh"})
    fill(root / "tiny", {"x": 1, "y": 0, "z/w": 1}, seed=3)
    # A v2 tree of a directory that holds one file reads as a single file; the v1 part of a
    # hybrid torrent keeps it a directory.
    fill(root / "onedir", {"only.bin": 40_000}, seed=4)
    return root


LAYOUTS = ["single.bin", "exact.bin", "multi", "tiny", "onedir"]


def info_hashes(raw):
    """(v1, v2) hex info-hashes of a canonical metainfo file, None where there is none."""
    info = vorlaken.bencode(vorlaken.bdecode(raw)[b"info"])
    meta_info = vorlaken.bdecode(raw)[b"info"]
    v1 = hashlib.sha1(info).hexdigest() if b"pieces" in meta_info else None
    v2 = hashlib.sha256(info).hexdigest() if b"file tree" in meta_info else None
    return v1, v2


def client(cmd, **kw):
    return subprocess.run(cmd, env=CLIENT_ENV, capture_output=True, timeout=600, **kw)


@pytest.fixture(scope="module")
def made(data, tmp_path_factory):
    """{(layout, format): (our torrent's path, its bytes)}, made without date or creator."""
    out = tmp_path_factory.mktemp("made")
    result = {}
    for layout in LAYOUTS:
        for version in api.FORMATS:
            t = api.create_torrent(data / layout, format=version, piece_length=PIECE,
                                   created_by=None, creation_date=None, threads=2)
            path = out / f"{layout}-{version}.torrent"
            t.write(path)
            assert (t.info_hash_v1, t.info_hash_v2) == info_hashes(t.data)
            result[layout, version] = path, t.data
    return result


@pytest.fixture(scope="module")
def libtorrent_view(data, made, tmp_path_factory):
    """What libtorrent says of each of our torrents, and of the torrents it makes itself."""
    require_libtorrent()
    out = tmp_path_factory.mktemp("libtorrent")
    keys = list(made)
    theirs = {}
    for layout, version in keys:
        if version != "v1":
            theirs[layout, version] = out / f"{layout}-{version}.torrent"
            make_torrent(data / layout, theirs[layout, version], version=version,
                         piece_length=PIECE, flags=["canonical_files_no_tail_padding"])
    loaded = read_torrents([made[k][0] for k in keys] + list(theirs.values()))
    # A single-file torrent's file is looked for in the save path, by its own name.
    checked = check_torrents(
        (made[k][0], data / "onedir" if k == ("onedir", "v2") else data) for k in keys)
    view = {("load", *k): v for k, v in zip(keys, loaded)}
    view.update({("create", *k): v for k, v in zip(theirs, loaded[len(keys):])})
    view.update({("check", *k): v for k, v in zip(keys, checked)})
    return view


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("version", api.FORMATS)
def test_we_verify_every_torrent(data, made, layout, version):
    path, _ = made[layout, version]
    where = data if version != "v2" or layout != "onedir" else data / "onedir"
    assert api.verify_torrent(path, where).ok


def shown_hashes(path):
    """The info-hashes that `vorlaken show` prints for a torrent file."""
    proc = subprocess.run([str(Path(sys.executable).with_name("vorlaken")), "show", str(path)],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    found = dict(re.findall(r"^info-hash (v[12]): +([0-9a-f]+)$", proc.stdout, re.M))
    return found.get("v1"), found.get("v2")


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("version", api.FORMATS)
def test_libtorrent_loads_and_checks_every_torrent(made, libtorrent_view, layout, version):
    path, raw = made[layout, version]
    loaded = libtorrent_view["load", layout, version]
    assert (loaded["v1"], loaded["v2"]) == info_hashes(raw) == shown_hashes(path)
    assert loaded["num_pieces"] == libtorrent_view["check", layout, version]["pieces"]
    assert libtorrent_view["check", layout, version]["bad"] == []


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("version", ["v2", "hybrid"])
def test_v2_and_hybrid_equal_libtorrents_own(made, libtorrent_view, layout, version):
    theirs = libtorrent_view["create", layout, version]
    assert info_hashes(made[layout, version][1]) == (theirs["v1"], theirs["v2"])


OPTIONS = [
    pytest.param({}, [], id="plain"),
    pytest.param({"private": True, "source": "SRC", "name": "renamed"},
                 ["--private", "--source=SRC", "--name=renamed"], id="private-source-name"),
]


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("ours, theirs", OPTIONS)
def test_v1_equals_mktorrent(data, tmp_path, layout, ours, theirs):
    require_tools("mktorrent")
    out = tmp_path / "mk.torrent"
    client(["mktorrent", "--no-date", f"--piece-length={PIECE.bit_length() - 1}",
            f"--output={out}", *theirs, str(data / layout)], check=True)
    made = api.create_torrent(data / layout, piece_length=PIECE, **ours)
    assert made.info_hash_v1 == info_hashes(out.read_bytes())[0]


@pytest.mark.parametrize("layout", LAYOUTS)
def test_transmission_show_reads_v1_with_the_same_hash(made, layout):
    require_tools("transmission-show")
    path, raw = made[layout, "v1"]
    shown = client(["transmission-show", str(path)], text=True, check=True).stdout
    assert f"  Hash: {info_hashes(raw)[0]}\n" in shown


@pytest.mark.large
@pytest.mark.parametrize("version", ["v1", "hybrid"])
def test_sparse_file_past_4_gib(tmp_path, version):
    # Offsets and lengths past 32 bits, in the pieces, the tree and the check (a hybrid
    # torrent holds the v2 tree and layers as well as v1 pieces).
    require_libtorrent()
    big = tmp_path / "disk.img"
    with open(big, "wb") as f:
        f.truncate(4 * 2 ** 30 + 12345)
        f.seek(2 ** 32 + 7)
        f.write(b"past four gibibytes")
    t = api.create_torrent(big, format=version, piece_length=2 ** 24)
    t.write(tmp_path / "disk.torrent")
    (loaded,) = read_torrents([tmp_path / "disk.torrent"])
    (checked,) = check_torrents([(tmp_path / "disk.torrent", tmp_path)])
    assert (loaded["v1"], loaded["v2"]) == (t.info_hash_v1, t.info_hash_v2)
    assert checked == {"bad": [], "pieces": 257}
    if version == "v1":
        require_tools("mktorrent")
        client(["mktorrent", "-d", "-l", "24", "-o", str(tmp_path / "mk.torrent"), str(big)],
               check=True)
        assert info_hashes((tmp_path / "mk.torrent").read_bytes())[0] == t.info_hash_v1


# The choices made on the way ----------------------------------------------------------

def test_same_bytes_whatever_order_files_were_made_in(tmp_path):
    names = [f"d{i % 3}/f{i}" for i in range(30)]
    for where, order in (("one", names), ("two", names[::-1])):
        for name in order:
            path = tmp_path / where / "set" / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(name.encode() * 50)
    for version in api.FORMATS:
        a, b = (api.create_torrent(tmp_path / where / "set", format=version, created_by=None,
                                   creation_date=None) for where in ("one", "two"))
        assert a.data == b.data
        assert b"creation date" not in a.data and b"created by" not in a.data


def test_date_and_creator_by_default(tmp_path, monkeypatch):
    (tmp_path / "f").write_bytes(b"x")
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")
    meta = vorlaken.bdecode(api.create_torrent(tmp_path / "f").data)
    assert meta[b"creation date"] == 1700000000
    assert meta[b"created by"] == f"vorlaken {vorlaken.__version__}".encode()


def test_trackers_seeds_and_the_rest(tmp_path):
    (tmp_path / "f").write_bytes(b"x" * 100)
    t = api.create_torrent(tmp_path / "f", trackers=[["http://a/1", "http://a/2"], "udp://b:1"],
                           web_seeds=["https://s/"], private=True, source="S", comment="c",
                           created_by="me", creation_date=5)
    meta = vorlaken.bdecode(t.data)
    assert meta[b"announce"] == b"http://a/1"
    assert meta[b"announce-list"] == [[b"http://a/1", b"http://a/2"], [b"udp://b:1"]]
    assert meta[b"url-list"] == [b"https://s/"]
    assert (meta[b"comment"], meta[b"created by"], meta[b"creation date"]) == (b"c", b"me", 5)
    assert (meta[b"info"][b"private"], meta[b"info"][b"source"]) == (1, b"S")
    # One tracker: announce alone, as BEP 3 has it.
    one = vorlaken.bdecode(api.create_torrent(tmp_path / "f", trackers=["http://a/1"]).data)
    assert one[b"announce"] == b"http://a/1" and b"announce-list" not in one


@pytest.mark.parametrize("total, length", [
    (0, 16 * K), (1, 16 * K), (2048 * 16 * K, 16 * K), (2048 * 16 * K + 1, 32 * K),
    (2 ** 30, 512 * K), (2 ** 35, 16 * 2 ** 20), (2 ** 45, 16 * 2 ** 20),
])
def test_automatic_piece_length(total, length):
    assert api.auto_piece_length(total) == length


@pytest.mark.parametrize("length", [0, 1000, 16 * K - 1, 48 * K, 2 ** 29])
def test_piece_length_must_be_a_power_of_two_from_16_kib(tmp_path, length):
    (tmp_path / "f").write_bytes(b"x")
    with pytest.raises(Failure, match="power of two"):
        api.create_torrent(tmp_path / "f", piece_length=length)


def names(t):
    return [("/".join(path), n) for path, n in t.files]


@symlinks
def test_hidden_files_symlinks_and_exclusions(tmp_path):
    root = tmp_path / "set"
    fill(root, {"keep.txt": 3, ".hidden": 4, ".git/config": 5, "notes.tmp": 6,
                "docs/a.tmp": 7, "docs/b.txt": 8, "cache/x": 9})
    (root / "link").symlink_to("keep.txt")
    (root / "dirlink").symlink_to("docs")
    everything = api.create_torrent(root)
    assert names(everything) == [
        (".git/config", 5), (".hidden", 4), ("cache/x", 9), ("dirlink/a.tmp", 7),
        ("dirlink/b.txt", 8), ("docs/a.tmp", 7), ("docs/b.txt", 8), ("keep.txt", 3),
        ("link", 3), ("notes.tmp", 6)]
    some = api.create_torrent(root, skip_hidden=True, skip_symlinks=True,
                              exclude=["*.tmp", "cache"])
    assert names(some) == [("docs/b.txt", 8), ("keep.txt", 3)]
    # A pattern with "/" is matched against the path below the top.
    assert names(api.create_torrent(root, exclude=["docs/*.tmp", ".*", "*link", "cache"])) == [
        ("docs/b.txt", 8), ("keep.txt", 3), ("notes.tmp", 6)]


@pytest.mark.parametrize("setup, message", [
    pytest.param(lambda root: (root / os.fsdecode(b"bad\xff")).write_bytes(b"x"),
                 "not valid UTF-8", marks=byte_names),
    pytest.param(lambda root: (root / "loop").symlink_to("."), "would never end", marks=symlinks),
    pytest.param(lambda root: (root / "broken").symlink_to("nowhere"), "broken symbolic link",
                 marks=symlinks),
    pytest.param(lambda root: os.mkfifo(root / "pipe"), "not a regular file", marks=fifos),
])
def test_refuses_what_cannot_be_in_a_torrent(tmp_path, setup, message):
    root = tmp_path / "set"
    fill(root, {"ok": 1})
    setup(root)
    with pytest.raises(Failure, match=message):
        api.create_torrent(root)


@pytest.mark.parametrize("name", ["", ".", "..", "a/b", "nul\0"])
def test_refuses_a_name_that_is_no_path_component(tmp_path, name):
    (tmp_path / "f").write_bytes(b"x")
    with pytest.raises(Failure, match="cannot be the torrent's name"):
        api.create_torrent(tmp_path / "f", name=name)


def test_refuses_a_directory_without_files_or_bytes(tmp_path):
    (tmp_path / "set" / "sub").mkdir(parents=True)
    with pytest.raises(Failure, match="no files"):
        api.create_torrent(tmp_path / "set")
    # Clients refuse a torrent of no bytes at all.
    (tmp_path / "set" / "sub" / "empty").write_bytes(b"")
    with pytest.raises(Failure, match="every file is empty"):
        api.create_torrent(tmp_path / "set")


def test_refuses_to_overwrite_without_force(tmp_path):
    (tmp_path / "f").write_bytes(b"x")
    t = api.create_torrent(tmp_path / "f")
    out = tmp_path / "f.torrent"
    out.write_bytes(b"precious")
    with pytest.raises(Failure, match="exists; --force replaces it"):
        t.write(out)
    assert out.read_bytes() == b"precious"
    t.write(out, force=True)
    assert out.read_bytes() == t.data
