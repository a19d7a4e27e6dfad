"""The command line: ``main`` and ``run``.

``main`` runs one command line under a ``Console`` and returns its exit status; nothing it
does can end in a traceback. A plain command line is read here (``quick_parse``); any other
goes to the argparse parser of ``parser``. ``run`` is the console script's entry point and that of
``python -m vorlaken_cli``: it turns the status into the process's own, dying of SIGPIPE when
the reader of standard output went away, as a tool that never ignored SIGPIPE would.
"""

import gc
import importlib
import sys
from types import SimpleNamespace

from .commands import COMMANDS
from .console import (BROKEN_PIPE, Console, die_of_broken_pipe, quiet_exit_flush,
                      run_guarded)


def quick_parse(argv):
    """The arguments of a plain command line, read without argparse; None for any other.

    Plain: a command whose module lists QUICK_FLAGS, followed by nothing but those flags and
    FILE arguments ('-' among them), the FILEs in one run, as argparse reads them too. Anything
    else (help, an option with a value, a mistake to explain) goes to argparse. A small
    command spends more time importing argparse than doing its work; tests check that the two
    read every plain line alike.
    """
    if not argv or argv[0] not in COMMANDS:
        return None
    module = importlib.import_module(f"{__package__}.commands.{COMMANDS[argv[0]][0]}")
    flags = getattr(module, "QUICK_FLAGS", None)
    if flags is None:
        return None
    values = dict.fromkeys(flags.values(), False)
    files = []
    after = False  # past the run of FILEs
    for a in argv[1:]:
        if a in flags:
            values[flags[a]] = True
            after = bool(files)
        elif a == "-" or not a.startswith("-"):
            if after:
                return None
            files.append(a)
        else:
            return None
    if not files:
        return None
    from .inputs import DEFAULT_MAX_SIZE

    return SimpleNamespace(command=argv[0], files=files, max_size=DEFAULT_MAX_SIZE,
                           **values, **getattr(module, "QUICK_DEFAULTS", {}), run=module.run)


def main(argv=None, stdin=None, stdout=None, stderr=None):
    """Run the command line ``argv`` (default: the process's own) and return its exit status.

    ``stdin`` and ``stdout`` are byte streams and ``stderr`` a text stream; each defaults to
    the process's own.
    """
    console = Console(stdin, stdout, stderr)
    argv = sys.argv[1:] if argv is None else list(argv)
    return run_guarded(console, _main, console, argv)


def _main(console, argv):
    args = quick_parse(argv)
    if args is None:
        from .parser import Exit, parse

        try:
            args = parse(console, argv)
        except Exit as e:
            return e.status
    return args.run(args, console)


def run():
    """The console script: ``main`` with the process's own arguments and streams, then exit."""
    # A short run of one command makes few objects with cycles, and a large torrent makes many
    # without any: collecting would only walk the decoded torrent over and over.
    gc.disable()
    status = main()
    if status == BROKEN_PIPE:
        die_of_broken_pipe()
    try:
        if sys.stdout is not None:
            sys.stdout.flush()
    except (OSError, ValueError):
        quiet_exit_flush()
    sys.exit(status)
