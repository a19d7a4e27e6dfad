#!/usr/bin/env bash
# The module built with clang instead of gcc, from the sdist as pip builds it, its disassembly
# checked for string-instruction copies (copy-check.sh), and the module's tests against that
# wheel: the two compilers differ in what they warn about, what they inline and how they read the
# standard. CMake must have found clang as the compiler.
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
bash scripts/ci/copy-check.sh "$wheel"

"$python" -m venv --clear "$venvs/test"
quietly "$venvs/test/bin/pip" install "$wheel[test]"
# The module's tests. The tool's are left to the other wheels' runs: it is the same Python in
# every wheel, whichever compiler built the module. So are the version-check variants, which the
# tests build from the sources with the default compiler, not take from this wheel.
ignore=()
for name in cli clients create create_verify_cli hashing readme show_json stdio verify warnings; do
    [ -f "tests/test_$name.py" ] || { echo "no tests/test_$name.py to leave out" >&2; exit 1; }
    ignore+=("--ignore=tests/test_$name.py")
done
VORLAKEN_REQUIRE_CLIENTS=1 VORLAKEN_WHEEL="$wheel" "$venvs/test/bin/pytest" "${ignore[@]}" \
    --deselect tests/test_startup.py::test_built_for_version_check \
    --deselect tests/test_startup.py::test_version_warning_as_error_fails_import "$@"
