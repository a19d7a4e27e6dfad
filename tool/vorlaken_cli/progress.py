"""The progress bar of create and verify: bytes hashed, rate and time left.

It shows only on a terminal, and only when tqdm is installed (the extra ``vorlaken[progress]``
brings it); on a pipe, with ``--quiet``, or without tqdm there is no bar and no other output
in its place. NO_COLOR (set and not empty) keeps the bar's colour off.
"""

import os


def wanted(stream, quiet=False):
    """Whether a bar belongs on ``stream``: a terminal, and not asked to be quiet."""
    if quiet or stream is None:
        return False
    try:
        return stream.isatty()
    except (AttributeError, OSError, ValueError):
        return False


class Bar:
    """A context whose ``update(n)`` advances the bar on ``stream`` (the console's standard
    error) by n bytes; does nothing when no bar is wanted or tqdm is missing."""

    def __init__(self, total, label, stream, quiet=False):
        self._bar = None
        if not wanted(stream, quiet):
            return
        try:
            from tqdm import tqdm
        except ImportError:
            return
        colour = None if os.environ.get("NO_COLOR") else "green"
        self._bar = tqdm(total=total, desc=label, unit="B", unit_scale=True,
                         unit_divisor=1024, file=stream, colour=colour, leave=False,
                         dynamic_ncols=True, mininterval=0.2)

    @property
    def shown(self):
        return self._bar is not None

    def update(self, n):
        if self._bar is not None:
            self._bar.update(n)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self._bar is not None:
            self._bar.close()
        return False
