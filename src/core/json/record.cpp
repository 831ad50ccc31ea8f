// The shared, non-template parts of the typed readers: field messages and
// the narrow integer checks.
#include "core/json/record.hpp"

#include "core/nearest_name.hpp"

namespace qx::core::json {

namespace detail {

bool fail_missing_field(Reader& r, std::string_view key) { return r.fail("missing field `" + std::string(key) + "`"); }

namespace {

// Behind the key last read and the whitespace after it, where the record's
// closing check stops.
std::size_t after_last_key(const Reader& r) {
  // The view is the whole input, so `at` is an offset from its start, the form Reader::fail_at is
  // given here.
  const std::string_view input = r.input();
  // For `"a"  : 1` this stops at the colon; input that ends behind the key gives its size.
  std::size_t at = r.last_key_end();
  while (at < input.size() && (input[at] == ' ' || input[at] == '\t' || input[at] == '\n' || input[at] == '\r')) ++at;
  return at;
}

}  // namespace

// Record::read_object calls this before the repeated value is read, so the first value stays in
// the record.
bool fail_duplicate_field(Reader& r, std::string_view key) {
  return r.fail_at(after_last_key(r), "duplicate field `" + std::string(key) + "`");
}

bool fail_duplicate_key(Reader& r, std::string_view key) {
  return r.fail_at(after_last_key(r), "duplicate key `" + std::string(key) + "`");
}

// `known` lists the fields and then the ignored keys, so an ignored key can be suggested too.
bool fail_unknown_key(Reader& r, std::string_view key, std::span<const std::string_view> known) {
  return r.fail_at(after_last_key(r), unknown_name_message("key", key, known));
}

// For a record with other_keys_pass, true refuses the key as unknown and false lets its value be
// skipped.
bool near_known_key(std::string_view key, std::span<const std::string_view> known) {
  return nearest_name(key, known).has_value();
}

// `index` is the first field with neither an element nor a default: `[1]` for two required fields
// reports length 1.
bool fail_invalid_length(Reader& r, std::size_t index, std::string_view expected) {
  return r.fail("invalid length " + std::to_string(index) + ", expected " + std::string(expected));
}

// "struct Channel" with 2 fields gives "struct Channel with 2 elements". Record::add builds it
// anew for each field, as the count changes.
std::string array_form_expectation(std::string_view name, std::size_t n_fields) {
  std::string text(name);
  text += " with " + std::to_string(n_fields) + (n_fields == 1 ? " element" : " elements");
  return text;
}

}  // namespace detail

// `max` is inclusive and `out` is written only on success, so the caller's narrowing cast loses
// nothing: for u8, 255 passes and 256 fails.
bool read_narrow_unsigned(Reader& r, std::uint64_t max, std::string_view expected, std::uint64_t& out) {
  Token kind;
  if (!r.peek(kind)) return false;
  if (kind != Token::Number) return r.invalid_type(expected);
  Number n;
  if (!r.read_number(n)) return false;
  switch (n.kind) {
    case Number::Kind::U64:
      if (n.u > max) {
        return r.fail("invalid value: integer `" + std::to_string(n.u) + "`, expected " + std::string(expected));
      }
      out = n.u;
      return true;
    case Number::Kind::I64:
      // There is no sign test, so a non-negative integer has to arrive as U64 to be accepted.
      return r.fail("invalid value: integer `" + std::to_string(n.i) + "`, expected " + std::string(expected));
    case Number::Kind::F64:
      return r.invalid_type_found(describe_float(n.f), expected);
  }
  return false;
}

bool read_narrow_signed(Reader& r, std::int64_t min, std::int64_t max, std::string_view expected, std::int64_t& out) {
  Token kind;
  if (!r.peek(kind)) return false;
  if (kind != Token::Number) return r.invalid_type(expected);
  Number n;
  if (!r.read_number(n)) return false;
  switch (n.kind) {
    case Number::Kind::U64:
      // Compared as unsigned, so a huge `n.u` cannot turn negative and slip under the bound. `max`
      // must not be negative. For i32, 2147483648 fails here.
      if (n.u > static_cast<std::uint64_t>(max)) {
        return r.fail("invalid value: integer `" + std::to_string(n.u) + "`, expected " + std::string(expected));
      }
      out = static_cast<std::int64_t>(n.u);
      return true;
    case Number::Kind::I64:
      if (n.i < min || n.i > max) {
        return r.fail("invalid value: integer `" + std::to_string(n.i) + "`, expected " + std::string(expected));
      }
      out = n.i;
      return true;
    case Number::Kind::F64:
      return r.invalid_type_found(describe_float(n.f), expected);
  }
  return false;
}

}  // namespace qx::core::json
