// Histogram filling: evaluation of every expression over all rows, then one
// pass over the rows accumulating each spec's bins.
#include "root/fill/histogram_fill.hpp"

#include "core/number_text.hpp"
#include "root/expr/row_eval.hpp"

namespace qx::root::fill {

namespace {

// Above this many rows the scalar-column evaluation goes in chunks.
constexpr std::size_t kChunkThreshold = 0x20000;
constexpr std::size_t kChunkRows = 0x10000;

// The largest i with edges[i] <= x, for edges[0] <= x < edges.back().
std::size_t find_bin(const std::vector<double>& edges, double x) {
  std::size_t base = 0;
  std::size_t size = edges.size();
  while (size > 1) {
    const std::size_t half = size / 2;
    const std::size_t mid = base + half;
    if (edges[mid] <= x) base = mid;
    size -= half;
  }
  return base;
}

struct Evaluated {
  std::vector<double> variable;
  std::vector<double> weight;     // empty: 1.0
  std::vector<double> selection;  // empty: every row
};

}  // namespace

core::RootResult<std::vector<double>> eval_expr_on_source(const expr::CompiledExpr& expression,
                                                          const ColumnSource& source, std::size_t n_rows,
                                                          EvalMode mode) {
  std::vector<expr::Column> columns;
  columns.reserve(expression.required_branches().size());
  for (const std::string& name : expression.required_branches()) {
    auto col = source.column(name);
    if (!col) return core::fail(core::RootError::expression("missing column: '" + name + "'"));
    columns.push_back(col->first(std::min(n_rows, col->size())));
  }
  std::vector<expr::JaggedView> jagged;
  jagged.reserve(expression.jagged_branches().size());
  for (const std::string& name : expression.jagged_branches()) {
    if (!source.supplies_jagged()) break;
    auto view = source.jagged(name);
    if (!view) return core::fail(core::RootError::expression("missing jagged column: '" + name + "'"));
    jagged.push_back(*view);
  }
  // The row count is n_rows in every case, also for programs that read jagged
  // columns only.
  if (expression.is_row_wise() || mode == EvalMode::RowWise) {
    return expr::eval_expr_rows_n(expression.instructions(), columns, jagged, n_rows);
  }
  if (columns.empty()) {
    return std::vector<double>(n_rows, expr::interpret_expr_row(expression.instructions(), {}));
  }
  if (n_rows <= kChunkThreshold) return expression.eval_columns(columns);
  return expression.eval_columns_chunked(columns, kChunkRows);
}

core::RootResult<std::vector<double>> eval_expr_on_source(const expr::CompiledExpr& expression,
                                                          const ColumnSource& source, std::size_t n_rows) {
  return eval_expr_on_source(expression, source, n_rows, EvalMode::Auto);
}

core::RootResult<std::vector<FilledHistogram>> fill_histograms_from(const std::vector<HistogramFillSpec>& specs,
                                                                   const ColumnSource& source, EvalMode mode) {
  if (specs.empty()) return std::vector<FilledHistogram>{};
  const std::size_t n_rows = source.row_count();

  std::vector<Evaluated> evaluated(specs.size());
  for (std::size_t s = 0; s < specs.size(); ++s) {
    const HistogramFillSpec& spec = specs[s];
    auto variable = eval_expr_on_source(spec.variable, source, n_rows, mode);
    if (!variable) return std::unexpected(variable.error());
    evaluated[s].variable = std::move(*variable);
    if (spec.weight) {
      auto weight = eval_expr_on_source(*spec.weight, source, n_rows, mode);
      if (!weight) return std::unexpected(weight.error());
      evaluated[s].weight = std::move(*weight);
    }
    if (spec.selection) {
      auto selection = eval_expr_on_source(*spec.selection, source, n_rows, mode);
      if (!selection) return std::unexpected(selection.error());
      evaluated[s].selection = std::move(*selection);
    }
  }

  std::vector<FilledHistogram> out(specs.size());
  for (std::size_t s = 0; s < specs.size(); ++s) {
    const std::size_t n_bins = specs[s].bin_edges.empty() ? 0 : specs[s].bin_edges.size() - 1;
    out[s].name = specs[s].name;
    out[s].bin_edges = specs[s].bin_edges;
    out[s].sumw.assign(n_bins, 0.0);
    out[s].sumw2.assign(n_bins, 0.0);
  }

  for (std::size_t r = 0; r < n_rows; ++r) {
    for (std::size_t s = 0; s < specs.size(); ++s) {
      const HistogramFillSpec& spec = specs[s];
      const Evaluated& ev = evaluated[s];
      FilledHistogram& h = out[s];
      if (!ev.selection.empty() && ev.selection[r] <= 0.0) continue;  // NaN keeps the row
      const double x = ev.variable[r];
      double w = ev.weight.empty() ? 1.0 : ev.weight[r];
      if (w < 0.0) {
        switch (spec.negative_weights) {
          case NegativeWeightPolicy::Keep: ++h.negative_weight_count; break;
          case NegativeWeightPolicy::ClampToZero:
            ++h.negative_weight_count;
            w = 0.0;
            break;
          case NegativeWeightPolicy::Error:
            return core::fail(core::RootError::histogram_fill(
                "negative weight (spec='" + spec.name + "', entry=" + std::to_string(r) +
                ", weight=" + core::format_shortest(w) + ")"));
        }
      }
      const std::vector<double>& edges = spec.bin_edges;
      if (edges.size() < 2) {
        const std::size_t n_bins = edges.empty() ? 0 : edges.size() - 1;
        return core::fail(core::RootError::histogram_fill(
            "invalid bin_edges for spec='" + spec.name + "' (len(edges)=" + std::to_string(edges.size()) +
            ", n_bins=" + std::to_string(n_bins) + ")"));
      }
      if (x != x) {
        ++h.nan_count;
      } else if (x < edges.front()) {
        h.underflow_sumw += w;
        h.underflow_sumw2 += w * w;
        if (spec.include_flow) {
          h.sumw.front() += w;
          h.sumw2.front() += w * w;
          ++h.entries;
        }
      } else if (x >= edges.back()) {
        h.overflow_sumw += w;
        h.overflow_sumw2 += w * w;
        if (spec.include_flow) {
          h.sumw.back() += w;
          h.sumw2.back() += w * w;
          ++h.entries;
        }
      } else {
        const std::size_t bin = find_bin(edges, x);
        h.sumw[bin] += w;
        h.sumw2[bin] += w * w;
        ++h.entries;
      }
    }
  }
  return out;
}

core::RootResult<std::vector<FilledHistogram>> fill_histograms_from(const std::vector<HistogramFillSpec>& specs,
                                                                   const ColumnSource& source) {
  return fill_histograms_from(specs, source, EvalMode::Auto);
}

core::RootResult<std::vector<FilledHistogram>> fill_histograms(const std::vector<HistogramFillSpec>& specs,
                                                              const ColumnMap& columns) {
  const MapColumnSource source(&columns);
  return fill_histograms_from(specs, source);
}

core::RootResult<std::vector<FilledHistogram>> fill_histograms_with_jagged(
    const std::vector<HistogramFillSpec>& specs, const ColumnMap& columns, const JaggedViewMap& jagged) {
  const MapColumnSource source(&columns, &jagged);
  return fill_histograms_from(specs, source);
}

}  // namespace qx::root::fill
