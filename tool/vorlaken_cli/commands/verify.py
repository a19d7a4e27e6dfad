"""vorlaken verify: check data on disk against a torrent."""

from .. import api
from ..console import FAILURE, FINDINGS
from ..progress import Bar
from ..text import escape
from ..torrent import load_torrent
from . import add_max_size
from .create import add_common

DESCRIPTION = (
    "Check the data at PATH against TORRENT: every v1 piece, and for v2 every file's piece "
    "layer and root; a hybrid torrent is checked both ways and must pass both. PATH is the "
    "directory that holds the torrent's top-level name, or for a single-file torrent the file "
    "itself or its directory. Each problem is one line, by file: missing, a directory, shorter "
    "or longer than the torrent says, unreadable, or pieces that do not match with their byte "
    "ranges in each file they cover. Files the torrent does not list are not looked at. Exit "
    "status 0 when all is there and matches, 1 when anything is missing or does not match, 2 "
    "when the torrent or PATH cannot be read.")


def arguments(parser):
    parser.add_argument("torrent", metavar="TORRENT", help="the torrent, or - for standard input")
    parser.add_argument("path", metavar="PATH", help="where the data is")
    parser.add_argument("--json", action="store_true",
                        help="the report as one JSON object: each file with its problem and "
                             "bad pieces, and the index of every piece that does not match")
    add_max_size(parser)
    add_common(parser)


def run(args, console):
    try:
        layout = api.read_layout(load_torrent(args.torrent, max_size=args.max_size,
                                              console=console))
    except api.Failure as e:
        console.error(args.torrent, str(e))
        return FAILURE
    total = sum(f.length for f in layout.files)
    with Bar(total, "checking", console.stderr, quiet=args.quiet) as bar:
        report = api.verify_torrent(layout, args.path, threads=args.threads,
                                    progress=bar.update)
    if args.json:
        import json

        console.print(json.dumps(api.report_json(report), ensure_ascii=False) + "\n")
    else:
        lines = api.problems(report)
        if lines or not args.quiet:
            lines.append(api.summary(report))
        console.print("".join(line + "\n" for line in lines))
    if report.files and all(r.problem == "missing" for r in report.files):
        console.say(f"note: none of the torrent's files is there; PATH is the directory that "
                    f"holds '{escape(layout.name)}'"
                    + ("" if layout.single else " (not that directory itself)"))
    return 0 if report.ok else FINDINGS
