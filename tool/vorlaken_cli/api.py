"""The Python API beneath ``vorlaken create`` and ``vorlaken verify``.

    >>> from vorlaken_cli import api
    >>> made = api.create_torrent("data", format="hybrid", trackers=["udp://t.example:1337"])
    >>> made.write("data.torrent")
    >>> made.info_hash_v1, made.info_hash_v2          # hex digests (None where none)
    >>> report = api.verify_torrent("data.torrent", ".")
    >>> report.ok, api.problems(report)

A torrent to read may be given as a file's path, its bytes, or the ``Torrent`` that
``vorlaken_cli.read_torrent`` or ``load_torrent`` made of it (the model of ``vorlaken show``).
Every function raises ``api.Failure`` (one line that says what is wrong) for input it cannot
use: a path that cannot be read, a name that cannot be in a torrent, a torrent that is not
one. The commands are thin layers over these functions. (Each imports what it needs when
it is called, so that a command starts no slower than it must.)
"""

import os

from . import content as _content
from . import create as _create
from .common import Failure
from .create import CREATED_BY, FORMATS, auto_piece_length
from .hashing import default_threads
from .text import path_text

__all__ = ["CREATED_BY", "FORMATS", "NOW", "CreatedTorrent", "Failure", "auto_piece_length",
           "collect_files", "create_torrent", "default_threads", "info_hashes", "magnet_link",
           "problems", "read_layout", "report_json", "summary", "verify_torrent"]

NOW = "now"


class CreatedTorrent:
    """A torrent made by ``create_torrent``.

    ``data`` is the metainfo file's bytes; ``info_hash_v1`` and ``info_hash_v2`` are hex digests
    (None for the hash a format does not have); ``format`` is "v1", "v2" or "hybrid";
    ``name``, ``files`` (a list of (path components, length), padding left out),
    ``total_size``, ``piece_length`` and ``piece_count`` describe it; ``torrent`` is what
    ``read_torrent`` makes of it, as ``vorlaken show`` reads it.
    """

    def __init__(self, made):
        self.data = made.data
        self.format = made.format
        self.info_hash_v1 = made.info_hash_v1.hex() if made.info_hash_v1 else None
        self.info_hash_v2 = made.info_hash_v2.hex() if made.info_hash_v2 else None
        self.name = made.content.name
        self.files = [(list(f.path), f.length) for f in made.content.files]
        self.total_size = made.content.total
        self.piece_length = made.piece_length
        if self.format == "v1":
            self.piece_count = -(-self.total_size // self.piece_length)
        else:
            self.piece_count = sum(-(-n // self.piece_length) for _, n in self.files)
        self._torrent = None

    @property
    def torrent(self):
        if self._torrent is None:
            from .torrent import read_torrent

            self._torrent = read_torrent(self.data)
        return self._torrent

    @property
    def magnet(self):
        """The torrent's magnet link (BEP 9, BEP 52), as ``vorlaken magnet`` gives it."""
        return magnet_link(self.torrent)

    def write(self, path, force=False):
        """Writes the torrent to ``path``, refusing to replace a file there unless ``force``.

        The file is written whole or not at all: the bytes go to a temporary file beside it,
        which takes its name only once complete.
        """
        from .console import Console, OutputError, output_file

        try:
            with output_file(os.fspath(path), Console(), overwrite=force) as out:
                out.write(self.data)
        except OutputError as e:
            raise Failure(str(e)) from None


def _tiers(trackers):
    # A string stands for a tier of its own; a list or tuple is a tier of several trackers.
    return [[t] if isinstance(t, str) else list(t) for t in trackers]


def create_torrent(path, *, format="v1", piece_length=None, name=None, trackers=(),
                   web_seeds=(), private=False, source=None, comment=None,
                   created_by=CREATED_BY, creation_date=NOW, exclude=(), skip_hidden=False,
                   skip_symlinks=False, threads=None, progress=None):
    """Makes a torrent of the file or directory ``path`` (or of what ``collect_files``
    found); returns a ``Torrent``.

    - ``format``: "v1" (the default, which every client reads), "v2" or "hybrid".
    - ``piece_length``: bytes, a power of two of at least 16 KiB; by default
      ``auto_piece_length`` of the total size.
    - ``trackers``: each item a tier, either one URL or a list of URLs; ``web_seeds``: URLs.
    - ``created_by`` and ``creation_date`` (seconds since the epoch; "now" by default, or
      SOURCE_DATE_EPOCH when that is set): None leaves each out, so that two runs give the same
      bytes.
    - ``exclude``: glob patterns; one without "/" matches any file's or directory's name, one
      with "/" the path below the top ("docs/*.tmp"). ``skip_hidden`` leaves out names that
      start with "."; ``skip_symlinks`` leaves out symbolic links, which are otherwise followed.
    - ``threads``: how many threads hash (default: one per processor); ``progress``: called
      with a number of bytes each time that many more are hashed.
    """
    if isinstance(path, _content.Content):  # what collect_files found already
        found = path
    else:
        found = _content.collect(path, exclude=exclude, skip_hidden=skip_hidden,
                                 skip_symlinks=skip_symlinks, name=name)
    if creation_date == NOW:
        creation_date = _create.creation_time()
    made = _create.make(found, format, piece_length=piece_length, trackers=_tiers(trackers),
                        web_seeds=list(web_seeds), private=private, source=source,
                        comment=comment, created_by=created_by, creation_date=creation_date,
                        threads=threads, progress=progress)
    return CreatedTorrent(made)


def collect_files(path, *, name=None, exclude=(), skip_hidden=False, skip_symlinks=False):
    """What ``create_torrent`` would put in the torrent, without hashing: a content.Content
    (``name``, ``single``, ``files``, ``total``, and what was ``skipped``)."""
    return _content.collect(path, exclude=exclude, skip_hidden=skip_hidden,
                            skip_symlinks=skip_symlinks, name=name)


def read_layout(torrent):
    """What ``torrent`` (a file's path, its bytes or a Torrent) says the data is: a
    verify.Layout with the ``files`` (each with its ``path`` below the top and ``length``), the
    ``format``, ``piece_length`` and ``piece_count``. Reading it once and handing it to
    ``verify_torrent`` saves reading it twice."""
    from . import verify

    if isinstance(torrent, verify.Layout):
        return torrent
    return verify.read_layout(_torrent(torrent))


def _torrent(torrent):
    """The Torrent (as read_torrent makes it) of a file's path, its bytes, a Torrent or a
    CreatedTorrent."""
    from .torrent import Torrent, load_torrent, read_torrent

    if isinstance(torrent, Torrent):
        return torrent
    if isinstance(torrent, CreatedTorrent):
        return torrent.torrent
    if isinstance(torrent, (bytes, bytearray, memoryview)):
        return read_torrent(bytes(torrent))
    try:
        return load_torrent(os.fspath(torrent))
    except Failure as e:
        raise Failure(f"{path_text(torrent)}: {e}") from None


def info_hashes(torrent):
    """The info-hashes of ``torrent`` (a file's path, its bytes or a Torrent) as hex: (v1, v2),
    None where the torrent has none. They are taken over the info dictionary's bytes as they
    stand in the file, as clients take them."""
    t = _torrent(torrent)
    return t.info_hash_v1, t.info_hash_v2


def magnet_link(torrent):
    """The magnet link of ``torrent`` (a file's path, its bytes or a Torrent), as ``vorlaken
    magnet`` gives it."""
    from .magnet import magnet_link as link

    return link(_torrent(torrent))


def verify_torrent(torrent, path, *, threads=None, progress=None):
    """Checks the data at ``path`` against ``torrent`` (a file's path, its bytes, a Torrent, or
    what ``read_layout`` made of it).

    ``path`` is the directory that holds the torrent's top-level name, or for a single-file
    torrent the file itself or its directory. Returns a report: ``ok``; ``files``, one entry
    per file with its ``problem`` ("missing", "directory", "not regular", "unreadable",
    "shorter", "longer" or None) and ``bad`` pieces; ``bad_pieces``, the index of every piece
    that does not match. ``problems(report)`` says it in words.
    """
    from .verify import verify

    return verify(read_layout(torrent), path, threads=threads, progress=progress)


def problems(report):
    """A verify report's problems, one line each: "PATH: what is wrong"."""
    from .verify import lines

    return lines(report)


def summary(report):
    """A verify report in one line."""
    from .verify import summary

    return summary(report)


def report_json(report):
    """A verify report as a value for json.dump, as ``vorlaken verify --json`` prints it."""
    from .verify import as_json

    return as_json(report)
