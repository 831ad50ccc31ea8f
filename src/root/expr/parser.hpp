// The recursive-descent parser of the expression language. Levels, loosest
// first: or with the conditional, and, comparison (non-associative),
// additive, multiplicative, unary prefix, primary with postfix indexing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "root/expr/syntax.hpp"
#include "root/expr/syntax_error.hpp"

namespace qx::root::expr {

// The deepest nesting the parser accepts, counted both as recursion (brackets,
// prefix operators, conditionals) and as the height of the tree. A run of
// operators of one level (a flat sum of any length) is one Chain node, one
// level. Real selections stay far below; the limit keeps every later walk of
// the tree within a small, fixed stack.
inline constexpr std::uint32_t kMaxExprDepth = 512;

// A parsed expression: the tree and its name table (distinct branch names in
// order of first appearance; Var nodes index it).
struct ParsedExpr {
  ExprNode tree;
  std::vector<std::string> names;
};

// Runs the ASCII check, the lexer and the parser, and refuses left-over tokens.
SyntaxResult<ParsedExpr> parse_expression(std::string_view text);

}  // namespace qx::root::expr
