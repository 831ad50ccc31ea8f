// The measurement-combination CSV dialect; see csv_table.hpp.
#include "combination/csv_table.hpp"

#include <algorithm>
#include <string>

#include "core/float_literal.hpp"
#include "core/nearest_name.hpp"
#include "core/text_utf8.hpp"

namespace qx::combination {

namespace {

// The width fault and the deserialize faults share this wording; the UTF-8 fault in record()
// builds its own, with the field index added.
std::string position_text(const CsvPosition& at) {
  return "record " + std::to_string(at.record) + " (line: " + std::to_string(at.line) +
         ", byte: " + std::to_string(at.byte) + ")";
}

}  // namespace

char sniff_table_delimiter(std::string_view text) {
  std::size_t start = 0;
  // The bound is inclusive because start may equal the size after a final line feed: the substring
  // is then empty and counts as blank, and the next step to size + 1 ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = core::trim_unicode(line);
    if (!line.empty()) {
      const bool tab = line.find('\t') != std::string_view::npos;
      const bool comma = line.find(',') != std::string_view::npos;
      // A comma anywhere in the line wins over a TAB, so "a\tb" gives TAB while "a\tb,c" gives
      // comma. Quotes are not looked at here.
      return tab && !comma ? '\t' : ',';
    }
    start = end + 1;
  }
  return ',';
}

// Splitting reports no faults. Width and encoding are checked in record(), so a bad record 7
// leaves records 0 to 6 readable.
CsvTable::CsvTable(std::string_view text) {
  const char delimiter = sniff_table_delimiter(text);
  std::size_t i = 0;
  // Offsets count from the start of the text, mark included, so a first record right after the
  // mark is at byte 3.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  std::uint64_t line = 1;
  const auto at_line_end = [&](std::size_t p) { return p < text.size() && (text[p] == '\n' || text[p] == '\r'); };
  // Consumes one record terminator (CR LF counts as one) at p.
  const auto skip_terminator = [&](std::size_t& p) {
    // Reads text[p] without a bound check, so callers must make sure that p is inside the text.
    if (text[p] == '\r' && p + 1 < text.size() && text[p + 1] == '\n') ++p;
    ++p;
    ++line;
  };
  while (i < text.size()) {
    if (at_line_end(i)) {  // a line without any character
      skip_terminator(i);
      continue;
    }
    RawRecord record;
    record.position = CsvPosition{records_.size(), line, i};
    std::string field;
    // One pass per field. A delimiter always starts another pass, even at the end of the text, so
    // "a," gives two fields, the second empty.
    while (true) {
      // A quote opens a quoted field only as its very first byte; in a"b or after a leading space
      // it is ordinary text, since trimming comes later.
      if (i < text.size() && text[i] == '"') {
        ++i;
        while (i < text.size()) {
          const char c = text[i];
          if (c == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          // Line feeds inside quotes still count, so that the records after a multi-line field
          // report their true line.
          if (c == '\n') ++line;
          field += c;
          ++i;
        }
      }
      // Unquoted text, or what follows a closing quote, up to the field's end.
      while (i < text.size() && text[i] != delimiter && !at_line_end(i)) field += text[i++];
      record.fields.push_back(std::move(field));
      // The moved-from string has an unspecified value; clearing it makes it fit for the next
      // field.
      field.clear();
      if (i < text.size() && text[i] == delimiter) {
        ++i;
        continue;
      }
      break;
    }
    if (i < text.size()) skip_terminator(i);
    records_.push_back(std::move(record));
  }
}

bool CsvTable::is_utf8(std::size_t i) const {
  for (const std::string& f : records_[i].fields) {
    if (!core::is_well_formed_utf8(f)) return false;
  }
  return true;
}

std::expected<std::vector<std::string>, std::string> CsvTable::record(std::size_t i) const {
  const RawRecord& r = records_[i];
  // The width comes from the first record, whatever i is. Every earlier record that passed has
  // that same width, so the message's "previous record" holds for them too.
  const std::size_t expected = records_.front().fields.size();
  if (r.fields.size() != expected) {
    return std::unexpected("CSV error: " + position_text(r.position) + ": found record with " +
                           std::to_string(r.fields.size()) + " fields, but the previous record has " +
                           std::to_string(expected) + " fields");
  }
  std::vector<std::string> out;
  out.reserve(r.fields.size());
  for (std::size_t f = 0; f < r.fields.size(); ++f) {
    const std::string& raw = r.fields[f];
    // Checked on the untrimmed bytes, so the reported index counts from the start of the unquoted
    // field: "ab" followed by a stray 0xFF byte gives 2. The byte in the message is where the
    // record starts.
    const std::size_t valid = core::utf8_valid_up_to(raw);
    if (valid != raw.size()) {
      return std::unexpected("CSV parse error: record " + std::to_string(r.position.record) + " (line " +
                             std::to_string(r.position.line) + ", field: " + std::to_string(f) + ", byte: " +
                             std::to_string(r.position.byte) + "): invalid utf-8: invalid UTF-8 in field " +
                             std::to_string(f) + " near byte index " + std::to_string(valid));
    }
    out.emplace_back(core::trim_unicode(raw));
  }
  return out;
}

std::string csv_deserialize_error(const CsvPosition& at, std::string_view cause) {
  return "CSV deserialize error: " + position_text(at) + ": " + std::string(cause);
}

// Keeps a reference to the table and views of the column names, so both must outlive this object.
HeaderedTable::HeaderedTable(const CsvTable& table, std::span<const ColumnSpec> columns, std::string row_type)
    : table_(table), columns_(columns.begin(), columns.end()), row_type_(std::move(row_type)) {
  if (table_.size() == 0) return;
  if (!table_.is_utf8(0)) {
    positional_ = true;
    return;
  }
  auto header = table_.record(0);
  if (!header) return;
  header_ = std::move(*header);
  std::vector<std::string_view> known;
  for (const ColumnSpec& c : columns_) known.push_back(c.name);
  for (const std::string& name : header_) {
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      // The constructor cannot return a fault, so the text is kept for by_name to report.
      // Duplicate and missing columns are left to by_name as well.
      header_fault_ = core::unknown_name_message("column", name, known);
      break;
    }
  }
}

std::expected<RowCells, std::string> HeaderedTable::row(std::size_t k) const {
  // record() runs first, so a row of the wrong width reports that before any header fault.
  auto fields = table_.record(k + 1);
  if (!fields) return std::unexpected(std::move(fields.error()));
  const CsvPosition& at = table_.position(k + 1);
  return positional_ ? by_position(*fields, at) : by_name(*fields, at);
}

namespace {

// Reads one cell; the fault cause is "field {i}: {reason}".
std::expected<void, std::string> read_cell(const ColumnSpec& column, std::size_t position, const std::string& cell,
                                           RowCells& out, std::size_t slot) {
  // `position` is the cell's place in the file and `slot` its column's place in the specs. With
  // specs name, value and a header "value,name", cell 0 fills slot 1 but a fault says field 0.
  if (column.kind == CellKind::Text) {
    out.text[slot] = cell;
    return {};
  }
  // Cells arrive trimmed, so one holding only spaces is empty too; its slot stays without a value.
  if (column.kind == CellKind::OptionalNumber && cell.empty()) return {};
  auto value = core::parse_float_literal(cell);
  if (!value) return std::unexpected("field " + std::to_string(position) + ": " + value.error());
  out.number[slot] = *value;
  return {};
}

RowCells empty_cells(std::size_t n) {
  // Both vectors span all columns, so one slot index serves either kind; the entry of the other
  // kind stays empty.
  RowCells cells;
  cells.text.resize(n);
  cells.number.resize(n);
  return cells;
}

}  // namespace

std::expected<RowCells, std::string> HeaderedTable::by_name(const std::vector<std::string>& fields,
                                                            const CsvPosition& at) const {
  if (!header_fault_.empty()) return std::unexpected(csv_deserialize_error(at, header_fault_));
  RowCells cells = empty_cells(columns_.size());
  std::vector<bool> seen(columns_.size(), false);
  for (std::size_t j = 0; j < header_.size() && j < fields.size(); ++j) {
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      if (header_[j] != columns_[c].name) continue;
      // Found only when the second copy is reached, so an unreadable number in an earlier column
      // is reported first.
      if (seen[c]) return std::unexpected(csv_deserialize_error(at, "duplicate field `" + header_[j] + "`"));
      seen[c] = true;
      if (auto ok = read_cell(columns_[c], j, fields[j], cells, c); !ok) {
        return std::unexpected(csv_deserialize_error(at, ok.error()));
      }
      break;
    }
  }
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    // Only an optional number may lack its column. A text column must be present, though its cells
    // may be empty.
    if (!seen[c] && columns_[c].kind != CellKind::OptionalNumber) {
      return std::unexpected(csv_deserialize_error(at, "missing field `" + std::string(columns_[c].name) + "`"));
    }
  }
  return cells;
}

std::expected<RowCells, std::string> HeaderedTable::by_position(const std::vector<std::string>& fields,
                                                                const CsvPosition& at) const {
  RowCells cells = empty_cells(columns_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    // Cells are read left to right before the shortage shows: with five specs and four fields, a
    // bad number among the four is reported instead of the length. Here an optional column must be
    // present too.
    if (c >= fields.size()) {
      return std::unexpected(
          csv_deserialize_error(at, "invalid length " + std::to_string(fields.size()) + ", expected " + row_type_));
    }
    if (auto ok = read_cell(columns_[c], c, fields[c], cells, c); !ok) {
      return std::unexpected(csv_deserialize_error(at, ok.error()));
    }
  }
  return cells;
}

}  // namespace qx::combination
