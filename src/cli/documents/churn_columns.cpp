// Column extraction over record batches, one rule table per extractor.
#include "cli/documents/churn_columns.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/float_literal.hpp"
#include "core/nearest_name.hpp"
#include "core/number_text.hpp"

namespace qx::cli::documents {

namespace {

using arrow::TypeKind;

std::unexpected<core::ErrorChain> unsupported(std::string_view name, const arrow::DataType& type,
                                              std::string_view expected) {
  return support::cmd_fail("column '" + std::string(name) + "' has unsupported type " + type.name() + " (expected " +
                           std::string(expected) + ")");
}

// "column '{}' not found", with the nearest column of the table when one is
// close (a slip in the mapping).
std::unexpected<core::ErrorChain> not_found(std::string_view name, const arrow::RecordBatch& batch) {
  std::vector<std::string_view> columns;
  for (const auto& f : batch.schema().fields()) columns.push_back(f.name);
  std::string message = "column '" + std::string(name) + "' not found";
  if (const auto near = core::nearest_name(name, columns)) message += " (did you mean '" + *near + "'?)";
  return support::cmd_fail(std::move(message));
}

std::size_t fields_named(const arrow::RecordBatch& batch, std::string_view name) {
  std::size_t n = 0;
  for (const auto& f : batch.schema().fields()) n += f.name == name ? 1 : 0;
  return n;
}

// Calls convert(array, out) for the column of every batch in order;
// `convert` returns false for a type it does not take. A name that several
// columns share is refused: which of them the mapping means is unknown.
template <class T, class Convert>
support::CmdResult<std::vector<T>> extract(std::span<const arrow::RecordBatch> batches, std::string_view name,
                                           std::string_view expected, Convert convert) {
  std::vector<T> out;
  std::size_t total = 0;
  for (const auto& b : batches) total += b.num_rows();
  out.reserve(total);
  for (const auto& b : batches) {
    const arrow::Array* column = b.column_by_name(name);
    if (column == nullptr) return not_found(name, b);
    if (const std::size_t n = fields_named(b, name); n > 1) {
      return support::cmd_fail("column '" + std::string(name) + "' is the name of " + std::to_string(n) +
                               " columns of the table; a mapped column must be named once");
    }
    if (!convert(*column, out)) return unsupported(name, column->type(), expected);
  }
  return out;
}

// The values of a column that are no churn flag, in order of first
// appearance, with the number of rows holding each.
class BadFlags {
 public:
  void add(std::string value) {
    const auto [it, added] = index_.try_emplace(value, found_.size());
    if (added) {
      found_.emplace_back(std::move(value), 1);
    } else {
      ++found_[it->second].second;
    }
  }
  bool empty() const { return found_.empty(); }

  // "column 'e' holds event values other than 0/1 and true/false: 2 (3
  // rows), 0.5 (1 row)", at most five values named.
  std::string message(std::string_view name) const {
    std::string text = "column '" + std::string(name) + "' holds event values other than 0/1 and true/false: ";
    bool one_two = true;
    for (std::size_t i = 0; i < found_.size(); ++i) {
      const auto& [value, rows] = found_[i];
      one_two = one_two && value == "2";
      if (i == 5) {
        text += ", ... (" + std::to_string(found_.size() - 5) + " more)";
        break;
      }
      if (i > 0) text += ", ";
      text += value + " (" + std::to_string(rows) + (rows == 1 ? " row)" : " rows)");
    }
    text += "; 1 or true marks a churn, 0 or false a censored customer";
    if (one_two) text += " (a column coded 1 = censored, 2 = churned must be recoded to 0 and 1)";
    return text;
  }

 private:
  std::vector<std::pair<std::string, std::size_t>> found_;
  std::unordered_map<std::string, std::size_t> index_;  // position in found_
};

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

// For a text column where numbers were asked for: the first cell that is
// not one, which is why the column is text.
std::string first_non_number(std::span<const arrow::RecordBatch> batches, std::string_view name) {
  std::size_t row = 0;
  for (const auto& b : batches) {
    const arrow::Array* column = b.column_by_name(name);
    if (column == nullptr) return {};
    auto texts = column->strings();
    if (!texts) return {};
    for (std::size_t i = 0; i < column->length(); ++i, ++row) {
      const std::string_view cell = (*texts)[i];
      if (!cell.empty() && !core::parse_float_literal(cell)) {
        return ": data row " + std::to_string(row + 1) + " holds " + core::debug_quote(std::string(cell)) +
               ", which is not a number";
      }
    }
  }
  return {};
}

support::CmdResult<std::vector<double>> f64_values(std::span<const arrow::RecordBatch> batches,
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

}  // namespace

support::CmdResult<std::vector<double>> churn_column_f64(std::span<const arrow::RecordBatch> batches,
                                                         std::string_view name) {
  auto values = f64_values(batches, name);
  if (!values) {
    const std::string detail = first_non_number(batches, name);
    if (!detail.empty()) return support::cmd_fail(values.error().message() + detail);
  }
  return values;
}

support::CmdResult<std::vector<std::uint8_t>> churn_column_event_flags(std::span<const arrow::RecordBatch> batches,
                                                                       std::string_view name) {
  using U8 = std::uint8_t;
  BadFlags bad;
  // 0 and 1 only: any other number (2 of a 1/2 coding, 0.5, -1, NaN) is no
  // churn flag, and reading it as "not zero" would make the customer a
  // churner.
  const auto integer = [&bad](auto v) {
    if (v != 0 && v != 1) bad.add(std::to_string(v));
    return U8(v == 1);
  };
  const auto real = [&bad](double v) {
    if (v != 0.0 && v != 1.0) bad.add(core::format_shortest(v));
    return U8(v == 1.0);
  };
  // An empty cell is marked: read as 0 it would censor the customer in
  // silence.
  auto flags = extract<U8>(batches, name, "bool/int", [&](const arrow::Array& a, std::vector<U8>& out) {
    const U8 no = kUnknownEvent;
    switch (a.type().kind()) {
      case TypeKind::Boolean:
        return each_boolean(a, out, no, [](bool v) { return U8(v); });
      case TypeKind::Int32:
        return each_value<std::int32_t>(a, out, no, integer);
      case TypeKind::Int64:
        return each_value<std::int64_t>(a, out, no, integer);
      case TypeKind::UInt8:
        return each_value<std::uint8_t>(a, out, no, [&](std::uint8_t v) { return integer(int(v)); });
      case TypeKind::Float64:
        return each_value<double>(a, out, no, real);
      default:
        return false;
    }
  });
  if (flags && !bad.empty()) return support::cmd_fail(bad.message(name));
  return flags;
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
        return each_value<std::int32_t>(a, out, kUnknownGroup, [](std::int32_t v) { return I64(v); });
      case TypeKind::Int64:
        return each_value<std::int64_t>(a, out, kUnknownGroup, [](std::int64_t v) { return v; });
      case TypeKind::UInt8:
        return each_value<std::uint8_t>(a, out, kUnknownGroup, [](std::uint8_t v) { return I64(v); });
      case TypeKind::Float64: {
        // A column of integers in CSV or TSV is read as numbers: each must
        // be whole to be a code.
        auto values = a.values<double>();
        if (!values) return false;
        for (std::size_t i = 0; i < a.length(); ++i) {
          if (!a.is_valid(i)) {
            out.push_back(kUnknownGroup);
            continue;
          }
          const double v = (*values)[i];
          if (!(std::trunc(v) == v && std::fabs(v) < 9.0e15)) return false;
          out.push_back(static_cast<I64>(v));
        }
        return true;
      }
      case TypeKind::Utf8: {
        auto texts = a.strings();
        if (!texts) return false;
        for (std::size_t i = 0; i < a.length(); ++i) {
          const bool known = a.is_valid(i) && !(*texts)[i].empty();
          out.push_back(known ? code_of((*texts)[i]) : kUnknownGroup);
        }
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
    // An empty cell is no flag: read as 0 it would put the customer in the
    // control arm in silence. As a value above 1 its row is dropped, and the
    // count of dropped rows says so.
    const U8 no = 255;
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

support::CmdResult<std::vector<std::optional<std::string>>> churn_column_ids(
    std::span<const arrow::RecordBatch> batches, std::string_view name) {
  using Id = std::optional<std::string>;
  return extract<Id>(batches, name, "int or string", [&](const arrow::Array& a, std::vector<Id>& out) {
    const auto whole = [](auto v) { return Id(std::to_string(v)); };
    switch (a.type().kind()) {
      case TypeKind::Int32:
        return each_value<std::int32_t>(a, out, Id(), whole);
      case TypeKind::Int64:
        return each_value<std::int64_t>(a, out, Id(), whole);
      case TypeKind::UInt8:
        return each_value<std::uint8_t>(a, out, Id(), [](std::uint8_t v) { return Id(std::to_string(int(v))); });
      case TypeKind::Float64:
        // A CSV column of integer ids is read as numbers.
        return each_value<double>(a, out, Id(), [](double v) { return Id(core::format_shortest(v)); });
      case TypeKind::Utf8: {
        auto texts = a.strings();
        if (!texts) return false;
        for (std::size_t i = 0; i < a.length(); ++i) {
          const bool known = a.is_valid(i) && !(*texts)[i].empty();
          out.push_back(known ? Id(std::string((*texts)[i])) : Id());
        }
        return true;
      }
      default:
        return false;
    }
  });
}

}  // namespace qx::cli::documents
