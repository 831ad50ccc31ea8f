#include "core/number_text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/shortest_decimal.hpp"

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

// 10^0 .. 10^19.
constexpr std::uint64_t kPowersOf10[] = {1ull,
                                         10ull,
                                         100ull,
                                         1000ull,
                                         10000ull,
                                         100000ull,
                                         1000000ull,
                                         10000000ull,
                                         100000000ull,
                                         1000000000ull,
                                         10000000000ull,
                                         100000000000ull,
                                         1000000000000ull,
                                         10000000000000ull,
                                         100000000000000ull,
                                         1000000000000000ull,
                                         10000000000000000ull,
                                         100000000000000000ull,
                                         1000000000000000000ull,
                                         10000000000000000000ull};

// The number of decimal digits of v > 0.
int decimal_length(std::uint64_t v) {
  // floor(log10(2^bits)) is the digit count or one less.
  const int t = ((64 - std::countl_zero(v)) * 1233) >> 12;
  return t + 1 - (v < kPowersOf10[t] ? 1 : 0);
}

// The eight digits of v < 10^8, leading zeros included, as the eight bytes
// of one word, the first digit in the lowest: v split into two halves of
// four digits, each into two of two digits, each of those into its two
// digits, all lanes at once. In each split, (x * m) >> s is x / 100 (m =
// 10486, s = 20, exact for x < 10^4) or x / 10 (m = 103, s = 10, exact for
// x < 100), and no lane's product reaches the next lane.
std::uint64_t eight_digits(std::uint32_t v) {
  const std::uint64_t fours = (v / 10000) | (static_cast<std::uint64_t>(v % 10000) << 32);
  const std::uint64_t hundreds = ((fours * 10486) >> 20) & 0x0000007F0000007Full;
  const std::uint64_t twos = hundreds | ((fours - hundreds * 100) << 16);
  const std::uint64_t tens = ((twos * 103) >> 10) & 0x000F000F000F000Full;
  return tens | ((twos - tens * 10) << 8) | 0x3030303030303030ull;
}

// The 17 digits of v < 10^17, leading zeros included, at out[0..17).
void write_17_digits(char* out, std::uint64_t v) {
  static_assert(std::endian::native == std::endian::little, "eight_digits lays its first digit in the lowest byte");
  const std::uint64_t first = v / 10000000000000000ull;
  const std::uint64_t rest = v - first * 10000000000000000ull;
  const std::uint64_t high = eight_digits(static_cast<std::uint32_t>(rest / 100000000));
  const std::uint64_t low = eight_digits(static_cast<std::uint32_t>(rest % 100000000));
  out[0] = static_cast<char>('0' + first);
  std::memcpy(out + 1, &high, 8);
  std::memcpy(out + 9, &low, 8);
}

// The texts of the decimal exponents 0..399 ("5", "10", "324"), each in the
// low bytes of a word of four.
constexpr auto kExponentTexts = [] {
  std::array<std::uint32_t, 400> texts{};
  for (unsigned m = 0; m < texts.size(); ++m) {
    const unsigned digits[3] = {m / 100, m / 10 % 10, m % 10};
    const unsigned first = m >= 100 ? 0 : m >= 10 ? 1 : 2;
    std::uint32_t word = 0;
    for (unsigned d = first; d < 3; ++d) word |= static_cast<std::uint32_t>('0' + digits[d]) << (8 * (d - first));
    texts[m] = word;
  }
  return texts;
}();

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
  if (!std::isfinite(x)) {
    std::memcpy(out, "null", 4);
    return 4;
  }
  if (std::signbit(x)) *out++ = '-';
  if (x == 0.0) {
    std::memcpy(out, "0.0", 3);
    return static_cast<std::size_t>(out + 3 - buf);
  }
  const ShortestDecimal d = shortest_decimal(x);
  const int n = decimal_length(d.significand);
  const int e = d.exponent + n - 1;  // decimal exponent of the first digit
  // The digits are laid down as 17, the significand's followed by zeros, in
  // the same few steps whatever their count; only the text's length tells
  // how many are its own. (The room after the text may be overwritten.)
  const std::uint64_t padded = d.significand * kPowersOf10[17 - n];
  if (e >= -5 && e <= 15) {
    if (e < 0) {
      // "0." and the zeros before the first digit.
      std::memcpy(out, "0.000000", 8);
      write_17_digits(out + 1 - e, padded);
      return static_cast<std::size_t>(out + 1 - e + n - buf);
    }
    write_17_digits(out + 1, padded);
    if (n <= e + 1) {
      // An integer: its e + 1 digits (the padding's zeros among them), ".0".
      std::memmove(out, out + 1, 16);
      std::memcpy(out + e + 1, ".0", 2);
      return static_cast<std::size_t>(out + e + 3 - buf);
    }
    // The integer digits moved one place forward, the point after them.
    for (int i = 0; i <= e; ++i) out[i] = out[i + 1];
    out[e + 1] = '.';
    return static_cast<std::size_t>(out + n + 1 - buf);
  }
  // The first digit, the point and the others, "e", the exponent's sign and
  // its digits.
  write_17_digits(out + 1, padded);
  out[0] = out[1];
  out[1] = '.';
  out += n > 1 ? n + 1 : 1;
  out[0] = 'e';
  out[1] = e < 0 ? '-' : '+';
  const unsigned magnitude = static_cast<unsigned>(e < 0 ? -e : e);
  std::memcpy(out + 2, &kExponentTexts[magnitude], 4);
  const int width = 1 + (magnitude >= 10 ? 1 : 0) + (magnitude >= 100 ? 1 : 0);
  return static_cast<std::size_t>(out + 2 + width - buf);
}

std::string format_json_f64(double x) {
  char buf[kJsonF64MaxChars];
  return std::string(buf, format_json_f64_into(buf, x));
}

std::string format_json_f64_reference(double x) {
  if (!std::isfinite(x)) return "null";
  std::string out = std::signbit(x) ? "-" : "";
  const double a = std::fabs(x);
  if (a == 0.0) return out + "0.0";
  char buf[kJsonF64MaxChars];
  // |x| in [1e-5, 1e16) is exactly the range whose shortest digits have a
  // decimal exponent of -5..15: the shortest round-trip fixed text.
  if (a >= 1e-5 && a < 1e16) {
    out.append(buf, std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed).ptr);
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
  }
  // The shortest scientific text ("1.5e+16", "1e-06") with the exponent's
  // leading zeros dropped.
  const std::string text(buf, std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific).ptr);
  const std::size_t e = text.find('e');
  std::size_t digits = e + 2;
  while (digits + 1 < text.size() && text[digits] == '0') ++digits;
  return out + text.substr(0, e + 2) + text.substr(digits);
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
