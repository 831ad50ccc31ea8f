// Python's float text; see python_float_text.hpp.
#include "core/python_float_text.hpp"

#include <cmath>
#include <string>

#include "core/number_text.hpp"

namespace qx::core {

// Writes NaN, infinities and zero directly, then lays out the digits from shortest_digits in plain
// or exponent notation, depending on where the decimal point falls. python_float_text wraps this
// appending form with a fresh string.
void append_python_float_text(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "nan";
    return;
  }
  if (std::isinf(x)) {
    out += x < 0 ? "-inf" : "inf";
    return;
  }
  // Tests the sign bit because -0.0 < 0 is false, yet negative zero must keep its minus sign.
  if (std::signbit(x)) out += '-';
  if (x == 0) {
    out += "0.0";
    return;
  }
  const ShortestDigits sd = shortest_digits(x);
  const std::string& d = sd.digits;
  const int decpt = sd.exponent + 1;  // digits before the decimal point
  const auto n = static_cast<int>(d.size());
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0) {
      out += "0.";
      // For 0.0001 the digits are "1" and the exponent is -4, so decpt is -3 and three zeros go
      // before the digit.
      out.append(static_cast<std::size_t>(-decpt), '0');
      out += d;
    } else if (decpt >= n) {
      out += d;
      out.append(static_cast<std::size_t>(decpt - n), '0');
      out += ".0";
    } else {
      out.append(d, 0, static_cast<std::size_t>(decpt));
      out += '.';
      out.append(d, static_cast<std::size_t>(decpt));
    }
    return;
  }
  out += d.front();
  if (n > 1) {
    out += '.';
    out.append(d, 1);
  }
  const int e = sd.exponent;
  out += e < 0 ? "e-" : "e+";
  const int magnitude = e < 0 ? -e : e;
  if (magnitude < 10) out += '0';
  out += std::to_string(magnitude);
}

std::string python_float_text(double x) {
  std::string out;
  append_python_float_text(out, x);
  return out;
}

}  // namespace qx::core
