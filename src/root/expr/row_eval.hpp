// The row-wise evaluator: interprets any program, jumps and computed indexes
// of jagged branches included, once per row.
#pragma once

#include <span>
#include <vector>

#include "root/expr/columns.hpp"
#include "root/expr/program.hpp"

namespace qx::root::expr {

// The program's value for one row, given that row's value of each scalar
// column in required-branch order (empty for a constant program). A DynLoad
// reads NaN here (there are no jagged columns).
double interpret_expr_row(std::span<const ExprInstr> program, std::span<const double> row_values);

// One value per row. The row count is the length of the first scalar column,
// or, without scalar columns, the entry count of the first jagged column.
// A Load of a missing column or past the end of a shorter column reads NaN; a
// DynLoad of a missing jagged column, or of a row the jagged column does not
// have, reads NaN.
std::vector<double> eval_expr_rows(std::span<const ExprInstr> program, std::span<const Column> columns,
                                   std::span<const JaggedView> jagged);

// The same over exactly n_rows rows.
std::vector<double> eval_expr_rows_n(std::span<const ExprInstr> program, std::span<const Column> columns,
                                     std::span<const JaggedView> jagged, std::size_t n_rows);

}  // namespace qx::root::expr
