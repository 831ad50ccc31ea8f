// Where a write lands; see landing_path.hpp.
#include "core/landing_path.hpp"

#include <sys/stat.h>

#include <system_error>

namespace qx::core {

namespace fs = std::filesystem;

fs::path landing_path(const fs::path& path) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) == 0) return path;
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return path;
  // weakly_canonical resolves the longest prefix that exists and appends
  // the rest after lexical normalisation: exactly how the directories the
  // command creates will resolve.
  fs::path out = fs::weakly_canonical(absolute, ec);
  if (ec) out = absolute.lexically_normal();
  // "q/.." normalises to "<cwd>/": the directory itself, without the
  // trailing separator, so that it compares equal to "<cwd>".
  if (out.filename().empty() && out.has_relative_path()) out = out.parent_path();
  return out;
}

}  // namespace qx::core
