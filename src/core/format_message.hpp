// Message texts with "{}" placeholders filled in order: integers in decimal,
// doubles in the message form of number_text (format_shortest: "1.5", "0",
// "inf", "NaN"), texts as they are. A placeholder without an argument stays
// as written; arguments without a placeholder are dropped. (The standard
// library of this compiler has no std::format.)
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "core/number_text.hpp"

namespace qx::core {

namespace message_detail {

inline void append_arg(std::string& out, std::string_view s) { out.append(s); }
inline void append_arg(std::string& out, const std::string& s) { out.append(s); }
inline void append_arg(std::string& out, const char* s) { out.append(s); }
inline void append_arg(std::string& out, double v) { out.append(format_shortest(v)); }
template <std::integral I>
void append_arg(std::string& out, I v) {
  out.append(std::to_string(v));
}

inline void fill(std::string& out, std::string_view pattern) { out.append(pattern); }

template <class First, class... Rest>
void fill(std::string& out, std::string_view pattern, const First& first, const Rest&... rest) {
  const std::size_t at = pattern.find("{}");
  if (at == std::string_view::npos) {
    out.append(pattern);
    return;
  }
  out.append(pattern.substr(0, at));
  append_arg(out, first);
  fill(out, pattern.substr(at + 2), rest...);
}

}  // namespace message_detail

template <class... Args>
std::string format_message(std::string_view pattern, const Args&... args) {
  std::string out;
  message_detail::fill(out, pattern, args...);
  return out;
}

}  // namespace qx::core
