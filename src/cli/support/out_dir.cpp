// The output directory guard.
#include "cli/support/out_dir.hpp"

#include <system_error>
#include <vector>

namespace qx::cli::support {

namespace fs = std::filesystem;

namespace {

std::unexpected<core::ErrorChain> os_failure(const std::error_code& ec) {
  return cmd_fail(core::IoError::from_errno(ec.value()).message);
}

}  // namespace

CreatedOutDir::~CreatedOutDir() {
  std::error_code ec;
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    if (!fs::is_empty(*it, ec) || ec) return;
    if (!fs::remove(*it, ec)) return;
  }
}

CmdResult<void> prepare_out_dir(const fs::path& path, bool overwrite, CreatedOutDir* created) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) {
    // The missing directories, outermost first, as they will be created.
    std::vector<fs::path> missing;
    for (fs::path p = path; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
      if (p.has_filename()) missing.insert(missing.begin(), p);
      if (p == p.parent_path()) break;
    }
    fs::create_directories(path, ec);
    if (ec) return os_failure(ec);
    if (created) created->made_ = std::move(missing);
    return {};
  }
  if (!fs::is_directory(status)) return cmd_fail("out dir exists but is not a directory: " + path.string());
  if (overwrite) return {};
  fs::directory_iterator entries(path, ec);
  if (ec) return os_failure(ec);
  if (entries != fs::directory_iterator()) {
    return cmd_fail("out dir must be empty (or use --overwrite): " + path.string());
  }
  return {};
}

}  // namespace qx::cli::support
