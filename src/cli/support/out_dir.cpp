// The output directory guard.
#include "cli/support/out_dir.hpp"

#include <system_error>

namespace qx::cli::support {

namespace fs = std::filesystem;

namespace {

std::unexpected<core::ErrorChain> os_failure(const std::error_code& ec) {
  return cmd_fail(core::IoError::from_errno(ec.value()).message);
}

}  // namespace

CmdResult<void> prepare_out_dir(const fs::path& path, bool overwrite) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) {
    fs::create_directories(path, ec);
    if (ec) return os_failure(ec);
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
