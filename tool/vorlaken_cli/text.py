"""Values as people read them: bytes and paths as printable text, sizes, dates."""

import os
import time


def escape(raw):
    """Bytes as printable text: invalid UTF-8 as \\x.. escapes, control characters escaped."""
    s = raw.decode("utf-8", "backslashreplace")
    if s.isprintable():
        return s
    return "".join(c if c.isprintable() else c.encode("unicode_escape").decode() for c in s)


def path_text(path):
    """A file system path (str or bytes) as one printable line, as ``escape`` shows bytes: a
    name that is not UTF-8 keeps its bytes, as \\x.. escapes."""
    return escape(os.fsencode(path))


_PRINTABLE_ASCII = bytes(range(0x20, 0x7F))


def is_printable(raw, separators=b""):
    """Whether ``raw`` is text that ``escape`` leaves as it is, the ASCII ``separators`` aside:
    valid UTF-8 without control characters. ASCII, the common case, is checked at C speed."""
    if raw.isascii():
        return not raw.translate(None, _PRINTABLE_ASCII + separators)
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        return False
    for b in separators:
        text = text.replace(chr(b), "")
    return text.isprintable()


def count(n, one, many=None):
    """``n`` and the word for that many: 1 file, 2 files, 3 hashes (``many``)."""
    return f"{n} {one if n == 1 else many or one + 's'}"


def human(n):
    """A byte count in binary units: 53 B, 39.2 KiB, 5 GiB."""
    size = float(n)
    for unit in ("B", "KiB", "MiB", "GiB", "TiB"):
        if abs(size) < 1024 or unit == "TiB":
            if unit == "B":
                return f"{n} B"
            return f"{size:.1f}".removesuffix(".0") + " " + unit
        size /= 1024
    raise AssertionError("unreachable")


def human_sizes(lengths):
    """``human`` of every length (each at least 0), as bytes, in one pass at C speed."""
    sizes = [b"%d B" % n if n < 1024 else
             b"%.1f KiB" % (n / 1024) if n < 1048576 else
             b"%.1f MiB" % (n / 1048576) if n < 1073741824 else
             b"%.1f GiB" % (n / 1073741824) if n < 1099511627776 else
             b"%.1f TiB" % (n / 1099511627776) for n in lengths]
    # human() drops a ".0"; only a figure ends in ".0 " here, as no unit holds a space.
    return b"\n".join(sizes).replace(b".0 ", b" ").split(b"\n")


def iso_date(stamp):
    """A POSIX time stamp in ISO 8601, UTC; None when no four-digit year can hold it."""
    try:
        t = time.gmtime(stamp)
    except (OverflowError, OSError, ValueError):
        return None
    if not 1 <= t.tm_year <= 9999:
        return None
    return time.strftime("%Y-%m-%dT%H:%M:%S+00:00", t)
