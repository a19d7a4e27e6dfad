#!/usr/bin/env bash
# Builds the module with zig's clang for platforms this machine has no compiler for, against the
# given interpreter's headers, through CMakeLists.txt as a user's build goes: every source with
# the project's flags, plus -Wpedantic (no language extension) and the nearest that clang has to
# the warnings MSVC's /W4 adds to gcc's -Wall -Wextra (conversions that lose bits, shadowing).
# Python's headers are included as ordinary headers, so that their warnings count too, and a
# source that includes a standard header before Python.h meets the C library's own definitions
# of _POSIX_C_SOURCE and _XOPEN_SOURCE, which Python.h then redefines: an error.
#
# On ELF (Linux with musl, Linux with glibc 2.17, FreeBSD) the module is linked, and its
# dynamic symbols must be PyInit_vorlaken alone. musl's loader must load it: musl refuses a
# module loaded after start-up that uses the initial-exec thread-local model, so the module built
# for musl is loaded by a small program of musl's own, with stand-ins for the interpreter's
# symbols. zig cannot link a Mach-O bundle (it ignores -bundle and the exported-symbols list), so
# for macOS the sources are compiled and the link command CMake writes is checked for them.
#
# The build for glibc 2.17 is made as for a compiler without a 128-bit integer (MSVC has none),
# which this machine can load: the tests of integer conversion run against it. (The manylinux2014
# wheel is the same target built with it, and the whole suite runs against that.)
#
#     cross-compile.sh PYTHON
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ci/tools.sh

python="$1"
tools="$(tools_venv "$python")"
export PATH="$tools:$PATH"  # its cmake and ninja
include="$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')"
extra="-Wpedantic -Wshadow-all -Wshorten-64-to-32 -Wimplicit-int-conversion"
root=build/cross
# The module's sources, as CMakeLists.txt lists them.
sources="$(sed -n '/^Python_add_library(vorlaken/,/)/p' CMakeLists.txt | grep -c '\.cpp$')"

fail() {
    echo "cross-compile: $*" >&2
    exit 1
}

# target, CMake's system name, processor, and any definitions
targets=(
    "aarch64-macos Darwin arm64"
    "x86_64-macos Darwin x86_64"
    "x86_64-freebsd FreeBSD x86_64"
    "x86_64-linux-musl Linux x86_64"
    "x86_64-linux-gnu.2.17 Linux x86_64 -DVORLAKEN_NO_INT128"
)
for entry in "${targets[@]}"; do
    read -r target system processor defines <<<"$entry"
    start=$SECONDS
    dir="$root/$target"
    rm -rf "$dir"
    zig_toolchain "$target" "$dir/toolchain" "$system" "$processor"
    quietly cmake -S . -B "$dir/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/$dir/toolchain/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DVORLAKEN_LTO=OFF \
        -DCMAKE_NO_SYSTEM_FROM_IMPORTED=ON -DCMAKE_CXX_FLAGS="$extra ${defines:-}" \
        -DPython_EXECUTABLE="$python" -DPython_INCLUDE_DIR="$include"
    if [ "$system" = Darwin ]; then
        objects=$(ninja -C "$dir/build" -t targets all | grep -o '^[^:]*\.o' | sort -u)
        [ "$(wc -l <<<"$objects")" -eq "$sources" ] ||
            fail "$target: expected $sources objects, found: $objects"
        # shellcheck disable=SC2086
        quietly ninja -C "$dir/build" $objects
        link="$(ninja -C "$dir/build" -t commands vorlaken.so | tail -n 1)"
        for want in "-bundle" "-exported_symbols_list -Xlinker $PWD/module/exports.txt" \
            "-undefined -Xlinker dynamic_lookup"; do
            [[ "$link" == *"$want"* ]] || fail "$target: the link command lacks $want: $link"
        done
        echo "$target: $sources sources compiled; link command exports what module/exports.txt lists ($((SECONDS - start)) s)"
        continue
    fi
    quietly cmake --build "$dir/build"
    module="$dir/build/vorlaken.so"
    exported="$(nm -D --defined-only "$module" | awk '{print $NF}')"
    [ "$exported" = PyInit_vorlaken ] || fail "$target: exports $(echo $exported)"
    static_tls=no
    grep -q STATIC_TLS <<<"$(readelf -d "$module")" && static_tls=yes
    case "$target" in
        *-gnu*) want_tls=yes ;;  # initial-exec kept where the loader has room for it
        *) want_tls=no ;;
    esac
    [ "$static_tls" = "$want_tls" ] || fail "$target: initial-exec thread-locals: $static_tls, wanted $want_tls"
    note=""
    if [[ "$target" == *-musl ]]; then
        # musl's loader resolves every symbol at load: the interpreter's come from stand-ins.
        nm -D --undefined-only "$module" | awk '{print $NF}' | grep -E '^_?Py' |
            sed 's/.*/char &[64];/' >"$dir/stand-ins.c"
        cat >"$dir/load.c" <<'C'
#include <dlfcn.h>
#include <stdio.h>
int main(int argc, char** argv) {
    if (argc != 3 || !dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL)) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    void* module = dlopen(argv[2], RTLD_NOW);
    if (!module || !dlsym(module, "PyInit_vorlaken")) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    return 0;
}
C
        musl-gcc -shared -fPIC "$dir/stand-ins.c" -o "$dir/libstand-ins.so"
        musl-gcc "$dir/load.c" -o "$dir/load"
        "$dir/load" "$dir/libstand-ins.so" "$module" || fail "$target: musl's loader refuses the module"
        note="; musl's loader loads it"
    fi
    if [[ "${defines:-}" == *-DVORLAKEN_NO_INT128* ]]; then
        # Built for this interpreter's headers and this machine's processor: it loads here.
        venv=".venvs/$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')-no-int128"
        "$python" -m venv --clear "$venv"
        quietly "$venv/bin/pip" install pytest hypothesis
        got="$(PYTHONPATH="$PWD/$dir/build" "$venv/bin/python" -c 'import vorlaken; print(vorlaken.__file__)')"
        [ "$got" = "$PWD/$module" ] || fail "$target: imported $got, not $module"
        PYTHONPATH="$PWD/$dir/build" quietly "$venv/bin/pytest" -p no:cacheprovider \
            tests/test_roundtrip.py tests/test_readers.py tests/test_encoder.py ||
            fail "$target: the integer tests fail without a 128-bit integer"
        note="$note; without a 128-bit integer, the conversion tests pass"
    fi
    echo "$target: built; exports PyInit_vorlaken alone; initial-exec thread-locals: $static_tls$note ($((SECONDS - start)) s)"
done
