// Test helpers; see fixture_support.hpp.
#include "fixture_support.hpp"

#include <cstring>

#include "core/files.hpp"

namespace qx::arrow::testing {

// A failed read gives an empty vector, so callers cannot tell a missing file from an empty one.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  auto bytes = core::read_file_bytes(path);
  if (!bytes) return {};
  return std::move(*bytes);
}

// `values` needs at least one column per name, since it is indexed by the position of the name.
RecordBatch float64_batch(const std::vector<std::string>& names, const std::vector<std::vector<double>>& values,
                          Metadata metadata, bool nullable) {
  std::vector<Field> fields;
  std::vector<Array> columns;
  for (std::size_t j = 0; j < names.size(); ++j) {
    fields.push_back(Field{names[j], DataType::float64(), nullable});
    columns.push_back(Array::from_values(values[j]));
  }
  auto schema = std::make_shared<const Schema>(std::move(fields), std::move(metadata));
  // The row count comes from the first column, or is 0 without columns. The result is dereferenced
  // unchecked, so the arguments must form a valid batch.
  return *RecordBatch::make(std::move(schema), std::move(columns), values.empty() ? 0 : values[0].size());
}

namespace {

// The value of row i as JSON, or null.
nlohmann::json value_at(const Array& a, std::size_t i) {
  // Nulls are settled before the type switch, so the value stored under a null row never reaches
  // the comparison.
  if (a.is_null(i)) return nullptr;
  switch (a.type().kind()) {
    case TypeKind::Boolean:
      return (*a.booleans())[i];
    case TypeKind::Int32:
      return (*a.values<std::int32_t>())[i];
    case TypeKind::Int64:
      return (*a.values<std::int64_t>())[i];
    case TypeKind::UInt8:
      return (*a.values<std::uint8_t>())[i];
    case TypeKind::Float32:
      // Widening is exact, so a float 0.1 compares as 0.10000000149..., not as the double 0.1.
      return static_cast<double>((*a.values<float>())[i]);
    case TypeKind::Float64:
      return (*a.values<double>())[i];
    case TypeKind::Utf8:
    case TypeKind::LargeUtf8:
      return std::string((*a.strings())[i]);
    // The row's key picks the string: keys {1, 0} over {"a", "b"} read as "b", "a".
    case TypeKind::Dictionary: {
      const auto keys = *a.dictionary_keys();
      const Array dict = *a.dictionary_values();
      return std::string((*dict.strings())[static_cast<std::size_t>(keys[i])]);
    }
    // Every non-null opaque row gives the same text, so only length and null positions are really
    // compared.
    case TypeKind::Opaque:
      return "opaque";
  }
  return nullptr;
}

}  // namespace

std::string compare_values(const Array& array, const nlohmann::json& expected) {
  // Equal lengths are settled first, so the loop's index is valid on both sides.
  if (array.length() != expected.size()) {
    return "length " + std::to_string(array.length()) + ", expected " + std::to_string(expected.size());
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const nlohmann::json got = value_at(array, i);
    const nlohmann::json& want = expected[i];
    bool same = got == want;
    // JSON integers and doubles compare by value.
    if (!same && got.is_number() && want.is_number()) same = got.get<double>() == want.get<double>();
    // A NaN row equals nothing and is always reported, with dump printing it as null.
    if (!same) return "row " + std::to_string(i) + ": got " + got.dump() + ", expected " + want.dump();
  }
  return {};
}

}  // namespace qx::arrow::testing
