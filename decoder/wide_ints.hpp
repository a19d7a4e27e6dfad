// Integer tokens that 64 bits do not hold but 128 do: unsigned 64-bit values, hashes and IDs
// written as numbers. Read in one step through a C 128-bit integer, where int() would make a bytes
// object of the digits on the way. Longer numbers are left to int(), and so are these where the
// compiler has no 128-bit integer (see compiler.hpp).
#pragma once

#include "../module/ref.hpp"  // Python.h, before anything else in every source

namespace vorlaken::decoder {

struct Scalar;    // see canonical.hpp
enum class Read;  // see canonical.hpp

// The integer token body at q, before limit, in canonical form with up to 38 digits: "-" or not,
// digits without a superfluous leading zero (and not "-0"), then "e". canonical_int's answer for
// the bodies its 64-bit read does not take.
Read wide_int_from_digits(const char* q, const char* limit, Scalar& out);

}  // namespace vorlaken::decoder
