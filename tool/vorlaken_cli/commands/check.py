"""vorlaken check: whether each input is canonical bencode, and where it is not."""

import vorlaken

from ..canonical import canonical_fault
from ..common import Failure, deeper
from ..console import FINDINGS, display_name
from ..inputs import read_input
from . import add_inputs

DESCRIPTION = (
    "Tell whether each input is canonical bencode, that is whether decoding and encoding it "
    "again gives the same bytes, and if not, the first offset where it deviates and why. Exit "
    "status 0 if all are canonical, 1 if any is not, 2 if any cannot be read.")

# The flags a plain command line may hold, and the attribute each sets (see cli.quick_parse).
QUICK_FLAGS = {}


def arguments(parser):
    add_inputs(parser)


def run(args, console):
    def one(path):
        data = read_input(path, console, max_size=args.max_size)
        name = display_name(path)
        refused = again = None
        try:
            value = vorlaken.bdecode(data)
        except (vorlaken.BTFailure, RecursionError, OverflowError) as e:
            refused = e
        else:
            with deeper():
                again = vorlaken.bencode(value)
        if again == data:  # the common answer, at C speed
            console.print(f"{name}: canonical\n")
            return
        fault = canonical_fault(data)
        if fault is None:
            if refused is None:  # the two answers must agree
                raise Failure("internal error: canonical in form, but re-encoding changes it")
            # The form is fine; this interpreter cannot hold the value.
            console.print(f"{name}: canonical\n{name}: note: bdecode refuses it here: "
                          f"{_refusal(refused)}\n")
            return
        offset, reason = fault
        verdict = ("bdecode reads it, but bencode writes it back differently" if refused is None
                   else f"bdecode refuses it: {_refusal(refused)}")
        console.print(f"{name}: not canonical at offset {offset}: {reason}\n{name}: {verdict}\n")
        console.worse(FINDINGS)

    console.each(args.files, one)


def _refusal(e):
    if isinstance(e, RecursionError):
        return "nesting deeper than the interpreter's recursion limit"
    return str(e)
