// CSV fields and records.
#include "cli/support/csv_table.hpp"

#include "cli/support/output.hpp"
#include "core/files.hpp"
#include "core/number_text.hpp"

namespace qx::cli::support {

// Builds the table as one growing string, starting with the header as its first record. The typed
// methods turn a value into text and pass it to put, which adds separators and quotes; end_row
// closes the record. Field counts are not checked against the header, so callers must keep them
// equal.
CsvTable::CsvTable(std::initializer_list<std::string_view> header) {
  for (std::string_view h : header) text(h);
  end_row();
}

void CsvTable::put(std::string_view field) {
  if (row_open_) text_.push_back(',');
  // Set even for an empty field, so an empty first field followed by b still gives ",b".
  row_open_ = true;
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    text_.append(field);
    return;
  }
  text_.push_back('"');
  for (char c : field) {
    // An inner quote is written twice: a"b becomes "a""b".
    if (c == '"') text_.push_back('"');
    text_.push_back(c);
  }
  text_.push_back('"');
}

CsvTable& CsvTable::text(std::string_view value) {
  put(value);
  return *this;
}

CsvTable& CsvTable::integer(std::int64_t value) {
  put(std::to_string(value));
  return *this;
}

CsvTable& CsvTable::count(std::uint64_t value) {
  put(std::to_string(value));
  return *this;
}

CsvTable& CsvTable::fixed(double value, int decimals) {
  put(core::format_fixed(value, decimals));
  return *this;
}

CsvTable& CsvTable::fixed_or_na(const std::optional<double>& value, int decimals) {
  put(value ? core::format_fixed(*value, decimals) : std::string("NA"));
  return *this;
}

CsvTable& CsvTable::shortest(double value) {
  put(core::format_shortest(value));
  return *this;
}

CsvTable& CsvTable::boolean(bool value) {
  put(value ? "true" : "false");
  return *this;
}

CsvTable& CsvTable::end_row() {
  text_.push_back('\n');
  row_open_ = false;
  return *this;
}

CmdResult<void> CsvTable::write(const std::filesystem::path& path) const {
  // Standard output is a stream to print into, not a file a rename could replace.
  if (names_standard_output(path)) {
    if (auto ok = print_stdout(text_); !ok) return cmd_fail(ok.error());
    return {};
  }
  if (auto ok = core::write_file_atomic(path, text_); !ok) return cmd_fail(ok.error());
  return {};
}

}  // namespace qx::cli::support
