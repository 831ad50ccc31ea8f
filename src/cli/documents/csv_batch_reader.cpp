// Delimited text to one record batch: a byte-level record splitter over the
// file held whole, cells kept as views (unescaped copies only for quoted
// cells with doubled quotes or trailing text), then one inference pass per
// column that also converts its values.
#include "cli/documents/csv_batch_reader.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "core/files.hpp"
#include "core/float_literal.hpp"
#include "core/text_utf8.hpp"

namespace qx::cli::documents {

namespace {

using Cells = std::vector<std::string_view>;

std::unexpected<core::ErrorChain> fail_with_cause(std::string message, std::string cause) {
  return std::unexpected(core::ErrorChain(std::move(cause)).context(std::move(message)));
}

// Splits records of the text, field by field.
class RecordSplitter {
 public:
  RecordSplitter(std::string_view text, char delimiter) : text_(text), delim_(delimiter) {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }

  // The next record's fields (false at the end of the text). Empty lines are
  // skipped. `first_line` is the line on which the record starts.
  bool next(std::vector<std::string_view>& fields, std::size_t& first_line) {
    fields.clear();
    while (pos_ < text_.size() && (text_[pos_] == '\n' || text_[pos_] == '\r')) end_line();
    if (pos_ >= text_.size()) return false;
    first_line = line_;
    while (true) {
      fields.push_back(field());
      if (pos_ < text_.size() && text_[pos_] == delim_) {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size()) end_line();
      return true;
    }
  }

 private:
  void end_line() {
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }

  bool at_field_end(std::size_t i) const {
    return i >= text_.size() || text_[i] == delim_ || text_[i] == '\n' || text_[i] == '\r';
  }

  std::string_view field() {
    const std::size_t begin = pos_;
    if (pos_ >= text_.size() || text_[pos_] != '"') {
      while (!at_field_end(pos_)) ++pos_;
      return text_.substr(begin, pos_ - begin);
    }
    // Quoted: up to the closing quote, "" standing for one quote; text after
    // the closing quote up to the delimiter is kept as it stands.
    ++pos_;
    std::string* owned = nullptr;
    std::size_t chunk = pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n') ++line_;
      if (c != '"') {
        ++pos_;
        continue;
      }
      if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
        if (!owned) owned = &arena_.emplace_back();
        owned->append(text_.substr(chunk, pos_ + 1 - chunk));
        pos_ += 2;
        chunk = pos_;
        continue;
      }
      break;
    }
    const std::string_view inner = text_.substr(chunk, std::min(pos_, text_.size()) - chunk);
    if (pos_ < text_.size()) ++pos_;  // the closing quote
    const std::size_t tail = pos_;
    while (!at_field_end(pos_)) ++pos_;
    if (!owned && tail == pos_) return inner;
    if (!owned) owned = &arena_.emplace_back();
    owned->append(inner);
    owned->append(text_.substr(tail, pos_ - tail));
    return *owned;
  }

  std::string_view text_;
  char delim_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::deque<std::string> arena_;  // unescaped cells; a deque keeps them in place
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// The standard float syntax, whole: optional sign, then a decimal number or
// inf, infinity, nan in any case; nothing around it.
bool parse_number(std::string_view s, double& out) {
  const auto value = core::parse_float_literal(s);
  if (!value) return false;
  out = *value;
  return true;
}

bool is_true(std::string_view s) { return iequals(s, "true"); }
bool is_false(std::string_view s) { return iequals(s, "false"); }

// The column's array and type, by the inference rules of the header.
arrow::Array column_array(const Cells& cells) {
  const std::size_t n = cells.size();
  std::vector<double> numbers(n, 0.0);
  std::vector<bool> valid(n, true);
  bool numeric = true;
  bool only_01tf = true;
  bool any_tf = false;
  bool any_null = false;
  for (std::size_t i = 0; i < n && numeric; ++i) {
    const std::string_view c = cells[i];
    if (c.empty()) {
      valid[i] = false;
      any_null = true;
    } else if (is_true(c)) {
      numbers[i] = 1.0;
      any_tf = true;
    } else if (is_false(c)) {
      any_tf = true;
    } else if (c == "0" || c == "1") {
      numbers[i] = c == "1" ? 1.0 : 0.0;
    } else {
      only_01tf = false;
      numeric = parse_number(c, numbers[i]);
    }
  }
  const std::vector<bool> no_nulls;
  if (numeric && only_01tf && any_tf) {
    std::vector<bool> bits(n);
    for (std::size_t i = 0; i < n; ++i) bits[i] = numbers[i] != 0.0;
    return arrow::Array::from_booleans(bits, any_null ? valid : no_nulls);
  }
  if (numeric) return arrow::Array::from_values<double>(std::move(numbers), any_null ? valid : no_nulls);
  std::vector<std::string> texts;
  texts.reserve(n);
  for (std::string_view c : cells) texts.emplace_back(c);
  return arrow::Array::from_strings(texts);
}

}  // namespace

support::CmdResult<std::vector<arrow::RecordBatch>> read_csv_record_batch(const std::filesystem::path& path,
                                                                          char delimiter) {
  auto bytes = core::read_file_bytes(path);
  if (!bytes) return fail_with_cause("failed to open " + path.string(), bytes.error().payload_text());
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  RecordSplitter split(text, delimiter);

  std::vector<std::string_view> fields;
  std::size_t line = 0;
  if (!split.next(fields, line)) return support::cmd_fail("CSV file has no columns");
  std::vector<std::string> header;
  for (std::string_view f : fields) {
    if (!core::is_well_formed_utf8(f)) {
      return fail_with_cause("failed to read CSV headers",
                             "invalid UTF-8 in the header on line " + std::to_string(line));
    }
    header.emplace_back(f);
  }
  const std::size_t width = header.size();
  std::vector<Cells> columns(width);
  // Line breaks bound the number of records (quoted breaks only add to it).
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  for (auto& c : columns) c.reserve(lines + 1);
  std::size_t rows = 0;
  while (split.next(fields, line)) {
    if (fields.size() != width) {
      return fail_with_cause("failed to read CSV row", "line " + std::to_string(line) + ": found record with " +
                                                           std::to_string(fields.size()) +
                                                           " fields, but the header has " + std::to_string(width));
    }
    for (std::size_t j = 0; j < width; ++j) {
      if (!core::is_well_formed_utf8(fields[j])) {
        return fail_with_cause("failed to read CSV row", "line " + std::to_string(line) + ": invalid UTF-8");
      }
      columns[j].push_back(fields[j]);
    }
    ++rows;
  }
  if (rows == 0) return support::cmd_fail("CSV file contains no data rows");

  std::vector<arrow::Field> schema_fields;
  std::vector<arrow::Array> arrays;
  for (std::size_t j = 0; j < width; ++j) {
    arrays.push_back(column_array(columns[j]));
    schema_fields.push_back(arrow::Field{header[j], arrays.back().type(), true});
  }
  auto batch =
      arrow::RecordBatch::make(std::make_shared<const arrow::Schema>(std::move(schema_fields)), std::move(arrays));
  if (!batch) return fail_with_cause("failed to build RecordBatch from CSV", batch.error().to_string());
  std::vector<arrow::RecordBatch> out;
  out.push_back(std::move(*batch));
  return out;
}

}  // namespace qx::cli::documents
