// Integer addition that reports overflow instead of leaving it undefined, in standard C++.
#pragma once

#include "ref.hpp"  // Python.h before any standard header, as the interpreter requires

#include <concepts>
#include <type_traits>

namespace vorlaken {

// *sum = a + b; true when the exact sum does not fit T, and *sum then holds it wrapped. The
// addition is done in the unsigned type, where it wraps by definition, and C++20 defines the
// conversion back. A signed sum overflows exactly when both operands have the same sign and the
// wrapped sum the other; an unsigned one when it comes out below an operand. gcc and clang
// compile the unsigned test to the same add and carry test as __builtin_add_overflow; the signed
// one takes three more instructions than its overflow flag, on paths that are not hot.
template <std::integral T>
constexpr bool add_overflows(T a, T b, T* sum) noexcept {
    using U = std::make_unsigned_t<T>;
    const T s = static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
    *sum = s;
    if constexpr (std::is_signed_v<T>) {
        return ((a ^ s) & (b ^ s)) < 0;
    } else {
        return s < a;
    }
}

}  // namespace vorlaken
