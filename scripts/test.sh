#!/usr/bin/env bash
# Installs everything the checks need (Debian packages through apt-get when missing, Python
# packages into virtual environments) and runs them all: the test suite against the wheel built
# for each of CPython 3.11, 3.12 and 3.13; once, the portability checks (no compiler extension
# outside the compiler header, cross-compiles for macOS, FreeBSD, musl and glibc 2.17, a
# manylinux2014 wheel built and tested, the module's tests against a clang build, the
# cibuildwheel configuration), with the disassembly of gcc's and clang's wheels checked for
# string-instruction copies; the same suite under AddressSanitizer and UndefinedBehaviorSanitizer
# and under the debug interpreter's reference counting; and a short fuzzing run of every fuzz
# target. Extra arguments go to the pytest runs against the wheels.
#
# A machine without one of the three interpreters skips its stage and says so; under CI
# (CI=true) every one of them must be there.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ci/find-python.sh
stage() {
    local name="$1" start=$SECONDS
    shift
    echo "== $name"
    "$@"
    echo "== $name: $((SECONDS - start)) s"
}
stage "system packages" bash scripts/ci/system-packages.sh
for version in 3.11 3.12 3.13; do
    python="$(find_python "$version")"
    if [ -z "$python" ]; then
        echo "== tests on CPython $version: SKIPPED, no CPython $version with its headers found"
        if [ "${CI:-}" = true ]; then
            echo "CI must test every supported interpreter" >&2
            exit 1
        fi
        continue
    fi
    # Tests over gigabytes of data (marked large) run once, on the first interpreter.
    large=""
    [ "$version" = 3.11 ] && large=1
    stage "tests on CPython $version ($python)" env VORLAKEN_LARGE_TESTS="$large" \
        bash scripts/ci/main-tests.sh "$python" "$@"
done
# Once, not per interpreter: whether the module builds and installs beyond this machine. The
# cross-compiles, the manylinux2014 wheel and the wheel configuration use the newest interpreter
# found, the clang build the oldest, so that clang also meets the other end of the version range.
found=()
for version in 3.13 3.12 3.11; do
    python="$(find_python "$version")"
    [ -n "$python" ] && found+=("$python")
done
if [ ${#found[@]} -eq 0 ]; then
    echo "no CPython 3.11 to 3.13 with its headers found" >&2
    exit 1
fi
newest="${found[0]}" oldest="${found[${#found[@]}-1]}"
stage "portable sources" bash scripts/ci/portable-sources.sh
stage "cross-compiles" bash scripts/ci/cross-compile.sh "$newest"
stage "manylinux2014 wheel" bash scripts/ci/manylinux-wheel.sh "$newest" "$@"
stage "clang build" bash scripts/ci/clang-tests.sh "$oldest" "$@"
stage "wheel configuration" bash scripts/ci/wheel-config.sh "$newest"
stage "sanitizers" bash scripts/ci/sanitizer-tests.sh
stage "reference leaks" bash scripts/ci/refleak-tests.sh
stage "fuzzing" bash fuzz/smoke.sh
