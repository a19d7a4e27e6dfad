// The decimal digits of lengths and of integers that 64 bits hold, written straight into the
// kept bytes.
#pragma once

#include "../module/compiler.hpp"  // (Python.h first) and the 128-bit integer

#include <bit>
#include <cstdint>
#include <cstring>

namespace vorlaken::encoder::digits {

inline constexpr char pairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The number of decimal digits of u.
VORLAKEN_ALWAYS_INLINE int length(uint64_t u) {
    static constexpr uint64_t powers[] = {1ull,
                                          10ull,
                                          100ull,
                                          1000ull,
                                          10000ull,
                                          100000ull,
                                          1000000ull,
                                          10000000ull,
                                          100000000ull,
                                          1000000000ull,
                                          10000000000ull,
                                          100000000000ull,
                                          1000000000000ull,
                                          10000000000000ull,
                                          100000000000000ull,
                                          1000000000000000ull,
                                          10000000000000000ull,
                                          100000000000000000ull,
                                          1000000000000000000ull,
                                          10000000000000000000ull};
    u |= 1;                                                   // 0 has one digit, as 1 has
    const int t = ((64 - std::countl_zero(u)) * 1233) >> 12;  // log10 from log2, or one more
    return t - (u < powers[t]) + 1;
}

// The two digits of v, below 100, at p.
VORLAKEN_ALWAYS_INLINE void pair(char* p, uint32_t v) {
    std::memcpy(p, pairs + 2 * v, 2);
}

// The eight digits of v, below 10^8, leading zeros included, at p: four pairs that depend on
// two divisions each, not on one another.
VORLAKEN_ALWAYS_INLINE void eight(char* p, uint32_t v) {
    const uint32_t high = v / 10000, low = v % 10000;
    pair(p, high / 100);
    pair(p + 2, high % 100);
    pair(p + 4, low / 100);
    pair(p + 6, low % 100);
}

// Writes the n digits of u at out; returns the end. Digit by digit, each division waits for the
// one before: a number of 19 digits took nine such steps in a row. Eight digits at a time in
// 32-bit arithmetic, a long number takes at most two steps of 64-bit division.
VORLAKEN_ALWAYS_INLINE char* write(char* out, uint64_t u, int n) {
    char* p = out + n;
    while (u >= 100000000) {
        const uint64_t rest = u / 100000000;
        p -= 8;
        eight(p, static_cast<uint32_t>(u - rest * 100000000));
        u = rest;
    }
    auto v = static_cast<uint32_t>(u);
    while (v >= 100) {
        p -= 2;
        pair(p, v % 100);
        v /= 100;
    }
    if (v >= 10) {
        p -= 2;
        pair(p, v);
    } else {
        *--p = static_cast<char>('0' + v);
    }
    return out + n;
}

// The digits of v, with "-" in front when it is negative, at out (room for 40); returns the end.
// Beyond 64 bits, groups of 16 digits split off by two 128-bit divisions at most, each group
// written as two runs of eight.
#if VORLAKEN_HAS_INT128
inline char* write_wide(char* out, int128 v) {
    auto u = static_cast<uint128>(v);
    if (v < 0) {
        *out++ = '-';
        u = 0 - u;
    }
    if (u <= UINT64_MAX) {
        const auto narrow = static_cast<uint64_t>(u);
        return write(out, narrow, length(narrow));
    }
    constexpr uint64_t ten16 = 10000000000000000ull;
    uint64_t groups[3];
    int n = 0;
    while (u > UINT64_MAX) {
        groups[n++] = static_cast<uint64_t>(u % ten16);
        u /= ten16;
    }
    const auto head = static_cast<uint64_t>(u);
    out = write(out, head, length(head));
    while (n > 0) {
        const uint64_t group = groups[--n];
        eight(out, static_cast<uint32_t>(group / 100000000));
        eight(out + 8, static_cast<uint32_t>(group % 100000000));
        out += 16;
    }
    return out;
}
#endif  // VORLAKEN_HAS_INT128

}  // namespace vorlaken::encoder::digits
