"""vorlaken magnet: the magnet link of each torrent, one per line and nothing else."""

from ..magnet import magnet_link
from ..torrent import load_torrent
from . import add_inputs, warn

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
        t = load_torrent(path, max_size=args.max_size, console=console)
        console.print(magnet_link(t) + "\n")
        warn(console, path, t)

    console.each(args.files, one)
