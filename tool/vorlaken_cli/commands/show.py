"""vorlaken show: the summary of each torrent, for people or, with --json, for scripts."""

from itertools import compress, repeat

from ..console import FINDINGS, display_name
from ..magnet import magnet_link
from ..text import escape, human, human_sizes, is_printable, iso_date
from ..torrent import load_torrent
from . import add_inputs, warn

DESCRIPTION = (
    "Print each torrent's name, format, info-hashes (v1 SHA-1; v2 SHA-256 for v2 and hybrid "
    "torrents, both over the info dictionary's bytes as they stand in the file), magnet link, "
    "size, pieces, dates, trackers, web seeds and files. What a client would refuse, rewrite "
    "or read differently is reported as 'warning: FILE: FIELD: message' lines on standard "
    "error; they leave the exit status at 0 unless --strict is given.")

# The flags a plain command line may hold, and the attribute each sets (see cli.quick_parse).
QUICK_FLAGS = {"--json": "json", "--strict": "strict"}


def arguments(parser):
    add_inputs(parser, what="torrent")
    parser.add_argument("--json", action="store_true",
                        help="one JSON object per torrent, each on a line of its own")
    parser.add_argument("--strict", action="store_true",
                        help="exit with status 1 when any torrent has warnings")


def run(args, console):
    several = len(args.files) > 1
    shown = []

    def one(path):
        t = load_torrent(path, max_size=args.max_size, console=console)
        if args.json:
            import json

            document = json.dumps(as_json(t, path), ensure_ascii=False)
            console.write((document + "\n").encode("utf-8", "backslashreplace"))
        else:
            head = b"\n" if shown else b""
            if several:
                head += f"{'file:':<15}{display_name(path)}\n".encode("utf-8", "backslashreplace")
            console.write(head + summary(t))
        shown.append(path)
        warn(console, path, t)
        if t.problems and args.strict:
            console.worse(FINDINGS)

    console.each(args.files, one)


# -- for people ------------------------------------------------------------------------------

_FORMATS = {"v1": "v1", "v2": "v2", "hybrid": "hybrid (v1 and v2)"}


def summary(t):
    """Show's summary of the Torrent ``t``, as UTF-8 text (bytes), one line per field."""
    lines = []

    def field(label, value):
        lines.append(f"{label + ':':<15}{value}")

    field("name", escape(t.name) if t.name is not None else "(none)")
    field("format", _FORMATS[t.format])
    changed = []
    for label in ("v1", "v2"):
        original = getattr(t, "info_hash_" + label)
        if original is not None:
            field(f"info-hash {label}", original)
            again = getattr(t, "reencoded_info_hash_" + label)
            if again is not None:
                changed.append(f"{label} {again}")
    field("magnet", magnet_link(t))
    paths, _, attrs, _ = t.columns()
    padding = 0 if attrs is None else sum(b"p" in a for a in attrs)
    content = len(paths) - padding
    count = f"{content} file" + ("s" if content != 1 else "")
    if padding:
        count += f" (and {padding} padding file{'s' if padding != 1 else ''})"
    total = t.total_size
    field("total size", f"{total} bytes ({human(total)}) in {count}")
    if t.piece_length is not None:
        field("piece length", f"{t.piece_length} ({human(t.piece_length)})")
    if t.piece_count is not None:
        field("pieces", t.piece_count)
    field("private", "yes" if t.private else "no")
    if t.creation_date is not None:
        field("created", iso_date(t.creation_date)
              or f"{t.creation_date} (not a representable time)")
    for label, value in (("created by", t.created_by), ("comment", t.comment),
                         ("source", t.source)):
        if value is not None:
            field(label, escape(value))
    if t.announce is not None:
        field("announce", escape(t.announce))
    if t.announce_list:
        lines.append("announce-list:")
        for i, tier in enumerate(t.announce_list, 1):
            lines.append(f"  tier {i}: " + ", ".join(escape(u) for u in tier))
    if t.web_seeds:
        lines.append("web seeds:")
        lines.extend("  " + escape(u) for u in t.web_seeds)
    lines.append("files:")
    notes = []
    if changed:
        notes.append("note: the info dictionary is not canonical bencode. The hashes above are "
                     "over its bytes as they stand in the file; a client that re-encodes it "
                     "before hashing gets info-hash " + ", ".join(changed) + ".")
    elif t.first_deviation is not None:
        offset, reason = t.first_deviation
        notes.append(f"note: the file is not canonical bencode (offset {offset}: {reason}).")
    head = "\n".join(lines).encode("utf-8", "backslashreplace")
    tail = "\n".join(notes).encode("utf-8", "backslashreplace")
    return b"\n".join(part for part in (head, file_list(t), tail) if part) + b"\n"


def file_list(t):
    """The files of ``t``, one line each (bytes): the path, the torrent's directory first
    unless it is a single file, and the size; padding files are counted in the summary, not
    listed; a symbolic link shows its target.

    A torrent may hold a great many files, so the lines are made from the raw names a column
    at a time; only names that need escapes, or links, take the slow way, a file at a time.
    """
    paths, lengths, attrs, links = t.columns()
    joined = t.joined_paths()
    if attrs is not None:
        content = [b"p" not in a for a in attrs]
        paths, lengths = list(compress(paths, content)), list(compress(lengths, content))
        joined = list(compress(joined, content))
        links = None if links is None else list(compress(links, content))
    name = t.name if t.name is not None else b"?"
    names = b"\0".join([name, *joined])  # a NUL byte is no printable text: not a name's either
    if (links is not None or names.count(b"\0") != len(joined)
            or not is_printable(names, b"\0")):
        return _escaped_list(t, paths, lengths, links or repeat(None))
    top = b"  " if t.single_file else b"  " + name + b"/"
    # "TOP" + path + " (" + size + ")" on each line, made by joining: no name holds a newline.
    pairs = b")\n".join(map(b" (".join, zip(joined, human_sizes(lengths))))
    return top + pairs.replace(b")\n", b")\n" + top) + b")"


def _escaped_list(t, paths, lengths, links):
    top = "  " if t.single_file else f"  {escape(t.name or b'?')}/"
    lines = []
    for path, length, link in zip(paths, lengths, links):
        shown = top + "/".join(escape(c) for c in path)
        if link is None:
            lines.append(f"{shown} ({human(length)})")
        else:
            lines.append(f"{shown} -> {'/'.join(escape(c) for c in link)} (symbolic link)")
    return "\n".join(lines).encode()


# -- for scripts -----------------------------------------------------------------------------

def as_json(t, path=None):
    """The Torrent ``t`` as a JSON-ready dictionary: show's fields, the info-hashes, the
    magnet link, a flat file list and the warnings. Byte strings that are not UTF-8 take the
    form that dump gives them, {"$hex": "..."}."""
    from ..jsonform import to_json

    def text(b):
        return None if b is None else to_json(b)

    files = []
    name = t.name if t.name is not None else b"?"
    for f in t.files:
        entry = {"path": [to_json(c) for c in (f.path if t.single_file else [name, *f.path])],
                 "size": f.length,
                 "padding": b"p" in f.attr, "symlink": f.symlink_path is not None,
                 "executable": b"x" in f.attr, "hidden": b"h" in f.attr}
        if f.symlink_path is not None:
            entry["symlink_path"] = [to_json(c) for c in f.symlink_path]
        if f.pieces_root is not None:
            entry["pieces_root"] = f.pieces_root.hex()
        files.append(entry)
    document = {} if path is None else {"file": _path_json(path)}
    document.update({
        "name": text(t.name),
        "format": t.format,
        "info_hash_v1": t.info_hash_v1,
        "info_hash_v2": t.info_hash_v2,
        "magnet": magnet_link(t),
        "total_size": t.total_size,
        "file_count": sum(1 for f in t.files if not f.padding),
        "piece_length": t.piece_length,
        "piece_count": t.piece_count,
        "private": t.private,
        "creation_date": t.creation_date,
        "created_by": text(t.created_by),
        "comment": text(t.comment),
        "source": text(t.source),
        "announce": text(t.announce),
        "announce_list": [[to_json(u) for u in tier] for tier in t.announce_list],
        "trackers": [[to_json(u) for u in tier] for tier in t.trackers],
        "web_seeds": [to_json(u) for u in t.web_seeds],
        "files": files,
        "canonical": t.canonical,
        "reencoded_info_hash_v1": t.reencoded_info_hash_v1,
        "reencoded_info_hash_v2": t.reencoded_info_hash_v2,
        "warnings": [{"field": p.field, "message": p.message} for p in t.problems],
    })
    return document


def _path_json(path):
    import os

    from ..jsonform import to_json

    return None if path == "-" else to_json(os.fsencode(path))
