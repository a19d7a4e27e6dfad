"""The piece hasher against a plain model of BEP 3 pieces and BEP 52 merkle trees.

The model hashes the data as one byte string, builds each file's whole tree leaf by leaf, and
knows nothing of chunks, jobs or threads. The hasher's read size and job size are made small
here, so that a few hundred KiB go through every path the gigabytes take: pieces read several
at a time, pieces larger than a read, jobs that split a file, files that end inside a read.
"""

import hashlib
import random

import pytest

from vorlaken_cli import hashing, merkle
from vorlaken_cli.content import File, with_padding

K = 1024
BLOCK = 16 * K


def model_pieces(data, length):
    return [hashlib.sha1(data[i:i + length]).digest() for i in range(0, len(data), length)]


def model_tree(data, piece_length):
    """(pieces root, piece layer or None) of one file, from its whole tree."""
    leaves = [hashlib.sha256(data[i:i + BLOCK]).digest() for i in range(0, len(data), BLOCK)]
    width = 1
    while width < len(leaves):
        width *= 2
    levels = [leaves + [bytes(32)] * (width - len(leaves))]
    while len(levels[-1]) > 1:
        below = levels[-1]
        levels.append([hashlib.sha256(below[i] + below[i + 1]).digest()
                       for i in range(0, len(below), 2)])
    if len(data) <= piece_length:
        return levels[-1][0], None
    height = (piece_length // BLOCK).bit_length() - 1
    return levels[-1][0], levels[height][:-(-len(data) // piece_length)]


@pytest.fixture
def small_reads(monkeypatch):
    # 32 KiB reads and 48 KiB jobs: a 64 KiB piece takes two reads, a 16 KiB one shares them.
    monkeypatch.setattr(hashing, "CHUNK", 32 * K)
    monkeypatch.setattr(hashing, "JOB", 48 * K)


def write(tmp_path, lengths, seed=1):
    rng = random.Random(seed)
    files, blobs = [], []
    for i, n in enumerate(lengths):
        blob = rng.randbytes(n)
        path = tmp_path / f"f{i}"
        path.write_bytes(blob)
        files.append(File((f"f{i}",), n, str(path)))
        blobs.append(blob)
    return files, blobs


LENGTHS = [
    pytest.param([1], id="one-byte"),
    pytest.param([BLOCK - 1], id="block-less-one"),
    pytest.param([BLOCK], id="one-block"),
    pytest.param([BLOCK + 1], id="block-and-one"),
    pytest.param([64 * K], id="one-64K-piece"),
    pytest.param([64 * K + 1], id="64K-and-one"),
    pytest.param([5 * 64 * K + 3 * BLOCK + 7], id="many-pieces"),
    pytest.param([0, 3, 0, 64 * K - 1, 2 * 64 * K, 5 * BLOCK, 0, 1], id="mixed-with-empty"),
    pytest.param([7] * 40, id="small-files-share-pieces"),
]


@pytest.mark.parametrize("piece_length", [16 * K, 64 * K])
@pytest.mark.parametrize("threads", [1, 3])
@pytest.mark.parametrize("lengths", LENGTHS)
def test_hashes_match_the_model(tmp_path, small_reads, lengths, piece_length, threads):
    files, blobs = write(tmp_path, lengths)
    hasher = hashing.Hasher(piece_length, threads)

    v1 = hasher.v1(files)
    assert v1.errors == {}
    assert v1.pieces == model_pieces(b"".join(blobs), piece_length)

    hybrid = hasher.v2(files, hybrid=True)
    assert hybrid.errors == {}
    for f, blob, (pieces, _) in zip(files, blobs, hybrid.files):
        if not f.length:
            assert pieces == []
            continue
        root, layer = model_tree(blob, piece_length)
        assert merkle.file_root(pieces, piece_length, f.length) == root
        if layer is not None:
            assert pieces == layer
    # The v1 part of a hybrid torrent: zeros after every non-empty file but the last.
    padded = b"".join(b"\0" * f.length if f.padding else blobs[files.index(f)]
                      for f in with_padding(files, piece_length))
    assert [p for _, v1 in hybrid.files for p in v1] == model_pieces(padded, piece_length)


def test_piece_length_not_a_power_of_two_for_v1(tmp_path, small_reads):
    # Old v1 torrents have such pieces (transmission-create makes multiples of 16 KiB).
    files, blobs = write(tmp_path, [100 * K + 5, 3, 50 * K])
    for length in (48 * K, 40 * K + 1):
        assert hashing.Hasher(length, 2).v1(files).pieces == model_pieces(b"".join(blobs),
                                                                           length)


@pytest.mark.parametrize("threads", [1, 2])
def test_unreadable_pieces_come_back_as_none(tmp_path, small_reads, threads):
    files, blobs = write(tmp_path, [40 * K, 40 * K, 40 * K])
    # The second file lost its last 10 KiB and the third is gone; the first is whole.
    with open(files[1].source, "r+b") as f:
        f.truncate(30 * K)
    files[2] = File(files[2].path, files[2].length, str(tmp_path / "gone"))
    result = hashing.Hasher(16 * K, threads).v1(files)
    want = model_pieces(b"".join(blobs), 16 * K)
    # Pieces 0-3 lie before byte 70 KiB, where the second file now ends.
    assert result.pieces[:4] == want[:4]
    assert result.pieces[4:] == [None] * (len(want) - 4)
    assert result.errors == {files[1].source: "shorter than expected",
                             files[2].source: "No such file or directory"}

    v2 = hashing.Hasher(16 * K, threads).v2(files[:2] + [File(("x",), 5, hashing.ABSENT)])
    assert v2.files[0][0] == model_tree(blobs[0], 16 * K)[1]
    assert v2.files[1][0][:1] == model_tree(blobs[1], 16 * K)[1][:1]
    assert v2.files[1][0][1:] == [None, None]
    assert v2.files[2][0] == [None]


def test_merkle_padding_of_a_short_last_piece():
    # A file of two pieces and a bit: the layer's third hash is the root of a subtree whose
    # missing leaves are zeros, and the root pads the layer with an all-zero piece subtree.
    data = random.Random(3).randbytes(2 * 32 * K + 100)
    pieces = [merkle.piece_root([hashlib.sha256(data[o:o + BLOCK]).digest()
                                 for o in range(p, min(p + 32 * K, len(data)), BLOCK)],
                                32 * K, len(data))
              for p in range(0, len(data), 32 * K)]
    root, layer = model_tree(data, 32 * K)
    assert pieces == layer
    assert merkle.file_root(pieces, 32 * K, len(data)) == root
