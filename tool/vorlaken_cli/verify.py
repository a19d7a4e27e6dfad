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
from .common import Failure
from .content import File
from .hashing import ABSENT, Hasher
from .text import count, escape, path_text
from .torrent import Torrent, read_torrent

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


def _matters(t, problem):
    """Whether a problem that read_torrent found in ``t`` leaves it unsure what data the torrent
    describes or how to check it: anything in the info dictionary or the piece layers, but for
    the fields that only describe the torrent, the links (which hold no data) and the limits
    that libtorrent alone sets (a piece over 512 MiB, a file over 16 TiB), which a check need
    not refuse."""
    field = problem.field
    if not (field == "info" or field.startswith(("info.", "piece layers"))):
        return False  # the trackers, the comment and the like, or bytes after the torrent
    if field in ("info.private", "info.source") or field.endswith((".attr", ".symlink path")):
        return False
    if field == "info.piece length":
        length = t.piece_length
        return length is None or bool(t.v2 and (length < merkle.BLOCK or length & (length - 1)))
    if field.endswith(".length"):
        return bool(t.left_out)  # a file that could not be read is left out; else a limit
    return True


def read_layout(torrent):
    """The Layout of a torrent: its bytes, or the Torrent that read_torrent made of them; a
    Failure when it cannot be checked against."""
    t = torrent if isinstance(torrent, Torrent) else read_torrent(torrent)
    for problem in t.problems:
        if _matters(t, problem):
            raise _bad(problem)
    length = t.piece_length
    files = [f for f in t.files if not f.symlink]  # a symbolic link holds no data
    if not files:
        raise _bad("no file holds data")
    entries = [Entry(tuple(f.path), f.length, padding=t.v1 and f.padding, root=f.pieces_root)
               for f in files]
    if t.v1:
        single = t.single_file
    else:
        # libtorrent reads a file tree of one file at the top as a single-file torrent,
        # whatever the torrent's name.
        single = len(t.files) == 1 and len(t.files[0].path) == 1
    layout = Layout(t.name, single, length, t.format, [e for e in entries if not e.padding])
    if t.v2:
        for e in layout.files:
            e.layer = _layer(e, t.piece_layers or {}, length)
    if t.v1:
        pieces = t.info[b"pieces"]
        layout.pieces = [pieces[i:i + PIECE_HASH] for i in range(0, len(pieces), PIECE_HASH)]
        total = sum(e.length for e in entries)
        if len(layout.pieces) != -(-total // length):
            raise _bad(f"info.pieces holds {len(layout.pieces)} hashes, but {total} bytes make "
                       f"{-(-total // length)} pieces")
        layout.v1_files = entries
        if t.v2:
            _aligned(layout)
    return layout


def _layer(entry, layers, piece_length):
    """The piece hashes of a v2 file longer than a piece (None for a shorter one), checked
    against its root."""
    if entry.length <= piece_length:
        return None
    where = "piece layers[" + escape(b"/".join(entry.path)) + "]"
    raw = layers.get(entry.root)
    hashes = merkle.layer_hashes(raw) if type(raw) is bytes else None
    if hashes is None or len(hashes) != -(-entry.length // piece_length):
        raise _bad(f"{where}: missing or of the wrong length")
    if merkle.file_root(hashes, piece_length, entry.length) != entry.root:
        raise _bad(f"{where}: does not hash to the file's pieces root")
    return hashes


def _aligned(layout):
    """A hybrid torrent's v1 part must start each non-empty file on a piece, as its v2 part
    does, or a client could not keep one copy of the data for both."""
    if len(layout.pieces) != sum(-(-f.length // layout.piece_length) for f in layout.files):
        raise _bad("the v1 part of this hybrid torrent has pieces of padding alone")
    offset = 0
    for f in layout.v1_files:
        if f.length and not f.padding and offset % layout.piece_length:
            raise _bad("in this hybrid torrent a file does not start on a piece boundary")
        offset += f.length


# Checking the data ----------------------------------------------------------------------

def _content_root(layout, path):
    try:
        st = os.stat(path)
    except OSError as e:
        raise Failure(f"{path_text(path)}: {e.strerror or e}") from None
    if layout.single and not stat.S_ISDIR(st.st_mode):
        return None  # the file itself
    if not stat.S_ISDIR(st.st_mode):
        raise Failure(f"{path_text(path)}: not a directory, and the torrent holds several "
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

def _parts(layout, entry):
    """A content file's path from the top: the torrent's name first (for a single-file
    torrent, the name alone)."""
    return entry.path if layout.single else (layout.name,) + entry.path


def display(layout, entry):
    """A content file's path as the report shows it, one printable line."""
    return escape(b"/".join(_parts(layout, entry)))


def _bytes(start, stop):
    return f"bytes {start}-{stop - 1}"


def _problem(report):
    entry, p = report.entry, report.problem
    if p == "missing":
        return "missing"
    if p == "directory":
        return f"a directory, where the torrent has a file of {count(entry.length, 'byte')}"
    if p == "not regular":
        return "not a regular file"
    if p == "unreadable":
        return f"cannot be read: {report.why}"
    side = "shorter" if p == "shorter" else "longer"
    return f"{side} than the torrent says: {count(report.size, 'byte')}, not {entry.length}"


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
    """The report in one line."""
    layout = report.layout
    files, pieces = count(len(report.files), "file"), layout.piece_count
    if report.ok:
        matched = "the one piece matches" if pieces == 1 else f"all {pieces} pieces match"
        size = count(sum(f.length for f in layout.files), "byte")
        return f"ok: {files}, {size}, {matched} ({layout.format})"
    bad_files = sum(1 for r in report.files if r.problem or r.bad)
    bad = len(report.bad_pieces)
    return (f"{bad_files} of {files} with problems; {bad} of {count(pieces, 'piece')} "
            f"{'does' if bad == 1 else 'do'} not match ({layout.format})")


def as_json(report):
    """The report as a value for json.dump: paths as lists of components, in dump's JSON form
    (byte strings that are not UTF-8 as {"$hex": ...})."""
    from .jsonform import to_json

    layout = report.layout

    def path(entry):
        return [to_json(c) for c in _parts(layout, entry)]

    files = [{
        "path": path(r.entry),
        "length": r.entry.length,
        "size": r.size,
        "problem": r.problem,
        "reason": r.why,
        "bad_pieces": [{"piece": p.index, "hashes": p.hashes,
                        "ranges": [{"path": path(layout.files[i]), "start": a, "end": b}
                                   for i, a, b in p.spans]}
                       for p in r.bad],
    } for r in report.files]
    return {"ok": report.ok, "format": layout.format, "piece_length": layout.piece_length,
            "pieces": layout.piece_count, "bad_pieces": report.bad_pieces, "files": files}
