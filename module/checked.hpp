// Integer addition that reports overflow instead of leaving it undefined.
#pragma once

#include "compiler.hpp"  // and so Python.h, before any standard header

#include <concepts>
#include <cstdint>
#include <type_traits>

namespace vorlaken {

// *sum = a + b; true when the exact sum does not fit T, and *sum then holds it wrapped, in
// standard C++. The addition is done in the unsigned type, where it wraps by definition, and
// C++20 defines the conversion back. A signed sum overflows exactly when both operands have the
// same sign and the wrapped sum the other; an unsigned one when it comes out below an operand.
template <std::integral T>
constexpr bool wrapped_add_overflows(T a, T b, T* sum) noexcept {
    using U = std::make_unsigned_t<T>;
    const T s = static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
    *sum = s;
    if constexpr (std::is_signed_v<T>) {
        return ((a ^ s) & (b ^ s)) < 0;
    } else {
        return s < a;
    }
}

// The same, with the processor's overflow flag where the compiler gives it: the signed test above
// costs three more instructions, and that is enough to change what gcc inlines around the growth
// of bencode's kept bytes.
template <std::integral T>
constexpr bool add_overflows(T a, T b, T* sum) noexcept {
#ifdef VORLAKEN_ADD_OVERFLOW
    return VORLAKEN_ADD_OVERFLOW(a, b, sum);
#else
    return wrapped_add_overflows(a, b, sum);
#endif
}

// The standard test, checked by every compiler that builds the module, whichever of the two it
// uses: the edges of both kinds of type, the sums just inside them and just past them.
namespace checked_cases {
template <class T>
constexpr bool overflows(T a, T b) {
    T sum{};
    return wrapped_add_overflows(a, b, &sum);
}
template <class T>
constexpr T wrapped(T a, T b) {
    T sum{};
    wrapped_add_overflows(a, b, &sum);
    return sum;
}
static_assert(!overflows<int64_t>(INT64_MAX - 1, 1) && overflows<int64_t>(INT64_MAX, 1));
static_assert(!overflows<int64_t>(INT64_MIN + 1, -1) && overflows<int64_t>(INT64_MIN, -1));
static_assert(!overflows<int64_t>(INT64_MAX, INT64_MIN) && !overflows<int64_t>(-1, 1));
static_assert(overflows<int64_t>(INT64_MIN, INT64_MIN) && overflows<int64_t>(INT64_MAX, INT64_MAX));
static_assert(wrapped<int64_t>(INT64_MAX, 1) == INT64_MIN);
static_assert(!overflows<uint64_t>(UINT64_MAX - 1, 1) && overflows<uint64_t>(UINT64_MAX, 1));
static_assert(!overflows<uint64_t>(0, UINT64_MAX) && wrapped<uint64_t>(UINT64_MAX, 2) == 1);
}  // namespace checked_cases

}  // namespace vorlaken
