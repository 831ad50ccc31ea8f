// Python's float text; see python_float.hpp.
#include "translate/histfactory/python_float.hpp"

#include <cmath>

#include "core/number_text.hpp"

namespace qx::translate::histfactory {

// Python's str() of a float: shortest round-trip digits, plain notation for
// decimal exponents -4..15 with at least one fraction digit, otherwise
// "d.ddde+XX" with a signed exponent of at least two digits.
std::string python_float(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  const core::ShortestDigits sd = core::shortest_digits(x);
  const std::string& d = sd.digits;
  const int decpt = sd.exponent + 1;
  const auto n = static_cast<int>(d.size());
  std::string out = x < 0 ? "-" : "";
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0) {
      out += "0." + std::string(static_cast<std::size_t>(-decpt), '0') + d;
    } else if (decpt >= n) {
      out += d + std::string(static_cast<std::size_t>(decpt - n), '0') + ".0";
    } else {
      out += d.substr(0, static_cast<std::size_t>(decpt)) + "." + d.substr(static_cast<std::size_t>(decpt));
    }
    return out;
  }
  out += d.substr(0, 1);
  if (n > 1) out += "." + d.substr(1);
  const int e = sd.exponent;
  out += e < 0 ? "e-" : "e+";
  const std::string digits = std::to_string(e < 0 ? -e : e);
  if (digits.size() < 2) out += "0";
  return out + digits;
}

}  // namespace qx::translate::histfactory
