// The few things standard C++20 cannot say, each compiler's own way, settled here once: inlining
// that must happen or must not, the thread-local storage model of the hot paths' variables, the
// address of the current stack frame, addition that reads the overflow flag, and a 128-bit
// integer. No other source names a compiler extension; the test command checks that.
#pragma once

// Python.h before any other header, as the interpreter requires; it also brings in the C
// library's own macros (__GLIBC__) that choose the storage model below.
#include "ref.hpp"

#if defined(__GNUC__) || defined(__clang__)  // gcc, clang and clang-cl

#define VORLAKEN_ALWAYS_INLINE [[gnu::always_inline]] inline
#define VORLAKEN_NOINLINE [[gnu::noinline]]
// The frame's own address, not a local's: sanitizers may move locals to a heap-allocated stack.
#define VORLAKEN_FRAME_ADDRESS() __builtin_frame_address(0)
// The processor's own overflow flag after the addition (see checked.hpp).
#define VORLAKEN_ADD_OVERFLOW(a, b, sum) __builtin_add_overflow(a, b, sum)

#elif defined(_MSC_VER)

#include <intrin.h>
#define VORLAKEN_ALWAYS_INLINE __forceinline
#define VORLAKEN_NOINLINE __declspec(noinline)
// The slot that holds the current function's return address: the top of its frame.
#define VORLAKEN_FRAME_ADDRESS() _AddressOfReturnAddress()

#else  // another compiler: plain inline, and no stack guard (see calls.hpp)

#define VORLAKEN_ALWAYS_INLINE inline
#define VORLAKEN_NOINLINE

#endif

// For the thread-local variables that the hot paths read: with the initial-exec model each access
// is one load at a fixed offset from the thread pointer, where the default model of a shared
// object calls a function to find the module's block. It needs room in the static block that the
// loader sets up for every thread, which glibc's loader keeps for objects loaded later (with
// dlopen, as the interpreter loads the module). musl's loader refuses to load such an object,
// and FreeBSD's shares a small reserve among all of them, so there, as on macOS and Windows (where
// thread-local storage has one model of its own), the variables keep the default.
#if defined(__GLIBC__) && (defined(__GNUC__) || defined(__clang__))
#define VORLAKEN_INITIAL_EXEC [[gnu::tls_model("initial-exec")]]
#else
#define VORLAKEN_INITIAL_EXEC
#endif

// A C 128-bit integer, where the compiler has one (gcc and clang on 64-bit targets). Without one
// (MSVC; and clang-cl, whose 128-bit division calls helpers that MSVC's libraries lack), integers
// beyond 64 bits are written through str() and read through int(), as those beyond 128 bits
// always are. Defining VORLAKEN_NO_INT128 builds that fallback with any compiler.
#if defined(__SIZEOF_INT128__) && !defined(_MSC_VER) && !defined(VORLAKEN_NO_INT128)
#define VORLAKEN_HAS_INT128 1
namespace vorlaken {
__extension__ typedef __int128 int128;  // (__extension__: no -Wpedantic warning for the type)
__extension__ typedef unsigned __int128 uint128;
}  // namespace vorlaken
#else
#define VORLAKEN_HAS_INT128 0
#endif
