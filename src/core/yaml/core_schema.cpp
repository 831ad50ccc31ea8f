// YAML 1.2 core-schema resolution of plain scalars; see core_schema.hpp.
#include "core/yaml/core_schema.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace qx::core::yaml {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_of(std::string_view s, bool (*pred)(char)) {
  // An empty run is refused so that a bare `0x`, `0o` or sign is not taken for a number.
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<Value> unsigned_in_base(std::string_view digits, int base) {
  std::uint64_t u = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
  // from_chars stops at the first character it cannot use, so the end pointer is compared as well;
  // a value beyond 64 bits is reported through ec.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return Value::unsigned_integer(u);
}

// [-+]?[0-9]+ within the 64-bit ranges.
std::optional<Value> decimal_integer(std::string_view text) {
  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (!all_of(digits, is_digit)) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  // Zero is unsigned whatever its sign, so `-0` gives the same value as `0`.
  if (!negative || magnitude == 0) return Value::unsigned_integer(magnitude);
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (magnitude > kMinMagnitude) return std::nullopt;
  // The magnitude 2^63 has no positive counterpart in int64_t, so the minimum is returned directly
  // instead of by the negation below, which would overflow.
  if (magnitude == kMinMagnitude) return Value::integer(std::numeric_limits<std::int64_t>::min());
  return Value::integer(-static_cast<std::int64_t>(magnitude));
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool matches_float(std::string_view s) {
  std::size_t i = 0;
  // Advances i over a run of digits and returns its length, which lets the callers tell a required
  // run from an optional one.
  auto digits = [&] {
    std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    // A leading point needs a digit after it, so `.5` matches and `.` does not.
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      // The count is ignored because digits after the point are optional once some came before it:
      // `1.` matches.
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  // Anything left over refuses the whole text, as with `1.5x`.
  return i == s.size();
}

}  // namespace

std::optional<double> decimal_float_value(std::string_view text) {
  if (!matches_float(text)) return std::nullopt;
  std::string_view body = text;
  // The pattern needs at least one digit, so body[0] exists. from_chars accepts a leading minus
  // but not a plus, hence the removal.
  if (body[0] == '+') body.remove_prefix(1);
  double x = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), x);
  // Out of range: from_chars reports it without a value; the pattern matched,
  // so the value is an overflow to infinity or an underflow to zero.
  if (ec == std::errc::result_out_of_range) {
    // strtod needs a terminated string, which a view does not promise.
    std::string copy(body);
    x = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return x;
}

namespace {

std::optional<Value> decimal_float(std::string_view text) {
  if (auto x = decimal_float_value(text)) return Value::floating(*x);
  return std::nullopt;
}

}  // namespace

std::optional<Value> resolve_non_string(std::string_view t) {
  if (t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL") return Value::null();
  if (t == "true" || t == "True" || t == "TRUE") return Value::boolean(true);
  if (t == "false" || t == "False" || t == "FALSE") return Value::boolean(false);
  // Once the digits match, the result is final: a value beyond 64 bits returns nullopt here and
  // never reaches the float reading, which is why it ends up a string.
  if (t.starts_with("0o") && all_of(t.substr(2), is_octal)) return unsigned_in_base(t.substr(2), 8);
  if (t.starts_with("0x") && all_of(t.substr(2), is_hex)) return unsigned_in_base(t.substr(2), 16);
  // Integers are tried before floats because the float pattern also matches plain digits.
  // 18446744073709551616 (2^64) fails here and becomes a float in the last step.
  if (auto i = decimal_integer(t)) return i;
  // The sign is split off for the infinities only; `.nan` is compared with the whole text, so
  // `-.nan` stays a string.
  std::string_view unsigned_part = t;
  bool negative = false;
  if (!unsigned_part.empty() && (unsigned_part[0] == '-' || unsigned_part[0] == '+')) {
    negative = unsigned_part[0] == '-';
    unsigned_part.remove_prefix(1);
  }
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") {
    constexpr double inf = std::numeric_limits<double>::infinity();
    return Value::floating(negative ? -inf : inf);
  }
  if (t == ".nan" || t == ".NaN" || t == ".NAN") return Value::floating(std::numeric_limits<double>::quiet_NaN());
  return decimal_float(t);
}

Value resolve_plain_scalar(std::string_view text) {
  if (auto v = resolve_non_string(text)) return std::move(*v);
  return Value::string(std::string(text));
}

std::expected<Value, std::string> resolve_scalar(std::string_view text, bool plain, std::string_view tag) {
  // The part of a standard tag after the prefix, for instance `int`; a tag without the prefix
  // matches none of the names compared below.
  const std::string_view standard = tag.starts_with(kStandardTagPrefix) ? tag.substr(kStandardTagPrefix.size()) : "";
  if (tag == "!" || standard == "str") return Value::string(std::string(text));
  if (standard == "null" || standard == "bool" || standard == "int" || standard == "float") {
    // Under these four tags the text is resolved even when the scalar was quoted, so `!!int "12"`
    // gives the integer 12.
    std::optional<Value> r = resolve_non_string(text);
    const bool fits =
        r && ((standard == "null" && r->is_null()) || (standard == "bool" && r->as_bool()) ||
              (standard == "int" && r->is_integer()) || (standard == "float" && (r->is_integer() || r->as_float())));
    // Both a text that resolves to nothing (`!!bool yes`) and one of another kind (`!!int 1.5`)
    // are refused here.
    if (!fits)
      return std::unexpected("the value `" + std::string(text) + "` does not fit the tag !!" + std::string(standard));
    Value v = std::move(*r);
    if (standard == "float") {
      // An integer under `!!float` is stored as one of two kinds, so both are tried: `!!float 3`
      // arrives as unsigned and becomes 3.0.
      if (const auto* i = v.as_int()) v = Value::floating(static_cast<double>(*i));
      if (const auto* u = v.as_uint()) v = Value::floating(static_cast<double>(*u));
    }
    return v;
  }
  if (standard == "seq" || standard == "map") {
    return std::unexpected("the tag !!" + std::string(standard) + " does not fit a scalar");
  }
  Value v = plain ? resolve_plain_scalar(text) : Value::string(std::string(text));
  // An application tag does not change how the text resolves: a plain `12` is still an integer and
  // carries the tag besides.
  if (!tag.empty()) v.set_tag(std::string(tag));
  return v;
}

}  // namespace qx::core::yaml
