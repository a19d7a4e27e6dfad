"""Making a torrent's metainfo: v1 (BEP 3), v2 (BEP 52) and hybrid, encoded by the module.

The info dictionary depends only on the files, the format, the piece length, the name and the
private and source fields; so the same files give the same info-hashes as other tools that
make the same choices: mktorrent's for v1, libtorrent's (with canonical files and no padding
after the last file) for v2 and hybrid. Without a creation date and a creator, two runs give
the very same bytes.
"""

import hashlib
import os
import time

import vorlaken

from . import merkle
from .common import Failure
from .content import v1_order, with_padding
from .hashing import Hasher
from .text import path_text

FORMATS = ("v1", "v2", "hybrid")
CREATED_BY = f"vorlaken {vorlaken.__version__}"
MIN_PIECE = merkle.BLOCK
MAX_PIECE = 2 ** 28
AUTO_MAX_PIECE = 2 ** 24
AUTO_PIECES = 2048


def auto_piece_length(total):
    """The piece length for ``total`` bytes of data when none is given.

    The smallest power of two, at least 16 KiB, that cuts the data into at most 2048 pieces,
    and at most 16 MiB (data over 32 GiB gets more pieces of 16 MiB). Fewer, larger pieces make
    a smaller torrent; more, smaller ones let peers share sooner.
    """
    length = MIN_PIECE
    while length < AUTO_MAX_PIECE and -(-total // length) > AUTO_PIECES:
        length *= 2
    return length


def parse_piece_length(text):
    """A piece length as the command line gives it: bytes ("262144"), with a binary unit
    ("256K", "256KiB", "4M"), or as mktorrent's -l takes it, the power of two ("18")."""
    import argparse
    import re

    m = re.fullmatch(r"\s*(\d+)\s*(?:([KMG])(?:I?B)?)?\s*", text, re.IGNORECASE)
    if m is None:
        raise argparse.ArgumentTypeError(f"not a piece length: {text!r} (try 256K or 18)")
    n = int(m.group(1))
    if m.group(2):
        n <<= 10 * "KMG".index(m.group(2).upper()) + 10
    elif n < 64:
        n = 1 << n
    try:
        return check_piece_length(n)
    except Failure as e:
        raise argparse.ArgumentTypeError(str(e)) from None


def check_piece_length(length):
    if not (MIN_PIECE <= length <= MAX_PIECE) or length & (length - 1):
        raise Failure(f"piece length {length}: must be a power of two from 16 KiB to 256 MiB")
    return length


def creation_time():
    """Now, or SOURCE_DATE_EPOCH when set, the convention of reproducible builds."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch:
        try:
            return int(epoch)
        except ValueError:
            raise Failure(f"SOURCE_DATE_EPOCH={epoch!r}: not a whole number of seconds") \
                from None
    return int(time.time())


class Made:
    """A torrent just made: its bytes and its info-hashes (bytes, None where the format has
    none)."""

    def __init__(self, data, info, version, content, piece_length):
        self.data = data
        self.format = version
        self.content = content
        self.piece_length = piece_length
        self.info_hash_v1 = hashlib.sha1(info).digest() if version != "v2" else None
        self.info_hash_v2 = hashlib.sha256(info).digest() if version != "v1" else None


def make(content, version="v1", *, piece_length=None, trackers=(), web_seeds=(),
         private=False, source=None, comment=None, created_by=CREATED_BY,
         creation_date=None, threads=None, progress=None):
    """The metainfo of ``content`` (from content.collect) as a Made.

    ``trackers`` is a list of tiers, each a list of URLs; ``creation_date`` is seconds since
    the epoch, or None to leave it out, as ``created_by`` None leaves the creator out.
    """
    if version not in FORMATS:
        raise Failure(f"unknown format {version!r}: one of {', '.join(FORMATS)}")
    if not content.total:
        # libtorrent refuses a torrent of no bytes ("invalid length of torrent").
        raise Failure(f"{content.name}: nothing to share: every file is empty")
    if piece_length is None:
        piece_length = auto_piece_length(content.total)
    length = check_piece_length(piece_length)
    hasher = Hasher(length, threads, progress)
    name = content.name.encode()
    info = {b"name": name, b"piece length": length}
    if private:
        info[b"private"] = 1
    if source:
        info[b"source"] = source.encode()
    meta = {}

    if version == "v1":
        files = content.files if content.single else v1_order(content.files)
        hashed = hasher.v1(files)
        _refuse_errors(hashed)
        info[b"pieces"] = b"".join(hashed.pieces)
        _v1_files(info, content, files, attrs=False)
    else:
        hashed = hasher.v2(content.files, hybrid=version == "hybrid")
        _refuse_errors(hashed)
        tree, layers = {}, {}
        for f, (pieces, _) in zip(content.files, hashed.files):
            entry = {b"length": f.length}
            if f.executable:
                entry[b"attr"] = b"x"
            if f.length:
                root = merkle.file_root(pieces, length, f.length)
                entry[b"pieces root"] = root
                if f.length > length:
                    layers[root] = b"".join(pieces)
            node = tree
            for part in f.path[:-1]:
                node = node.setdefault(part.encode(), {})
            node[f.path[-1].encode()] = {b"": entry}
        info[b"meta version"] = 2
        info[b"file tree"] = tree
        meta[b"piece layers"] = layers
        if version == "hybrid":
            info[b"pieces"] = b"".join(p for _, v1 in hashed.files for p in v1)
            files = content.files if content.single else with_padding(content.files, length)
            _v1_files(info, content, files, attrs=True)

    encoded_info = vorlaken.bencode(info)
    tiers = [[url for url in tier if url] for tier in trackers]
    tiers = [tier for tier in tiers if tier]
    if tiers:
        meta[b"announce"] = tiers[0][0].encode()
        if sum(map(len, tiers)) > 1:
            meta[b"announce-list"] = [[url.encode() for url in tier] for tier in tiers]
    if web_seeds:
        meta[b"url-list"] = [url.encode() for url in web_seeds]
    if comment:
        meta[b"comment"] = comment.encode()
    if created_by:
        meta[b"created by"] = created_by.encode()
    if creation_date is not None:
        meta[b"creation date"] = int(creation_date)
    meta[b"info"] = info
    return Made(vorlaken.bencode(meta), encoded_info, version, content, length)


def _v1_files(info, content, files, attrs):
    if content.single:
        info[b"length"] = files[0].length
        if attrs and files[0].executable:
            info[b"attr"] = b"x"
        return
    entries = []
    for f in files:
        entry = {b"length": f.length, b"path": [part.encode() for part in f.path]}
        if attrs and (f.padding or f.executable):
            entry[b"attr"] = b"p" if f.padding else b"x"
        entries.append(entry)
    info[b"files"] = entries


def _refuse_errors(hashed):
    if hashed.errors:
        source, why = next(iter(hashed.errors.items()))
        raise Failure(f"{path_text(source)}: cannot read it whole: {why} (did it change "
                      "while the torrent was being made?)")
