"""A torrent file read into a model: what clients take from it, and what they would refuse.

``read_torrent(data)`` reads the bytes of a metainfo file (BEP 3; v2 and hybrid, BEP 52;
padding files and symbolic links, BEP 47) and returns a ``Torrent``. It reads what it can, as
clients do: only input that is no torrent at all (not bencode, not a dictionary, no ``info``
dictionary) is refused with a Failure. Everything else that a client would refuse, rewrite or
read differently is a ``Problem`` in ``Torrent.problems``, with the path of the field
(``info.files[3].path``); a field of the wrong type that only describes the torrent (a
``comment`` that is an integer) is reported and left out.

The info-hashes are taken over the bytes of the ``info`` value exactly as they stand in the
file, as clients take them; the offsets come from the module's own readers, so a file that is
not canonical still gets the hash of its own bytes.
"""

from functools import partial
from itertools import repeat
from operator import itemgetter

import vorlaken

from .canonical import READER_ERRORS, REFUSED, REPEATED, deviations, not_bencode
from .common import Failure, deeper
from .inputs import DEFAULT_MAX_SIZE, read_input
from .text import count, escape

BLOCK = 16 * 1024  # v2 hashes files in blocks of this size; a v2 piece is a power of two of them
# The largest file libtorrent 2.0 accepts (found by trying): one byte short of 2**30 - 1 blocks
# of 16 KiB, about 16 TiB.
MAX_FILE_SIZE = (2 ** 30 - 1) * BLOCK - 1
MAX_PIECE_LENGTH = 2 ** 29  # likewise: 512 MiB
_D = ord("d")
_E = ord("e")
# Path components that would take a client outside the torrent's directory, or nowhere.
_SPECIAL_COMPONENTS = (b"", b".", b"..")
_MAX_FORM_PROBLEMS = 10  # past this many, a crafted file's refused number forms are counted


class Problem(tuple):
    """Something in a torrent that clients refuse, rewrite or read differently:
    (field, message), the field as a path such as ``info.files[3].path`` ("" for the file as
    a whole)."""

    __slots__ = ()

    def __new__(cls, field, message):
        return tuple.__new__(cls, (field, message))

    field = property(lambda self: self[0])
    message = property(lambda self: self[1])

    def __str__(self):
        return f"{self.field}: {self.message}" if self.field else self.message


class TorrentFile(tuple):
    """One file of a torrent: (path, length, attr, symlink_path, pieces_root).

    ``path`` is the list of its path components as bytes, below the torrent's directory
    (which is named after the torrent); for a single-file torrent it is just the torrent's
    name. ``attr`` holds the BEP 47 flags (b"" when none); ``symlink_path`` the components of a
    symbolic link's target; ``pieces_root`` the v2 merkle root (32 bytes), when there is one.

    A tuple, so that the thousands of files of a large torrent are made in one pass at C
    speed rather than one constructor call each.
    """

    __slots__ = ()

    def __new__(cls, path, length, attr=b"", symlink_path=None, pieces_root=None):
        return tuple.__new__(cls, (path, length, attr, symlink_path, pieces_root))

    path = property(itemgetter(0))
    length = property(itemgetter(1))
    attr = property(itemgetter(2))
    symlink_path = property(itemgetter(3))
    pieces_root = property(itemgetter(4))
    padding = property(lambda self: b"p" in self[2], doc="a BEP 47 padding file")
    symlink = property(lambda self: b"l" in self[2], doc="a symbolic link")
    executable = property(lambda self: b"x" in self[2])
    hidden = property(lambda self: b"h" in self[2])

    def __repr__(self):
        return (f"TorrentFile({self[0]!r}, {self[1]!r}, attr={self[2]!r}, "
                f"symlink_path={self[3]!r}, pieces_root={self[4]!r})")


# TorrentFile from a (path, length, attr, symlink_path, pieces_root) tuple, at C speed.
_file = partial(tuple.__new__, TorrentFile)
_LENGTH = itemgetter(b"length")
_PATH = itemgetter(b"path")


class Torrent:
    """What a metainfo file holds, as read by ``read_torrent``.

    Attributes (None where the file has no usable value):

    - ``meta``, ``info``: the decoded top-level and info dictionaries;
      ``info_bytes``: the info value's bytes as they stand in the file;
    - ``v1``, ``v2``: which formats the torrent is (both: hybrid); ``format``: "v1", "v2" or
      "hybrid";
    - ``info_hash_v1`` (SHA-1) and ``info_hash_v2`` (SHA-256) of ``info_bytes``, in hex;
      ``reencoded_info_hash_v1`` and ``_v2``: the hashes of the info dictionary re-encoded,
      which differ only when it is not canonical (what a client that re-encodes gets);
    - ``name`` (bytes), ``piece_length``, ``piece_count``, ``private`` (bool: any non-zero
      integer, as clients read it), ``source``, ``comment``, ``created_by`` (bytes),
      ``creation_date`` (int);
    - ``files``: TorrentFile list, padding files included, in the torrent's order, each path
      below the torrent's directory; for a hybrid torrent the v1 list, with the v2 roots;
      ``single_file``: whether the torrent is one file, named ``name``, rather than a
      directory of that name; ``total_size``: the length of the files that are not padding;
    - ``announce`` (bytes) and ``announce_list`` (its tiers, each a list of URLs as bytes,
      entries that are no URL left out); ``trackers``: the tiers clients use (BEP 12: the
      announce-list, or else announce alone); ``web_seeds``: the ``url-list`` URLs;
    - ``piece_layers``: the v2 ``piece layers`` dictionary;
    - ``canonical``: whether the file is canonical bencode (trailing bytes aside);
      ``first_deviation``: (offset, reason) of the first place where it is not;
    - ``problems``: Problem list, in the order of the file.
    """

    def __init__(self):
        self.problems = []
        self._files = []
        self._columns = None  # (paths, lengths, attrs or None) until files are asked for
        self._joined = None  # the paths of plain files joined, as _plain_v1_files gives them
        self.announce = None
        self.announce_list = []
        self.web_seeds = []
        self.single_file = False
        self.name = self.piece_length = self.piece_count = None
        self.source = self.comment = self.created_by = self.creation_date = None
        self.private = False
        self.piece_layers = None
        self.info_hash_v1 = self.info_hash_v2 = None
        self.reencoded_info_hash_v1 = self.reencoded_info_hash_v2 = None
        self.canonical = True
        self.first_deviation = None
        self.left_out = 0  # files left out for their problems: their absence proves nothing

    @property
    def format(self):
        return "hybrid" if self.v1 and self.v2 else "v2" if self.v2 else "v1"

    @property
    def trackers(self):
        """The tiers clients use (BEP 12): announce-list when it has any, else announce."""
        if self.announce_list:
            return self.announce_list
        return [[self.announce]] if self.announce else []

    @property
    def files(self):
        if self._files is None:
            paths, lengths, attrs = self._columns
            self._files = list(map(_file, zip(paths, lengths, attrs or repeat(b""),
                                              repeat(None), repeat(None))))
        return self._files

    def columns(self):
        """The files as four lists: paths, lengths, attrs and symbolic link targets; attrs is
        None when no file has any, and the targets when no file is a link. The quick way to go
        through the files of a torrent that has a great many."""
        if self._files is None:
            paths, lengths, attrs = self._columns
            return paths, lengths, attrs, None
        files = self._files
        attrs = [f[2] for f in files]
        links = [f[3] for f in files]
        return ([f[0] for f in files], [f[1] for f in files], attrs if any(attrs) else None,
                links if any(x is not None for x in links) else None)

    def joined_paths(self):
        """Each file's path joined by '/', in one list (bytes): the quick way to a great many."""
        if self._joined is not None:
            return self._joined[1:-1].split(b"/\0/")
        return [b"/".join(p) for p in self.columns()[0]]

    @property
    def total_size(self):
        _, lengths, attrs, _ = self.columns()
        if attrs is None:
            return sum(lengths)
        return sum(n for n, a in zip(lengths, attrs) if b"p" not in a)

    def problem(self, field, message):
        self.problems.append(Problem(field, message))


def load_torrent(path, *, max_size=DEFAULT_MAX_SIZE, console=None):
    """``read_torrent`` of the file at ``path`` ('-': the standard input of ``console``);
    Failure when it cannot be read, is over ``max_size`` bytes, or does not start as a torrent
    does."""
    if console is None:
        from .console import Console

        console = Console()
    return read_torrent(read_input(path, console, max_size=max_size, first=torrent_start))


def torrent_start(head):
    """Why a file that starts with ``head`` cannot be a torrent, or None: a torrent is a
    bencoded dictionary, and so starts with 'd'."""
    if head[0] == _D:
        return None
    if head[0] in vorlaken.decode_func:
        return "not a torrent: the file is not a dictionary"
    return f"not a torrent: a torrent starts with 'd', and this file with {head!r}"


def read_torrent(data):
    """The Torrent that ``data``, the bytes of a metainfo file, holds; see the module's notes."""
    t = Torrent()
    if not data:
        raise Failure("not a torrent: the file is empty")
    if data[0] != _D:
        raise Failure(torrent_start(data[:16]))
    meta, spans, end = _top_level(data)
    if end < len(data):
        extra = len(data) - end
        t.problem("", f"{extra} byte{'s' if extra != 1 else ''} of trailing data after the "
                      f"torrent ends at offset {end}: ignored, as clients ignore them")
        data = data[:end]
    info = meta.get(b"info")
    if info is None:
        raise Failure("not a torrent: no 'info' dictionary")
    if not isinstance(info, dict):
        raise Failure("not a torrent: 'info' is not a dictionary")
    t.meta, t.info = meta, info
    start, stop = spans[b"info"]
    t.info_bytes = data[start:stop]

    _read_form(t, data, meta)
    _read_info(t, info)
    _read_files(t, info)
    _read_pieces(t, info)
    _read_top(t, meta)
    _hash(t)
    return t


def _top_level(data):
    """(the top-level dictionary, {key: (start, end) of its value}, the offset after it).

    The module's readers read each value once; the offsets they return delimit the bytes as
    they stand. A key given twice keeps its later value, as bdecode's dictionary does.
    """
    table = vorlaken.decode_func
    decode_string = vorlaken.decode_string
    meta = {}
    spans = {}
    f = 1
    try:
        while data[f] != _E:
            key, start = decode_string(data, f)
            value, f = table[data[start]](data, start)
            meta[key] = value
            spans[key] = (start, f)
    except (*READER_ERRORS, RecursionError) as e:
        raise not_bencode(data, e) from None
    return meta, spans, f + 1


def _read_form(t, data, meta):
    """Whether the file is canonical, and what in its form clients refuse or read otherwise.

    Re-encoding answers the first for almost every file at C speed; only a file that is not
    canonical is walked token by token, to find where and how.
    """
    with deeper():
        again = vorlaken.bencode(meta)
    if again == data:
        return
    t.canonical = False
    refused = 0
    for d in deviations(data):
        if t.first_deviation is None:
            t.first_deviation = (d.offset, d.reason)
        if d.kind == REPEATED:
            t.problem(d.field, f"appears more than once (offset {d.offset}): clients differ on "
                               "which they read; libtorrent reads the first, this tool the last")
        elif d.kind == REFUSED:
            refused += 1
            if refused <= _MAX_FORM_PROBLEMS:
                t.problem(d.field, f"offset {d.offset}: {d.reason}, which strict readers such "
                                   "as libtorrent refuse")
    if refused > _MAX_FORM_PROBLEMS:
        t.problem("", f"{refused - _MAX_FORM_PROBLEMS} more numbers in forms that strict "
                      "readers refuse")


def _text_field(t, d, key, where):
    """A byte string that only describes the torrent: reported and left out when not one."""
    return _typed_field(t, d, key, where, bytes, "a byte string")


def _int_field(t, d, key, where):
    return _typed_field(t, d, key, where, int, "an integer")


def _typed_field(t, d, key, where, kind, what):
    value = d.get(key)
    if value is None or type(value) is kind:
        return value
    t.problem(where + key.decode(), f"is {_kind(value)}, not {what}: left out")
    return None


def _kind(value):
    if type(value) is int:
        return f"the integer {value}"
    if type(value) is bytes:
        return "a byte string"
    if isinstance(value, list):
        return "a list"
    return "a dictionary"


def _read_info(t, info):
    version = info.get(b"meta version")
    if version is not None and version != 2:
        if type(version) is int and version != 1:
            t.problem("info.meta version", f"{version} is no known version: libtorrent refuses "
                                           "the torrent")
        elif type(version) is not int:
            t.problem("info.meta version", f"is {_kind(version)}, not an integer")
    t.v1 = b"pieces" in info
    # A later version would still have a file tree; read it so, with the warning above.
    t.v2 = type(version) is int and version >= 2 and b"file tree" in info
    if version == 2 and not t.v2:
        t.problem("info.file tree", "missing, though meta version is 2: read as v1")

    name = info.get(b"name")
    if name is None:
        t.problem("info.name", "missing: libtorrent refuses the torrent")
    elif type(name) is not bytes:
        t.problem("info.name", f"is {_kind(name)}, not a byte string: libtorrent refuses the "
                               "torrent")
    else:
        t.name = name
        if name in _SPECIAL_COMPONENTS:
            t.problem("info.name", f"'{escape(name)}' names no file or directory a client can "
                                   "make: libtorrent refuses the torrent")
        elif b"/" in name or b"\0" in name:
            t.problem("info.name", "holds '/' or a NUL byte: clients rewrite it")

    size = info.get(b"piece length")
    if size is None or type(size) is not int or size <= 0:
        what = "missing" if size is None else (
            f"{size}" if type(size) is int else f"{_kind(size)}, not an integer")
        t.problem("info.piece length", f"{what}: clients refuse a torrent without a positive "
                                       "piece length")
    else:
        t.piece_length = size
        # v1 clients take any positive length (libtorrent and transmission alike); v2 hashes
        # 16 KiB blocks into a tree, a power of two of them to a piece.
        if t.v2 and size & (size - 1):
            t.problem("info.piece length", f"{size} is not a power of two, as v2 requires: "
                                           "libtorrent refuses the torrent")
        elif t.v2 and size < BLOCK:
            t.problem("info.piece length", f"{size} is under the 16 KiB that v2 requires: "
                                           "libtorrent refuses the torrent")
        elif size > MAX_PIECE_LENGTH:
            t.problem("info.piece length", f"{size} is over the {MAX_PIECE_LENGTH} that "
                                           "libtorrent accepts: it refuses the torrent")

    private = info.get(b"private")
    if private is not None:
        if type(private) is int:
            t.private = private != 0  # clients read any non-zero value as private
        else:
            t.problem("info.private", f"is {_kind(private)}, not an integer: clients read the "
                                      "torrent as public")
    t.source = _text_field(t, info, b"source", "info.")


def _read_top(t, meta):
    t.comment = _text_field(t, meta, b"comment", "")
    t.created_by = _text_field(t, meta, b"created by", "")
    t.creation_date = _int_field(t, meta, b"creation date", "")
    t.announce = _text_field(t, meta, b"announce", "")
    tiers = meta.get(b"announce-list")
    if tiers is not None and not isinstance(tiers, list):
        t.problem("announce-list", f"is {_kind(tiers)}, not a list of tiers: left out")
        tiers = None
    for i, tier in enumerate(tiers or ()):
        if not isinstance(tier, list):
            t.problem(f"announce-list[{i}]", f"is {_kind(tier)}, not a list of URLs: left out")
            continue
        urls = []
        for j, url in enumerate(tier):
            if type(url) is not bytes:
                t.problem(f"announce-list[{i}][{j}]", f"is {_kind(url)}, not a URL: left out")
            elif url:
                urls.append(url)
        if urls:
            t.announce_list.append(urls)

    seeds = meta.get(b"url-list")
    if type(seeds) is bytes:
        seeds = [seeds]
    if seeds is not None and not isinstance(seeds, list):
        t.problem("url-list", f"is {_kind(seeds)}, not a URL or a list of URLs: left out")
        seeds = None
    for i, url in enumerate(seeds or ()):
        if type(url) is not bytes:
            t.problem(f"url-list[{i}]", f"is {_kind(url)}, not a URL: left out")
        elif url:
            t.web_seeds.append(url)


# -- files --------------------------------------------------------------------------------

def _read_files(t, info):
    v1_files = _v1_files(t, info) if t.v1 or not t.v2 else None
    v2_files = _v2_files(t, info) if t.v2 else None
    if type(v1_files) is tuple:  # plain files, as columns
        if v2_files is None:
            t._files, t._columns, t._joined = None, v1_files[:3], v1_files[3]
            v1_files = None
        else:
            v1_files = list(map(_file, zip(v1_files[0], v1_files[1], v1_files[2] or repeat(b""),
                                           repeat(None), repeat(None))))
    if v2_files is None:
        if v1_files is not None:
            t._files = v1_files
    elif v1_files is None:
        t._files = v2_files
    else:
        t._files = _hybrid_files(t, v1_files, v2_files)
    if not t.columns()[0] and not t.left_out:
        field = "info.file tree" if t.v2 and not t.v1 else (
            "info.files" if b"files" in info else "info")
        t.problem(field, "no files: clients refuse a torrent without any")
    if t.v2:
        _read_layers(t)


def _v1_files(t, info):
    files = info.get(b"files")
    if files is None:
        return _single_v1_file(t, info)
    if not isinstance(files, list):
        t.problem("info.files", f"is {_kind(files)}, not a list: clients refuse the torrent")
        return []
    plain = _plain_v1_files(files)
    if plain is not None:
        return plain
    out = []
    for i, entry in enumerate(files):
        f = _v1_file(t, i, entry)
        if f is not None:
            out.append(f)
    return out


def _plain_v1_files(files):
    """(paths, lengths, attrs or None, joined) of ``files`` when every entry is plain, else
    None; in a few passes at C speed. ``joined`` is every path joined by '/', in a row,
    separated by '/\\0/', and framed by '/'.

    Plain: a dictionary with an integer length that clients accept, a path of byte strings
    that are neither empty, '.' nor '..' and hold no '/' or NUL byte, and no attr, or one
    without a symbolic link. Anything else is read entry by entry, with its problems.
    """
    try:
        lengths = list(map(_LENGTH, files))
        paths = list(map(_PATH, files))
        # Every path, its components joined by '/', the paths by '/\0/', all inside '/': a
        # component that is empty, '.' or '..' shows as '//', '/./' or '/../', and one that
        # holds a '/' or a NUL byte as one more than the components account for.
        joined = b"/" + b"/\0/".join([b"/".join(p) for p in paths]) + b"/"
    except (KeyError, TypeError):
        return None
    # (An entry that is no dictionary, or a path that is no list of byte strings, has already
    # failed above, but for a path that is a dictionary of them; an empty path shows as '//'.
    # A length that is no integer fails to compare with one.)
    try:
        if not files or min(lengths) < 0 or max(lengths) > MAX_FILE_SIZE:
            return None
    except TypeError:
        return None
    if (set(map(type, paths)) != {list}
            or joined.count(b"/") != sum(map(len, paths)) + len(paths)
            or joined.count(b"\0") != len(paths) - 1
            or b"//" in joined or b"/./" in joined or b"/../" in joined):
        return None
    if sum(map(len, files)) == 2 * len(files):  # nothing but length and path
        return paths, lengths, None, joined
    attrs = [e.get(b"attr", b"") for e in files]
    if set(map(type, attrs)) != {bytes} or any(b"l" in a for a in attrs):
        return None
    return paths, lengths, attrs, joined


def _single_v1_file(t, info):
    length = _file_length(t, info, "info.length", "missing, and no 'files' either")
    if length is None:
        return []
    t.single_file = True
    attr = info.get(b"attr", b"")
    if type(attr) is not bytes:
        t.problem("info.attr", f"is {_kind(attr)}, not a byte string: ignored")
        attr = b""
    link = _symlink_path(t, info, attr, "info") if b"l" in attr else None
    return [TorrentFile([t.name if t.name is not None else b"?"], length, attr, link)]


def _v1_file(t, i, entry):
    """The file at info.files[i], with each problem reported; None when it is left out."""
    where = f"info.files[{i}]"
    if not isinstance(entry, dict):
        t.problem(where, f"is {_kind(entry)}, not a dictionary: clients refuse the torrent")
        t.left_out += 1
        return None
    length = _file_length(t, entry, where + ".length")
    if length is None:
        return None
    path = entry.get(b"path")
    if not isinstance(path, list) or not path:
        what = "missing" if path is None else "empty" if path == [] else (
            f"{_kind(path)}, not a list")
        t.problem(where + ".path", f"{what}: clients refuse the torrent")
        t.left_out += 1
        return None
    components = _components(t, path, where + ".path")
    if not components:
        t.left_out += 1
        return None
    attr = entry.get(b"attr", b"")
    if type(attr) is not bytes:
        t.problem(where + ".attr", f"is {_kind(attr)}, not a byte string: ignored")
        attr = b""
    link = _symlink_path(t, entry, attr, where) if b"l" in attr else None
    return TorrentFile(components, length, attr, link)


def _file_length(t, entry, where, missing="missing"):
    """The length of a file's ``entry``; None, with the problem reported and the file left
    out, when it is missing, no integer or negative."""
    length = entry.get(b"length")
    if type(length) is not int:
        what = missing if length is None else f"{_kind(length)}, not an integer"
        t.problem(where, f"{what}: clients refuse the torrent")
        t.left_out += 1
        return None
    return length if _length_ok(t, length, where) else None


def _length_ok(t, length, where):
    """Whether a file's ``length`` can be read as one; a negative one is left out."""
    if length < 0:
        t.problem(where, f"{length} is negative: clients refuse the torrent")
        t.left_out += 1
        return False
    if length > MAX_FILE_SIZE:
        t.problem(where, f"{length} is over the {MAX_FILE_SIZE} bytes that libtorrent accepts "
                         "for a file: it refuses the torrent")
    return True


def _components(t, path, where):
    """The byte-string components of ``path``, each problem reported."""
    out = []
    for j, c in enumerate(path):
        if type(c) is not bytes:
            t.problem(f"{where}[{j}]", f"is {_kind(c)}, not a byte string: left out")
            continue
        problem = _component_problem(c)
        if problem is not None:
            t.problem(f"{where}[{j}]", problem)
        out.append(c)
    return out


def _component_problem(c):
    """What a client makes of the path component ``c`` (bytes) when it is not a plain name,
    or None: an empty, '.' or '..' component, or one holding '/' or a NUL byte, would take a
    client outside the torrent's directory or nowhere; libtorrent drops or rewrites it."""
    if c in _SPECIAL_COMPONENTS:
        return f"the component {c.decode()!r} leads outside the torrent or nowhere: clients " \
               "drop or refuse it"
    if b"/" in c or b"\0" in c:
        return "holds '/' or a NUL byte: clients rewrite it"
    return None


def _symlink_path(t, entry, attr, where):
    target = entry.get(b"symlink path")
    if target is None:
        t.problem(where + ".symlink path", "missing, though attr marks a symbolic link: "
                                           "clients make an ordinary file")
        return None
    if not isinstance(target, list) or not all(type(c) is bytes for c in target):
        t.problem(where + ".symlink path", f"is {_kind(target)}, not a list of byte strings: "
                                           "clients make an ordinary file")
        return None
    if b".." in target:
        t.problem(where + ".symlink path", "holds '..': clients refuse a link that leads out "
                                           "of the torrent")
    return list(target)


def _v2_files(t, info):
    tree = info[b"file tree"]
    if not isinstance(tree, dict):
        t.problem("info.file tree", f"is {_kind(tree)}, not a dictionary: clients refuse the "
                                    "torrent")
        return []
    out = []
    # Depth first in the tree's own order, with a stack of iterators instead of recursion.
    stack = [([], iter(tree.items()))]
    while stack:
        path, items = stack[-1]
        for component, child in items:
            here = path + [component]
            problem = _component_problem(component)
            if problem is not None:
                t.problem(_tree_field(here), problem)
            if not isinstance(child, dict):
                t.problem(_tree_field(here), f"is {_kind(child)}, not a dictionary: left out")
                continue
            if b"" not in child:
                if not child:
                    t.problem(_tree_field(here), "an empty directory, which a file tree cannot "
                                                 "hold: left out")
                stack.append((here, iter(child.items())))
                break
            if len(child) > 1:
                t.problem(_tree_field(here), "is a file and a directory at once: the directory "
                                             "is left out")
            f = _v2_file(t, child[b""], here)
            if f is not None:
                out.append(f)
        else:
            stack.pop()
    # A single-file torrent's tree holds just the file, under the torrent's own name.
    t.single_file = len(out) == 1 and out[0].path == [t.name]
    return out


def _tree_field(path):
    return "info.file tree/" + "/".join(escape(c) for c in path)


def _v2_file(t, entry, path):
    if not isinstance(entry, dict):
        t.problem(_tree_field(path), f"is {_kind(entry)}, not a file's dictionary: left out")
        t.left_out += 1
        return None
    attr = entry.get(b"attr", b"")
    if type(attr) is not bytes:
        t.problem(_tree_field(path) + ".attr", f"is {_kind(attr)}, not a byte string: ignored")
        attr = b""
    length = _file_length(t, entry, _tree_field(path) + ".length")
    if length is None:
        return None
    if b"l" in attr:
        return TorrentFile(path, length, attr, _symlink_path(t, entry, attr, _tree_field(path)))
    root = entry.get(b"pieces root")
    if length and (type(root) is not bytes or len(root) != 32):
        what = "missing" if root is None else "not 32 bytes"
        t.problem(_tree_field(path) + ".pieces root", f"{what}: libtorrent refuses a v2 file "
                                                      "without its merkle root")
        root = None
    return TorrentFile(path, length, attr, None, root if type(root) is bytes else None)


def _hybrid_files(t, v1_files, v2_files):
    """The v1 list of a hybrid torrent, padding and all, with the roots of the v2 tree."""
    content = [f for f in v1_files if not f.padding]
    if [(f.path, f.length) for f in content] != [(f.path, f.length) for f in v2_files]:
        t.problem("info", "the v1 file list and the v2 file tree describe different files: "
                          "libtorrent refuses the torrent")
        return v1_files
    roots = iter([g.pieces_root for g in v2_files])
    return [f if f.padding else _file((*f[:4], next(roots))) for f in v1_files]


def _read_pieces(t, info):
    size = t.piece_length
    pieces = info.get(b"pieces")
    if t.v1:
        if type(pieces) is not bytes:
            t.problem("info.pieces", f"is {_kind(pieces)}, not a byte string: clients refuse "
                                     "the torrent")
        elif len(pieces) % 20:
            t.problem("info.pieces", f"{len(pieces)} bytes, not a whole number of 20-byte "
                                     "SHA-1 hashes: clients refuse the torrent")
        else:
            t.piece_count = len(pieces) // 20
            # Without the files it left out, or with none at all, the size proves nothing.
            if size is not None and not t.left_out and t.columns()[0]:
                total = sum(t.columns()[1])  # padding included: it fills pieces
                wanted = -(-total // size)
                if wanted != t.piece_count:
                    t.problem("info.pieces", f"{count(t.piece_count, 'hash', 'hashes')}, "
                                             f"where {total} bytes in pieces of {size} need "
                                             f"{wanted}: clients refuse the torrent")
    elif not t.v2:
        t.problem("info.pieces", "missing, and no v2 file tree either: clients refuse the "
                                 "torrent")
    elif size is not None:
        # v2: every file starts a piece of its own.
        t.piece_count = sum(-(-f.length // size) for f in t.files if not f.symlink)


def _read_layers(t):
    layers = t.meta.get(b"piece layers")
    if layers is not None and not isinstance(layers, dict):
        t.problem("piece layers", f"is {_kind(layers)}, not a dictionary: clients refuse the "
                                  "torrent")
        return
    t.piece_layers = layers
    size = t.piece_length
    if size is None or size < BLOCK or size & (size - 1):  # reported: layers mean nothing
        return
    for f in t.files:
        if f.pieces_root is None or f.length <= size:
            continue
        where = "piece layers[" + "/".join(escape(c) for c in f.path) + "]"
        layer = layers.get(f.pieces_root) if layers is not None else None
        if layer is None:
            t.problem(where, "missing: clients must fetch the file's piece hashes from peers "
                             "before they can check its data")
        elif type(layer) is not bytes or len(layer) != 32 * -(-f.length // size):
            t.problem(where, f"is not the {-(-f.length // size)} hashes of 32 bytes that the "
                             "file's pieces need: libtorrent refuses the torrent")


# Loading OpenSSL for hashlib costs a command as much time as the interpreter's own hash
# functions take for about a megabyte, and an info dictionary is seldom larger: below this size
# the interpreter's own are used, when it has them.
_OWN_HASH_LIMIT = 2 ** 20
_OWN_HASHES = {"sha1": (("_sha1", "sha1"),),
               "sha256": (("_sha2", "sha256"), ("_sha256", "sha256"))}  # 3.12 on; 3.11


def _digest(name, size):
    """The constructor of hash ``name`` best for hashing ``size`` bytes once."""
    if size <= _OWN_HASH_LIMIT:
        for module, function in _OWN_HASHES[name]:
            try:
                return getattr(__import__(module), function)
            except (ImportError, AttributeError):
                pass
    import hashlib

    return getattr(hashlib, name)


def _hash(t):
    size = len(t.info_bytes)
    wanted = [("v1", _digest("sha1", size))] if t.v1 or not t.v2 else []
    if t.v2:
        wanted.append(("v2", _digest("sha256", size)))
    again = None
    if not t.canonical:
        with deeper():
            again = vorlaken.bencode(t.info)
        if again == t.info_bytes:
            again = None
    for label, algorithm in wanted:
        setattr(t, "info_hash_" + label, algorithm(t.info_bytes).hexdigest())
        if again is not None:
            setattr(t, "reencoded_info_hash_" + label, algorithm(again).hexdigest())
