// Readers of option value texts and their failure reasons.
#include "cli/grammar/values.hpp"

#include <cctype>
#include <cstdlib>
#include <limits>

namespace qx::cli {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Length of the UTF-8 sequence at `p` (0 when it is not a valid sequence).
std::size_t utf8_seq(std::string_view s, std::size_t p) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(p);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
  else return 0;
  if (p + n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(p + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(p + i) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

// Code point of a valid sequence.
std::uint32_t decode(std::string_view s, std::size_t p, std::size_t n) {
  const auto c = static_cast<unsigned char>(s[p]);
  if (n == 1) return c;
  std::uint32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[p + i]) & 0x3F);
  return cp;
}

bool is_unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal float syntax: digits with an optional point (at least one digit
// on either side), then an optional exponent with optional sign.
bool is_decimal_float(std::string_view t) {
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++int_digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == t.size();
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t p = 0; p < text.size();) {
    std::size_t n = utf8_seq(text, p);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t p = 0; p < text.size();) {
    std::size_t n = utf8_seq(text, p);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++p;
    } else {
      out.append(text.substr(p, n));
      p += n;
    }
  }
  return out;
}

std::string_view trim_unicode(std::string_view text) {
  // Leading.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t n = utf8_seq(text, start);
    if (n == 0 || !is_unicode_space(decode(text, start, n))) break;
    start += n;
  }
  // Trailing: walk forward remembering the end of the last non-space.
  std::size_t end = start;
  for (std::size_t p = start; p < text.size();) {
    std::size_t n = utf8_seq(text, p);
    if (n == 0) {
      ++p;
      end = p;
      continue;
    }
    if (!is_unicode_space(decode(text, p, n))) end = p + n;
    p += n;
  }
  return text.substr(start, end - start);
}

ReadResult<std::uint64_t> read_unsigned(std::string_view text) {
  std::string_view t = text;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : t) {
    if (!is_digit(c)) return std::unexpected(std::string("invalid digit found in string"));
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - d) / 10) overflow = true;
    if (!overflow) value = value * 10 + d;
  }
  if (overflow) return std::unexpected(std::string("number too large to fit in target type"));
  return value;
}

ReadResult<double> read_float(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("cannot parse float from empty string"));
  std::string_view t = text;
  bool negative = false;
  if (t.front() == '+' || t.front() == '-') {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (iequals(t, "inf") || iequals(t, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (iequals(t, "nan")) return std::numeric_limits<double>::quiet_NaN();
  if (!is_decimal_float(t)) return std::unexpected(std::string("invalid float literal"));
  // The syntax is checked above; strtod (C locale) does the rounding and
  // gives infinity on overflow and zero or a subnormal on underflow.
  std::string copy(t);
  double v = std::strtod(copy.c_str(), nullptr);
  return negative ? -v : v;
}

ReadResult<core::log::Level> read_log_level(std::string_view text) { return core::log::parse_level(text); }

ReadResult<NameValue> read_name_value(std::string_view text) {
  const auto eq = text.find('=');
  if (eq == std::string_view::npos) return std::unexpected(std::string("expected NAME=VALUE"));
  const std::string_view name = trim_unicode(text.substr(0, eq));
  if (name.empty()) return std::unexpected(std::string("expected NAME=VALUE (NAME is empty)"));
  const std::string_view rest = text.substr(eq + 1);
  auto value = read_float(trim_unicode(rest));
  if (!value) return std::unexpected("invalid VALUE '" + std::string(rest) + "': " + value.error());
  return NameValue{std::string(name), *value};
}

ReadResult<Shard> read_shard(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::unexpected(std::string("expected INDEX/TOTAL (e.g. 0/4)"));
  auto index = read_unsigned(trim_unicode(text.substr(0, slash)));
  if (!index) return std::unexpected("invalid shard INDEX: " + index.error());
  auto total = read_unsigned(trim_unicode(text.substr(slash + 1)));
  if (!total) return std::unexpected("invalid shard TOTAL: " + total.error());
  if (*total == 0) return std::unexpected(std::string("shard TOTAL must be > 0"));
  if (*index >= *total) {
    return std::unexpected("shard INDEX (" + std::to_string(*index) + ") must be < TOTAL (" +
                           std::to_string(*total) + ")");
  }
  return Shard{*index, *total};
}

}  // namespace qx::cli
