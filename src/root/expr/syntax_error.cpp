// Positions of expression errors as "line L, col C: ".
#include "root/expr/syntax_error.hpp"

namespace qx::root::expr {

std::string positioned_message(std::string_view text, const SyntaxError& error) {
  const std::size_t p = error.offset < text.size() ? error.offset : text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < p; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", col " + std::to_string(p - line_start + 1) + ": " + error.message;
}

}  // namespace qx::root::expr
