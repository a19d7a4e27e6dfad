// The canonical form of the two scalar tokens, as most real data writes them, read straight from
// the buffer: one reader per token, whoever asks (the token readers themselves, and the
// containers for their elements and keys). Whatever is not in this form (leading zeros, a sign
// where none belongs, more than 38 digits, a token that runs past the input) is left to the
// general steps, which convert and refuse as Python's int() and the readers' rules decide.
#pragma once

#include "../module/runtime.hpp"
#include "reading.hpp"
#include "wide_ints.hpp"

#include <cstdint>

namespace vorlaken::decoder {

// Up to max_digits ASCII digits at q, at least one, directly followed by terminator before limit;
// no superfluous leading zero. Returns the terminator's address with their value in *value, or
// null. (Digit by digit: for the numbers of real data, mostly short, this takes fewer steps than
// reading eight bytes at a time.)
inline const char* canonical_digits(const char* q, const char* limit, int max_digits,
                                    char terminator, uint64_t* value) {
    if (q >= limit) {
        return nullptr;
    }
    uint64_t v = static_cast<unsigned char>(*q) - '0';
    if (v > 9) {
        return nullptr;
    }
    const char* first = q++;
    if (v != 0) {  // a leading "0" is the whole number, or no canonical number at all
        const char* stop = limit - first > max_digits ? first + max_digits : limit;
        for (; q < stop; ++q) {
            const unsigned d = static_cast<unsigned char>(*q) - '0';
            if (d > 9) {
                break;
            }
            v = v * 10 + d;
        }
    }
    if (q >= limit || *q != terminator) {
        return nullptr;
    }
    *value = v;
    return q;
}

// What the reader of a canonical token gives: a new reference to the value, and the address
// after the token.
struct Scalar {
    PyObject* value;
    const char* end;
};

// The three answers of a canonical token's reader.
enum class Read {
    done,     // the token is read
    general,  // not in canonical form: the general steps decide; no exception is set
    failed,   // the value could not be made; an exception is set
};

// The integer token whose marker is just before q: "-" or not, up to 38 digits, "e".
inline Read canonical_int(const char* q, const char* limit, Scalar& out) {
    const bool negative = q < limit && *q == '-';
    uint64_t u;
    const char* e = canonical_digits(q + negative, limit, 19, 'e', &u);
    if (!e || (negative && u > static_cast<uint64_t>(INT64_MAX) + 1)) [[unlikely]] {
        // More digits than 64 bits hold, or no canonical form at all: the former read here too.
        return wide_int_from_digits(q, limit, out);
    }
    if (negative && u == 0) {
        return Read::general;
    }
    if (negative) {
        out.value = PyLong_FromLongLong(static_cast<long long>(-(u - 1)) - 1);
    } else {
        out.value = u <= static_cast<uint64_t>(INT64_MAX)
                        ? PyLong_FromLongLong(static_cast<long long>(u))
                        : PyLong_FromUnsignedLongLong(u);
    }
    out.end = e + 1;
    return out.value ? Read::done : Read::failed;
}

// Where the bytes of a byte string token go.
enum class Target {
    value,  // a new bytes object
    key,    // a dictionary key, shared with equal keys read before in the same call
};

// The byte string token at p: a length of up to 18 digits, ":", and that many bytes, all before
// limit.
template <Target T>
inline Read canonical_string(DecodeCall& call, const char* p, const char* limit, Scalar& out) {
    uint64_t length;
    const char* colon;
    // Most lengths in real data have one or two digits.
    const unsigned d0 = static_cast<unsigned char>(p[0]) - '0';
    const unsigned d1 = limit - p >= 3 ? static_cast<unsigned char>(p[1]) - '0' : 255;  // no room
    if (d0 <= 9 && d1 == static_cast<unsigned>(':' - '0')) {
        length = d0;
        colon = p + 1;
    } else if (d0 - 1 <= 8 && d1 <= 9 && p[2] == ':') {
        length = d0 * 10 + d1;
        colon = p + 2;
    } else {
        colon = canonical_digits(p, limit, 18, ':', &length);
    }
    if (!colon || length > static_cast<uint64_t>(limit - colon - 1)) {
        return Read::general;
    }
    const char* bytes = colon + 1;
    const auto n = static_cast<Py_ssize_t>(length);
    out.value = T == Target::key ? call.key(bytes, n) : PyBytes_FromStringAndSize(bytes, n);
    out.end = bytes + n;
    return out.value ? Read::done : Read::failed;
}

}  // namespace vorlaken::decoder
