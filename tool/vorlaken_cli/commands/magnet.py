"""vorlaken magnet: the magnet link of each torrent, one per line and nothing else."""

from ..inputs import read_input
from ..magnet import magnet_link
from ..torrent import read_torrent, torrent_start
from . import add_inputs

DESCRIPTION = (
    "Print the magnet link of each torrent (BEP 9 and BEP 52), one per line: xt=urn:btih: "
    "with the v1 info-hash, xt=urn:btmh:1220 with the v2 one (both for a hybrid torrent), dn "
    "the name, tr every tracker and ws every web seed. Warnings go to standard error, as show "
    "gives them.")

# The flags a plain command line may hold, and the attribute each sets (see cli.quick_parse).
QUICK_FLAGS = {}


def arguments(parser):
    add_inputs(parser, what="torrent")


def run(args, console):
    def one(path):
        t = read_torrent(read_input(path, console, max_size=args.max_size,
                                    first=torrent_start))
        console.print(magnet_link(t) + "\n")
        for problem in t.problems:
            console.warn(path, problem.field, problem.message)

    console.each(args.files, one)
