// Reading the columns of a fill from a tree, and the fill over them.
#include "root/fill/tree_fill.hpp"

#include <algorithm>

namespace qx::root::fill {

namespace {

// Both callers hold the jagged map and these views until the fill returns, so the views may refer
// to the map's storage.
JaggedViewMap views_of(const JaggedColumnMap& jagged) {
  JaggedViewMap views;
  views.reserve(jagged.size());
  for (const auto& [name, col] : jagged) views.emplace(name, expr::JaggedView{col.values, col.offsets});
  return views;
}

// Visits spec by spec: the variable, then the weight and selection where present. This order sets
// the order in which read_fill_columns reads branches, and so which read error is reported.
template <class F>
void for_each_expr(const std::vector<HistogramFillSpec>& specs, F f) {
  for (const HistogramFillSpec& s : specs) {
    f(s.variable);
    if (s.weight) f(*s.weight);
    if (s.selection) f(*s.selection);
  }
}

}  // namespace

RootResult<std::vector<FilledHistogram>> fill_histograms_with_jagged(const std::vector<HistogramFillSpec>& specs,
                                                                     const ColumnMap& columns,
                                                                     const JaggedColumnMap& jagged) {
  const JaggedViewMap views = views_of(jagged);
  const MapColumnSource source(&columns, &views);
  return fill_histograms_from(specs, source);
}

RootResult<TreeColumns> read_fill_columns(const RootFile& file, const RootTree& tree,
                                          const std::vector<HistogramFillSpec>& specs) {
  TreeColumns out;
  // A count of zero or below gives 0 rows; a negative one cast straight to size_t would become
  // huge.
  out.rows = tree.entries > 0 ? static_cast<std::size_t>(tree.entries) : 0;
  std::vector<std::string> scalar_names;
  std::vector<std::string> jagged_names;
  for_each_expr(specs, [&](const expr::CompiledExpr& e) {
    for (const auto& n : e.required_branches()) {
      // The search keeps names in order of first use, so a column shared by several expressions is
      // read once. Scalar and jagged names are deduplicated separately.
      if (std::find(scalar_names.begin(), scalar_names.end(), n) == scalar_names.end()) scalar_names.push_back(n);
    }
    for (const auto& n : e.jagged_branches()) {
      if (std::find(jagged_names.begin(), jagged_names.end(), n) == jagged_names.end()) jagged_names.push_back(n);
    }
  });
  // Scalar columns are read before jagged ones; the first failure ends the read and drops what was
  // read so far.
  for (const std::string& name : scalar_names) {
    auto values = file.read_branch_values(tree, name);
    if (!values) return std::unexpected(values.error());
    out.columns.emplace(name, std::move(*values));
  }
  for (const std::string& name : jagged_names) {
    auto col = file.read_jagged_branch(tree, name);
    if (!col) return std::unexpected(col.error());
    out.jagged.emplace(name, std::move(*col));
  }
  return out;
}

RootResult<std::vector<FilledHistogram>> fill_histograms_from_tree(const RootFile& file, const RootTree& tree,
                                                                   const std::vector<HistogramFillSpec>& specs,
                                                                   EvalMode mode) {
  // Without specs the result is empty and the file is not touched.
  if (specs.empty()) return std::vector<FilledHistogram>{};
  auto cols = read_fill_columns(file, tree, specs);
  if (!cols) return std::unexpected(cols.error());
  const JaggedViewMap views = views_of(cols->jagged);
  // The row count is passed explicitly because constant expressions name no branch: both maps can
  // then be empty and give no length.
  const MapColumnSource source(&cols->columns, &views, cols->rows);
  return fill_histograms_from(specs, source, mode);
}

}  // namespace qx::root::fill
