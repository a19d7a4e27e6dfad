"""The tool's commands, one module each, and what they share on the command line.

``COMMANDS`` maps each command's name to its module (in this package) and the line that
``vorlaken --help`` gives it. A command module provides:

- ``DESCRIPTION``: the paragraph that ``vorlaken COMMAND --help`` starts with;
- ``arguments(parser)``: adds the command's arguments to its argparse parser;
- ``run(args, console)``: does the work, writing only through the ``console.Console`` it is
  given, and returns an exit status (None counts as 0; the status of the run is the worst of
  what ``run`` returns and what it reported through the console).

Only the module of the command being run is imported, so each command costs the start-up of
its own imports and no more. A new command is a module here and one line in ``COMMANDS``.
"""

COMMANDS = {
    "show": ("show", "summarise torrents: name, info-hashes, magnet link, size, files"),
    "magnet": ("magnet", "print the magnet link of each torrent"),
    "dump": ("dump", "print the decoded value as JSON"),
    "encode": ("encode", "turn JSON in dump's form back into bencode"),
    "check": ("check", "tell whether each input is canonical bencode"),
    "create": ("create", "make a torrent of a file or a directory"),
    "verify": ("verify", "check data against a torrent"),
}


def add_inputs(parser, *, several=True, what="input"):
    """The FILE argument(s) and the size cap that every command reading files takes."""
    if several:
        parser.add_argument("files", metavar="FILE", nargs="+",
                            help=f"the {what} file(s), or - for standard input")
    else:
        parser.add_argument("file", metavar="FILE",
                            help=f"the {what} file, or - for standard input")
    add_max_size(parser)


def add_max_size(parser):
    """The size cap on what a command reads of a FILE: --max-size."""
    from ..inputs import DEFAULT_MAX_SIZE, parse_size

    def size(text):
        try:
            return parse_size(text)
        except ValueError:
            import argparse

            raise argparse.ArgumentTypeError(f"not a size: {text!r} (try 500M or 2G)") from None

    parser.add_argument("--max-size", metavar="SIZE", type=size, default=DEFAULT_MAX_SIZE,
                        help="refuse inputs larger than SIZE, without reading them (bytes, or "
                             "with K, M, G: default 100M)")


def warn(console, path, torrent):
    """Report each of the torrent's problems as a warning about FILE ``path``."""
    for problem in torrent.problems:
        console.warn(path, problem.field, problem.message)
