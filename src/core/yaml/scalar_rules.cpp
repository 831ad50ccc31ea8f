// The scalar rules of the configuration readers; see scalar_rules.hpp.
#include "core/yaml/scalar_rules.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/json/reader.hpp"
#include "core/number_text.hpp"
#include "core/yaml/core_schema.hpp"

namespace qx::core::yaml {

namespace {

// Decides which type a scalar text stands for, by fixed spellings and integer forms, and words the
// result for error messages. The unsigned and negative readers strip their own sign and share
// integer_magnitude, which leaves the digits to magnitude. The float reader accepts what the
// integer readers accept before it tries special and decimal forms, so a caller that cares about
// the difference must ask for integers first, as describe_found does. A text that does not fit
// gives nullopt, and no state is kept between calls.
bool scalar_rules_is_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with_sign(std::string_view s) { return !s.empty() && (s[0] == '+' || s[0] == '-'); }

// Decimal digits with a leading zero and more digits after it, after at most
// one sign: text of this form is no number.
bool digits_but_not_number(std::string_view s) {
  if (starts_with_sign(s)) s.remove_prefix(1);
  // A lone "0" is a number, so at least two characters are needed: "0" gives false, "007" and
  // "-007" give true, and "0.5" gives false at the point.
  if (s.size() < 2 || s[0] != '0') return false;
  for (char c : s.substr(1))
    if (!scalar_rules_is_digit(c)) return false;
  return true;
}

// All of `digits` in `base`, no sign, at most 2^64 - 1.
std::optional<std::uint64_t> magnitude(std::string_view digits, int base) {
  if (digits.empty() || starts_with_sign(digits)) return std::nullopt;
  std::uint64_t u = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
  // from_chars stops at the first character it cannot use, so "12a" reads 12 and is refused by the
  // pointer test; a value above 2^64 - 1 is refused by the error code.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return u;
}

// The magnitude of a prefixed ("0x", "0o", "0b") or decimal integer text
// without its sign; nullopt when it is neither.
std::optional<std::uint64_t> integer_magnitude(std::string_view body, std::string_view whole) {
  struct Prefix {
    std::string_view text;
    int base;
  };
  for (const Prefix p : {Prefix{"0x", 16}, Prefix{"0o", 8}, Prefix{"0b", 2}}) {
    if (body.starts_with(p.text)) {
      // A prefix without valid digits falls through to the decimal reading, which fails as well:
      // for "0x" it stops at the "x".
      if (auto u = magnitude(body.substr(2), p.base)) return u;
    }
  }
  // The caller has already removed one sign, so a sign still here means two, as in "+-5".
  if (starts_with_sign(body) || digits_but_not_number(whole)) return std::nullopt;
  return magnitude(body, 10);
}

std::string float_text(double x) {
  std::string text = format_shortest(x);
  // Keeps an integral float apart from an integer in messages: "2" becomes "2.0", while infinities
  // and NaN stay as they are.
  if (std::isfinite(x) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

bool is_null_text(std::string_view t) { return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL"; }

std::optional<bool> parse_bool_text(std::string_view t) {
  if (t == "true" || t == "True" || t == "TRUE") return true;
  if (t == "false" || t == "False" || t == "FALSE") return false;
  return std::nullopt;
}

std::optional<std::uint64_t> parse_unsigned_text(std::string_view t) {
  const std::string_view body = t.starts_with('+') ? t.substr(1) : t;
  return integer_magnitude(body, t);
}

std::optional<std::int64_t> parse_negative_text(std::string_view t) {
  if (!t.starts_with('-')) return std::nullopt;
  const auto m = integer_magnitude(t.substr(1), t);
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (!m || *m > kMinMagnitude) return std::nullopt;
  // 2^63 has no positive int64 counterpart, so negating it after the cast would overflow; the
  // minimum is returned directly.
  if (*m == kMinMagnitude) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(*m);
}

std::optional<double> parse_float_text(std::string_view t) {
  // Prefixed integers become floats here, so "0x10" gives 16.0. Integers beyond the 64-bit ranges
  // go on to the decimal reading below.
  if (auto u = parse_unsigned_text(t)) return static_cast<double>(*u);
  if (auto i = parse_negative_text(t)) return static_cast<double>(*i);
  std::string_view unpositive = t;
  if (t.starts_with('+')) {
    unpositive.remove_prefix(1);
    if (starts_with_sign(unpositive)) return std::nullopt;
  }
  constexpr double inf = std::numeric_limits<double>::infinity();
  if (unpositive == ".inf" || unpositive == ".Inf" || unpositive == ".INF") return inf;
  if (t == "-.inf" || t == "-.Inf" || t == "-.INF") return -inf;
  if (t == ".nan" || t == ".NaN" || t == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  if (digits_but_not_number(t)) return std::nullopt;
  const auto x = decimal_float_value(unpositive);
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

std::string describe_found(const Value& node) {
  if (node.as_sequence()) return "sequence";
  if (node.as_mapping()) return "map";
  const std::string& text = node.scalar_text();
  if (node.is_null()) return "unit value";
  if (!node.is_plain_scalar()) return json::describe_string(text);
  if (is_null_text(text)) return "unit value";
  if (auto b = parse_bool_text(text)) return *b ? "boolean `true`" : "boolean `false`";
  // Integers must be tried before floats: parse_float_text also takes "16" and would have it
  // described as `16.0`.
  if (auto u = parse_unsigned_text(text)) return "integer `" + std::to_string(*u) + "`";
  if (auto i = parse_negative_text(text)) return "integer `" + std::to_string(*i) + "`";
  if (auto x = parse_float_text(text)) return "floating point `" + float_text(*x) + "`";
  return json::describe_string(text);
}

}  // namespace qx::core::yaml
