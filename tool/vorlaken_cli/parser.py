"""The argument parser: argparse, built from the command registry, speaking through a Console.

Imported only for a command line that cli.quick_parse cannot read on its own: help, an option
with a value, a mistake, or a command that lists no quick flags.
"""

import argparse
import functools
import os
import sys

from .commands import COMMANDS
from .console import FAILURE, OK, PROG

DESCRIPTION = "Look into torrents and other bencoded files; make torrents and verify data."
EPILOG = ("FILE may be '-' for standard input. Exit status: 0 on success, 1 when a command "
          "finds what it looks for (check: not canonical; show --strict: warnings; verify: "
          "data missing or not matching), 2 when an input or the arguments cannot be used; "
          "with several FILEs, the worst of them.")


class Exit(Exception):
    """The parser is done (help, version or a usage mistake): the run ends with ``status``."""

    def __init__(self, status):
        super().__init__(status)
        self.status = status


class _Parser(argparse.ArgumentParser):
    """An argument parser that speaks through the Console: help and version to its standard
    output, a usage mistake as one line on its standard error, and no SystemExit."""

    def __init__(self, *args, console, **kwargs):
        super().__init__(*args, **kwargs)
        self.console = console

    def _get_formatter(self):
        # argparse makes a formatter for every argument it adds, to check it, and asks shutil
        # for the terminal's width each time; the width is found once here, without shutil.
        return self.formatter_class(prog=self.prog, width=_width())

    def print_help(self, file=None):
        self.console.print(self.format_help())

    def print_usage(self, file=None):
        self.console.print(self.format_usage())

    def exit(self, status=0, message=None):
        if message:
            self.console.say(message.rstrip("\n"))
        raise Exit(status)

    def error(self, message):
        self.exit(FAILURE, f"{self.prog}: {message} (see {self.prog} --help)")


class _Version(argparse.Action):
    def __init__(self, option_strings, dest, **kwargs):
        super().__init__(option_strings, dest, nargs=0, default=argparse.SUPPRESS,
                         help="print the version and exit")

    def __call__(self, parser, namespace, values, option_string=None):
        import vorlaken

        parser.console.print(f"{PROG} {vorlaken.__version__}\n")
        raise Exit(OK)


@functools.cache
def _width():
    try:
        columns = int(os.environ["COLUMNS"])
    except (KeyError, ValueError):
        try:
            columns = os.get_terminal_size(sys.__stdout__.fileno()).columns
        except (AttributeError, ValueError, OSError):
            columns = 80
    return max(columns - 2, 40)


def build_parser(console, argv=()):
    """The parser for every command. Only the command that ``argv`` names gets its module
    imported and its arguments added, and when it is a known command that comes before any
    option, the others are not even made: nothing would ask for them."""
    first = next((i for i, a in enumerate(argv) if not a.startswith("-")), None)
    chosen = argv[first] if first is not None else None
    only = chosen in COMMANDS and first == 0
    parser = _Parser(prog=PROG, description=DESCRIPTION, epilog=EPILOG, console=console)
    parser.add_argument("--version", action=_Version)
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", required=True,
                                parser_class=_Parser)
    for name, (module_name, help) in COMMANDS.items():
        if name != chosen:
            if not only:
                sub.add_parser(name, help=help, console=console)
            continue
        import importlib

        module = importlib.import_module(f"{__package__}.commands.{module_name}")
        command = sub.add_parser(name, help=help, description=module.DESCRIPTION,
                                 console=console)
        module.arguments(command)
        command.set_defaults(run=module.run)
    return parser


def parse(console, argv):
    """The arguments of ``argv`` as argparse reads them; Exit when the parser is done first."""
    return build_parser(console, argv).parse_args(argv)
