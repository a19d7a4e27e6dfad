"""Piece hashing at the machine's speed: v1 SHA-1 pieces, v2 merkle leaves, or both at once.

The data is cut into jobs of consecutive pieces (a few MiB each, never across files for v2),
and a pool of threads hashes them: hashlib lets go of the interpreter lock while it hashes a
large buffer, so threads run on all cores. Each thread reads its job in large sequential
chunks into a buffer of its own, and at most a few jobs wait for the main thread at any time,
so memory stays at a few chunks per thread whatever the size of the data. Results come back
in order, and the main thread reports progress as jobs finish.

A piece that cannot be read whole (a file missing, shorter than expected, unreadable) comes
back as None, and the reason is kept by file: ``create`` refuses to go on, ``verify`` counts
the piece as bad.
"""

import bisect
import collections
import concurrent.futures
import hashlib
import itertools
import os
import threading

from . import merkle

CHUNK = 2 ** 20  # bytes per read: small enough to stay in a core's cache while hashed
JOB = 16 * 2 ** 20  # bytes per job at most, so that jobs spread well over the threads

# The source of a file known to be missing or not a regular file: its pieces fail at once,
# without opening anything (a named pipe would block the reader).
class _Absent:
    def __repr__(self):
        return "ABSENT"


ABSENT = _Absent()

_sha1 = hashlib.sha1
_sha256 = hashlib.sha256
_BLOCK = merkle.BLOCK


def default_threads():
    """The number of processors this process may run on."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


class _Reader:
    """Reads spans of a stream made of files (and of zeros, for padding), one file open."""

    def __init__(self, files, starts=None):
        self.files = files
        if starts is None:
            starts = list(itertools.accumulate((f.length for f in files), initial=0))
        self.starts = starts  # where each file begins in the stream
        self.errors = {}  # source -> why it could not be read
        self._open = None  # [source, file object or None when it failed, position]

    def read(self, view, pos):
        """Fills ``view`` with the stream's bytes from ``pos``; returns the spans that failed.

        The spans are (start, stop) offsets in ``view``, and usually there are none.
        """
        failed = []
        done, n = 0, len(view)
        i = bisect.bisect_right(self.starts, pos) - 1
        while done < n:
            f = self.files[i]
            offset = pos + done - self.starts[i]
            take = min(f.length - offset, n - done)
            if take > 0:
                part = view[done:done + take]
                if f.source is None:
                    part[:] = _zeros(take)
                else:
                    got = self._read_file(f.source, part, offset)
                    if got < take:
                        failed.append((done + got, done + take))
                done += take
            i += 1
        return failed

    def _read_file(self, source, part, offset):
        """Reads ``part`` from ``source`` at ``offset``; returns how many bytes it got."""
        if source is ABSENT:
            return 0
        if self._open is None or self._open[0] != source:
            self.close()
            try:
                handle = open(source, "rb", buffering=0)
            except OSError as e:
                self._fail(source, e)
                handle = None
            self._open = [source, handle, 0]
        handle = self._open[1]
        if handle is None:
            return 0
        got = 0
        try:
            if self._open[2] != offset:
                handle.seek(offset)
            while got < len(part):
                n = handle.readinto(part[got:])
                if not n:
                    self.errors.setdefault(source, "shorter than expected")
                    break
                got += n
        except OSError as e:
            self._fail(source, e)
        self._open[2] = offset + got if got == len(part) else -1
        return got

    def _fail(self, source, e):
        self.errors.setdefault(source, e.strerror or str(e))

    def close(self):
        if self._open is not None and self._open[1] is not None:
            self._open[1].close()
        self._open = None


def _overlaps(spans, start, stop):
    return any(a < stop and start < b for a, b in spans)


class Hashed:
    """What hashing gave: ``pieces`` (v1 SHA-1 digests, None for a piece that could not be
    read), ``files`` (for v2, per file: the hashes of its pieces as merkle.piece_root gives
    them, and for hybrid torrents its v1 piece digests too) and ``errors`` (source -> why)."""

    def __init__(self):
        self.pieces = []
        self.files = []
        self.errors = {}


class Hasher:
    """Hashes pieces on ``threads`` threads, calling ``progress(bytes)`` as jobs finish."""

    def __init__(self, piece_length, threads=None, progress=None):
        if piece_length < 1:
            raise ValueError("the piece length must be positive")
        self.piece_length = piece_length
        self.threads = max(1, threads or default_threads())
        self.progress = progress
        # Pieces up to CHUNK are read several at a time, larger ones CHUNK at a time.
        self.unit = min(piece_length, CHUNK)
        self.step = CHUNK // piece_length * piece_length if piece_length <= CHUNK else CHUNK
        self._local = threading.local()

    def _buffer(self):
        buf = getattr(self._local, "buf", None)
        if buf is None:
            buf = self._local.buf = memoryview(bytearray(CHUNK))
        return buf

    def _units(self, reader, start, stop):
        """(stream offset, view, readable) for each unit of [start, stop): whole pieces, or
        CHUNK-sized parts of pieces larger than that. A view lasts until the next one."""
        buf = self._buffer()
        unit, length = self.unit, self.piece_length
        pos = start
        while pos < stop:
            n = min(self.step, stop - pos)
            if unit < length:  # never across the end of a piece
                n = min(n, length - pos % length)
            view = buf[:n]
            failed = reader.read(view, pos)
            for o in range(0, n, unit):
                e = min(o + unit, n)
                yield pos + o, view[o:e], not (failed and _overlaps(failed, o, e))
            pos += n

    def _run(self, jobs):
        """Runs (size, function, arguments) jobs on the pool; yields their results in order."""
        if self.threads == 1:
            for size, func, args in jobs:
                result = func(*args)
                if self.progress:
                    self.progress(size)
                yield result
            return
        pool = concurrent.futures.ThreadPoolExecutor(self.threads, "vorlaken-hash")
        pending = collections.deque()
        try:
            for size, func, args in jobs:
                pending.append((size, pool.submit(func, *args)))
                # Enough work queued to keep every thread busy, and no more held in memory.
                if len(pending) >= 2 * self.threads:
                    yield self._done(*pending.popleft())
            while pending:
                yield self._done(*pending.popleft())
        finally:
            pool.shutdown(wait=True, cancel_futures=True)

    def _done(self, size, future):
        result = future.result()
        if self.progress:
            self.progress(size)
        return result

    def _job_pieces(self):
        return max(1, JOB // self.piece_length)

    # v1: the files one after another, padding included -----------------------------------

    def v1(self, files):
        """SHA-1 of each piece of the files laid end to end."""
        files = list(files)
        # Worked out once here, not by every job: a torrent may hold a great many files.
        starts = list(itertools.accumulate((f.length for f in files), initial=0))
        total = starts[-1]
        length = self.piece_length
        count = -(-total // length)
        step = self._job_pieces()
        jobs = ((min((first + step) * length, total) - first * length, self._v1_job,
                 (files, starts, first, min(first + step, count)))
                for first in range(0, count, step))
        hashed = Hashed()
        for pieces, errors in self._run(jobs):
            hashed.pieces += pieces
            for k, v in errors.items():
                hashed.errors.setdefault(k, v)
        return hashed

    def _v1_job(self, files, starts, first, last):
        length = self.piece_length
        total = starts[-1]
        reader = _Reader(files, starts)
        out = []
        start, stop = first * length, min(last * length, total)
        try:
            if self.unit == length:
                for _, view, good in self._units(reader, start, stop):
                    out.append(_sha1(view).digest() if good else None)
            else:
                for at, view, good in self._units(reader, start, stop):
                    if at % length == 0:
                        h, ok = _sha1(), True
                    ok = ok and good
                    if ok:
                        h.update(view)
                    end = at + len(view)
                    if end % length == 0 or end == stop:
                        out.append(h.digest() if ok else None)
        finally:
            reader.close()
        return out, reader.errors

    # v2 and hybrid: each file on its own, from a piece boundary -------------------------

    def v2(self, files, hybrid=False, padding=None):
        """Per file, its pieces' merkle hashes, and for ``hybrid`` their SHA-1 digests too.

        The SHA-1 of a file's last piece covers the zeros of the padding after it:
        ``padding`` gives their number per file. By default every non-empty file but the last
        is padded to the end of its last piece.
        """
        length = self.piece_length
        if length < merkle.BLOCK or length & (length - 1):
            raise ValueError("a v2 piece length must be a power of two of at least 16 KiB")
        files = list(files)
        nonempty = [i for i, f in enumerate(files) if f.length]
        if padding is None:
            padding = [-f.length % length if nonempty and i != nonempty[-1] else 0
                       for i, f in enumerate(files)]
        step = self._job_pieces()

        def jobs():
            for i in nonempty:
                f = files[i]
                count = -(-f.length // length)
                for first in range(0, count, step):
                    stop = min(first + step, count)
                    size = min(stop * length, f.length) - first * length
                    yield size, self._v2_job, (f, first, stop, hybrid, padding[i])

        hashed = Hashed()
        hashed.files = [([], [] if hybrid else None) for _ in files]
        owners = iter(i for i in nonempty
                      for _ in range(0, -(-files[i].length // length), step))
        for (v2, v1, errors), i in zip(self._run(jobs()), owners):
            hashed.files[i][0].extend(v2)
            if hybrid:
                hashed.files[i][1].extend(v1)
            for k, v in errors.items():
                hashed.errors.setdefault(k, v)
        return hashed

    def _v2_job(self, f, first, last, hybrid, padding):
        length = self.piece_length
        size = f.length
        reader = _Reader([f])
        v2, v1 = [], [] if hybrid else None
        start, stop = first * length, min(last * length, size)
        whole = self.unit == length
        block = _BLOCK
        sha256 = _sha256
        try:
            for at, view, good in self._units(reader, start, stop):
                if at % length == 0:
                    leaves, ok = [], True
                    if hybrid:
                        h = _sha1()
                ok = ok and good
                if ok:
                    leaves += [sha256(view[o:o + block]).digest()
                               for o in range(0, len(view), block)]
                    if hybrid:
                        h.update(view)
                end = at + len(view)
                if whole or end % length == 0 or end == stop:
                    if not ok:
                        v2.append(None)
                        if hybrid:
                            v1.append(None)
                        continue
                    v2.append(merkle.piece_root(leaves, length, size))
                    if hybrid:
                        gap = padding if end == size else 0
                        while gap:
                            n = min(gap, CHUNK)
                            h.update(_zeros(n))
                            gap -= n
                        v1.append(h.digest())
        finally:
            reader.close()
        return v2, v1, reader.errors


_ZEROS = []


def _zeros(n):
    if not _ZEROS or len(_ZEROS[0]) < n:
        _ZEROS[:] = [bytes(max(n, 2 ** 16))]
    return memoryview(_ZEROS[0])[:n]
