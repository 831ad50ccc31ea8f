// Listings of a directory tree for checks that an operation wrote nowhere
// else: every entry below a root (links not followed), by relative path with
// its kind.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace qx::hepdata::testing {

// "f" regular file, "d" directory, "l" symbolic link, "o" anything else.
inline std::map<std::string, std::string> list_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto st = it->symlink_status();
    std::string kind = fs::is_regular_file(st) ? "f" : fs::is_directory(st) ? "d" : fs::is_symlink(st) ? "l" : "o";
    out[fs::relative(it->path(), root).string()] = kind;
  }
  return out;
}

// The entries of `after` that are not in `before` and do not lie below
// `allowed` (a relative path).
inline std::map<std::string, std::string> new_entries_outside(const std::map<std::string, std::string>& before,
                                                              const std::map<std::string, std::string>& after,
                                                              const std::string& allowed) {
  std::map<std::string, std::string> out;
  for (const auto& [path, kind] : after) {
    if (before.count(path) != 0) continue;
    if (path == allowed || path.starts_with(allowed + "/")) continue;
    out[path] = kind;
  }
  return out;
}

}  // namespace qx::hepdata::testing
