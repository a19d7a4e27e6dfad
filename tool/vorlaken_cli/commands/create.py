"""vorlaken create: make a torrent of a file or a directory."""

from .. import api
from ..console import display_name, output_file
from ..create import parse_piece_length
from ..progress import Bar
from ..text import count, human, path_text

DESCRIPTION = (
    "Make a torrent of PATH, a file or a directory: v1 by default (BEP 3, which every client "
    "reads), v2 with --v2 (BEP 52), or hybrid with --hybrid (both, with BEP 47 padding files "
    "so that v1 pieces align with files). Files go in a fixed order, sorted by path, whatever "
    "the order of the directory listing; hidden files are kept and symbolic links followed, "
    "as mktorrent and libtorrent do. Without --no-date and --no-created-by the torrent records "
    "when and by what it was made; with both, two runs over the same files give the same "
    "bytes. A progress bar shows on a terminal when tqdm is installed (vorlaken[progress]).")


def _list(text):
    return [part.strip() for part in text.split(",") if part.strip()]


def arguments(parser):
    parser.add_argument("path", metavar="PATH", help="the file or directory to make a torrent of")
    parser.add_argument("-o", "--output", metavar="FILE",
                        help="where to write the torrent (default: NAME.torrent in the current "
                             "directory; - for standard output)")
    parser.add_argument("-f", "--force", action="store_true",
                        help="replace the output file if it exists")
    kind = parser.add_mutually_exclusive_group()
    kind.add_argument("--v2", dest="format", action="store_const", const="v2", default="v1",
                      help="make a v2 torrent (BEP 52)")
    kind.add_argument("--hybrid", dest="format", action="store_const", const="hybrid",
                      help="make a hybrid v1 and v2 torrent")
    parser.add_argument("-l", "--piece-length", metavar="SIZE", type=parse_piece_length,
                        help="bytes per piece, a power of two of at least 16K (16K, 256K, 4M; "
                             "or, as mktorrent's -l, the power of two: 18 for 256K). Default: "
                             "the smallest that makes at most 2048 pieces, at most 16M")
    parser.add_argument("-a", "--announce", metavar="URL[,URL...]", action="append", type=_list,
                        default=[], help="a tier of trackers; repeat for more tiers")
    parser.add_argument("-w", "--web-seed", metavar="URL[,URL...]", action="append", type=_list,
                        default=[], help="web seeds (BEP 19)")
    parser.add_argument("-p", "--private", action="store_true",
                        help="mark the torrent private (BEP 27)")
    parser.add_argument("-s", "--source", metavar="TEXT",
                        help="a source tag in the info dictionary (changes the info-hash)")
    parser.add_argument("-c", "--comment", metavar="TEXT", help="a comment")
    parser.add_argument("-n", "--name", metavar="NAME",
                        help="the torrent's name (default: the name of PATH)")
    parser.add_argument("--created-by", metavar="TEXT", default=api.CREATED_BY,
                        help=f"the creator to record (default: {api.CREATED_BY})")
    parser.add_argument("--no-created-by", dest="created_by", action="store_const", const=None,
                        help="record no creator")
    parser.add_argument("--date", metavar="SECONDS", type=_seconds, default=api.NOW,
                        help="the creation date to record, in seconds since 1970 (default: "
                             "now, or SOURCE_DATE_EPOCH when set)")
    parser.add_argument("-d", "--no-date", dest="date", action="store_const", const=None,
                        help="record no creation date")
    parser.add_argument("-x", "--exclude", metavar="GLOB", action="append", default=[],
                        help="leave out files and directories matching GLOB: its name, or "
                             "with a '/' its path below PATH (repeatable)")
    parser.add_argument("--skip-hidden", action="store_true",
                        help="leave out files and directories whose name starts with '.'")
    parser.add_argument("--skip-symlinks", action="store_true",
                        help="leave out symbolic links instead of following them")
    parser.add_argument("--magnet", action="store_true",
                        help="print the torrent's magnet link when done")
    add_common(parser)


def add_common(parser):
    """The options that create and verify share."""
    parser.add_argument("-t", "--threads", metavar="N", type=_threads,
                        help=f"hash on N threads (default: one per processor, here "
                             f"{api.default_threads()})")
    parser.add_argument("-q", "--quiet", action="store_true",
                        help="no progress bar, and only what was asked for on standard output")


def _seconds(text):
    import argparse

    if text == api.NOW:  # the default, which argparse passes through here too
        return text
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number of seconds: {text!r}") from None


def _threads(text):
    import argparse

    try:
        n = int(text)
    except ValueError:
        n = 0
    if n < 1:
        raise argparse.ArgumentTypeError(f"not a number of threads: {text!r}")
    return n


def run(args, console):
    found = api.collect_files(args.path, name=args.name, exclude=args.exclude,
                              skip_hidden=args.skip_hidden, skip_symlinks=args.skip_symlinks)
    output = args.output or found.name + ".torrent"
    to_stdout = output == "-"
    # A file in the way is refused here, before the hashing, not after it.
    out = output_file(output, console, overwrite=args.force)
    if not args.quiet:
        for path, why in found.skipped:
            console.say(f"note: left out {path_text(path)}: {why}")
    with Bar(found.total, "hashing", console.stderr, quiet=args.quiet) as bar:
        made = api.create_torrent(
            found, format=args.format, piece_length=args.piece_length,
            trackers=[tier for tier in args.announce if tier],
            web_seeds=[url for urls in args.web_seed for url in urls], private=args.private,
            source=args.source, comment=args.comment, created_by=args.created_by,
            creation_date=args.date, threads=args.threads, progress=bar.update)
    with out:
        out.write(made.data)
    # With the torrent on standard output, the words go to standard error.
    tell = console.say if to_stdout else (lambda line: console.print(line + "\n"))
    if not args.quiet:
        where = "standard output" if to_stdout else display_name(output)
        tell(f"wrote {where}: {made.format}, {count(len(made.files), 'file')}, "
             f"{human(made.total_size)}, {count(made.piece_count, 'piece')} of "
             f"{human(made.piece_length)}")
        for label, value in (("v1", made.info_hash_v1), ("v2", made.info_hash_v2)):
            if value:
                tell(f"info-hash {label}: {value}")
    if args.magnet:
        tell(made.magnet)
    return 0
