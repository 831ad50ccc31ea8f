// CompiledExpr: a selection, weight or variable expression compiled to a
// program over branch columns, with the names of the columns it needs and the
// evaluation entry points. Immutable after compile(); evaluate it any number
// of times, from any number of threads, over columns that match its lists.
//
// The language: numbers, branch names (dotted names allowed), + - * /, the
// comparisons == != < <= > >= (non-associative; == and != with an absolute
// tolerance of 2^-52), && || !, c ? a : b, unary minus, calls of abs/fabs, sqrt,
// log, log10, exp, sin, cos, pow/power, atan2, min, max (case-insensitive,
// any "ns::" prefix ignored), constant element access b[2] (the column named
// "b[2]") and computed element access b[n-1] of jagged branches.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "root/expr/columns.hpp"
#include "root/expr/program.hpp"
#include "root/expr/syntax.hpp"
#include "root/root_error.hpp"

namespace qx::root::expr {

class CompiledExpr {
 public:
  // An empty program: every evaluation gives NaN. Lets records that hold an
  // expression be built field by field.
  CompiledExpr() = default;

  // Compiles the text. Failures are RootError::Expression with the text
  // "line L, col C: message".
  static RootResult<CompiledExpr> compile(std::string_view text);

  // Scalar columns in `required_branches` order, all of one length; the
  // result has one value per row. Without columns the program runs once and
  // the result holds that one value. Programs with computed indexes run row by
  // row here with no jagged columns (their element reads give NaN); the others
  // run column-wise. Columns of different lengths are cut to the shortest.
  std::vector<double> eval_columns(std::span<const Column> columns) const;

  // As eval_columns, with the jagged columns (in `jagged_branches` order)
  // handed to the row-wise evaluator. Both empty: the single constant value.
  std::vector<double> eval_columns_with_jagged(std::span<const Column> columns,
                                               std::span<const JaggedView> jagged) const;

  // As eval_columns, in consecutive chunks of chunk_rows rows when that is
  // smaller than the row count; the same values as one pass. A chunk size of 0
  // evaluates in one pass.
  std::vector<double> eval_columns_chunked(std::span<const Column> columns, std::size_t chunk_rows) const;

  const std::vector<ExprInstr>& instructions() const { return instructions_; }
  // Scalar columns the program loads; Load operand i refers to entry i.
  const std::vector<std::string>& required_branches() const { return required_branches_; }
  // Jagged branches read with computed indexes; DynLoad operand j is entry j.
  const std::vector<std::string>& jagged_branches() const { return jagged_branches_; }
  // The parse tree the program came from, constant indexes rewritten and
  // branch references numbered by required_branches.
  const ExprNode& tree() const { return tree_; }
  // Whether the program needs the row-wise evaluator (it has computed indexes).
  bool is_row_wise() const { return row_wise_; }

 private:
  std::vector<ExprInstr> instructions_;
  std::vector<std::string> required_branches_;
  std::vector<std::string> jagged_branches_;
  ExprNode tree_;
  bool row_wise_ = false;
};

}  // namespace qx::root::expr
