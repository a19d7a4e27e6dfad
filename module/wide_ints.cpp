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

}  // namespace vorlaken
