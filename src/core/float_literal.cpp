// Decimal floating-point literals; see float_literal.hpp.
#include "core/float_literal.hpp"

#include <cstdlib>
#include <limits>

namespace qx::core {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only `a` is folded, so `b` must be given in lower case: "INF" matches "inf", but a capital in
// `b` would match nothing.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// Scans once from left to right, counting the digits on both sides of the point together, so "5."
// and ".5" pass while "." and "e5" stop at a count of zero.
bool is_decimal_body(std::string_view t) {
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++mantissa_digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exponent_digits;
    // Refuses "1e" and "1e+", which strtod would read as 1, ignoring the rest.
    if (exponent_digits == 0) return false;
  }
  return i == t.size();
}

}  // namespace

std::expected<double, std::string> parse_float_literal(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("cannot parse float from empty string"));
  std::string_view body = text;
  bool negative = false;
  // One sign at most is taken off; "+-1" leaves "-1", which is_decimal_body refuses.
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // Applied by multiplication, so "-0" becomes -0.0 rather than plain zero.
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_ascii_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();  // unsigned either way
  // This check must come before strtod, which would also accept leading white space and
  // hexadecimal such as "0x10".
  if (!is_decimal_body(body)) return std::unexpected(std::string("invalid float literal"));
  // The syntax is plain decimal now; strtod in the C locale rounds correctly.
  const std::string copy(body);
  return sign * std::strtod(copy.c_str(), nullptr);
}

}  // namespace qx::core
