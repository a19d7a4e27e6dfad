#!/usr/bin/env bash
# Installs the package into .venv and shows the summary of the sample torrent that
# examples/make_sample.sh made with mktorrent. It says what it does on standard error as it
# goes: the first build compiles the extension, which takes about a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
say() { printf 'demo: %s\n' "$*" >&2; }
if [ ! -x .venv/bin/python ]; then
    say "making the virtual environment .venv (python3 -m venv)"
    python3 -m venv .venv
fi
say "building vorlaken (the C++ extension and the tool) and installing it into .venv;"
say "the first build compiles the extension, about a minute: one line per step"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# pip -v tells every step of the build; pip's stages and the compiler's progress are passed on.
if ! .venv/bin/pip install -v --disable-pip-version-check . 2>&1 | tee "$log" |
    { grep --line-buffered -E '^ *\[[0-9]+/[0-9]+\] |^ *(Installing build dependencies|Building wheel for vorlaken|Successfully installed).*(started|$)' || true; } |
    sed -u -E -e 's/^ *(\[[0-9]+\/[0-9]+\]) [A-Za-z ]*(object|module|linking) */demo:   \1 /I' \
        -e 's/^ *([A-Z][a-z].*)$/demo:   pip: \1/' >&2; then
    say "the build failed; its last lines:"
    tail -n 40 "$log" >&2
    exit 1
fi
say "installed: the tool is .venv/bin/vorlaken (after 'source .venv/bin/activate', just vorlaken)"
say "running: .venv/bin/vorlaken show examples/sample.torrent"
exec .venv/bin/vorlaken show examples/sample.torrent
