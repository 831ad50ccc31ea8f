// Message texts with "{}" placeholders filled in order: integers in decimal,
// doubles in the shortest round-trip form without exponent (core
// format_shortest: "1.5", "0", "inf", "NaN"), texts as they are. Internal to
// the unbinned area.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "core/number_text.hpp"

namespace qx::unbinned::detail {

inline void append_arg(std::string& out, std::string_view s) { out.append(s); }
inline void append_arg(std::string& out, const std::string& s) { out.append(s); }
inline void append_arg(std::string& out, const char* s) { out.append(s); }
inline void append_arg(std::string& out, double v) { out.append(core::format_shortest(v)); }
template <std::integral I>
void append_arg(std::string& out, I v) {
  out.append(std::to_string(v));
}

inline void msg_rest(std::string& out, std::string_view pattern) { out.append(pattern); }

template <class First, class... Rest>
void msg_rest(std::string& out, std::string_view pattern, const First& first, const Rest&... rest) {
  const std::size_t at = pattern.find("{}");
  if (at == std::string_view::npos) {
    out.append(pattern);
    return;
  }
  out.append(pattern.substr(0, at));
  append_arg(out, first);
  msg_rest(out, pattern.substr(at + 2), rest...);
}

template <class... Args>
std::string msg(std::string_view pattern, const Args&... args) {
  std::string out;
  msg_rest(out, pattern, args...);
  return out;
}

}  // namespace qx::unbinned::detail
