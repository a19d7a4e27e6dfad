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
# decides what the C library's headers declare): every file's first include is one of the
# project's headers, which all reach Python.h through module/ref.hpp, or Python.h itself. The
# cross-compile for glibc 2.17 fails on some breaches of this, not all; this finds them all.
first_include_ok() {
    grep -m 1 '^ *# *include' | grep -qE '^ *# *include *("|<Python\.h>)'
}
first_include_ok <<<$'#include "ref.hpp"\n#include <cstdint>' &&
    first_include_ok <<<'#include <Python.h>' &&
    ! first_include_ok <<<$'#include <cstdint>\n#include "ref.hpp"' || {
    echo "portable-sources: the include-order check does not tell right from wrong" >&2
    exit 1
}
for file in module/*.?pp decoder/*.?pp encoder/*.?pp; do
    if ! first_include_ok <"$file"; then
        echo "$file: $(grep -m 1 '^ *# *include' "$file") before the project's headers" >&2
        found=1
    fi
done
if [ "$found" -ne 0 ]; then
    echo "portable-sources: a standard header before Python.h (above)" >&2
    exit 1
fi
echo "no compiler-specific construct outside module/compiler.hpp, and Python.h first, in $(ls module/*.?pp decoder/*.?pp encoder/*.?pp | wc -l) files"
