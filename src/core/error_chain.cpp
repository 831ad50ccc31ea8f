/*
 * Builds the command layer's error from a CoreError, lets callers stack outer messages on it and
 * renders the whole for the terminal. Messages are stored unescaped; only render() escapes them.
 */
#include "core/error_chain.hpp"

#include <cstdio>

#include "core/terminal_text.hpp"

namespace qx::core {

ErrorChain ErrorChain::from(const CoreError& e) {
  ErrorChain chain(e.to_string());
  if (auto cause = e.cause()) chain.causes_.push_back(std::move(*cause));
  return chain;
}

ErrorChain ErrorChain::from_bare(const CoreError& e) {
  // The prefix and the cause are both dropped, as the cause would only repeat the bare text.
  if (e.kind() == CoreError::Kind::Io || e.kind() == CoreError::Kind::Json) return ErrorChain(e.payload_text());
  return from(e);
}

ErrorChain ErrorChain::context(std::string outer) const& {
  ErrorChain copy = *this;
  return std::move(copy).context(std::move(outer));
}

ErrorChain ErrorChain::context(std::string outer) && {
  ErrorChain wrapped(std::move(outer));
  wrapped.causes_.reserve(causes_.size() + 1);
  // The old message goes in before the old causes, keeping the order from outermost to innermost:
  // message a with cause b, wrapped in c, gives c with causes a, b.
  wrapped.causes_.push_back(std::move(message_));
  for (auto& c : causes_) wrapped.causes_.push_back(std::move(c));
  return wrapped;
}

std::string ErrorChain::render() const {
  // Messages quote names from input files; their control characters are
  // escaped (line breaks kept) before the text reaches the terminal.
  const auto safe = [](const std::string& text) { return escape_control_characters(text, LineBreaks::Keep); };
  std::string out = "Error: " + safe(message_) + "\n";
  if (causes_.empty()) return out;
  out += "\nCaused by:\n";
  if (causes_.size() == 1) {
    out += "    " + safe(causes_[0]) + "\n";
    return out;
  }
  for (std::size_t i = 0; i < causes_.size(); ++i) {
    char num[32];
    // Numbers start at 0 and are right-aligned, so the texts line up.
    std::snprintf(num, sizeof num, "%5zu: ", i);
    out += num + safe(causes_[i]) + "\n";
  }
  return out;
}

}  // namespace qx::core
