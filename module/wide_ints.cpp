#include "wide_ints.hpp"

#include <cstdint>

#include "compat.hpp"

namespace vorlaken {

namespace {

constexpr uint64_t ten19 = 10000000000000000000ull;  // the largest power of ten in 64 bits

// The digits of u, at least `at_least` of them (zeros in front), written at out; returns the end.
char* write_digits(char* out, uint64_t u, int at_least) {
    char buffer[20];
    char* p = buffer + sizeof buffer;
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    while (buffer + sizeof buffer - p < at_least) {
        *--p = '0';
    }
    while (p < buffer + sizeof buffer) {
        *out++ = *p++;
    }
    return out;
}

}  // namespace

int wide_int_digits(PyObject* value, char* out) {
    __int128 v;
    if (!long_as_int128(value, &v)) {
        return 0;
    }
    char* p = out;
    unsigned __int128 u = static_cast<unsigned __int128>(v);
    if (v < 0) {
        *p++ = '-';
        u = 0 - u;
    }
    // Groups of 19 digits from the right, in 64-bit words.
    uint64_t groups[3];
    int n = 0;
    do {
        groups[n++] = static_cast<uint64_t>(u % ten19);
        u /= ten19;
    } while (u);
    p = write_digits(p, groups[--n], 1);
    while (n > 0) {
        p = write_digits(p, groups[--n], 19);
    }
    return static_cast<int>(p - out);
}

PyObject* wide_int_from_digits(const char* q, const char* limit, const char** end) {
    const bool negative = q < limit && *q == '-';
    const char* p = q + negative;
    if (p >= limit || *p < '1' || *p > '9') {
        return nullptr;  // "0" is the whole number, a leading "0" none at all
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
    unsigned __int128 u = head;
    if (p == narrow) {
        for (; p < stop; ++p) {
            const unsigned d = static_cast<unsigned char>(*p) - '0';
            if (d > 9) {
                break;
            }
            u = u * 10 + d;
        }
    }
    if (p >= limit || *p != 'e') {
        return nullptr;
    }
    *end = p + 1;
    if (u <= static_cast<uint64_t>(INT64_MAX)) {
        const auto v = static_cast<long long>(u);
        return PyLong_FromLongLong(negative ? -v : v);
    }
    if (!negative && u <= UINT64_MAX) {
        return PyLong_FromUnsignedLongLong(static_cast<uint64_t>(u));
    }
    return long_from_int128(negative ? -static_cast<__int128>(u) : static_cast<__int128>(u));
}

}  // namespace vorlaken
