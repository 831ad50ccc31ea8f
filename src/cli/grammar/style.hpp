// Terminal styling of help and command-line errors: bold and underlined
// headings, bold literals, red "error:", yellow invalid values, green tips.
// With colour off every function returns its text unchanged.
#pragma once

#include <string>
#include <string_view>

namespace qx::cli {

struct Style {
  bool colour = false;

  std::string header(std::string_view s) const { return wrap("\x1b[1m\x1b[4m", s); }
  std::string literal(std::string_view s) const { return wrap("\x1b[1m", s); }
  std::string error(std::string_view s) const { return wrap("\x1b[1m\x1b[31m", s); }
  std::string invalid(std::string_view s) const { return wrap("\x1b[33m", s); }
  std::string valid(std::string_view s) const { return wrap("\x1b[32m", s); }

 private:
  std::string wrap(const char* on, std::string_view s) const {
    if (!colour || s.empty()) return std::string(s);
    return std::string(on) + std::string(s) + "\x1b[0m";
  }
};

// Whether text written to the file descriptor gets colours: NO_COLOR set to a
// non-empty value turns them off, CLICOLOR_FORCE (non-empty, not "0") forces
// them, CLICOLOR=0 turns them off, otherwise only on a terminal.
bool colour_for_fd(int fd);

}  // namespace qx::cli
