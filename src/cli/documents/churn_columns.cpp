// Column extraction over record batches, one rule table per extractor.
#include "cli/documents/churn_columns.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

namespace qx::cli::documents {

namespace {

using arrow::TypeKind;

std::unexpected<core::ErrorChain> unsupported(std::string_view name, const arrow::DataType& type,
                                              std::string_view expected) {
  return support::cmd_fail("column '" + std::string(name) + "' has unsupported type " + type.name() + " (expected " +
                           std::string(expected) + ")");
}

// Calls convert(array, out) for the column of every batch in order;
// `convert` returns false for a type it does not take.
template <class T, class Convert>
support::CmdResult<std::vector<T>> extract(std::span<const arrow::RecordBatch> batches, std::string_view name,
                                           std::string_view expected, Convert convert) {
  std::vector<T> out;
  std::size_t total = 0;
  for (const auto& b : batches) total += b.num_rows();
  out.reserve(total);
  for (const auto& b : batches) {
    const arrow::Array* column = b.column_by_name(name);
    if (column == nullptr) return support::cmd_fail("column '" + std::string(name) + "' not found");
    if (!convert(*column, out)) return unsupported(name, column->type(), expected);
  }
  return out;
}

// Appends f(value) per position of a fixed-width array, `null_value` where null.
template <class V, class T, class F>
bool each_value(const arrow::Array& a, std::vector<T>& out, T null_value, F f) {
  auto values = a.values<V>();
  if (!values) return false;
  for (std::size_t i = 0; i < a.length(); ++i) out.push_back(a.is_valid(i) ? f((*values)[i]) : null_value);
  return true;
}

template <class T, class F>
bool each_boolean(const arrow::Array& a, std::vector<T>& out, T null_value, F f) {
  auto bits = a.booleans();
  if (!bits) return false;
  for (std::size_t i = 0; i < a.length(); ++i) out.push_back(a.is_valid(i) ? f((*bits)[i]) : null_value);
  return true;
}

std::uint8_t byte_or_above_one(std::int64_t v) { return v >= 0 && v <= 255 ? static_cast<std::uint8_t>(v) : 255; }

// A treated flag stored as a float: 0 and 1 as they are; any other value
// (2.0, 0.5, NaN) is no flag, and passing it on as "treated" would put the
// customer in the wrong arm, so it becomes a value above 1 and the row is
// dropped, as an integer 2 would be.
std::uint8_t float_flag(double v) { return v == 0.0 ? 0 : v == 1.0 ? 1 : 255; }

}  // namespace

support::CmdResult<std::vector<double>> churn_column_f64(std::span<const arrow::RecordBatch> batches,
                                                         std::string_view name) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  return extract<double>(batches, name, "numeric", [&](const arrow::Array& a, std::vector<double>& out) {
    switch (a.type().kind()) {
      case TypeKind::Int32:
        return each_value<std::int32_t>(a, out, kNaN, [](std::int32_t v) { return double(v); });
      case TypeKind::Int64:
        return each_value<std::int64_t>(a, out, kNaN, [](std::int64_t v) { return double(v); });
      case TypeKind::Float32:
        return each_value<float>(a, out, kNaN, [](float v) { return double(v); });
      case TypeKind::Float64:
        return each_value<double>(a, out, kNaN, [](double v) { return v; });
      default:
        return false;
    }
  });
}

support::CmdResult<std::vector<std::uint8_t>> churn_column_event_flags(std::span<const arrow::RecordBatch> batches,
                                                                       std::string_view name) {
  using U8 = std::uint8_t;
  return extract<U8>(batches, name, "bool/int", [&](const arrow::Array& a, std::vector<U8>& out) {
    const U8 no = 0;
    switch (a.type().kind()) {
      case TypeKind::Boolean:
        return each_boolean(a, out, no, [](bool v) { return U8(v); });
      case TypeKind::Int32:
        return each_value<std::int32_t>(a, out, no, [](std::int32_t v) { return U8(v != 0); });
      case TypeKind::Int64:
        return each_value<std::int64_t>(a, out, no, [](std::int64_t v) { return U8(v != 0); });
      case TypeKind::UInt8:
        return each_value<std::uint8_t>(a, out, no, [](std::uint8_t v) { return U8(v != 0); });
      case TypeKind::Float64:
        return each_value<double>(a, out, no, [](double v) { return U8(v != 0.0); });
      default:
        return false;
    }
  });
}

support::CmdResult<std::vector<std::int64_t>> churn_column_strings(std::span<const arrow::RecordBatch> batches,
                                                                   std::string_view name) {
  using I64 = std::int64_t;
  // Codes of the labels over the whole column, all batches.
  std::unordered_map<std::string, I64> codes;
  auto code_of = [&codes](std::string_view label) {
    const auto [it, added] = codes.try_emplace(std::string(label), static_cast<I64>(codes.size()));
    return it->second;
  };
  return extract<I64>(batches, name, "int or string", [&](const arrow::Array& a, std::vector<I64>& out) {
    switch (a.type().kind()) {
      case TypeKind::Int32:
        return each_value<std::int32_t>(a, out, I64{0}, [](std::int32_t v) { return I64(v); });
      case TypeKind::Int64:
        return each_value<std::int64_t>(a, out, I64{0}, [](std::int64_t v) { return v; });
      case TypeKind::UInt8:
        return each_value<std::uint8_t>(a, out, I64{0}, [](std::uint8_t v) { return I64(v); });
      case TypeKind::Utf8: {
        auto texts = a.strings();
        if (!texts) return false;
        for (std::size_t i = 0; i < a.length(); ++i) out.push_back(code_of(a.is_valid(i) ? (*texts)[i] : ""));
        return true;
      }
      default:
        return false;
    }
  });
}

support::CmdResult<std::vector<std::uint8_t>> churn_column_flags(std::span<const arrow::RecordBatch> batches,
                                                                 std::string_view name) {
  using U8 = std::uint8_t;
  return extract<U8>(batches, name, "int/bool", [&](const arrow::Array& a, std::vector<U8>& out) {
    const U8 no = 0;
    switch (a.type().kind()) {
      case TypeKind::Boolean:
        return each_boolean(a, out, no, [](bool v) { return U8(v); });
      case TypeKind::UInt8:
        return each_value<std::uint8_t>(a, out, no, [](std::uint8_t v) { return v; });
      case TypeKind::Int32:
        return each_value<std::int32_t>(a, out, no, [](std::int32_t v) { return byte_or_above_one(v); });
      case TypeKind::Int64:
        return each_value<std::int64_t>(a, out, no, [](std::int64_t v) { return byte_or_above_one(v); });
      case TypeKind::Float64:
        return each_value<double>(a, out, no, float_flag);
      default:
        return false;
    }
  });
}

}  // namespace qx::cli::documents
