#include "core/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qx::core {

ShortestDigits shortest_digits(double x) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  std::string text(buf, res.ptr);
  auto e = text.find('e');
  ShortestDigits out;
  for (std::size_t i = 0; i < e; ++i) {
    if (text[i] != '.') out.digits += text[i];
  }
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  out.exponent = std::atoi(text.c_str() + e + 1);
  return out;
}

namespace {

// Digits d1..dn with the first digit at decimal exponent e, in plain notation.
// `always_fraction` appends ".0" when the value is integral.
std::string plain(const ShortestDigits& d, bool always_fraction) {
  const int n = static_cast<int>(d.digits.size());
  const int e = d.exponent;
  std::string out;
  if (e < 0) {
    out = "0.";
    out.append(static_cast<std::size_t>(-e - 1), '0');
    out += d.digits;
  } else if (n <= e + 1) {
    out = d.digits;
    out.append(static_cast<std::size_t>(e + 1 - n), '0');
    if (always_fraction) out += ".0";
  } else {
    out = d.digits.substr(0, static_cast<std::size_t>(e + 1));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(e + 1));
  }
  return out;
}

// printf with one precision and one double, sized to the whole result (a
// fixed form of a large double with many fraction digits runs to hundreds of
// characters). Precision is clamped to what printf can take.
std::string printf_text(const char* format, int precision, double x) {
  precision = std::clamp(precision, 0, 1000);
  const int n = std::snprintf(nullptr, 0, format, precision, x);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, precision, x);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string exponent_form(const ShortestDigits& d, bool plus_sign) {
  std::string out(1, d.digits[0]);
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  out += 'e';
  if (d.exponent >= 0 && plus_sign) out += '+';
  out += std::to_string(d.exponent);
  return out;
}

}  // namespace

std::string format_json_f64(double x) {
  if (!std::isfinite(x)) return "null";
  const std::string sign = std::signbit(x) ? "-" : "";
  if (x == 0.0) return sign + "0.0";
  const ShortestDigits d = shortest_digits(x);
  if (d.exponent >= -5 && d.exponent <= 15) return sign + plain(d, true);
  return sign + exponent_form(d, true);
}

std::string format_shortest(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  const std::string sign = std::signbit(x) ? "-" : "";
  if (x == 0.0) return sign + "0";
  return sign + plain(shortest_digits(x), false);
}

std::string format_debug(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  const std::string sign = std::signbit(x) ? "-" : "";
  if (x == 0.0) return sign + "0.0";
  const double a = std::fabs(x);
  const ShortestDigits d = shortest_digits(x);
  if (a < 1e-4 || a >= 1e16) return sign + exponent_form(d, false);
  return sign + plain(d, true);
}

void append_fixed(std::string& out, double x, int precision) {
  if (std::isnan(x)) {
    out += "NaN";
    return;
  }
  if (std::isinf(x)) {
    out += x > 0 ? "inf" : "-inf";
    return;
  }
  // std::to_chars in fixed form rounds the exact binary value as printf's
  // "%.*f" does; the integer part of a double has at most 309 digits.
  char buf[384];
  if (precision <= 64) {
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, precision);
    out.append(buf, res.ptr);
    return;
  }
  std::string big(static_cast<std::size_t>(precision) + 330, '\0');
  const auto res = std::to_chars(big.data(), big.data() + big.size(), x, std::chars_format::fixed, precision);
  out.append(big.data(), res.ptr);
}

std::string format_fixed(double x, int precision) {
  std::string out;
  append_fixed(out, x, precision);
  return out;
}

std::string format_exp(double x, int precision) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  const std::string text = printf_text("%.*e", precision, x);
  auto e = text.find('e');
  std::string mant = text.substr(0, e);
  int exp = std::atoi(text.c_str() + e + 1);
  return mant + "e" + std::to_string(exp);
}

}  // namespace qx::core
