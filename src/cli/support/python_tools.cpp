// Python tool discovery; see python_tools.hpp.
#include "cli/support/python_tools.hpp"

#include <cstdlib>
#include <system_error>

namespace qx::cli::support {

namespace fs = std::filesystem;

std::string default_python_executable() {
  std::error_code ec;
  // Anything by that name counts, a dangling link included.
  if (fs::symlink_status(".venv/bin/python", ec).type() != fs::file_type::not_found && !ec) return ".venv/bin/python";
  return "python3";
}

std::optional<fs::path> find_repo_root() {
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  if (ec) return std::nullopt;
  for (int i = 0; i < 10; ++i) {
    if (fs::is_directory(dir / "tests", ec) && fs::is_directory(dir / "docs", ec)) return dir;
    if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

std::string python_path_with_bindings(const std::optional<fs::path>& repo_root) {
  std::string value;
  if (repo_root) {
    const fs::path package_dir = *repo_root / "bindings" / "qx-py" / "python";
    std::error_code ec;
    if (fs::is_regular_file(package_dir / "tarvelin" / "__init__.py", ec)) value = package_dir.string();
  }
  if (const char* inherited = std::getenv("PYTHONPATH"); inherited != nullptr && *inherited != '\0') {
    if (!value.empty()) value += ":";
    value += inherited;
  }
  return value;
}

}  // namespace qx::cli::support
