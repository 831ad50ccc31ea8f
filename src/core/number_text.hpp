// Number texts used in documents and messages. Every place that turns a double
// into text goes through here, so one number always reads the same.
#pragma once

#include <cstddef>
#include <string>

namespace qx::core {

// The JSON document form: shortest round-trip digits, plain notation with a
// decimal point for decimal exponents -5..15 ("1.0", "0.00001", "1234.5"),
// otherwise "1e-6", "1.5e+16". Zero is "0.0", negative zero "-0.0".
// Callers handle non-finite values (JSON writes null); here they give "null".
std::string format_json_f64(double x);

// The same text written into `buf` without allocating (the writers of large
// documents call it per number); `buf` holds at least kJsonF64MaxChars
// characters, of which those after the text may be overwritten. Returns the
// text's length.
inline constexpr std::size_t kJsonF64MaxChars = 32;
std::size_t format_json_f64_into(char* buf, double x);

// The same text reshaped from std::to_chars's shortest fixed or scientific
// text: several times slower, kept as the plain reference the form above is
// checked against (tests/core, bench/core).
std::string format_json_f64_reference(double x);

// The message form: shortest round-trip digits without an exponent ("1.5",
// "0", "0.05", "100000000000000000000"), "NaN", "inf", "-inf".
std::string format_shortest(double x);

// The debug form: like the message form but always with a fractional part
// ("1.0"), and in exponent form ("1e16", "1e-5") when |x| < 1e-4 or
// |x| >= 1e16 (x != 0).
std::string format_debug(double x);

// Fixed precision with exact rounding of the binary value ("{:.3}"; an exact
// tie goes to the even digit). The whole integer part is always written.
std::string format_fixed(double x, int precision);
// The same text appended to `out` without a temporary (hot writers).
void append_fixed(std::string& out, double x, int precision);

// Exponent form with a fixed number of fraction digits ("{:.1e}" gives
// "1.0e-6", "2.5e3"): no plus sign, no leading zeros in the exponent.
std::string format_exp(double x, int precision);

// Shortest digits of a finite, non-zero |x|: the digit string (no trailing
// zeros) and the decimal exponent of the first digit.
struct ShortestDigits {
  std::string digits;
  int exponent = 0;
};
ShortestDigits shortest_digits(double x);

}  // namespace qx::core
