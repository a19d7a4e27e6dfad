"""Small helpers shared by the test modules."""

import os
import shutil
import sys

import pytest

# Where the wheels are tested, not every platform has what some tests make. Windows keeps file
# names in UTF-16 and macOS's file systems refuse names that are not UTF-8; Windows makes
# symbolic links only with a privilege, has no named pipes in the file system, and has no mode
# that makes a file unreadable to its owner (nor has any system for root).
byte_names = pytest.mark.skipif(sys.platform in ("win32", "darwin"),
                                reason="file names that are not UTF-8 cannot be made here")
symlinks = pytest.mark.skipif(sys.platform == "win32", reason="symbolic links need a privilege")
fifos = pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no named pipes here")
unreadable_files = pytest.mark.skipif(
    sys.platform == "win32" or os.geteuid() == 0,
    reason="no file is unreadable to its owner here, nor to root anywhere")


def require_tools(*tools):
    """Skips the test when a client program is missing, or fails it when
    VORLAKEN_REQUIRE_CLIENTS is set (as the project's scripts set it)."""
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        if os.environ.get("VORLAKEN_REQUIRE_CLIENTS"):
            pytest.fail(f"VORLAKEN_REQUIRE_CLIENTS is set, but {', '.join(missing)} "
                        "cannot be found")
        pytest.skip(f"needs {', '.join(missing)} (Debian packages mktorrent, transmission-cli)")


def raised(action):
    """The exception that action() raises; the interpreter's own messages come from here."""
    try:
        action()
    except Exception as e:
        return e
    raise AssertionError("expected the action to raise")


def bencoded(v):
    """A model encoder: mappings in their own order, so that tests control key order."""
    if isinstance(v, int):
        return b"i%de" % v
    if isinstance(v, bytes):
        return b"%d:%s" % (len(v), v)
    if isinstance(v, list):
        return b"l" + b"".join(map(bencoded, v)) + b"e"
    return b"d" + b"".join(bencoded(k) + bencoded(x) for k, x in v.items()) + b"e"


class HasInt:
    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value


class IndexOnly:
    def __index__(self):
        return 1


class RaisesInInt:
    def __int__(self):
        raise ZeroDivisionError("from __int__")


class MyBytes(bytes):
    pass


class MyList(list):
    pass
