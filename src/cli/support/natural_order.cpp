// Natural order of names (digit runs by value).
#include "cli/support/natural_order.hpp"

namespace qx::cli::support {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digit run starting at i, without its leading zeros; i moves past it.
std::string_view digit_run(std::string_view s, std::size_t& i) {
  std::size_t start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  while (start + 1 < i && s[start] == '0') ++start;
  return s.substr(start, i - start);
}

}  // namespace

bool natural_less(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      const std::string_view x = digit_run(a, i);
      const std::string_view y = digit_run(b, j);
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return j < b.size() && i == a.size();
  return a < b;
}

}  // namespace qx::cli::support
