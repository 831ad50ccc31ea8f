// Filling weighted one-dimensional histograms from tree columns: per spec a
// variable, an optional weight and an optional selection, evaluated over all
// rows at once, then accumulated row by row into sums of weights and of
// squared weights, with under/overflow, NaN values and negative weights kept
// apart. Runs on the caller's thread; only reads its inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "root/expr/compiled_expr.hpp"
#include "root/fill/column_source.hpp"
#include "root/root_error.hpp"

namespace qx::root::fill {

// What a weight below zero does.
enum class NegativeWeightPolicy : std::uint8_t {
  Keep = 0,         // count it and use it
  ClampToZero = 1,  // count it and use 0.0
  Error = 2,        // refuse the whole fill
};

// One histogram to fill.
struct HistogramFillSpec {
  std::string name;                             // copied into the result; used in messages
  expr::CompiledExpr variable;                  // its value chooses the bin
  std::vector<double> bin_edges;                // ascending; n edges make n-1 bins
  std::optional<expr::CompiledExpr> weight;     // absent: 1.0
  std::optional<expr::CompiledExpr> selection;  // a row valued 0 or below is skipped
  bool include_flow = false;                    // also add flow fills to the edge bins
  NegativeWeightPolicy negative_weights = NegativeWeightPolicy::Keep;
};

struct FilledHistogram {
  std::string name;
  std::vector<double> bin_edges;
  std::vector<double> sumw;   // per bin
  std::vector<double> sumw2;  // per bin
  double underflow_sumw = 0.0;
  double overflow_sumw = 0.0;
  double underflow_sumw2 = 0.0;
  double overflow_sumw2 = 0.0;
  std::uint64_t negative_weight_count = 0;  // selected rows with a weight below zero
  std::uint64_t entries = 0;                // fills that went into a bin of sumw
  std::uint64_t nan_count = 0;              // selected rows whose variable was NaN
};

// One histogram per spec, in spec order, or the first error: a missing column
// (RootError::Expression "missing column: 'x'" / "missing jagged column: 'x'"),
// then fill errors (RootError::HistogramFill) in row order.
RootResult<std::vector<FilledHistogram>> fill_histograms(const std::vector<HistogramFillSpec>& specs,
                                                         const ColumnMap& columns);

// The same with jagged columns for expressions with computed indexes. With an
// empty column map the row count comes from the jagged columns.
RootResult<std::vector<FilledHistogram>> fill_histograms_with_jagged(const std::vector<HistogramFillSpec>& specs,
                                                                     const ColumnMap& columns,
                                                                     const JaggedViewMap& jagged);

// The same over any column source.
RootResult<std::vector<FilledHistogram>> fill_histograms_from(const std::vector<HistogramFillSpec>& specs,
                                                              const ColumnSource& source);

// One expression over the source's first n_rows rows: n_rows values.
RootResult<std::vector<double>> eval_expr_on_source(const expr::CompiledExpr& expression, const ColumnSource& source,
                                                    std::size_t n_rows);

// The evaluator to use for expressions without computed indexes. `Auto` is
// the column-wise evaluator; `RowWise` forces row-by-row interpretation (same
// values, slower), for benchmarks and cross-checks.
enum class EvalMode { Auto, RowWise };
RootResult<std::vector<double>> eval_expr_on_source(const expr::CompiledExpr& expression, const ColumnSource& source,
                                                    std::size_t n_rows, EvalMode mode);
RootResult<std::vector<FilledHistogram>> fill_histograms_from(const std::vector<HistogramFillSpec>& specs,
                                                              const ColumnSource& source, EvalMode mode);

}  // namespace qx::root::fill
