// Discovery of `combination.xml` under a directory; see
// combination_discovery.hpp.
#include "cli/commands/combination_discovery.hpp"

#include <algorithm>
#include <system_error>

#include "core/error.hpp"

namespace qx::cli::commands {

namespace {

namespace fs = std::filesystem;

// Puts the system's text for `ec` at the root of the chain and wraps `message` around it, so the
// failing operation and directory are kept with the cause.
core::ErrorChain os_failure(const std::string& message, const std::error_code& ec) {
  return core::ErrorChain(core::IoError::from_errno(ec.value()).to_string()).context(message);
}

// Paths compared component by component, each component byte-wise.
bool component_less(const fs::path& a, const fs::path& b) {
  // Example: "a/z" sorts before "a.b/c", since component "a" is a prefix of "a.b"; as whole
  // strings the order would flip, because '.' is a smaller byte than '/'.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

}  // namespace

support::CmdResult<void> collect_combination_xml(const fs::path& dir, std::vector<fs::path>& found) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(os_failure("read_dir " + dir.string(), ec));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::path path = dir / it->path().filename();
    // Looks at the entry itself without following a link, so a link back to a parent directory
    // cannot make the recursion endless.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return std::unexpected(os_failure("iter dir " + dir.string(), ec));
    if (fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      if (auto ok = collect_combination_xml(path, found); !ok) return ok;
      continue;
    }
    // Links and directories are already gone here; the entry is not required to be a regular file.
    if (it->path().filename().native() == "combination.xml") found.push_back(path);
  }
  // A failed increment turns `it` into the end iterator, so the loop stops as if finished; only
  // this check tells the two apart.
  if (ec) return std::unexpected(os_failure("iter dir " + dir.string(), ec));
  return {};
}

support::CmdResult<fs::path> find_combination_xml(const fs::path& dir) {
  std::vector<fs::path> found;
  if (auto ok = collect_combination_xml(dir, found); !ok) return std::unexpected(ok.error());
  // Directory iteration order is unspecified; sorting keeps the listing in the error message
  // stable.
  std::sort(found.begin(), found.end(), component_less);
  if (found.empty()) return support::cmd_fail("No HistFactory `combination.xml` found under " + dir.string());
  if (found.size() == 1) return found.front();
  std::string message = "Found multiple HistFactory `combination.xml` under " + dir.string() + ":";
  for (const auto& path : found) message += "\n  " + path.string();
  return support::cmd_fail(std::move(message));
}

}  // namespace qx::cli::commands
