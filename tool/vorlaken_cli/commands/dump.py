"""vorlaken dump: the decoded value of each input as JSON, in the form that encode reads."""

from ..canonical import bencode_start, decode
from ..common import deeper
from ..console import output_file
from ..inputs import read_input
from . import add_inputs

DESCRIPTION = (
    "Print the decoded value as JSON. Byte strings that are valid UTF-8 become strings; others "
    "become {\"$hex\": \"...\"}. Dictionary keys that are not UTF-8 become \"$hex:...\", and a "
    "key that starts with '$' gets another '$' in front. 'vorlaken encode' reads this form "
    "back. With several FILEs, one document per FILE in turn (with --compact, one per line).")

# The flags a plain command line may hold, and the attribute each sets (see cli.quick_parse).
QUICK_FLAGS = {"--compact": "compact"}
QUICK_DEFAULTS = {"output": None}


def arguments(parser):
    add_inputs(parser)
    parser.add_argument("--compact", action="store_true", help="no indentation or spaces")
    parser.add_argument("-o", "--output", metavar="OUT",
                        help="write to OUT (replacing it) instead of standard output")


def run(args, console):
    import json

    from ..jsonform import to_json

    layout = {"separators": (",", ":")} if args.compact else {"indent": 2}
    with output_file(args.output, console, overwrite=True) as out:
        def one(path):
            value = decode(read_input(path, console, max_size=args.max_size,
                                      first=bencode_start))
            with deeper():
                dumped = json.dumps(to_json(value), ensure_ascii=False, **layout)
            out.write((dumped + "\n").encode("utf-8"))

        console.each(args.files, one)
