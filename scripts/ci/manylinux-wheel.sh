#!/usr/bin/env bash
# A wheel for every Linux with glibc 2.17 or newer, built here: zig's clang links against glibc
# 2.17's symbols, so the module needs nothing newer whatever this machine's glibc is. auditwheel
# must find the wheel consistent with manylinux2014 (manylinux_2_17) or older and retag it so;
# the retagged wheel is installed into a fresh virtual environment and the test suite runs
# against it there.
#
#     manylinux-wheel.sh PYTHON [pytest arguments...]
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ci/tools.sh

python="$1"
shift
tools="$(tools_venv "$python")"
version="$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
out=dist/manylinux
rm -rf "$out" build/manylinux
zig_toolchain x86_64-linux-gnu.2.17 build/manylinux/toolchain

# From the sdist, as pip builds it on a machine without a wheel.
quietly "$tools/python" -m build --outdir "$out/raw" . \
    -Ccmake.define.CMAKE_TOOLCHAIN_FILE="$PWD/build/manylinux/toolchain/toolchain.cmake"
raw=("$out"/raw/vorlaken-*.whl)
[ ${#raw[@]} -eq 1 ] || { echo "expected one wheel in $out/raw" >&2; exit 1; }

PATH="$tools:$PATH" quietly "$tools/auditwheel" repair --plat manylinux2014_x86_64 -w "$out" "${raw[0]}"
wheels=("$out"/vorlaken-*manylinux2014_x86_64*.whl)
[ ${#wheels[@]} -eq 1 ] || { echo "auditwheel made no manylinux2014 wheel in $out" >&2; exit 1; }
wheel="$PWD/${wheels[0]}"
show="$("$tools/auditwheel" show "$wheel")"
echo "$show" | tr -s ' \n' ' ' | fold -s -w 100
echo
# auditwheel names the oldest glibc the wheel is consistent with: 2.17 or any before it.
tag="$(tr -s ' \n' ' ' <<<"$show" |
    sed -n 's/.*consistent with the following platform tag: *"manylinux_2_\([0-9]*\)_x86_64".*/\1/p')"
if [ -z "$tag" ] || [ "$tag" -gt 17 ]; then
    echo "auditwheel does not find the wheel consistent with manylinux_2_17 (manylinux2014)" >&2
    exit 1
fi
module="$(unzip -Z1 "$wheel" | grep '^vorlaken\..*\.so$')"
unzip -o -q "$wheel" "$module" -d build/manylinux/unpacked
echo "glibc symbol versions the module needs: $(objdump -T "build/manylinux/unpacked/$module" |
    grep -o 'GLIBC_[0-9.]*' | sort -uV | tr '\n' ' ')"

venv=".venvs/$version-manylinux"
"$python" -m venv --clear "$venv"
quietly "$venv/bin/pip" install "$wheel[test]"
# Not the version-check variants: the tests build them from the sources with the default
# compiler, as each interpreter's run already does; they are no part of this wheel.
VORLAKEN_REQUIRE_CLIENTS=1 VORLAKEN_WHEEL="$wheel" "$venv/bin/pytest" \
    --deselect tests/test_startup.py::test_built_for_version_check \
    --deselect tests/test_startup.py::test_version_warning_as_error_fails_import "$@"
