#!/usr/bin/env bash
# The module built with clang instead of gcc, from the sdist as pip builds it, and the test suite
# against that wheel: the two compilers differ in what they warn about, what they inline and how
# they read the standard. CMake must have found clang as the compiler.
#
#     clang-tests.sh PYTHON [pytest arguments...]
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ci/quietly.sh

python="$1"
shift
version="$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
venvs=".venvs/$version-clang"
out=dist/clang

"$python" -m venv --clear "$venvs/build"
quietly "$venvs/build/bin/pip" install build
rm -rf "$out" build/clang
CXX=clang++ quietly "$venvs/build/bin/python" -m build --outdir "$out" . \
    -Cbuild-dir="$PWD/build/clang"
wheels=("$out"/vorlaken-*.whl)
[ ${#wheels[@]} -eq 1 ] || { echo "expected one wheel in $out/" >&2; exit 1; }
wheel="$PWD/${wheels[0]}"
compiler="$(cat build/clang/CMakeFiles/*/CMakeCXXCompiler.cmake |
    sed -n 's/^set(CMAKE_CXX_COMPILER_\(ID\|VERSION\) "\(.*\)")$/\2/p' | tr '\n' ' ')"
[[ "$compiler" == Clang* ]] || { echo "the wheel was built by $compiler, not clang" >&2; exit 1; }
echo "built by $compiler"

"$python" -m venv --clear "$venvs/test"
quietly "$venvs/test/bin/pip" install "$wheel[test]"
VORLAKEN_REQUIRE_CLIENTS=1 VORLAKEN_WHEEL="$wheel" "$venvs/test/bin/pytest" "$@"
