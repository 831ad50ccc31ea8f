/*
 * Turns run-time numbers, flags, texts and paths into Value trees. An empty optional or a
 * non-finite double becomes a null element instead of being dropped, so a list keeps its length
 * and each element its position. The builders that take spans share one template that maps the
 * elements in order, and the matrix builder calls the list builder for each row. The path builder
 * checks its text before it makes a Value.
 */
#include "core/json/value_builders.hpp"

#include <cmath>

#include "core/text_utf8.hpp"

namespace qx::core::json {

namespace {

template <class Range, class Fn>
Value mapped_array(const Range& values, Fn fn) {
  Value::Array a;
  a.reserve(values.size());
  for (const auto& v : values) a.push_back(fn(v));
  return Value(std::move(a));
}

}  // namespace

Value f64_value(double x) { return std::isfinite(x) ? Value(x) : Value(); }

Value optional_f64_value(const std::optional<double>& x) { return x ? f64_value(*x) : Value(); }

Value optional_string_value(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

Value f64_array(std::span<const double> values) { return mapped_array(values, f64_value); }

Value optional_f64_array(std::span<const std::optional<double>> values) {
  return mapped_array(values, optional_f64_value);
}

// Rows need not have equal lengths; an empty row gives an empty array.
Value f64_matrix(std::span<const std::vector<double>> rows) {
  return mapped_array(rows, [](const std::vector<double>& r) { return f64_array(r); });
}

Value u64_array(std::span<const std::uint64_t> values) {
  return mapped_array(values, [](std::uint64_t v) { return Value(v); });
}

// Goes straight to Value's own constructor, since std::vector<bool> packs its bits and cannot be
// viewed as a span.
Value bool_array(const std::vector<bool>& values) { return Value(values); }

Value optional_bool_array(std::span<const std::optional<bool>> values) {
  return mapped_array(values, [](const std::optional<bool>& b) { return b ? Value(*b) : Value(); });
}

Value string_array(std::span<const std::string> values) {
  return mapped_array(values, [](const std::string& s) { return Value(s); });
}

CoreResult<Value> path_value(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!is_well_formed_utf8(text)) {
    return fail(CoreError::json(JsonError{"path contains invalid UTF-8 characters", 0, 0}));
  }
  return Value(text);
}

}  // namespace qx::core::json
