// Message texts with "{}" placeholders filled in order by integers or texts
// (the standard library of this compiler has no std::format). Internal to
// the model.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace qx::translate::pyhf::detail {

inline void append_arg(std::string& out, std::string_view s) { out.append(s); }
inline void append_arg(std::string& out, const std::string& s) { out.append(s); }
inline void append_arg(std::string& out, const char* s) { out.append(s); }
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

}  // namespace qx::translate::pyhf::detail
