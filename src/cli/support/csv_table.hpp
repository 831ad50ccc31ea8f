// A CSV table built in memory and written whole: comma-separated, one header
// row, every record ended by a line feed; a field is quoted (inner double
// quotes doubled) only when it holds a comma, a double quote or a line
// break. Numbers are written by the column's rule: decimal integers, fixed
// decimals ("NaN", "inf", "-inf" for values that are not finite), "NA" for an
// absent value, or the shortest plain decimal form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "cli/support/errors.hpp"

namespace qx::cli::support {

class CsvTable {
 public:
  explicit CsvTable(std::initializer_list<std::string_view> header);

  CsvTable& text(std::string_view value);
  CsvTable& integer(std::int64_t value);
  CsvTable& count(std::uint64_t value);
  CsvTable& fixed(double value, int decimals);
  // "NA" when absent.
  CsvTable& fixed_or_na(const std::optional<double>& value, int decimals);
  // The shortest form that reads back as the same double, no exponent, no
  // fraction when whole (12, 0.5).
  CsvTable& shortest(double value);
  CsvTable& boolean(bool value);
  // Ends the current record.
  CsvTable& end_row();

  const std::string& str() const { return text_; }
  // The table as the whole file (temporary file and rename).
  CmdResult<void> write(const std::filesystem::path& path) const;

 private:
  void put(std::string_view field);

  std::string text_;
  bool row_open_ = false;
};

}  // namespace qx::cli::support
