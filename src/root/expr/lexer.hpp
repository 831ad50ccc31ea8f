// The lexer of the expression language: the ASCII check and the split of the
// text into positioned tokens.
#pragma once

#include <string_view>
#include <vector>

#include "root/expr/syntax.hpp"
#include "root/expr/syntax_error.hpp"

namespace qx::root::expr {

// Fails at the first byte of 128 or above.
SyntaxResult<void> check_ascii(std::string_view text);

// Splits ASCII text into tokens with their offsets. Numbers never carry a
// sign; identifiers take letters, digits, "_", "." and "::" pairs.
SyntaxResult<std::vector<SpannedToken>> lex(std::string_view text);

}  // namespace qx::root::expr
