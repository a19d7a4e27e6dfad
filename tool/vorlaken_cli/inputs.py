"""Reading a FILE argument: '-' for standard input, a size cap, and refusal from the first bytes.

A data file passed by mistake must not be read whole before the tool says it is not what the
command needs: a file over the cap is refused from its size alone (or, on a pipe, once the cap
is passed), and ``first`` lets a command refuse it from its first bytes.
"""

import os
import stat

from .common import Failure
from .text import human

DEFAULT_MAX_SIZE = 100 * 2 ** 20
_CHUNK = 2 ** 20
_UNITS = {"": 1, "k": 2 ** 10, "m": 2 ** 20, "g": 2 ** 30, "t": 2 ** 40}


def parse_size(text):
    """A size as given on the command line: bytes, or a number with K, M, G or T (powers of
    1024, with or without "iB"). Raises ValueError for anything else."""
    s = text.strip().lower().removesuffix("ib").removesuffix("b")
    unit = s[-1:] if s[-1:] in _UNITS else ""
    number = s[:len(s) - len(unit)].strip()
    if not number.isdigit():  # no sign, no fraction: a count of bytes
        raise ValueError(f"not a size: {text!r}")
    return int(number) * _UNITS[unit]


def _too_large(size, limit, known=True):
    amount = human(size) if known else f"more than {human(limit)}"
    return Failure(f"{amount}, over the {human(limit)} that the tool reads at most "
                   "(--max-size raises the cap)")


def read_input(path, console, *, max_size=DEFAULT_MAX_SIZE, first=None):
    """The bytes of FILE ``path`` ('-': standard input), at most ``max_size`` of them.

    ``first(head)`` is called with the first bytes (at least one, at most 16) before the rest
    is read, and returns the reason to refuse the input, or None. Every refusal is a Failure.
    """
    if path == "-":
        return _read(console.stdin, None, max_size, first)
    try:
        with open(path, "rb", buffering=0) as f:
            st = os.fstat(f.fileno())
            if stat.S_ISDIR(st.st_mode):
                raise Failure("Is a directory")
            known = st.st_size if stat.S_ISREG(st.st_mode) else None
            if known is not None and known > max_size:
                raise _too_large(known, max_size)
            return _read(f, known, max_size, first)
    except OSError as e:
        raise Failure(e.strerror or str(e)) from None


def _read(stream, known, max_size, first):
    try:
        head = stream.read(16)
    except (OSError, ValueError) as e:
        raise Failure(f"cannot read: {getattr(e, 'strerror', None) or e}") from None
    if head is None:  # a non-blocking stream with nothing to give yet
        head = b""
    if head and first is not None:
        reason = first(head)
        if reason is not None:
            raise Failure(reason)
    chunks = [head]
    total = len(head)
    # A regular file is read in one call of its own size (and one byte more, to notice a file
    # that grows); anything else in chunks, so that nothing past the cap is ever held.
    want = (known + 1 - total) if known is not None else _CHUNK
    while True:
        try:
            chunk = stream.read(max(1, min(want, max_size + 1 - total)))
        except (OSError, ValueError) as e:
            raise Failure(f"cannot read: {getattr(e, 'strerror', None) or e}") from None
        if not chunk:
            break
        chunks.append(chunk)
        total += len(chunk)
        if total > max_size:
            raise _too_large(total, max_size, known=False)
        want = _CHUNK
    return b"".join(chunks) if len(chunks) > 1 else chunks[0]
