// Turning a parse tree into a program: constant element indexes become
// scalar column names, unused names are dropped, and code is emitted in the
// jump-free form, or with jumps when the tree holds a computed index.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "root/expr/program.hpp"
#include "root/expr/syntax.hpp"
#include "root/expr/syntax_error.hpp"

namespace qx::root::expr {

struct CompiledParts {
  std::vector<ExprInstr> instructions;
  std::vector<std::string> required_branches;
  std::vector<std::string> jagged_branches;
  ExprNode tree;
};

// Parses and compiles the text; errors carry their byte offset.
SyntaxResult<CompiledParts> compile_parts(std::string_view text);

}  // namespace qx::root::expr
