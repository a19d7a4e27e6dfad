"""Checking data on disk against a torrent: every v1 piece, every v2 file's pieces and root.

A hybrid torrent is checked both ways in one reading of the data, and a piece passes only
when both its SHA-1 and its merkle hash match. The report goes by file: a file that is
missing, a directory, shorter or longer than the torrent says, and the pieces that do not
match, with their byte ranges in each file they touch. Files that the torrent does not list
are no concern of it.
"""

import bisect
import itertools
import os
import stat

from . import merkle
from .canonical import decode
from .common import Failure
from .content import File, component_problem
from .hashing import ABSENT, Hasher

PIECE_HASH = 20


class Entry:
    """A file as the torrent describes it: path below the root (byte strings), length, and
    for v2 its root and the hashes of its piece layer (None for a file of one piece)."""

    __slots__ = ("path", "length", "padding", "root", "layer")

    def __init__(self, path, length, padding=False, root=None, layer=None):
        self.path, self.length, self.padding = path, length, padding
        self.root, self.layer = root, layer


class Layout:
    """What a torrent says the data is: ``files``, the content files in the torrent's order
    (no padding); for v1 and hybrid torrents also ``v1_files``, the files of the v1 part with
    its padding, and ``pieces``, the SHA-1 of each piece."""

    def __init__(self, name, single, piece_length, format, files, v1_files=None, pieces=None):
        self.name, self.single, self.piece_length = name, single, piece_length
        self.format, self.files = format, files
        self.v1_files, self.pieces = v1_files, pieces

    @property
    def piece_count(self):
        if self.pieces is not None:
            return len(self.pieces)
        return sum(-(-f.length // self.piece_length) for f in self.files)


class BadPiece:
    """A piece that does not match: its index, the (file index, start, stop) byte ranges it
    covers in the content files, and which hash failed ("v1", "v2" or "v1 and v2")."""

    __slots__ = ("index", "spans", "hashes")

    def __init__(self, index, spans, hashes):
        self.index, self.spans, self.hashes = index, spans, hashes


class FileReport:
    """What was found of one file: where it was looked for (``location``), its ``size`` when
    it is a regular file, its ``problem`` ("missing", "directory", "not regular", "unreadable",
    "shorter", "longer" or None) with the system's reason ``why`` for "unreadable", and the
    BadPieces reported under it (``bad``)."""

    __slots__ = ("entry", "location", "size", "problem", "why", "bad")

    def __init__(self, entry, location):
        self.entry, self.location = entry, location
        self.size = self.problem = self.why = None
        self.bad = []


class Report:
    """The outcome of a check: a FileReport per content file in the torrent's order, and the
    index of every piece that does not match."""

    def __init__(self, layout, files, bad_pieces):
        self.layout, self.files, self.bad_pieces = layout, files, bad_pieces

    @property
    def ok(self):
        return not self.bad_pieces and not any(f.problem for f in self.files)


# Reading the torrent --------------------------------------------------------------------

def _bad(what):
    return Failure(f"malformed torrent: {what}")


def _int(d, key, where, minimum=0):
    v = d.get(key)
    if not isinstance(v, int) or v < minimum:
        raise _bad(f"{where}{key.decode()} is missing or not a whole number"
                   + (f" of at least {minimum}" if minimum else ""))
    return v


def _safe(parts, where):
    for part in parts:
        if not isinstance(part, bytes):
            raise _bad(f"{where} has a path component that is not a byte string")
        problem = component_problem(part)
        if problem is not None and problem != "a name that is not valid UTF-8":
            raise _bad(f"{where} has {problem}: it would be written outside its directory")
    return tuple(parts)


def read_layout(data):
    """The Layout of a metainfo file's bytes; a Failure when it cannot be checked against."""
    meta = decode(data)
    info = meta.get(b"info") if isinstance(meta, dict) else None
    if not isinstance(info, dict):
        raise Failure("not a torrent: no 'info' dictionary")
    name = info.get(b"name")
    if not isinstance(name, bytes):
        raise _bad("info.name is missing or not a byte string")
    _safe([name], "info.name")
    length = _int(info, b"piece length", "info.", 1)
    v2 = info.get(b"meta version") == 2 and b"file tree" in info
    v1 = b"pieces" in info
    if not v1 and not v2:
        raise _bad("info has neither 'pieces' nor a v2 'file tree'")
    layout = Layout(name, False, length, "hybrid" if v1 and v2 else "v2" if v2 else "v1", [])
    if v2:
        if length < merkle.BLOCK or length & (length - 1):
            raise _bad("a v2 piece length must be a power of two of at least 16 KiB")
        layers = meta.get(b"piece layers", {})
        if not isinstance(layers, dict):
            raise _bad("piece layers is not a dictionary")
        layout.files, layout.single = _tree_files(info.get(b"file tree"), layers, length)
    if v1:
        pieces = info[b"pieces"]
        if not isinstance(pieces, bytes) or len(pieces) % PIECE_HASH:
            raise _bad("info.pieces is not a whole number of SHA-1 hashes")
        layout.pieces = [pieces[i:i + PIECE_HASH] for i in range(0, len(pieces), PIECE_HASH)]
        files, single = _v1_files(info, name)
        total = sum(f.length for f in files)
        if len(layout.pieces) != -(-total // length):
            raise _bad(f"info.pieces holds {len(layout.pieces)} hashes, but {total} bytes make "
                       f"{-(-total // length)} pieces")
        layout.v1_files = files
        if v2:
            _same_files(layout, files, single)
        else:
            layout.files = [f for f in files if not f.padding]
            layout.single = single
    return layout


def _v1_files(info, name):
    files = info.get(b"files")
    if files is None:
        return [Entry((name,), _int(info, b"length", "info."))], True
    if not isinstance(files, list) or not files:
        raise _bad("info.files is not a list of files")
    out = []
    for i, f in enumerate(files):
        where = f"info.files[{i}]"
        if not isinstance(f, dict) or not isinstance(f.get(b"path"), list) or not f[b"path"]:
            raise _bad(f"{where} has no path")
        attr = f.get(b"attr", b"")
        attr = attr if isinstance(attr, bytes) else b""
        if b"l" in attr:
            continue  # a symbolic link holds no data
        out.append(Entry(_safe(f[b"path"], where), _int(f, b"length", where + "."),
                         padding=b"p" in attr))
    return out, False


def _tree_files(tree, layers, length):
    if not isinstance(tree, dict) or not tree:
        raise _bad("info.file tree is not a dictionary of files")
    out = []
    # Depth first in the tree's own order, with a stack of our own.
    stack = [((), iter(tree.items()))]
    while stack:
        path, items = stack[-1]
        for key, node in items:
            here = path + _safe([key], "info.file tree")
            where = "info.file tree/" + b"/".join(here).decode("utf-8", "backslashreplace")
            if not isinstance(node, dict):
                raise _bad(f"{where} is not a dictionary")
            if b"" not in node:
                stack.append((here, iter(node.items())))
                break
            entry = node[b""]
            if len(node) != 1 or not isinstance(entry, dict):
                raise _bad(f"{where} is both a file and a directory")
            attr = entry.get(b"attr", b"")
            if isinstance(attr, bytes) and b"l" in attr:
                continue
            out.append(_tree_file(here, entry, layers, length, where))
        else:
            stack.pop()
    single = len(out) == 1 and len(out[0].path) == 1 and len(tree) == 1
    return out, single


def _tree_file(path, entry, layers, piece_length, where):
    size = _int(entry, b"length", where + ".")
    if not size:
        return Entry(path, 0)
    root = entry.get(b"pieces root")
    if not isinstance(root, bytes) or len(root) != merkle.HASH_SIZE:
        raise _bad(f"{where} has no 32-byte pieces root")
    layer = None
    if size > piece_length:
        raw = layers.get(root)
        hashes = merkle.layer_hashes(raw) if isinstance(raw, bytes) else None
        if hashes is None or len(hashes) != -(-size // piece_length):
            raise _bad(f"{where}: its piece layer is missing or of the wrong length")
        if merkle.file_root(hashes, piece_length, size) != root:
            raise _bad(f"{where}: its piece layer does not hash to its pieces root")
        layer = hashes
    return Entry(path, size, root=root, layer=layer)


def _same_files(layout, v1_files, v1_single):
    """A hybrid torrent's two parts must describe the same files, each non-empty one starting a
    piece, or a client could not keep one copy of the data for both."""
    content = [f for f in v1_files if not f.padding]
    v1 = [(f.path, f.length) for f in content]
    v2 = [(f.path, f.length) for f in layout.files]
    if v1 != v2:
        raise _bad("the v1 and v2 parts of this hybrid torrent describe different files")
    # A directory of one file has a tree that reads as a single file; the v1 part says which
    # it is, as it does for libtorrent.
    layout.single = v1_single
    if len(layout.pieces) != sum(-(-f.length // layout.piece_length) for f in layout.files):
        raise _bad("the v1 part of this hybrid torrent has pieces of padding alone")
    offset = 0
    for f in v1_files:
        if f.length and not f.padding and offset % layout.piece_length:
            raise _bad("in this hybrid torrent a file does not start on a piece boundary")
        offset += f.length


# Checking the data ----------------------------------------------------------------------

def _content_root(layout, path):
    try:
        st = os.stat(path)
    except OSError as e:
        raise Failure(f"{os.fsdecode(path)}: {e.strerror or e}") from None
    if layout.single and not stat.S_ISDIR(st.st_mode):
        return None  # the file itself
    if not stat.S_ISDIR(st.st_mode):
        raise Failure(f"{os.fsdecode(path)}: not a directory, and the torrent holds several "
                      "files")
    return os.path.join(path, os.fsdecode(layout.files[0].path[0] if layout.single
                                          else layout.name))


def _look(report):
    entry = report.entry
    try:
        st = os.stat(report.location)
    except (FileNotFoundError, NotADirectoryError):
        report.problem = "missing"
        return ABSENT
    except OSError as e:
        report.problem, report.why = "unreadable", e.strerror or str(e)
        return ABSENT
    if stat.S_ISDIR(st.st_mode):
        report.problem = "directory"
        return ABSENT
    if not stat.S_ISREG(st.st_mode):
        report.problem = "not regular"
        return ABSENT
    report.size = st.st_size
    if st.st_size < entry.length:
        report.problem = "shorter"
    elif st.st_size > entry.length:
        report.problem = "longer"
    return report.location


def verify(torrent, path, threads=None, progress=None):
    """Checks the data at ``path`` against a torrent (its bytes, or its Layout); returns a
    Report.

    ``path`` is the directory that holds the torrent's top-level name, or for a single-file
    torrent the file itself or its directory. A Failure when the torrent or ``path`` cannot
    be read.
    """
    layout = torrent if isinstance(torrent, Layout) else read_layout(torrent)
    path = os.fspath(path)
    root = _content_root(layout, path)
    reports, sources = [], {}
    for entry in layout.files:
        if root is None:
            location = path
        else:
            parts = entry.path[1:] if layout.single else entry.path
            location = os.path.join(root, *map(os.fsdecode, parts))
        report = FileReport(entry, location)
        sources[id(entry)] = _look(report)
        reports.append(report)

    hasher = Hasher(layout.piece_length, threads, progress)
    length = layout.piece_length
    if layout.format == "v1":
        by_entry = {id(e): i for i, e in enumerate(layout.files)}
        stream = [File((), f.length, None if f.padding else sources[id(f)])
                  for f in layout.v1_files]
        hashed = hasher.v1(stream)
        starts = list(itertools.accumulate((f.length for f in layout.v1_files), initial=0))
        bad = []
        for i, (got, want) in enumerate(zip(hashed.pieces, layout.pieces)):
            if got != want:
                bad.append(BadPiece(i, _v1_spans(layout, starts, by_entry, i), "v1"))
    else:
        hybrid = layout.format == "hybrid"
        files = [File((), e.length, sources[id(e)]) for e in layout.files]
        hashed = hasher.v2(files, hybrid, _padding(layout) if hybrid else None)
        bad = []
        index = 0
        v1_pieces = iter(layout.pieces or ())
        for i, (entry, (v2, v1)) in enumerate(zip(layout.files, hashed.files)):
            want = entry.layer if entry.layer is not None else [entry.root] * bool(entry.length)
            for k, got in enumerate(v2):
                failed = [] if got == want[k] else ["v2"]
                if hybrid and v1[k] != next(v1_pieces):
                    failed.insert(0, "v1")
                if failed:
                    stop = min((k + 1) * length, entry.length)
                    bad.append(BadPiece(index + k, [(i, k * length, stop)], " and ".join(failed)))
            index += len(v2)
    by_location = {r.location: r for r in reports}
    for source, why in hashed.errors.items():
        report = by_location[source]
        if report.problem in (None, "longer"):
            report.problem, report.why = "unreadable", why
    return Report(layout, reports, _assign(reports, bad, length))


def _padding(layout):
    """For each content file of a hybrid torrent, the zeros that follow its data in its last
    v1 piece (its padding, up to the end of the piece or of the torrent)."""
    total = sum(f.length for f in layout.v1_files)
    offset, zeros = 0, {}
    content = iter(layout.files)
    for f in layout.v1_files:
        if not f.padding:
            entry = next(content)
            end = offset + -(-f.length // layout.piece_length) * layout.piece_length
            zeros[id(entry)] = min(end, total) - offset - f.length if f.length else 0
        offset += f.length
    return [zeros[id(e)] for e in layout.files]


def _v1_spans(layout, starts, by_entry, index):
    length = layout.piece_length
    start, stop = index * length, (index + 1) * length
    spans = []
    i = bisect.bisect_right(starts, start) - 1
    while i < len(layout.v1_files) and starts[i] < stop:
        f = layout.v1_files[i]
        if not f.padding and f.length:
            a, b = max(start, starts[i]), min(stop, starts[i + 1])
            if a < b:
                spans.append((by_entry[id(f)], a - starts[i], b - starts[i]))
        i += 1
    return spans


def _assign(reports, bad, length):
    """Puts each bad piece under the first file it touches, unless a problem of a file it
    touches already explains it (missing, a directory, unreadable, or short of its bytes)."""
    for piece in bad:
        explained = False
        for i, start, stop in piece.spans:
            r = reports[i]
            if r.problem in ("missing", "directory", "not regular", "unreadable"):
                explained = True
            elif r.problem == "shorter" and stop > r.size:
                explained = True
        if not explained and piece.spans:
            reports[piece.spans[0][0]].bad.append(piece)
    return [piece.index for piece in bad]


# Saying what was found -----------------------------------------------------------------

def display(layout, entry):
    """A content file's path as the report shows it: the torrent's name first (for a
    single-file torrent, the name alone), bytes that are not UTF-8 escaped."""
    parts = entry.path if layout.single else (layout.name,) + entry.path
    return b"/".join(parts).decode("utf-8", "backslashreplace")


def _bytes(start, stop):
    return f"bytes {start}-{stop - 1}"


def _problem(report):
    entry, p = report.entry, report.problem
    if p == "missing":
        return "missing"
    if p == "directory":
        return f"a directory, where the torrent has a file of {_count(entry.length)}"
    if p == "not regular":
        return "not a regular file"
    if p == "unreadable":
        return f"cannot be read: {report.why}"
    side = "shorter" if p == "shorter" else "longer"
    return f"{side} than the torrent says: {_count(report.size)}, not {entry.length}"


def _count(n):
    return f"{n} byte" + ("s" if n != 1 else "")


def _pieces(report, layout):
    """The lines for the bad pieces under one file: runs of pieces wholly in it grouped."""
    out, run = [], []

    def flush():
        if not run:
            return
        first, last = run[0], run[-1]
        start, stop = first.spans[0][1], last.spans[0][2]
        if first is last:
            text = f"piece {first.index} ({_bytes(start, stop)}) does not match"
        else:
            text = (f"pieces {first.index}-{last.index} ({_bytes(start, stop)}) "
                    "do not match")
        out.append(text + _which(first, layout))
        run.clear()

    for piece in report.bad:
        alone = len(piece.spans) == 1
        if alone and run and run[-1].index == piece.index - 1 and run[-1].hashes == piece.hashes:
            run.append(piece)
            continue
        flush()
        if alone:
            run.append(piece)
            continue
        _, start, stop = piece.spans[0]
        others = "; ".join(f"{display(layout, layout.files[i])} ({_bytes(a, b)})"
                           for i, a, b in piece.spans[1:])
        out.append(f"piece {piece.index} ({_bytes(start, stop)}) does not match"
                   f"{_which(piece, layout)}; the piece also covers {others}")
    flush()
    return out


def _which(piece, layout):
    if layout.format != "hybrid" or piece.hashes == "v1 and v2":
        return ""
    return f" (by its {piece.hashes} hash; the other matches)"


def lines(report):
    """One line per problem, by file in the torrent's order: "PATH: what is wrong"."""
    out = []
    for r in report.files:
        name = display(report.layout, r.entry)
        if r.problem:
            out.append(f"{name}: {_problem(r)}")
        out.extend(f"{name}: {text}" for text in _pieces(r, report.layout))
    return out


def summary(report):
    layout = report.layout
    n, pieces = len(report.files), layout.piece_count
    files = f"{n} file" + ("s" if n != 1 else "")
    if report.ok:
        return (f"ok: {files}, {_count(sum(f.length for f in layout.files))}, all {pieces} "
                f"pieces match ({layout.format})")
    bad_files = sum(1 for r in report.files if r.problem or r.bad)
    return (f"{bad_files} of {files} with problems; {len(report.bad_pieces)} of {pieces} "
            f"pieces do not match ({layout.format})")


def as_json(report):
    """The report as a value for json.dump: paths as lists of components (byte strings that
    are not UTF-8 in dump's {"$hex": ...} form)."""
    layout = report.layout

    def text(b):
        try:
            return b.decode("utf-8")
        except UnicodeDecodeError:
            return {"$hex": b.hex()}

    files = []
    for r in report.files:
        parts = r.entry.path if layout.single else (layout.name,) + r.entry.path
        files.append({
            "path": [text(p) for p in parts],
            "length": r.entry.length,
            "size": r.size,
            "problem": r.problem,
            "reason": r.why,
            "bad_pieces": [{"piece": p.index, "hashes": p.hashes,
                            "ranges": [{"path": [text(c) for c in (
                                layout.files[i].path if layout.single
                                else (layout.name,) + layout.files[i].path)],
                                "start": a, "end": b} for i, a, b in p.spans]}
                           for p in r.bad],
        })
    return {"ok": report.ok, "format": layout.format, "piece_length": layout.piece_length,
            "pieces": layout.piece_count, "bad_pieces": report.bad_pieces, "files": files}
