// Histogram filling: evaluation of every expression over all rows, then one
// pass over the rows accumulating each spec's bins.
#include "root/fill/histogram_fill.hpp"

#include "core/number_text.hpp"
#include "root/expr/row_eval.hpp"

namespace qx::root::fill {

namespace {

// Above this many rows the scalar-column evaluation goes in chunks.
constexpr std::size_t kChunkThreshold = 0x20000;
// Half the threshold, so a chunked evaluation covers at least two chunks.
constexpr std::size_t kChunkRows = 0x10000;

// The largest i with edges[i] <= x, for edges[0] <= x < edges.back().
std::size_t find_bin(const std::vector<double>& edges, double x) {
  // Invariant: edges[base] <= x, and the answer lies in [base, base + size). For edges {0, 1, 2,
  // 3, 4} and x = 2.5, base goes to 2 at once and the probes of index 3 leave it there. With equal
  // edges the last one is found, so a zero-width bin gets nothing.
  std::size_t base = 0;
  std::size_t size = edges.size();
  while (size > 1) {
    const std::size_t half = size / 2;
    const std::size_t mid = base + half;
    if (edges[mid] <= x) base = mid;
    // Rounds the remaining size up, so mid stays in the interval and the loop ends at size 1.
    size -= half;
  }
  return base;
}

// Rows per block of a fill: each block's expressions are evaluated and its
// rows accumulated before the next block. Every value and every sum is the
// same as with whole-column evaluation (values are computed per row, sums
// accumulate in row order); the evaluated vectors stay small and reused.
constexpr std::size_t kBlockRows = 8192;

// One expression with its columns looked up (cut to the fill's rows).
struct BoundExpr {
  // Not owned: the caller's expression must outlive this object.
  const expr::CompiledExpr* expression = nullptr;
  // In the order of required_branches(), since the program refers to columns by position.
  std::vector<expr::Column> columns;
  std::vector<expr::JaggedView> jagged;
};

// Resolves names once so that the per-block work needs no map lookups. The first name the source
// lacks ends it with an error.
RootResult<BoundExpr> bind(const expr::CompiledExpr& expression, const ColumnSource& source, std::size_t n_rows) {
  BoundExpr out;
  out.expression = &expression;
  out.columns.reserve(expression.required_branches().size());
  for (const std::string& name : expression.required_branches()) {
    auto col = source.column(name);
    if (!col) return fail(RootError::expression("missing column: '" + name + "'"));
    // The min keeps first() within bounds for a column shorter than n_rows.
    out.columns.push_back(col->first(std::min(n_rows, col->size())));
  }
  if (!source.supplies_jagged()) return out;  // computed element reads give NaN
  out.jagged.reserve(expression.jagged_branches().size());
  for (const std::string& name : expression.jagged_branches()) {
    auto view = source.jagged(name);
    if (!view) return fail(RootError::expression("missing jagged column: '" + name + "'"));
    // Jagged views are kept whole here; evaluate() cuts their offsets for each block.
    out.jagged.push_back(*view);
  }
  return out;
}

// The expression's values for rows [begin, begin + len).
std::vector<double> evaluate(const BoundExpr& b, std::size_t begin, std::size_t len, EvalMode mode) {
  const expr::CompiledExpr& e = *b.expression;
  std::vector<expr::Column> cols;
  cols.reserve(b.columns.size());
  for (const expr::Column& c : b.columns) {
    // Clamping the start turns a column that ends before `begin` into an empty slice instead of an
    // out-of-range one.
    const std::size_t from = std::min(begin, c.size());
    cols.push_back(c.subspan(from, std::min(len, c.size() - from)));
  }
  // The row count is len in every case, also for programs that read jagged
  // columns only.
  if (e.is_row_wise() || mode == EvalMode::RowWise) {
    std::vector<expr::JaggedView> jagged;
    jagged.reserve(b.jagged.size());
    for (const expr::JaggedView& j : b.jagged) {
      const std::size_t from = std::min(begin, j.offsets.size());
      // len entries need len + 1 offsets: block 8192 with len 100 takes offsets 8192 to 8292. The
      // offsets are not rebased, so the values span must stay whole.
      jagged.push_back(expr::JaggedView{j.values, j.offsets.subspan(from, std::min(len + 1, j.offsets.size() - from))});
    }
    return expr::eval_expr_rows_n(e.instructions(), cols, jagged, len);
  }
  // Column-wise evaluation takes its row count from the first column, so with no columns the
  // expression is interpreted once and the result repeated len times.
  if (cols.empty()) return std::vector<double>(len, expr::interpret_expr_row(e.instructions(), {}));
  // Blocks of a fill have at most kBlockRows rows and stay under the threshold; only
  // eval_expr_on_source can pass enough rows to need chunks.
  if (len <= kChunkThreshold) return e.eval_columns(cols);
  return e.eval_columns_chunked(cols, kChunkRows);
}

}  // namespace

// Evaluates all rows in a single call, without the blocks used by a fill.
RootResult<std::vector<double>> eval_expr_on_source(const expr::CompiledExpr& expression, const ColumnSource& source,
                                                    std::size_t n_rows, EvalMode mode) {
  auto bound = bind(expression, source, n_rows);
  if (!bound) return std::unexpected(bound.error());
  return evaluate(*bound, 0, n_rows, mode);
}

RootResult<std::vector<double>> eval_expr_on_source(const expr::CompiledExpr& expression, const ColumnSource& source,
                                                    std::size_t n_rows) {
  return eval_expr_on_source(expression, source, n_rows, EvalMode::Auto);
}

RootResult<std::vector<FilledHistogram>> fill_histograms_from(const std::vector<HistogramFillSpec>& specs,
                                                              const ColumnSource& source, EvalMode mode) {
  if (specs.empty()) return std::vector<FilledHistogram>{};
  const std::size_t n_rows = source.row_count();

  // Every lookup first, in spec order (variable, weight, selection), so the
  // first missing column is reported before anything is filled.
  struct BoundSpec {
    BoundExpr variable;
    std::optional<BoundExpr> weight;
    std::optional<BoundExpr> selection;
  };
  std::vector<BoundSpec> bound(specs.size());
  // The bound expressions point into `specs`, which must therefore stay unchanged for the whole
  // fill.
  for (std::size_t s = 0; s < specs.size(); ++s) {
    auto variable = bind(specs[s].variable, source, n_rows);
    if (!variable) return std::unexpected(variable.error());
    bound[s].variable = std::move(*variable);
    if (specs[s].weight) {
      auto weight = bind(*specs[s].weight, source, n_rows);
      if (!weight) return std::unexpected(weight.error());
      bound[s].weight = std::move(*weight);
    }
    if (specs[s].selection) {
      auto selection = bind(*specs[s].selection, source, n_rows);
      if (!selection) return std::unexpected(selection.error());
      bound[s].selection = std::move(*selection);
    }
  }

  std::vector<FilledHistogram> out(specs.size());
  for (std::size_t s = 0; s < specs.size(); ++s) {
    // The size is unsigned, so an empty edge list is handled apart; 0 - 1 would ask for an
    // enormous allocation.
    const std::size_t n_bins = specs[s].bin_edges.empty() ? 0 : specs[s].bin_edges.size() - 1;
    out[s].name = specs[s].name;
    out[s].bin_edges = specs[s].bin_edges;
    out[s].sumw.assign(n_bins, 0.0);
    out[s].sumw2.assign(n_bins, 0.0);
  }

  struct Values {
    std::vector<double> variable;
    std::vector<double> weight;     // empty: 1.0
    std::vector<double> selection;  // empty: every row
  };
  std::vector<Values> values(specs.size());
  for (std::size_t begin = 0; begin < n_rows; begin += kBlockRows) {
    // The last block may be shorter: 20000 rows run as 8192, 8192 and 3616.
    const std::size_t len = std::min(kBlockRows, n_rows - begin);
    for (std::size_t s = 0; s < specs.size(); ++s) {
      values[s].variable = evaluate(bound[s].variable, begin, len, mode);
      if (bound[s].weight) values[s].weight = evaluate(*bound[s].weight, begin, len, mode);
      if (bound[s].selection) values[s].selection = evaluate(*bound[s].selection, begin, len, mode);
    }
    // Rows are the outer loop and specs the inner one, so when several rows or specs would fail,
    // the error reported is that of the lowest row, then of the first spec.
    for (std::size_t i = 0; i < len; ++i) {
      // `i` indexes the block's values; `r` is the row in the whole source, used in the error
      // text.
      const std::size_t r = begin + i;
      for (std::size_t s = 0; s < specs.size(); ++s) {
        const HistogramFillSpec& spec = specs[s];
        const Values& ev = values[s];
        FilledHistogram& h = out[s];
        if (!ev.selection.empty() && ev.selection[i] <= 0.0) continue;  // NaN keeps the row
        const double x = ev.variable[i];
        double w = ev.weight.empty() ? 1.0 : ev.weight[i];
        // Weights are judged before x is looked at, so a negative weight is counted even when x is
        // NaN or outside the edges. A NaN weight fails this test and passes on unchanged.
        if (w < 0.0) {
          switch (spec.negative_weights) {
            case NegativeWeightPolicy::Keep:
              ++h.negative_weight_count;
              break;
            case NegativeWeightPolicy::ClampToZero:
              ++h.negative_weight_count;
              w = 0.0;
              break;
            case NegativeWeightPolicy::Error:
              // Returns from the whole fill: the histograms of all specs are dropped, not just
              // this one.
              return fail(RootError::histogram_fill("negative weight (spec='" + spec.name + "', entry=" +
                                                    std::to_string(r) + ", weight=" + core::format_shortest(w) + ")"));
          }
        }
        const std::vector<double>& edges = spec.bin_edges;
        // Must precede the range tests, since front() and back() need a non-empty vector and the
        // flow branches need at least one bin.
        if (edges.size() < 2) {
          const std::size_t n_bins = edges.empty() ? 0 : edges.size() - 1;
          return fail(RootError::histogram_fill("invalid bin_edges for spec='" + spec.name +
                                                "' (len(edges)=" + std::to_string(edges.size()) +
                                                ", n_bins=" + std::to_string(n_bins) + ")"));
        }
        // Only NaN differs from itself. It has to be caught first, because both comparisons below
        // are false for NaN and it would land in a regular bin. Such a row adds to no sum and not
        // to `entries`.
        if (x != x) {
          ++h.nan_count;
        } else if (x < edges.front()) {
          // The underflow sums grow whether or not flow is included. With include_flow a weight of
          // 2 adds 2 to underflow_sumw and 2 to the first bin, and 4 to both squared sums.
          h.underflow_sumw += w;
          h.underflow_sumw2 += w * w;
          if (spec.include_flow) {
            h.sumw.front() += w;
            h.sumw2.front() += w * w;
            ++h.entries;
          }
        } else if (x >= edges.back()) {
          // The last edge is exclusive: with edges {0, 1, 2}, x = 2 counts as overflow. With
          // include_flow it is also added to the last bin.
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
          // Counts rows, not weights, so a row whose weight was clamped to zero still adds one.
          ++h.entries;
        }
      }
    }
  }
  return out;
}

RootResult<std::vector<FilledHistogram>> fill_histograms_from(const std::vector<HistogramFillSpec>& specs,
                                                              const ColumnSource& source) {
  return fill_histograms_from(specs, source, EvalMode::Auto);
}

RootResult<std::vector<FilledHistogram>> fill_histograms(const std::vector<HistogramFillSpec>& specs,
                                                         const ColumnMap& columns) {
  // Without a jagged map the source reports none supplied, so computed element reads give NaN
  // instead of a missing-column error.
  const MapColumnSource source(&columns);
  return fill_histograms_from(specs, source);
}

RootResult<std::vector<FilledHistogram>> fill_histograms_with_jagged(const std::vector<HistogramFillSpec>& specs,
                                                                     const ColumnMap& columns,
                                                                     const JaggedViewMap& jagged) {
  // Passing a map, even an empty one, makes every jagged branch an expression needs mandatory.
  const MapColumnSource source(&columns, &jagged);
  return fill_histograms_from(specs, source);
}

}  // namespace qx::root::fill
