// Where the histogram filler finds its columns: a name lookup for scalar
// columns (one value per tree entry, under the names expressions use,
// "jet_pt[0]" included) and for jagged columns, plus the row count. The
// filler depends only on this, not on how the columns were read.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "root/expr/columns.hpp"
#include "root/flat_column.hpp"

namespace qx::root::fill {

class ColumnSource {
 public:
  virtual ~ColumnSource() = default;
  virtual std::optional<expr::Column> column(const std::string& name) const = 0;
  virtual std::optional<expr::JaggedView> jagged(const std::string& name) const = 0;
  // Whether jagged columns are supplied at all. Without them, computed
  // element reads are not looked up and evaluate to NaN.
  virtual bool supplies_jagged() const = 0;
  // Rows to fill: every scalar column has at least this many values and every
  // jagged column at least this many entries.
  virtual std::size_t row_count() const = 0;
};

// Scalar columns by name, owned by the caller (the tree reader's own column
// type, so read columns move in without a copy).
using ColumnMap = std::unordered_map<std::string, FlatColumn>;
// Jagged columns by name, as views of data the caller owns.
using JaggedViewMap = std::unordered_map<std::string, expr::JaggedView>;

// A ColumnSource over the two maps (either may be null), which must outlive
// it. The row count is the shortest column's length or jagged column's entry
// count (all are expected to agree), 0 when both maps are empty; a given
// `rows` is used when the maps are empty and caps the count otherwise.
class MapColumnSource final : public ColumnSource {
 public:
  explicit MapColumnSource(const ColumnMap* columns, const JaggedViewMap* jagged = nullptr,
                           std::optional<std::size_t> rows = std::nullopt);
  std::optional<expr::Column> column(const std::string& name) const override;
  std::optional<expr::JaggedView> jagged(const std::string& name) const override;
  bool supplies_jagged() const override { return jagged_ != nullptr; }
  std::size_t row_count() const override { return rows_; }

 private:
  const ColumnMap* columns_;
  const JaggedViewMap* jagged_;
  std::size_t rows_ = 0;
};

}  // namespace qx::root::fill
