// Path rules of the run pipeline; see paths.hpp.
#include "pipeline/paths.hpp"

#include <system_error>

#include "core/text_utf8.hpp"

namespace qx::pipeline {

namespace fs = std::filesystem;

std::string display(const fs::path& path) { return core::utf8_lossy(path.native()); }

std::optional<fs::path> parent_of(const fs::path& path) {
  if (path.empty() || path.relative_path().empty()) return std::nullopt;
  // For "a/b/" has_filename is false and the first parent_path only strips the separator, giving
  // "a/b"; the second then yields "a".
  const fs::path named = path.has_filename() ? path : path.parent_path();
  return named.parent_path();
}

// A bare "spec.yaml" gives an empty path, not ".", since only a missing parent is replaced.
fs::path parent_or_dot(const fs::path& path) { return parent_of(path).value_or("."); }

fs::path resolve_spec_path(const fs::path& spec_dir, const fs::path& path) {
  if (path.is_absolute()) return path;
  return spec_dir / path;
}

bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string missing_file_text(std::string_view what, const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself and status at its target, so a dangling link passes
  // the first test, fails the second and is called not found.
  const bool something = fs::exists(fs::symlink_status(path, ec)) && fs::exists(fs::status(path, ec));
  return std::string(what) + (something ? " is not a regular file: " : " not found: ") + display(path);
}

bool is_existing_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace qx::pipeline
