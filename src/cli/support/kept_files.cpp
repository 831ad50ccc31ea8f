// Files kept aside while a helper writes; see kept_files.hpp.
#include "cli/support/kept_files.hpp"

#include <unistd.h>

#include <string>
#include <system_error>

namespace qx::cli::support {

namespace fs = std::filesystem;

namespace {

// Where a write to `path` lands: the file a link leads to, when it exists.
fs::path written_at(const fs::path& path) {
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  return ec ? path : target;
}

fs::path copy_name(const fs::path& path) {
  return path.parent_path() / ("." + path.filename().string() + ".tarvelin-kept-" + std::to_string(::getpid()));
}

}  // namespace

CmdResult<KeptFiles> KeptFiles::keep(std::span<const fs::path> paths) {
  KeptFiles kept;
  for (const fs::path& p : paths) {
    const fs::path at = written_at(p);
    std::error_code ec;
    if (!fs::is_regular_file(at, ec)) {
      kept.entries_.push_back({at, {}});
      continue;
    }
    const fs::path copy = copy_name(at);
    fs::copy_file(at, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      fs::remove(copy, ec);
      return cmd_fail("cannot keep a copy of " + p.string() + " while the helper runs: " + ec.message());
    }
    kept.entries_.push_back({at, copy});
  }
  return kept;
}

void KeptFiles::restore() {
  for (const Entry& e : entries_) {
    std::error_code ec;
    if (e.copy.empty()) {
      // Nothing was there: what the helper made goes, a folder it made
      // in its place included.
      if (fs::exists(fs::symlink_status(e.path, ec))) fs::remove_all(e.path, ec);
      continue;
    }
    fs::rename(e.copy, e.path, ec);
  }
  entries_.clear();
}

void KeptFiles::release() {
  for (const Entry& e : entries_) {
    std::error_code ec;
    if (!e.copy.empty()) fs::remove(e.copy, ec);
  }
  entries_.clear();
}

KeptFiles::~KeptFiles() { release(); }

}  // namespace qx::cli::support
