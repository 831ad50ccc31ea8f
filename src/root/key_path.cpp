/*
 * Splits a path at its slashes in one left-to-right scan, so "/a//b/" gives "a" and "b".
 */
#include "root/key_path.hpp"

namespace qx::root {

std::vector<std::string_view> split_key_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

}  // namespace qx::root
