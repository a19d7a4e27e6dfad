"""vorlaken encode: JSON in the form that dump writes, back to bencode."""

import vorlaken

from ..common import deeper
from ..console import output_file
from ..inputs import read_input
from . import add_inputs

DESCRIPTION = (
    "Read JSON in the form that 'vorlaken dump' writes and write its bencode. For canonical "
    "input, dump then encode gives back the very same bytes.")


def arguments(parser):
    add_inputs(parser, several=False, what="JSON")
    parser.add_argument("-o", "--output", metavar="OUT",
                        help="write to OUT (replacing it) instead of standard output")


def run(args, console):
    from ..jsonform import from_json, parse_json

    with output_file(args.output, console, overwrite=True) as out:
        def one(path):
            parsed = parse_json(read_input(path, console, max_size=args.max_size))
            with deeper():
                encoded = vorlaken.bencode(from_json(parsed))
            out.write(encoded)

        console.each([args.file], one)
