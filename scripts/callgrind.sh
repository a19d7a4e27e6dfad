#!/usr/bin/env bash
# Counts vorlaken's executed instructions per call on every benchmark case, encode and decode,
# under callgrind, for each of CPython 3.11, 3.12 and 3.13: the figures a change to a hot path
# is held to, since they do not drift with the machine's load as timings do. Each interpreter gets
# an environment of its own (.venv-callgrind-3.XX) holding the project as `pip install .` builds
# it; the figures go to callgrind-results/3.XX.json.
#
# Usage: bash scripts/callgrind.sh [--python 3.XX[,3.YY]] [--compare DIR] [callgrind.py options]
#   --compare DIR   print each figure beside the one in DIR/3.XX.json (an earlier run's results)
# Other options (--cases, --ops) go to scripts/callgrind.py.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ci/quietly.sh
source scripts/ci/find-python.sh

versions=3.11,3.12,3.13
baseline=
pass=()
while [ $# -gt 0 ]; do
    case "$1" in
        --python) versions="$2"; shift 2 ;;
        --compare) baseline="$2"; shift 2 ;;
        *) pass+=("$1"); shift ;;
    esac
done
command -v valgrind >/dev/null || { echo "callgrind.sh needs valgrind" >&2; exit 2; }

results=callgrind-results
mkdir -p "$results"
IFS=, read -r -a wanted <<<"$versions"
for v in "${wanted[@]}"; do
    py=$(find_python "$v")
    if [ -z "$py" ]; then
        echo "CPython $v: not found; skipped"
        continue
    fi
    venv=".venv-callgrind-$v"
    echo "=== CPython $v ($py)"
    [ -x "$venv/bin/python" ] || "$py" -m venv "$venv"
    quietly "$venv/bin/pip" install --force-reinstall --no-deps \
        --config-settings "build-dir=build/callgrind-$v" .
    "$venv/bin/python" scripts/callgrind.py --json "$results/$v.json" "${pass[@]}"
    if [ -n "$baseline" ] && [ -f "$baseline/$v.json" ]; then
        "$venv/bin/python" scripts/callgrind.py --compare "$baseline/$v.json" "$results/$v.json"
    fi
done
