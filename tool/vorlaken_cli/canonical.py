"""Where bytes leave canonical bencode, and where the module's readers give up on them."""

import vorlaken

from .common import Failure

# Bytes of the format, by value.
_E, _I, _L, _D, _COLON, _MINUS, _ZERO = b"eild:-0"
_DIGITS = frozenset(b"0123456789")
# What the interpreter's int() skips around a number, and so what the readers let through.
_WHITESPACE = frozenset(b" \t\n\x0b\x0c\r")


def _byte(b):
    return repr(chr(b)) if 0x20 <= b < 0x7F else f"byte 0x{b:02x}"


def _stray(b, where, at):
    """(why byte b at offset ``at`` may not stand in a number, at, kind): in an integer's
    digits or in a byte string's length."""
    if b in _WHITESPACE:
        return f"whitespace in {where}", at, REFUSED
    if b == ord("+"):
        return f"'+' sign in {where}", at, REFUSED
    if b == ord("_"):
        return f"'_' in {where}", at, REFUSED
    if b == _MINUS:
        return f"'-' sign in {where}", at, REFUSED
    return f"unexpected {_byte(b)} in {where}", at, BROKEN


class _Open:
    """A list or dictionary that the walk is inside."""

    __slots__ = ("kind", "start", "last_key", "last_key_at", "index")

    def __init__(self, kind, start):
        self.kind = kind
        self.start = start
        self.last_key = None
        self.last_key_at = None
        self.index = -1  # of the current element of a list


# What becomes of a deviation from canonical form. BROKEN: the readers stop there, and so does
# the walk. REFUSED: the module's readers take it but strict readers (libtorrent's among them)
# refuse the file: a sign, whitespace or '_' in a number. TOLERATED: readers take it, though
# re-encoding writes something else: leading zeros, negative zero, keys out of order.
# REPEATED: a key given twice, which readers resolve differently (the module keeps the last
# value, libtorrent the first). TRAILING: bytes after the value.
BROKEN, REFUSED, TOLERATED, REPEATED, TRAILING = "broken", "refused", "tolerated", "repeated", \
    "trailing"


class Deviation(tuple):
    """Where ``data`` leaves canonical bencode: (offset, reason), with the kind and the field."""

    __slots__ = ()

    def __new__(cls, offset, reason, kind, field):
        return tuple.__new__(cls, (offset, reason, kind, field))

    offset = property(lambda self: self[0])
    reason = property(lambda self: self[1])
    kind = property(lambda self: self[2])
    field = property(lambda self: self[3])


def _field(stack, key=None):
    """The path of the value the walk is at, such as info.files[3].path, from its stack; with
    ``key``, the path of that key in the innermost dictionary."""
    parts = []
    last = len(stack) - 1
    for i, level in enumerate(stack):
        if level.kind == "list":
            parts.append(f"[{max(level.index, 0)}]")
            continue
        name = key if i == last and key is not None else level.last_key
        if name is not None:
            parts.append(("." if parts else "") + name.decode("utf-8", "backslashreplace"))
    return "".join(parts)


def canonical_fault(data):
    """The first place where ``data`` leaves canonical bencode, as (offset, reason), or None.

    Canonical means what the encoder writes: integers without sign, whitespace or leading zeros
    beyond "-" and the digits, byte-string lengths in plain digits, dictionary keys that are byte
    strings in strictly increasing byte order, and exactly one value with nothing after it. So
    data is canonical exactly when bencode(bdecode(data)) == data, as far as bdecode can read
    it; callers that only need the yes or no ask that, which is much faster.
    """
    for deviation in deviations(data):
        return deviation[:2]
    return None


def deviations(data):
    """Every place where ``data`` leaves canonical bencode, in order, as Deviation tuples.

    The walk goes on past what the module's readers accept and stops at the first place where
    they give up (a BROKEN deviation, always the last). It keeps its own stack: no nesting depth
    is too deep for it.
    """
    n = len(data)
    if n == 0:
        yield Deviation(0, "empty input", BROKEN, "")
        return
    stack = []
    f = 0
    while True:
        top = stack[-1] if stack else None
        if top is not None:
            if f >= n:
                yield Deviation(f, f"input ends inside the {top.kind} that starts at offset "
                                f"{top.start}", BROKEN, _field(stack))
                return
            if data[f] == _E:
                stack.pop()
                f += 1
                if not stack:
                    break
                continue
            if top.kind == "list":
                top.index += 1
            else:
                b = data[f]
                if b in (_I, _L, _D):
                    yield Deviation(f, "dictionary key is not a byte string", BROKEN,
                                    _field(stack))
                    return
                end, key, kind = _string(data, f, "a dictionary key's length")
                if kind is not None:
                    yield Deviation(key, end, kind, _field(stack))
                    if kind == BROKEN:
                        return
                    key, end = vorlaken.decode_string(data, f)
                if top.last_key is not None:
                    if key == top.last_key:
                        yield Deviation(f, f"repeated key {key!r} (first at offset "
                                        f"{top.last_key_at})", REPEATED, _field(stack, key))
                    elif key < top.last_key:
                        yield Deviation(f, f"key {key!r} is out of order: it sorts before the "
                                        f"key {top.last_key!r} at offset {top.last_key_at}",
                                        TOLERATED, _field(stack, key))
                top.last_key, top.last_key_at = key, f
                f = end
                if f >= n:
                    yield Deviation(f, "input ends inside the dictionary that starts at offset "
                                    f"{top.start}", BROKEN, _field(stack))
                    return
                if data[f] == _E:
                    yield Deviation(f, f"key {key!r} has no value", BROKEN, _field(stack))
                    return
        # A value starts at f.
        b = data[f]
        if b == _I:
            end, at, kind = _integer(data, f)
            reader = vorlaken.decode_int
        elif b in _DIGITS:
            end, at, kind = _string(data, f, "a string's length")
            reader = vorlaken.decode_string
        elif b == _L:
            stack.append(_Open("list", f))
            f += 1
            continue
        elif b == _D:
            stack.append(_Open("dictionary", f))
            f += 1
            continue
        else:
            yield Deviation(f, f"{_byte(b)} cannot start a value", BROKEN, _field(stack))
            return
        if kind is not None:
            yield Deviation(at, end, kind, _field(stack))
            if kind == BROKEN:
                return
            try:
                end = reader(data, f)[1]
            except (ValueError, IndexError, OverflowError):
                return  # not expected: the deviation above says why the readers stop
        f = end
        if not stack:
            break
    if f != n:
        yield Deviation(f, "trailing data after the value", TRAILING, "")


def _integer(data, f):
    """(end, None, None) for a canonical integer token at f, else (reason, offset, kind)."""
    n = len(data)
    j = f + 1
    negative = j < n and data[j] == _MINUS
    if negative:
        j += 1
    first = j
    while j < n and data[j] in _DIGITS:
        j += 1
    if j >= n:
        return f"input ends inside the integer that starts at offset {f}", n, BROKEN
    if j == first:
        if data[j] == _E:
            return "integer without digits", j, BROKEN
        return _stray(data[j], "an integer", j)
    if data[first] == _ZERO:
        if negative and j == first + 1:
            return "negative zero", first - 1, TOLERATED
        if j > first + 1:
            return "leading zero in an integer", first, TOLERATED
    if data[j] != _E:
        return _stray(data[j], "an integer", j)
    return j + 1, None, None


def _string(data, f, where):
    """(end, value, None) for a canonical byte string at f, else (reason, offset, kind)."""
    n = len(data)
    j = f
    while j < n and data[j] in _DIGITS:
        j += 1
    if j >= n:
        return f"input ends inside the byte string that starts at offset {f}", n, BROKEN
    if j == f:
        return _stray(data[j], where, j)
    if data[f] == _ZERO and j > f + 1:
        return f"leading zero in {where}", f, TOLERATED
    if data[j] != _COLON:
        return _stray(data[j], where, j)
    # A length with more digits than the input has bytes cannot fit; do not convert it.
    length = int(data[f:j]) if j - f <= len(str(n)) else n + 1
    start = j + 1
    if start + length > n:
        return (f"byte string declares {data[f:j].decode()} bytes but only {n - start} follow",
                f, BROKEN)
    return start + length, data[start:start + length], None


def reader_fault(data):
    """Where and why the module's readers give up on ``data``, as (offset, reason), or None.

    The same readers that bdecode dispatches to read every token, so this finds the token that
    makes bdecode fail; only the containers are walked here, with a stack of their own.
    """
    n = len(data)
    if n == 0:
        return 0, "empty input"
    table = vorlaken.decode_func
    stack = []  # (kind, start)
    f = 0
    while True:
        if stack:
            kind, start = stack[-1]
            if f >= n:
                return n, f"input ends inside the {kind} that starts at offset {start}"
            if data[f] == _E:
                stack.pop()
                f += 1
                if not stack:
                    break
                continue
            if kind == "dictionary":
                try:
                    _, f2 = vorlaken.decode_string(data, f)
                except (ValueError, IndexError, OverflowError):
                    return f, f"malformed dictionary key {_snippet(data, f, b':')}"
                if f2 > n:
                    return f, "dictionary key runs past the end of the input"
                f = f2
                if f >= n:
                    return n, f"input ends inside the {kind} that starts at offset {start}"
        reader = table.get(data[f])
        if reader is None:
            return f, f"{_byte(data[f])} cannot start a value"
        if data[f] in (_L, _D):
            stack.append(("list" if data[f] == _L else "dictionary", f))
            f += 1
            continue
        what = "integer" if data[f] == _I else "byte string"
        try:
            _, end = reader(data, f)
        except (ValueError, IndexError, OverflowError):
            return f, f"malformed {what} {_snippet(data, f, b'e' if what == 'integer' else b':')}"
        if end > n:
            return f, f"{what} runs past the end of the input"
        f = end
        if not stack:
            break
    if f != n:
        return f, "trailing data after the value"
    return None


def _snippet(data, f, stop=b""):
    """The bytes from f on, up to and including ``stop``, at most 16 of them."""
    end = min(f + 16, len(data))
    if stop:
        found = data.find(stop, f + 1, end)
        end = end if found < 0 else found + 1
    return repr(data[f:end]) + ("..." if end < len(data) and not data[end - 1:end] == stop
                                else "")


# What the readers raise on input they cannot read: bdecode turns the first three into
# BTFailure, and a length past 32 or 64 bits is an OverflowError.
READER_ERRORS = (ValueError, IndexError, KeyError, OverflowError, vorlaken.BTFailure)


def not_bencode(data, error):
    """The Failure for ``data`` that the readers refused with ``error``: where, and why."""
    if isinstance(error, RecursionError):
        return Failure("not decoded: nesting deeper than the interpreter's recursion limit")
    fault = reader_fault(data)
    if fault is None:  # not expected: the walk reads as bdecode does
        return Failure(f"not valid bencode ({error})")
    return Failure(f"not valid bencode: offset {fault[0]}: {fault[1]}")


def bencode_start(head):
    """Why input that starts with ``head`` cannot be bencode, or None: its first byte must
    start a value that the readers read."""
    if head[0] in vorlaken.decode_func:
        return None
    return f"not valid bencode: offset 0: {_byte(head[0])} cannot start a value"


def decode(data):
    """bdecode, with every refusal turned into a Failure that says where."""
    try:
        return vorlaken.bdecode(data)
    except (*READER_ERRORS, RecursionError) as e:
        raise not_bencode(data, e) from None
