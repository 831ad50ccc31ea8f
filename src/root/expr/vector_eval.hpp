// The column-wise evaluator: each instruction of a jump-free program runs
// once over whole columns. For every row it yields the value the row-wise
// evaluator (row_eval.hpp) yields for that row.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "root/expr/columns.hpp"
#include "root/expr/program.hpp"

namespace qx::root::expr {

// The program over `columns` (one per required branch, in order, all at least
// as long as the first, whose length n is the row count). Returns n values;
// no columns or an empty first column give an empty vector.
// The error is internal: a program with DynLoad/JumpIfFalse/Jump, a Load
// outside the columns, an And/Or reaching past the end, or a column shorter
// than the first. Compiled programs routed by the entry points never meet it.
std::expected<std::vector<double>, std::string> eval_expr_vectorized(std::span<const ExprInstr> program,
                                                                     std::span<const Column> columns);

// The program over the listed rows only (distinct, increasing, each below the
// first column's length); one value per listed row.
std::expected<std::vector<double>, std::string> eval_rows_subset(std::span<const ExprInstr> program,
                                                                 std::span<const Column> columns,
                                                                 std::span<const std::size_t> rows);

}  // namespace qx::root::expr
