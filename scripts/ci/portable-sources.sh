#!/usr/bin/env bash
# The module's sources name no compiler extension outside module/compiler.hpp, the one header
# that says, for each compiler, what standard C++20 cannot: MSVC, which builds the Windows wheels,
# has none of gcc's builtins, attributes or storage classes, and no compiler here can check the
# sources against it. (Language extensions that need no name, such as variable-length arrays,
# are -Wpedantic's to find, in the cross-compiles.) Comments do not count. And every source
# includes Python.h before any standard header.
set -euo pipefail
cd "$(dirname "$0")/../.."

patterns=(
    '__builtin_'                              # gcc/clang builtins
    '__attribute__'                           # gcc attribute syntax
    '\[\[ *(gnu|clang|msvc)::'                # compiler-scoped standard attributes
    '(^|[^_[:alnum:]])__thread([^_[:alnum:]]|$)'  # gcc's thread-local storage class
    '__declspec|__forceinline|__fastcall|__cdecl' # MSVC's
    '(^|[^_[:alnum:]])(__GNUC__|__clang__|_MSC_VER)([^_[:alnum:]]|$)'  # compiler tests
    '__extension__|__typeof__|(^|[^_[:alnum:]])typeof *\(|__int128|__restrict|__label__'
    '(^|[^_[:alnum:]])(__)?asm(__)?([^_[:alnum:]]|$)'  # inline assembly
    '\(\{'                                    # statement expressions
    'case [^:]*\.\.\.'                        # case ranges
    '_AddressOfReturnAddress|_ReturnAddress|__popcnt|_BitScan'  # MSVC intrinsics
    '#pragma +(GCC|clang|warning)'
)
pattern="$(IFS='|'; echo "${patterns[*]}")"

# Each pattern must catch what it is for, or the check passes by finding nothing.
samples=(
    'if (__builtin_add_overflow(a, b, &c)) {'
    'int f() __attribute__((noinline));'
    '[[gnu::always_inline]] inline int f();'
    'extern __thread int x;'
    '__forceinline int f();'
    '#if defined(__GNUC__)'
    '__int128 wide;'
    'asm volatile("" ::: "memory");'
    'int y = ({ 1; });'
    "case '0' ... '9':"
    'void* p = _AddressOfReturnAddress();'
    '#pragma GCC diagnostic push'
)
for sample in "${samples[@]}"; do
    if ! grep -qE "$pattern" <<<"$sample"; then
        echo "portable-sources: no pattern catches: $sample" >&2
        exit 1
    fi
done
for fine in 'thread_local int x;' '[[likely]] {' 'PyObject* id_builtins_attr;  // "__builtins__"'; do
    if grep -qE "$pattern" <<<"$fine"; then
        echo "portable-sources: a pattern catches standard code: $fine" >&2
        exit 1
    fi
done

found=0
for file in module/*.?pp decoder/*.?pp encoder/*.?pp; do
    [ "$file" = module/compiler.hpp ] && continue
    # Strip // comments (the sources use no other kind), then search.
    if sed 's|//.*$||' "$file" | grep -nE "$pattern" | sed "s|^|$file:|"; then
        found=1
    fi
done
if [ "$found" -ne 0 ]; then
    echo "portable-sources: compiler-specific constructs outside module/compiler.hpp (above)" >&2
    exit 1
fi

# Python.h comes before any standard header, as the interpreter requires (its configuration
# decides what the C library's headers declare): from every file, the chain of first includes
# (each the first #include of the file before) runs through the project's own headers to
# Python.h, which they all reach through module/ref.hpp. A header that includes nothing breaks
# the chain of every file that includes it first. The cross-compile for glibc 2.17 fails on some
# breaches of this, not all; this finds them all.
reaches_python() {
    local file="$1" first steps=0
    while [ $steps -lt 50 ]; do
        first="$(grep -m 1 '^ *# *include' "$file" || true)"
        [[ "$first" =~ \<Python\.h\> ]] && return 0
        [[ "$first" =~ \"([^\"]+)\" ]] || return 1
        file="$(dirname "$file")/${BASH_REMATCH[1]}"
        [ -f "$file" ] || return 1
        steps=$((steps + 1))
    done
    return 1
}
samples="$(mktemp -d)"
trap 'rm -rf "$samples"' EXIT
mkdir "$samples/sub"
printf '#include <Python.h>\n' >"$samples/ref.hpp"
printf '#include "../ref.hpp"\n#include <cstdint>\n' >"$samples/sub/good.hpp"
printf '#include "good.hpp"\n' >"$samples/sub/good.cpp"
printf '#pragma once\n' >"$samples/sub/empty.hpp"
printf '#include "empty.hpp"\n#include <cstdint>\n#include "good.hpp"\n' >"$samples/sub/bad.cpp"
printf '#include <cstdint>\n#include "good.hpp"\n' >"$samples/sub/worse.cpp"
reaches_python "$samples/sub/good.cpp" && ! reaches_python "$samples/sub/bad.cpp" &&
    ! reaches_python "$samples/sub/worse.cpp" || {
    echo "portable-sources: the include-order check does not tell right from wrong" >&2
    exit 1
}
for file in module/*.?pp decoder/*.?pp encoder/*.?pp; do
    if ! reaches_python "$file"; then
        echo "$file: its first include does not lead to Python.h" >&2
        found=1
    fi
done
if [ "$found" -ne 0 ]; then
    echo "portable-sources: a standard header may come before Python.h (above)" >&2
    exit 1
fi
echo "no compiler-specific construct outside module/compiler.hpp, and Python.h first, in $(ls module/*.?pp decoder/*.?pp encoder/*.?pp | wc -l) files"
