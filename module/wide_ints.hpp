// Integers that 64 bits do not hold but 128 do, in decimal: unsigned 64-bit values, hashes and
// IDs written as numbers. In one step through a C 128-bit integer, where the interpreter's general
// conversion would make a str on the way. Wider integers are left to that conversion.
#pragma once

#include "ref.hpp"

namespace vorlaken {

// Room for the digits of any value wide_int_digits writes: a "-" and 39 digits.
inline constexpr int wide_digits_room = 40;

// The decimal digits of the exact int value, with "-" in front when it is negative, written at
// out; returns their number, or 0 when the value needs more than 127 bits and a sign.
int wide_int_digits(PyObject* value, char* out);

}  // namespace vorlaken
