"""The tool's contact with the outside world: standard streams, messages and exit statuses.

Every command gets a ``Console`` and writes through it, never to ``sys.stdout`` itself, so that
the same rules hold for all of them, the ones added later included:

- a closed standard stream (``<&-``, ``>&-``, ``2>&-``) is a reason given on standard error
  (or, for standard error itself, silence), never a traceback;
- a reader that goes away (``| head``) ends the command quietly with the status a shell gives
  a tool killed by SIGPIPE; a full disk or another write error is one line and status 2;
- problems are one line each: ``vorlaken: NAME: reason`` for what stops a FILE, ``warning:
  NAME: FIELD: message`` for what a client would refuse;
- the exit status is the worst of all the FILEs a command was given.

``output_file`` is where a command's result goes when it is not standard output: a file
written whole or not at all, which by default refuses to replace one that exists.
"""

import os
import sys

from .common import Failure
from .text import path_text

PROG = "vorlaken"

# Exit statuses, the same for every command.
OK = 0
FINDINGS = 1  # the command worked and found what it looks for: not canonical, warnings, bad data
FAILURE = 2  # the input or the arguments cannot be used
BROKEN_PIPE = 128 + 13  # what a shell reports for a tool that SIGPIPE killed
INTERRUPTED = 128 + 2


class OutputError(Exception):
    """Standard output cannot take more: every FILE still to do is given up."""


def display_name(path):
    """A FILE argument as one printable line: '-' is <stdin>; bytes that are not UTF-8 and
    control characters are escaped, so that any name fits one line of a message."""
    if path == "-":
        return "<stdin>"
    return path_text(path)


def _standard(name):
    # The process's own stream as bytes; None when it was closed before the interpreter started.
    stream = getattr(sys, name)
    if stream is None:
        return None
    return getattr(stream, "buffer", stream)


class Console:
    """Standard input, output and error of one run of the tool, and its exit status so far.

    The streams default to the process's own (standard input and output as bytes, standard
    error as text); tests and programs that call ``main`` pass their own.
    """

    def __init__(self, stdin=None, stdout=None, stderr=None):
        self._stdin = stdin
        self._stdout = stdout
        self._stderr = stderr
        self.status = OK

    # -- input ----------------------------------------------------------------------------

    @property
    def stdin(self):
        """Standard input as a byte stream; Failure when it is closed."""
        stream = self._stdin if self._stdin is not None else _standard("stdin")
        if stream is None:
            raise Failure("standard input is closed")
        return stream

    # -- output ---------------------------------------------------------------------------

    def write(self, data):
        """Write bytes to standard output, all of them: OutputError when it cannot take them,
        BrokenPipeError when its reader has gone away."""
        stream = self._stdout if self._stdout is not None else _standard("stdout")
        if stream is None:
            raise OutputError("standard output is closed")
        view = memoryview(data)
        try:
            # A buffered stream that meets a closed pipe part way through a large write reports
            # what it got out and drops the rest without an error: write until all is out.
            while view:
                n = stream.write(view)
                if not n:
                    raise OSError("nothing written")
                view = view[n:]
            stream.flush()
        except BrokenPipeError:
            raise
        except (OSError, ValueError) as e:  # ValueError: the stream was closed under us
            raise OutputError(f"cannot write to standard output: {_reason(e)}") from None

    def print(self, text):
        """Write text to standard output as UTF-8; anything that cannot be encoded is escaped."""
        self.write(text.encode("utf-8", "backslashreplace"))

    @property
    def stderr(self):
        """Standard error as a text stream; None when it is closed (a progress bar goes here)."""
        return self._stderr if self._stderr is not None else sys.stderr

    def say(self, line):
        """One line on standard error; lost without a word when standard error is closed or
        broken, since there is nowhere left to say it."""
        stream = self.stderr
        if stream is None:
            return
        try:
            stream.write(line + "\n")
            stream.flush()
        except (OSError, ValueError):
            pass

    def error(self, name, message):
        """Report what stops the FILE called ``name`` (None: the run itself), status 2."""
        where = f"{display_name(name)}: " if name is not None else ""
        self.say(f"{PROG}: {where}{message}")
        self.worse(FAILURE)

    def warn(self, name, field, message):
        """Report something a client would refuse in FILE ``name`` at ``field`` (a path such as
        ``info.files[3].path``, or "" for the file as a whole). The status is left alone:
        whether a warning fails the command is the command's choice."""
        where = f"{field}: " if field else ""
        self.say(f"warning: {display_name(name)}: {where}{message}")

    def worse(self, status):
        """Raise the run's exit status to ``status`` if that is worse than what it is."""
        self.status = max(self.status, status)

    def each(self, paths, handle):
        """Call ``handle(path)`` for every FILE in turn. A Failure stops only that FILE: it is
        reported and the next one goes ahead; the status is the worst of them all."""
        for path in paths:
            try:
                handle(path)
            except Failure as e:
                self.error(path, str(e))
            except RecursionError:
                self.error(path, "nesting too deep")


def _reason(e):
    if isinstance(e, OSError) and e.strerror:
        return e.strerror
    return str(e) or type(e).__name__


def run_guarded(console, command, *args):
    """Run ``command(*args)`` and turn whatever it raises into a message and an exit status.

    This is what keeps tracebacks from every command: a Failure or an output error is one line
    and status 2, a reader that went away is BROKEN_PIPE, Ctrl-C is 130, and a fault of the
    tool itself is still one line, marked as such.
    """
    try:
        status = command(*args)
        if status is not None:
            console.worse(status)
        return console.status
    except BrokenPipeError:
        return BROKEN_PIPE
    except KeyboardInterrupt:
        return INTERRUPTED
    except OutputError as e:
        console.error(None, str(e))
    except Failure as e:
        console.error(None, str(e))
    except RecursionError:
        console.error(None, "nesting too deep")
    except MemoryError:
        console.error(None, "out of memory")
    except Exception as e:  # a fault of the tool itself: still one line, no traceback
        console.error(None, f"internal error: {type(e).__name__}: {e}")
    return FAILURE


def die_of_broken_pipe():
    """End the process as SIGPIPE would have, had the interpreter not ignored it.

    Nothing is flushed at exit this way, so no late "Exception ignored" message about the
    closed pipe can reach standard error either.
    """
    try:
        import signal

        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGPIPE)
    except (AttributeError, OSError, ValueError):  # no SIGPIPE here (Windows)
        pass
    os._exit(BROKEN_PIPE)


def quiet_exit_flush():
    """Point the process's standard output at the null device, so that the flush at exit
    cannot fail a second time, loudly, on what a write error left in its buffer."""
    try:
        if sys.stdout is not None:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, sys.stdout.fileno())
            os.close(devnull)
    except (OSError, ValueError, AttributeError):
        pass


# -- files a command makes --------------------------------------------------------------------

class output_file:
    """Where a command's result goes: standard output for '-', else the file ``path``.

    A new or regular file is written whole or not at all: the bytes go to a temporary file
    beside it, renamed into place only when the command has succeeded, so that a full disk or
    an interruption leaves no half-written result (and the output may name the input). Anything
    else that exists (a device such as /dev/null, a FIFO, a symbolic link) is written through as
    it is. Unless ``overwrite`` is set, a file that exists is refused at once, before any work
    is done, and again at the end should one have appeared since::

        with output_file(args.output, console, overwrite=args.force) as out:
            out.write(data)
    """

    def __init__(self, path, console, *, overwrite=False):
        self.path = path
        self.console = console
        self.overwrite = overwrite
        self._fd = None
        self._tmp = None
        if self._to_file() and not overwrite and os.path.lexists(path):
            raise self._exists()

    def _to_file(self):
        return self.path not in (None, "-")

    def _exists(self):
        return Failure(f"{display_name(self.path)} exists; --force replaces it")

    def _cannot(self, e):
        return Failure(f"cannot write {display_name(self.path)}: {_reason(e)}")

    def __enter__(self):
        if not self._to_file():
            return self
        try:
            if _is_regular_or_missing(self.path):
                import tempfile

                directory = os.path.dirname(self.path) or "."
                self._fd, self._tmp = tempfile.mkstemp(
                    prefix=f".{os.path.basename(self.path)}.", suffix=".part", dir=directory)
            else:
                self._fd = os.open(self.path, os.O_WRONLY | os.O_TRUNC)
        except OSError as e:
            raise self._cannot(e) from None
        return self

    def write(self, data):
        if self._fd is None:
            self.console.write(data)
            return
        view = memoryview(data)
        try:
            while view:
                view = view[os.write(self._fd, view):]
        except OSError as e:  # a full disk: no FILE still to do can be written either
            raise OutputError(str(self._cannot(e))) from None

    def __exit__(self, kind, value, tb):
        fd, self._fd = self._fd, None
        if fd is None:
            return False
        try:
            os.close(fd)
            if kind is None and self._tmp is not None:
                self._place()
        except OSError as e:
            raise self._cannot(e) from None
        finally:
            if self._tmp is not None:
                try:
                    os.unlink(self._tmp)
                except OSError:
                    pass
                self._tmp = None
        return False

    def _place(self):
        os.chmod(self._tmp, 0o666 & ~_umask())  # mkstemp makes it private; this is a result
        if self.overwrite:
            os.replace(self._tmp, self.path)
            self._tmp = None
            return
        try:
            os.link(self._tmp, self.path)  # fails, rather than replaces, if one has appeared
        except FileExistsError:
            raise self._exists() from None
        except OSError:  # a file system without hard links: look, then rename
            if os.path.lexists(self.path):
                raise self._exists() from None
            os.replace(self._tmp, self.path)
            self._tmp = None
        # After a link, the temporary name is removed by __exit__.


def _is_regular_or_missing(path):
    import stat

    try:
        return stat.S_ISREG(os.lstat(path).st_mode)
    except FileNotFoundError:
        return True


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
