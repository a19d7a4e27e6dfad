#include "../module/compat.hpp"  // (Python.h first) and the 128-bit conversions

#include <cstdint>

#include "canonical.hpp"
#include "wide_ints.hpp"

namespace vorlaken::decoder {

Read wide_int_from_digits(const char* q, const char* limit, Scalar& out) {
    const bool negative = q < limit && *q == '-';
    const char* p = q + negative;
    if (p >= limit || *p < '1' || *p > '9') {
        return Read::general;  // "0" is the whole number, a leading "0" none at all
    }
    // 38 digits stay below 2^127, so no step can overflow.
    const char* stop = limit - p > 38 ? p + 38 : limit;
    const char* narrow = limit - p > 19 ? p + 19 : limit;
    uint64_t head = 0;  // the first 19 digits, in 64 bits, where most of the work is
    for (; p < narrow; ++p) {
        const unsigned d = static_cast<unsigned char>(*p) - '0';
        if (d > 9) {
            break;
        }
        head = head * 10 + d;
    }
#if VORLAKEN_HAS_INT128
    uint128 u = head;
    if (p == narrow) {
        for (; p < stop; ++p) {
            const unsigned d = static_cast<unsigned char>(*p) - '0';
            if (d > 9) {
                break;
            }
            u = u * 10 + d;
        }
    }
#else
    // Without a 128-bit integer a 20th digit stops the read here, and int() reads the number.
    static_cast<void>(stop);
    const uint64_t u = head;
#endif
    if (p >= limit || *p != 'e') {
        return Read::general;
    }
    if (u <= static_cast<uint64_t>(INT64_MAX)) {
        const auto v = static_cast<long long>(u);
        out.value = PyLong_FromLongLong(negative ? -v : v);
    } else if (!negative && u <= UINT64_MAX) {
        out.value = PyLong_FromUnsignedLongLong(static_cast<uint64_t>(u));
    } else {
#if VORLAKEN_HAS_INT128
        out.value = long_from_int128(negative ? -static_cast<int128>(u) : static_cast<int128>(u));
#else
        return Read::general;
#endif
    }
    out.end = p + 1;
    return out.value ? Read::done : Read::failed;
}

}  // namespace vorlaken::decoder
