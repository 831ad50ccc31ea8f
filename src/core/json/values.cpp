// Builders of free-form JSON values; see values.hpp.
#include "core/json/values.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/text_utf8.hpp"

namespace qx::core::json {

using nlohmann::json;

namespace {

// Gives back an empty array whose storage already has room for `n` elements. get_ref throws when
// the json holds another type, so the array must be made first.
json array_with_capacity(std::size_t n) {
  json a = json::array();
  a.get_ref<json::array_t&>().reserve(n);
  return a;
}

template <class Range, class Fn>
json map_array(const Range& values, Fn fn) {
  json a = array_with_capacity(values.size());
  // Elements go straight into the underlying vector, which skips the type check that
  // json::push_back makes on each call. The reference points into `a` and must not be used once
  // `a` is returned.
  auto& arr = a.get_ref<json::array_t&>();
  for (const auto& v : values) arr.push_back(fn(v));
  return a;
}

}  // namespace

// The null is stored in the tree itself. json(x) would hold a NaN as a number, and is_null() would
// then be false until the value is written out.
json json_f64_value(double x) { return std::isfinite(x) ? json(x) : json(nullptr); }

json json_value_from_optional_f64(const std::optional<double>& x) { return x ? json_f64_value(*x) : json(nullptr); }

json json_array_from_f64s(std::span<const double> values) {
  return map_array(values, [](double x) { return json_f64_value(x); });
}

json json_array_from_optional_f64s(std::span<const std::optional<double>> values) {
  return map_array(values, [](const std::optional<double>& x) { return json_value_from_optional_f64(x); });
}

// The span views the local array only during the call, and the result owns its numbers. The pair
// (1.5, NaN) gives [1.5, null].
json json_array_from_f64_pair(double first, double second) {
  const double v[2] = {first, second};
  return json_array_from_f64s(v);
}

json json_array_from_f64_quintuple(const std::array<double, 5>& values) { return json_array_from_f64s(values); }

json json_matrix_from_f64_rows(std::span<const std::vector<double>> rows) {
  return map_array(rows, [](const std::vector<double>& r) { return json_array_from_f64s(r); });
}

json json_matrix_from_optional_f64_rows(std::span<const std::vector<std::optional<double>>> rows) {
  return map_array(rows, [](const std::vector<std::optional<double>>& r) { return json_array_from_optional_f64s(r); });
}

json json_array_from_i64s(std::span<const std::int64_t> values) {
  return map_array(values, [](std::int64_t v) { return json(v); });
}

json json_array_from_u64s(std::span<const std::uint64_t> values) {
  return map_array(values, [](std::uint64_t v) { return json(v); });
}

json json_array_from_u8s(std::span<const std::uint8_t> values) {
  // Each byte becomes an unsigned number: 65 gives 65, not the text "A".
  return map_array(values, [](std::uint8_t v) { return json(static_cast<std::uint64_t>(v)); });
}

// Takes the vector by reference because std::vector<bool> packs its bits and offers no contiguous
// bools for a span. The loop then copies each flag into a real bool.
json json_array_from_bools(const std::vector<bool>& values) {
  json a = array_with_capacity(values.size());
  auto& arr = a.get_ref<json::array_t&>();
  for (bool b : values) arr.push_back(json(b));
  return a;
}

json json_array_from_optional_bools(std::span<const std::optional<bool>> values) {
  // None stays distinct from false: {true, none, false} gives [true, null, false].
  return map_array(values, [](const std::optional<bool>& b) { return b ? json(*b) : json(nullptr); });
}

json json_array_from_strings(std::span<const std::string> values) {
  return map_array(values, [](const std::string& s) { return json(s); });
}

json json_value_from_optional_string(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

CoreResult<json> json_value_from_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // Checked here because json accepts any bytes in a string, and dump() by default throws later
  // when they are not UTF-8.
  if (!is_well_formed_utf8(text)) {
    return fail(CoreError::json(JsonError{"path contains invalid UTF-8 characters", 0, 0}));
  }
  return json(text);
}

}  // namespace qx::core::json
