#!/usr/bin/env bash
# Builds the module as the wheel builds it (Release, link-time optimisation) with gcc and with
# clang, once, and fails if the disassembly of either holds a string instruction with a large
# fixed start-up cost (rep movs, rep stos). A compiler that knows a copy's size is small may
# expand memcpy into one; on some processors its start-up alone costs as much as copying a few
# hundred bytes, so a byte string of a few dozen bytes would take several times as long to encode
# as it should. The module's copies must be fast whichever compiler builds it.
#
#     copy-check.sh [SO-OR-WHEEL...]   only check these built modules, or those in these wheels
#
# The test command checks the wheels it tests (gcc's for each interpreter, clang's), rather than
# building the module twice more for this alone.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ci/quietly.sh
source scripts/ci/find-python.sh

# Prints each such instruction of $1 with the function it is in; fails when there is one, or
# when the disassembly holds no instruction at all (a check that read nothing proves nothing).
check() {
    local so="$1" listing
    listing="$(objdump -d --no-show-raw-insn -C "$so")"
    awk -v so="$so" '
        /^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn); next }
        /^ +[0-9a-f]+:\t/ { ++instructions }
        /^ +[0-9a-f]+:\trep[a-z]* +(movs|stos)/ { print so ": " fn ":" $0; ++bad }
        END {
            if (!instructions) { print so ": no instructions disassembled"; exit 1 }
            exit bad ? 1 : 0
        }' <<<"$listing"
}

if [ $# -gt 0 ]; then
    status=0
    unpacked="$(mktemp -d)"
    trap 'rm -rf "$unpacked"' EXIT
    for so in "$@"; do
        if [[ "$so" == *.whl ]]; then
            # The listing is read whole first: grep stopping at its first match would cut
            # unzip's output short, which pipefail reports as a failure.
            names="$(unzip -Z1 "$so")"
            module="$(grep -m 1 '^vorlaken\..*\(so\|pyd\)$' <<<"$names")" || {
                echo "$so: no module in the wheel" >&2
                status=1
                continue
            }
            unzip -o -q "$so" "$module" -d "$unpacked/$(basename "$so")"
            check "$unpacked/$(basename "$so")/$module" || status=1
        else
            check "$so" || status=1
        fi
    done
    [ $status -eq 0 ] && echo "copy check: no rep movs or rep stos in $*"
    exit $status
fi

if [ "$(uname -m)" != x86_64 ]; then
    echo "copy check: not an x86-64 machine, nothing to check"
    exit 0
fi
python=""
for version in 3.13 3.12 3.11; do
    python="$(find_python "$version")"
    [ -n "$python" ] && break
done
[ -n "$python" ] || { echo "copy check: no CPython 3.11 to 3.13 with its headers" >&2; exit 1; }

tools=.venvs/copy-check
"$python" -m venv "$tools"
quietly "$tools/bin/pip" install cmake ninja
status=0
for cxx in g++ clang++; do
    out="build/copy-check-$cxx"
    quietly "$tools/bin/cmake" -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        "-DCMAKE_CXX_COMPILER=$cxx" "-DCMAKE_MAKE_PROGRAM=$PWD/$tools/bin/ninja" \
        "-DPython_EXECUTABLE=$python"
    quietly "$tools/bin/cmake" --build "$out"
    so=("$out"/vorlaken*.so)
    if check "${so[0]}"; then
        echo "copy check: $("$cxx" --version | head -n 1): no rep movs or rep stos"
    else
        status=1
    fi
done
exit $status
