"""Calls that do not nest, other interpreters, and allocations that fail.

A call of the module keeps its state on its own stack and passes it down: two decodes on one
thread whose readers switch between greenlets each find their own, however their steps
interleave. The module serves the interpreter that started it: another interpreter, which gets
the module from the interpreter's copy of its namespace, is refused, and what it changes in the
tables it shares with the first is seen there. And every allocation a call makes may fail: the
call then raises MemoryError, and leaves nothing behind.
"""

import collections
import os

import greenlet
import pytest

import vorlaken

try:
    import _testcapi
except ImportError:  # an interpreter installed without its test modules, as some distributions do
    _testcapi = None
needs_testcapi = pytest.mark.skipif(
    _testcapi is None, reason="needs the interpreter's test module _testcapi")

# --- greenlets ---------------------------------------------------------------------------------

# Stack switching under AddressSanitizer's detection of stack use after return: greenlet copies
# stack slices to the heap and back, which the detector takes for use of a dead frame.
under_asan_stack_detection = pytest.mark.skipif(
    "detect_stack_use_after_return=1" in os.environ.get("ASAN_OPTIONS", ""),
    reason="greenlet's stack switching confuses AddressSanitizer's use-after-return detection",
)

# greenlet's switches move the debug interpreter's total of references by themselves: the same
# switches with no call of the module's move it by as much, run after run. The reference-leak
# stage therefore runs these tests once (the same calls without switches are repeated there by
# the other tests).


def switches_stacks(test):
    return pytest.mark.once_under_refleaks(under_asan_stack_detection(test))


def many_keys(tag, n):
    """A list of dictionaries that repeat their keys, so that a decode shares them, with x tokens
    between them, where the reader hands the thread to the other greenlet."""
    keys = [b"%s-key-%d" % (tag, i) for i in range(6)]
    entry = b"d" + b"".join(b"%d:%si%de" % (len(k), k, i) for i, k in enumerate(keys)) + b"e"
    return b"l" + (entry * 3 + b"x") * n + b"e"


def run_interleaved(jobs, reader):
    """Runs each job in a greenlet of its own; a reader for x hands the thread to the next one.
    Returns each job's outcome, and how many times the thread changed hands."""
    hub = greenlet.getcurrent()
    switches = []

    def read_switching(x, f):
        switches.append(None)
        hub.switch()
        return reader(x, f)

    outcomes = {}

    def run(name, call):
        try:
            outcomes[name] = ("returns", call())
        except Exception as e:  # compared below, class and message
            outcomes[name] = ("raises", type(e), e.args)

    saved = vorlaken.decode_func.get(ord("x"))
    vorlaken.decode_func[ord("x")] = read_switching
    try:
        lets = [greenlet.greenlet(lambda name=name, call=call: run(name, call)) for name, call in jobs]
        while not all(g.dead for g in lets):
            for g in lets:
                if not g.dead:
                    g.switch()
    finally:
        if saved is None:
            del vorlaken.decode_func[ord("x")]
        else:
            vorlaken.decode_func[ord("x")] = saved
    return outcomes, len(switches)


def read_x(x, f):
    return b"X", f + 1


def expected(jobs):
    vorlaken.decode_func[ord("x")] = read_x
    try:
        return {name: ("returns", call()) for name, call in jobs}
    finally:
        del vorlaken.decode_func[ord("x")]


DECODE_JOBS = [
    ("bdecode a", lambda: vorlaken.bdecode(many_keys(b"a", 6))),
    ("bdecode b", lambda: vorlaken.bdecode(many_keys(b"b", 4))),
    ("decode_list", lambda: vorlaken.decode_list(many_keys(b"c", 5), 0)),
    ("decode_dict", lambda: vorlaken.decode_dict(b"d1:a" + many_keys(b"d", 3) + b"1:bxe", 0)),
    ("bdecode plain", lambda: vorlaken.bdecode(b"d3:one" + many_keys(b"a", 2) + b"e")),
]


@switches_stacks
@pytest.mark.parametrize("mapping", [collections.OrderedDict, dict])
def test_decodes_that_interleave_on_one_thread(mapping, monkeypatch):
    monkeypatch.setattr(vorlaken, "OrderedDict", mapping)
    want = expected(DECODE_JOBS)
    got, switches = run_interleaved(DECODE_JOBS, read_x)
    assert got == want
    assert switches >= 20


ENCODE_JOBS = [
    ("bencode", lambda: vorlaken.bencode([{b"k%d" % i: [i, b"v" * i]} for i in range(40)] + [SWITCH] * 3)),
    ("bencode long", lambda: vorlaken.bencode([b"x" * 600, SWITCH, {"t": "é" * 9}, SWITCH, 2 ** 70])),
]


class Switch:
    """A value whose writer hands the thread to the next greenlet."""


SWITCH = Switch()


@switches_stacks
def test_encodes_that_interleave_on_one_thread():
    hub = greenlet.getcurrent()

    def write_switch(x, r):
        hub.switch()
        r.append(b"0:")

    def write_plain(x, r):
        r.append(b"0:")

    vorlaken.encode_func[Switch] = write_plain
    try:
        want = {name: ("returns", call()) for name, call in ENCODE_JOBS}
        vorlaken.encode_func[Switch] = write_switch
        got, _ = run_interleaved(ENCODE_JOBS, read_x)
    finally:
        del vorlaken.encode_func[Switch]
    assert got == want


class SwitchingItems(dict):
    """A mapping whose items() runs while bencode still keeps its pieces as bytes: it encodes a
    value of its own in a call nested in the one under way, then hands the thread to the next
    greenlet, as the hub says."""

    hub = None
    inner = [b"nested" * 40, list(range(-50, 50)), {b"n": b"x" * 300}]

    def __init__(self, *args):
        super().__init__(*args)
        # Listed here, not in items(): where allocations fail in turn, 3.11's debug build aborts
        # in its own code on some of them (a dict item iterator released before the collector
        # tracks it; a comprehension's stack on the way out).
        self.pairs = list(super().items())

    def items(self):
        nested = vorlaken.bencode(self.inner)
        if SwitchingItems.hub is not None:
            SwitchingItems.hub.switch()
        return self.pairs + [(b"~nested", nested)]


def kept_job(tag, before, after):
    """A value whose kept bytes outgrow their first buffer before the switch and grow further
    after it, each call's with bytes of its own."""
    return [[tag * (i % 90) for i in range(before)], SwitchingItems({tag: tag * 7}),
            [[i, tag * (i % 300)] for i in range(after)]]


# Calls that each keep their bytes in memory of their own while the others run: bencode's kept
# bytes grow in memory that one call hands to the next, which must never be two calls' at once.
KEPT_JOBS = [
    ("small then large", kept_job(b"a", 3, 400)),
    ("large then small", kept_job(b"b", 300, 2)),
    ("large then larger", kept_job(b"c", 200, 900)),
    ("spliced", [b"L" * 5000, kept_job(b"d", 50, 50), b"M" * 700]),
]


@switches_stacks
def test_bencodes_that_keep_their_bytes_interleave_and_nest():
    want = {name: vorlaken.bencode(value) for name, value in KEPT_JOBS}
    SwitchingItems.hub = greenlet.getcurrent()
    try:
        got, _ = run_interleaved([(name, lambda v=value: vorlaken.bencode(v))
                                  for name, value in KEPT_JOBS], read_x)
    finally:
        SwitchingItems.hub = None
    assert got == {name: ("returns", w) for name, w in want.items()}


# --- other interpreters ------------------------------------------------------------------------

# Run in a child process: once another interpreter has existed, the module proves nothing again
# (on 3.12 and later), which would slow the rest of the suite.
CALLS_IN_ANOTHER_INTERPRETER = """
import json, vorlaken
outcomes = []
for call in (lambda: vorlaken.bdecode(b"i1e"), lambda: vorlaken.decode_int(b"i1e", 0),
             lambda: vorlaken.bencode(1), lambda: vorlaken.encode_list([], [])):
    try:
        call()
        outcomes.append("returned")
    except Exception as e:
        outcomes.append([type(e).__name__, str(e)])
{change}
with open({path!r}, "w") as f:
    json.dump(outcomes, f)
"""

REFUSED = ["RuntimeError", "vorlaken can only be used from the interpreter that initialised it"]


@needs_testcapi
def test_another_interpreter_is_refused_and_its_changes_seen(run_child, tmp_path):
    path = str(tmp_path / "outcomes.json")
    sub = CALLS_IN_ANOTHER_INTERPRETER.format(
        path=path,
        # A table object that both interpreters hold: a change to it must be seen in the first.
        change='del vorlaken.decode_func[ord("i")]',
    )
    seen = run_child(
        f"""
        import json, _testcapi, vorlaken
        before = vorlaken.bdecode(b"li1ei2ee")  # the shortcuts have read the tables
        _testcapi.run_in_subinterp({sub!r})
        with open({path!r}) as f:
            sub = json.load(f)
        try:
            after = repr(vorlaken.bdecode(b"li1ee"))
        except vorlaken.BTFailure as e:
            after = [type(e).__name__, str(e), type(e.__context__).__name__, repr(e.__context__)]
        vorlaken.decode_func[ord("i")] = vorlaken.decode_int
        report(before=before, sub=sub, after=after, again=vorlaken.bdecode(b"li1ei2ee"))
        """
    )
    assert seen["before"] == [1, 2]
    assert seen["sub"] == [REFUSED] * 4
    assert seen["after"] == ["BTFailure", "not a valid bencoded string", "KeyError", "KeyError(105)"]
    assert seen["again"] == [1, 2]


@needs_testcapi
def test_imported_first_in_another_interpreter(run_child, tmp_path):
    """An application that imports the module in a sub-interpreter first (as mod_wsgi runs one):
    one of the two interpreters is served, the other refused. Up to 3.12 the sub-interpreter
    initialises the module, and the main interpreter is refused at the import (where the
    interpreter runs the start-up again) or else at every call; from 3.13 on the interpreter
    initialises such a module in the main interpreter, and the sub-interpreter is refused."""
    path = str(tmp_path / "outcomes.json")
    sub = CALLS_IN_ANOTHER_INTERPRETER.format(path=path, change="")
    seen = run_child(
        f"""
        import json, _testcapi
        _testcapi.run_in_subinterp({sub!r})
        with open({path!r}) as f:
            sub = json.load(f)
        try:
            import vorlaken
        except ImportError as e:
            main = ["ImportError", str(e)]
        else:
            try:
                vorlaken.bencode([1])
                main = "returned"
            except RuntimeError as e:
                main = ["RuntimeError", str(e)]
        report(sub=sub, main=main)
        """
    )
    if seen["sub"] == ["returned"] * 4:
        assert seen["main"] in (REFUSED, ["ImportError", REFUSED[1]])
    else:
        assert seen["sub"] == [REFUSED] * 4
        assert seen["main"] == "returned"


# --- allocations that fail ---------------------------------------------------------------------

def fail_allocation(n, call):
    """call() with its n-th allocation failing (counted from the call on): its result, or
    MemoryError."""
    _testcapi.set_nomemory(n, n + 1)
    try:
        return call()
    except MemoryError:
        return MemoryError
    finally:
        _testcapi.remove_mem_hooks()


class Mark:
    """A value whose writer is the caller's: bencode then makes its list."""


def write_mark(x, r):
    r.append(b"0:")


LONG = bytes(range(256)) * 3
VALUES = {
    # Kept bytes beyond their first buffer, and more held pieces than the first block.
    "many strings": [b"s%d" % i for i in range(100)] + [{"k%d" % i: i for i in range(12)}],
    # Spliced strings beyond the first table of them.
    "long strings": [LONG] * 12,
    "deep": [[[[[[{b"a": [LONG, 2 ** 80, "é"]}]]]]]],
    # The list made from the kept pieces when a caller's writer runs.
    "caller's writer": [b"x" * 300, LONG, {b"k": [1, -2, 2 ** 70]}, "text", Mark(), LONG, Mark()],
    # A call nested in one that holds the memory its kept bytes grow in: the nested call's kept
    # bytes grow in memory of their own, which may fail at each step.
    "nested": [[b"s%d" % i for i in range(100)], SwitchingItems({b"k": LONG}), [LONG, 2 ** 100]],
}
INPUTS = {
    "list": b"l" + b"i1e3:abc" * 12 + b"e",
    "dicts": b"l" + b"d1:ai1e1:bli2eee" * 12 + b"e",
    "long keys": b"d" + b"".join(b"20:%s0:" % (b"%020d" % i) for i in range(10)) + b"e",
    "big ints": b"li%dei-%de" % (2 ** 90, 2 ** 70) + b"e",
    "malformed": b"ld1:ai1e1:bi03eee",
}


def every_failure(call):
    """call()'s outcome with each of its allocations failing in turn, up to the first that does
    not fail: the n at which it first succeeds, and the outcomes before."""
    outcomes = []
    for n in range(1, 100_000):
        got = fail_allocation(n, call)
        if got is not MemoryError:
            return n, outcomes, got
        outcomes.append(got)
    raise AssertionError("the call never succeeded")


@needs_testcapi
@pytest.mark.parametrize("name", sorted(VALUES))
def test_every_allocation_of_bencode_may_fail(name, monkeypatch):
    monkeypatch.setitem(vorlaken.encode_func, Mark, write_mark)
    value = VALUES[name]
    want = vorlaken.bencode(value)
    n, failed, got = every_failure(lambda: vorlaken.bencode(value))
    assert got == want
    assert failed and n > 1
    r = []
    n, failed, _ = every_failure(lambda: vorlaken.encode(value, r.clear() or r))
    assert b"".join(r) == want


@needs_testcapi
@pytest.mark.parametrize("mapping", [collections.OrderedDict, dict])
@pytest.mark.parametrize("name", sorted(INPUTS))
def test_every_allocation_of_bdecode_may_fail(name, mapping, monkeypatch):
    monkeypatch.setattr(vorlaken, "OrderedDict", mapping)
    x = INPUTS[name]

    def call():
        try:
            return ("returns", vorlaken.bdecode(x))
        except vorlaken.BTFailure as e:
            return ("raises", str(e), type(e.__context__))

    want = call()
    n, failed, got = every_failure(call)
    assert got == want
    assert failed and n > 1
