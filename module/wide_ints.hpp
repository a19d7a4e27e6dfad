// Integers that 64 bits do not hold but 128 do, in decimal: unsigned 64-bit values, hashes and
// IDs written as numbers. Both directions in one step through a C 128-bit integer, where the
// interpreter's general conversions would make a str or a bytes object on the way. Wider
// integers are left to those conversions.
#pragma once

#include "ref.hpp"

namespace vorlaken {

// Room for the digits of any value wide_int_digits writes: a "-" and 39 digits.
inline constexpr int wide_digits_room = 40;

// The decimal digits of the exact int value, with "-" in front when it is negative, written at
// out; returns their number, or 0 when the value needs more than 127 bits and a sign.
int wide_int_digits(PyObject* value, char* out);

// The integer token body at q, before limit, in canonical form with up to 38 digits: "-" or not,
// digits without a superfluous leading zero (and not "-0"), then "e". A new int with *end the
// address after the "e"; null without an exception where the body is not of that form, with one
// when the int cannot be made.
PyObject* wide_int_from_digits(const char* q, const char* limit, const char** end);

}  // namespace vorlaken
