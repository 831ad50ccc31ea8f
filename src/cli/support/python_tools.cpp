// Python tool discovery; see python_tools.hpp.
#include "cli/support/python_tools.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace qx::cli::support {

namespace fs = std::filesystem;

std::string default_python_executable() {
  if (const char* named = std::getenv(kPythonVariable); named != nullptr && *named != '\0') return named;
  return "python3";
}

std::string python_start_failure(const std::string& python, const std::string& error) {
  return "cannot start the Python interpreter `" + python +
         "` (the one --python names where the command has it, else " + std::string(kPythonVariable) +
         ", else python3 as PATH finds it): " + error;
}

std::string python_executable(const std::optional<fs::path>& named) {
  return named ? named->string() : default_python_executable();
}

std::string absolute_python_path(const std::optional<fs::path>& package_dir, bool package_first) {
  std::string value;
  if (package_dir && package_first) value = package_dir->string();
  if (const char* inherited = std::getenv("PYTHONPATH"); inherited != nullptr) {
    std::string_view rest(inherited);
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      // An empty or relative entry names the working folder (or a place in
      // it) for the child: left out.
      if (!entry.empty() && entry.front() == '/') {
        if (!value.empty()) value += ":";
        value += entry;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (package_dir && !package_first) {
    if (!value.empty()) value += ":";
    value += package_dir->string();
  }
  return value;
}

std::optional<fs::path> own_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::optional<fs::path> bundled_python_dir_beside_executable() {
  // The package's parent folder below `dir`: a checkout's, or an
  // installation's (`make install` puts it under share/tarvelin/python).
  const auto package_home = [](const fs::path& dir) -> std::optional<fs::path> {
    for (const char* home : {"bindings/qx-py/python", "share/tarvelin/python"}) {
      std::error_code ec;
      if (fs::is_regular_file(dir / home / "tarvelin/__init__.py", ec)) return dir / home;
    }
    return std::nullopt;
  };
  // The executable sits in a build tree (<build>/src/cli, whose
  // <build>/share/tarvelin/python links to the sources' package, made when
  // the build is configured, wherever the build tree is), in the checkout's
  // own build tree, or in an installation's bin/. The link is followed, so
  // the child sees the package's real place.
  const auto exe = own_executable();
  if (!exe) return std::nullopt;
  fs::path dir = exe->parent_path();
  for (int i = 0; i < 8 && !dir.empty(); ++i) {
    if (auto home = package_home(dir)) {
      std::error_code ec;
      const fs::path real = fs::canonical(*home, ec);
      return ec ? fs::absolute(*home) : real;
    }
    if (dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

}  // namespace qx::cli::support
