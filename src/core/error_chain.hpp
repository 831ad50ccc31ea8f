// The error value of the command layer: an outermost message and the chain of
// its causes, printed once at exit as
//
//   Error: <message>
//
//   Caused by:
//       <cause>                 (one cause)
//       0: <cause>              (two or more, numbered in five columns)
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"

namespace qx::core {

class ErrorChain {
 public:
  explicit ErrorChain(std::string message) : message_(std::move(message)) {}

  // The CoreError's display text, with its wrapped error (if any) as cause.
  static ErrorChain from(const CoreError& e);
  // Io and Json errors as their bare text (the system's message, the JSON
  // reader's message with its position); other kinds as from().
  static ErrorChain from_bare(const CoreError& e);

  // Wraps this chain under a new outer message: the old message becomes the
  // first cause.
  ErrorChain context(std::string outer) const&;
  ErrorChain context(std::string outer) &&;

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // The text printed to standard error, ending in a line feed; control
  // characters other than line feeds and tabs are escaped.
  std::string render() const;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

}  // namespace qx::core
