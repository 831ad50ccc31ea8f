#include "core/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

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

std::size_t format_json_f64_into(char* buf, double x) {
  char* out = buf;
  const auto put = [&out](std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    out += text.size();
  };
  if (!std::isfinite(x)) {
    put("null");
    return 4;
  }
  if (std::signbit(x)) *out++ = '-';
  if (x == 0.0) {
    put("0.0");
    return static_cast<std::size_t>(out - buf);
  }
  // |x| in [1e-5, 1e16) is exactly the range whose shortest digits have a
  // decimal exponent of -5..15: the plain form is the shortest round-trip
  // fixed notation, with ".0" added to an integral value.
  const double a = std::fabs(x);
  if (a >= 1e-5 && a < 1e16) {
    char* const start = out;
    out = std::to_chars(out, buf + kJsonF64MaxChars, a, std::chars_format::fixed).ptr;
    if (std::find(start, out, '.') == out) put(".0");
    return static_cast<std::size_t>(out - buf);
  }
  // The shortest round-trip digits and the exponent of the first, as
  // shortest_digits finds them, without allocating.
  char sci[32];
  const auto res = std::to_chars(sci, sci + sizeof sci, std::fabs(x), std::chars_format::scientific);
  const char* e_pos = std::find(sci, res.ptr, 'e');
  if (e_pos[-1] != '0') {
    // Outside the plain range (decimal exponent below -5 or above 15) the
    // form is the scientific text itself with the exponent's leading zeros
    // dropped ("e-06" becomes "e-6"). Digits ending in a zero, which the
    // shortest digits never do, take the general path below.
    const auto mantissa = static_cast<std::size_t>(e_pos - sci);
    std::memcpy(out, sci, mantissa);
    out += mantissa;
    *out++ = 'e';
    *out++ = e_pos[1];
    const char* e_digits = e_pos + 2;
    while (e_digits + 1 < res.ptr && *e_digits == '0') ++e_digits;
    put(std::string_view(e_digits, static_cast<std::size_t>(res.ptr - e_digits)));
    return static_cast<std::size_t>(out - buf);
  }
  char digits[24];
  int n = 0;
  for (const char* p = sci; p < e_pos; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  while (n > 1 && digits[n - 1] == '0') --n;
  int exponent = 0;
  std::from_chars(e_pos[1] == '+' ? e_pos + 2 : e_pos + 1, res.ptr, exponent);
  const std::string_view d(digits, static_cast<std::size_t>(n));
  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      put("0.");
      out = std::fill_n(out, -exponent - 1, '0');
      put(d);
    } else if (n <= exponent + 1) {
      put(d);
      out = std::fill_n(out, exponent + 1 - n, '0');
      put(".0");
    } else {
      put(d.substr(0, static_cast<std::size_t>(exponent + 1)));
      *out++ = '.';
      put(d.substr(static_cast<std::size_t>(exponent + 1)));
    }
  } else {
    *out++ = d[0];
    if (n > 1) {
      *out++ = '.';
      put(d.substr(1));
    }
    *out++ = 'e';
    if (exponent >= 0) *out++ = '+';
    out = std::to_chars(out, buf + kJsonF64MaxChars, exponent).ptr;
  }
  return static_cast<std::size_t>(out - buf);
}

std::string format_json_f64(double x) {
  char buf[kJsonF64MaxChars];
  return std::string(buf, format_json_f64_into(buf, x));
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
