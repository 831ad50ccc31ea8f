// The CSV dialect of the measurement-combination tables, read by one reader:
// comma or TAB delimiter chosen per table from its first non-blank line;
// records end at LF, CR or CR LF; lines without any character are skipped;
// fields may be quoted with double quotes (a doubled quote is one quote, and
// delimiters and line ends inside quotes are ordinary characters); no escape
// character and no comment lines; a UTF-8 byte-order mark at the very start
// is skipped; every field is trimmed of Unicode white space after unquoting;
// every record must have as many fields as the first; records must be UTF-8.
//
// Faults are reported when a record is reached, with its index (the first
// record is 0), its line (from 1) and the byte offset where it starts, in
// the texts users see inside the table messages, e.g. "CSV error: record 2
// (line: 3, byte: 20): found record with 1 fields, but the previous record
// has 2 fields".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::combination {

// ',' or '\t': TAB when the first line that is not blank after trimming holds
// a TAB and no comma, else comma (also for a text without such a line).
char sniff_table_delimiter(std::string_view text);

struct CsvPosition {
  std::uint64_t record = 0;
  std::uint64_t line = 1;
  std::uint64_t byte = 0;
};

// The records of one table text.
class CsvTable {
 public:
  explicit CsvTable(std::string_view text);

  std::size_t size() const { return records_.size(); }
  const CsvPosition& position(std::size_t i) const { return records_[i].position; }

  // Record i with every field trimmed, or the reader's fault text: a field
  // count that differs from the first record's, or a field that is not UTF-8.
  std::expected<std::vector<std::string>, std::string> record(std::size_t i) const;

  // Whether record i is well-formed UTF-8 (a header that is not is read by
  // position instead of by name).
  bool is_utf8(std::size_t i) const;

 private:
  struct RawRecord {
    std::vector<std::string> fields;  // unquoted, untrimmed bytes
    CsvPosition position;
  };
  std::vector<RawRecord> records_;
};

// "CSV deserialize error: record {} (line: {}, byte: {}): {cause}".
std::string csv_deserialize_error(const CsvPosition& at, std::string_view cause);

// How the cells of one column are read.
enum class CellKind : std::uint8_t {
  Text,
  Number,          // required; an empty cell is a fault
  OptionalNumber,  // an empty cell (or an absent column) gives none
};

struct ColumnSpec {
  std::string_view name;
  CellKind kind;
};

// The cells of one data row, in the order of the column specs.
struct RowCells {
  std::vector<std::string> text;
  std::vector<std::optional<double>> number;
};

// The data rows of a table whose first record names the columns. Columns are
// found by exact name (order free, each name only once); a column of any
// other name is refused ("unknown column `x` (did you mean `y`?)"), since
// its cells would be dropped unread. Faults of the header show at each data
// row. A header that is not UTF-8 makes the rows read by position in the
// order of the specs.
class HeaderedTable {
 public:
  // `row_type` names the row record in the positional fault ("struct
  // SystematicTableRow with 5 elements").
  HeaderedTable(const CsvTable& table, std::span<const ColumnSpec> columns, std::string row_type);

  std::size_t size() const { return table_.size() == 0 ? 0 : table_.size() - 1; }

  // Data row k (record k + 1), or the reader's fault text.
  std::expected<RowCells, std::string> row(std::size_t k) const;

 private:
  std::expected<RowCells, std::string> by_name(const std::vector<std::string>& fields, const CsvPosition& at) const;
  std::expected<RowCells, std::string> by_position(const std::vector<std::string>& fields, const CsvPosition& at) const;

  const CsvTable& table_;
  std::vector<ColumnSpec> columns_;
  std::string row_type_;
  bool positional_ = false;
  std::vector<std::string> header_;
  std::string header_fault_;  // the first unknown column; empty when none
};

}  // namespace qx::combination
