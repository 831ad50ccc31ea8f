// CompiledExpr: compilation to RootError results and the choice between the
// single constant evaluation, the row-wise and the column-wise evaluator.
#include "root/expr/compiled_expr.hpp"

#include <algorithm>

#include "root/expr/compiler.hpp"
#include "root/expr/row_eval.hpp"
#include "root/expr/vector_eval.hpp"

namespace qx::root::expr {

namespace {

// The columns cut to the shortest one's length, so that no evaluator can read
// past the end of any of them.
std::vector<Column> aligned(std::span<const Column> columns) {
  std::size_t n = columns.empty() ? 0 : columns[0].size();
  for (const Column& c : columns) n = std::min(n, c.size());
  std::vector<Column> out;
  out.reserve(columns.size());
  for (const Column& c : columns) out.push_back(c.first(n));
  return out;
}

}  // namespace

RootResult<CompiledExpr> CompiledExpr::compile(std::string_view text) {
  auto parts = compile_parts(text);
  if (!parts) return fail(RootError::expression(positioned_message(text, parts.error())));
  CompiledExpr out;
  out.instructions_ = std::move(parts->instructions);
  out.required_branches_ = std::move(parts->required_branches);
  out.jagged_branches_ = std::move(parts->jagged_branches);
  out.tree_ = std::move(parts->tree);
  out.row_wise_ = needs_row_evaluation(out.instructions_);
  return out;
}

std::vector<double> CompiledExpr::eval_columns_with_jagged(std::span<const Column> columns,
                                                           std::span<const JaggedView> jagged) const {
  if (columns.empty() && jagged.empty()) return {interpret_expr_row(instructions_, {})};
  const std::vector<Column> cols = aligned(columns);
  if (row_wise_) return eval_expr_rows(instructions_, cols, jagged);
  auto values = eval_expr_vectorized(instructions_, cols);
  // Only a program the compiler cannot produce fails here; the row-wise
  // evaluator runs every program safely.
  if (!values) return eval_expr_rows(instructions_, cols, {});
  return std::move(*values);
}

std::vector<double> CompiledExpr::eval_columns(std::span<const Column> columns) const {
  if (columns.empty()) return {interpret_expr_row(instructions_, {})};
  return eval_columns_with_jagged(columns, {});
}

std::vector<double> CompiledExpr::eval_columns_chunked(std::span<const Column> columns, std::size_t chunk_rows) const {
  if (columns.empty()) return eval_columns(columns);
  const std::vector<Column> cols = aligned(columns);
  const std::size_t n = cols[0].size();
  if (chunk_rows == 0 || chunk_rows >= n) return eval_columns(cols);
  std::vector<double> out;
  out.reserve(n);
  std::vector<Column> slice(cols.size());
  for (std::size_t start = 0; start < n; start += chunk_rows) {
    const std::size_t len = std::min(chunk_rows, n - start);
    for (std::size_t c = 0; c < cols.size(); ++c) slice[c] = cols[c].subspan(start, len);
    const std::vector<double> part = eval_columns(slice);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

}  // namespace qx::root::expr
