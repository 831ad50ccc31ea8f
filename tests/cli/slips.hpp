// The slips a careless user makes in a name, and the plain comma-separated
// rows a table test changes cell by cell: shared by the tests that check a
// reader refuses what it does not know (one letter changed in a key or a
// header, a junk suffix on a number).
#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qx::cli::testing {

// `name` with its last letter dropped, its first two letters swapped and a
// letter added (for names of at least two letters).
inline std::vector<std::string> one_letter_slips(const std::string& name) {
  std::string swapped = name;
  std::swap(swapped[0], swapped[1]);
  return {name.substr(0, name.size() - 1), swapped, name + "s"};
}

using CsvRows = std::vector<std::vector<std::string>>;

// Lines split at commas; no quoting (the fixtures hold none).
inline CsvRows split_csv_rows(const std::string& text) {
  CsvRows rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
    rows.push_back(std::move(cells));
  }
  return rows;
}

inline std::string join_csv_rows(const CsvRows& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (std::size_t j = 0; j < row.size(); ++j) out += (j > 0 ? "," : "") + row[j];
    out += "\n";
  }
  return out;
}

}  // namespace qx::cli::testing
