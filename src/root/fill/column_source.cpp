// The map-backed column source.
#include "root/fill/column_source.hpp"

#include <algorithm>

namespace qx::root::fill {

MapColumnSource::MapColumnSource(const ColumnMap* columns, const JaggedViewMap* jagged,
                                 std::optional<std::size_t> rows_cap)
    : columns_(columns), jagged_(jagged) {
  bool any = rows_cap.has_value();
  std::size_t rows = rows_cap.value_or(0);
  // The first length sets the count and later ones can only lower it. A given cap counts as the
  // first: cap 10 with columns of 8 and 12 gives 8.
  auto take = [&](std::size_t n) {
    rows = any ? std::min(rows, n) : n;
    any = true;
  };
  if (columns_) {
    for (const auto& [name, values] : *columns_) take(values.size());
  }
  if (jagged_) {
    for (const auto& [name, view] : *jagged_) take(view.entries());
  }
  rows_ = rows;
}

std::optional<expr::Column> MapColumnSource::column(const std::string& name) const {
  if (!columns_) return std::nullopt;
  auto it = columns_->find(name);
  if (it == columns_->end()) return std::nullopt;
  // The column is a view of the map's own vector, so it stays valid only while that vector is
  // neither changed nor destroyed.
  return expr::Column(it->second);
}

std::optional<expr::JaggedView> MapColumnSource::jagged(const std::string& name) const {
  if (!jagged_) return std::nullopt;
  auto it = jagged_->find(name);
  if (it == jagged_->end()) return std::nullopt;
  return it->second;
}

}  // namespace qx::root::fill
