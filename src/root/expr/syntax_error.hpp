// A syntax or compile error of an expression before it becomes a RootError:
// the message and the byte offset it refers to. The offset becomes the
// "line L, col C: " prefix of the final text.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace qx::root::expr {

struct SyntaxError {
  std::size_t offset = 0;
  std::string message;
};

template <class T>
using SyntaxResult = std::expected<T, SyntaxError>;

inline std::unexpected<SyntaxError> syntax_error(std::size_t offset, std::string message) {
  return std::unexpected<SyntaxError>(SyntaxError{offset, std::move(message)});
}

// "line L, col C: message" for the offset (clamped to the text's length):
// L is 1 + the line feeds before it, C is 1 + the bytes since the last one.
std::string positioned_message(std::string_view text, const SyntaxError& error);

}  // namespace qx::root::expr
