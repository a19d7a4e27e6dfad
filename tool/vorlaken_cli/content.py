"""The files a torrent is made of: walking a path into a fixed list, and checking paths.

The list is the same whatever order the directory listing comes in: files are sorted by their
path. Names are checked on the way in: every component of a torrent path must be valid UTF-8
(the metainfo format says so, and a name that is not cannot be written portably), and none may
be empty, "." or "..", or hold "/" or a NUL byte (a client would write outside its download
directory).
"""

import fnmatch
import os
import stat
from collections import namedtuple

from .common import Failure
from .text import path_text


class File(namedtuple("File", "path length source executable", defaults=(None, False))):
    """One file of a torrent.

    ``path`` holds the components below the torrent's root (for a single-file torrent, just
    its name); ``source`` is where its bytes are on disk, or None for a padding file, whose
    bytes are zeros.
    """

    __slots__ = ()

    @property
    def padding(self):
        return self.source is None


class Content(namedtuple("Content", "name single files skipped", defaults=((),))):
    """What a path holds: the torrent's name, whether it is a single file, the files, and
    (path, why) of what the walk left out that the user may want to know about."""

    __slots__ = ()

    @property
    def total(self):
        return sum(f.length for f in self.files)


def component_problem(name):
    """Why ``name`` (str or bytes) cannot be a component of a torrent path, or None."""
    raw = name.encode("utf-8", "surrogateescape") if isinstance(name, str) else name
    if not raw:
        return "an empty component"
    if raw in (b".", b".."):
        return f"a {raw.decode()!r} component"
    if b"/" in raw or b"\0" in raw:
        return "a component holding '/' or a NUL byte"
    try:
        raw.decode("utf-8")
    except UnicodeDecodeError:
        return "a name that is not valid UTF-8"
    return None


def v1_order(files):
    """Files sorted by their whole path as bytes, as mktorrent and transmission-create sort.

    "a.txt" comes before "a/b" here, since "." sorts before "/"; so a v1 torrent of the same
    files has the same info-hash as theirs.
    """
    return sorted(files, key=lambda f: "/".join(f.path).encode())


def tree_order(files):
    """Files sorted component by component: the order of a v2 file tree ("a/b" before "a.txt")."""
    return sorted(files, key=lambda f: [c.encode() for c in f.path])


def _excluded(patterns, name, relative):
    for pattern in patterns:
        target = relative if "/" in pattern else name
        if fnmatch.fnmatchcase(target, pattern.strip("/")):
            return True
    return False


def collect(path, *, exclude=(), skip_hidden=False, skip_symlinks=False, name=None):
    """The files under ``path`` (a file or a directory), in tree order.

    ``exclude`` holds glob patterns: one without "/" is matched against each file's and each
    directory's own name, one with "/" against the path below the root ("docs/*.tmp"). Hidden
    names (starting with ".") are kept unless ``skip_hidden``, and symbolic links are followed
    unless ``skip_symlinks``, as mktorrent and libtorrent do; a link that leads back into a
    directory it is in is refused rather than followed for ever. ``path`` itself is always
    taken, hidden or a link. Refuses names that cannot be torrent paths, files that are not
    regular files, and a path with no files.
    """
    path = os.fspath(path)
    try:
        st = os.stat(path)
    except OSError as e:
        raise Failure(f"{path_text(path)}: {e.strerror or e}") from None
    if name is None:
        name = os.path.basename(os.path.abspath(path))
        if not name:
            raise Failure(f"{path_text(path)}: has no name of its own; give one with --name")
    problem = component_problem(name)
    if problem is not None:
        raise Failure(f"{path_text(name)}: cannot be the torrent's name: it is {problem}")
    if stat.S_ISREG(st.st_mode):
        return Content(name, True, (File((name,), st.st_size, path, _executable(st)),))
    if not stat.S_ISDIR(st.st_mode):
        raise Failure(f"{path_text(path)}: neither a regular file nor a directory")

    files, skipped = [], []
    # Depth first with a stack of our own: no depth of directories is too deep.
    stack = [((), path, {(st.st_dev, st.st_ino)})]
    while stack:
        below, directory, ancestors = stack.pop()
        try:
            entries = sorted(os.scandir(directory), key=lambda e: e.name)
        except OSError as e:
            raise Failure(f"{path_text(directory)}: {e.strerror or e}") from None
        for entry in entries:
            relative = "/".join(below + (entry.name,))
            if skip_hidden and entry.name.startswith("."):
                continue
            if _excluded(exclude, entry.name, relative):
                continue
            link = entry.is_symlink()
            if link and skip_symlinks:
                skipped.append((relative, "a symbolic link"))
                continue
            problem = component_problem(entry.name)
            if problem is not None:
                raise Failure(f"{path_text(entry.path)}: cannot be in a torrent: it has {problem}; "
                              "rename it or leave it out with --exclude")
            try:
                st = os.stat(entry.path)
            except OSError as e:
                what = "a broken symbolic link" if link else (e.strerror or str(e))
                raise Failure(f"{path_text(entry.path)}: {what}") from None
            if stat.S_ISDIR(st.st_mode):
                key = (st.st_dev, st.st_ino)
                if key in ancestors:
                    raise Failure(f"{path_text(entry.path)}: a symbolic link into a directory that "
                                  "holds it: following it would never end (--skip-symlinks "
                                  "leaves links out)")
                stack.append((below + (entry.name,), entry.path, ancestors | {key}))
            elif stat.S_ISREG(st.st_mode):
                files.append(File(below + (entry.name,), st.st_size, entry.path,
                                  _executable(st)))
            else:
                raise Failure(f"{path_text(entry.path)}: not a regular file (leave it out with "
                              "--exclude)")
    if not files:
        raise Failure(f"{path_text(path)}: no files to put in a torrent")
    return Content(name, False, tuple(tree_order(files)), tuple(skipped))


def _executable(st):
    return bool(st.st_mode & stat.S_IXUSR)


def with_padding(files, piece_length):
    """The files of a hybrid torrent's v1 part: a padding file before every file that does not
    start on a piece boundary.

    So each non-empty file starts a piece, as in the v2 part. Empty files take no room and get
    no padding, and nothing follows the last file: libtorrent places padding the same way.
    """
    out, offset = [], 0
    for f in files:
        gap = -offset % piece_length
        if f.length and gap:
            out.append(File((".pad", str(gap)), gap))
            offset += gap
        out.append(f)
        offset += f.length
    return out
