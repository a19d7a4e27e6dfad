#!/usr/bin/env bash
# Regenerates examples/v2.torrent, a v2 torrent made by libtorrent's create_torrent, over
# content this script writes itself. libtorrent's Python binding is Debian's python3-libtorrent,
# which imports into Debian's own /usr/bin/python3 only. The content is the same on every run,
# so the info-hash is too; only the creation date (outside the info dictionary) changes.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/vorlaken-v2-sample"
mkdir -p "$root/docs"
printf 'A v2 sample torrent for the vorlaken command-line tool.\n' >"$root/README.txt"
# 40 000 bytes that are not text: three 16 KiB pieces, so the torrent has a piece layer.
/usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(bytes(i * 7 % 256 for i in range(40000)))' \
    >"$root/docs/pattern.bin"
rm -f v2.torrent
/usr/bin/python3 - "$root" <<'PY'
import os
import sys

import libtorrent as lt

root = sys.argv[1]
files = lt.file_storage()
lt.add_files(files, root)
maker = lt.create_torrent(files, 16384, flags=lt.create_torrent.v2_only)
maker.add_tracker("http://tracker.example.org:6969/announce", 0)
maker.set_comment("vorlaken sample: a v2 torrent made by libtorrent")
maker.set_creator(f"libtorrent {lt.__version__}")
lt.set_piece_hashes(maker, os.path.dirname(root))
with open("v2.torrent", "wb") as f:
    f.write(lt.bencode(maker.generate()))
PY
echo "wrote $(pwd)/v2.torrent"
