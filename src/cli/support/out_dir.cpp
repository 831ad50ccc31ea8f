// The output directory guard.
#include "cli/support/out_dir.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "cli/support/interrupt_guard.hpp"
#include "core/landing_path.hpp"
#include "core/log.hpp"
#include "core/staged_folder.hpp"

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
  // Judged where the directory lands: "q/.." is the working folder once q
  // is made, and is held to the rules of an existing directory.
  const fs::path where = core::landing_path(path);
  const fs::file_status status = fs::status(where, ec);
  const bool exists = !ec && fs::exists(status);
  if (exists) {
    if (!fs::is_directory(status)) return cmd_fail("out dir exists but is not a directory: " + path.string());
    if (!overwrite) {
      fs::directory_iterator entries(where, ec);
      if (ec) return os_failure(ec);
      if (entries != fs::directory_iterator()) {
        return cmd_fail("out dir must be empty (or use --overwrite): " + path.string());
      }
    }
    // The path as given resolves already: nothing to create.
    if (fs::exists(fs::symlink_status(path, ec))) return {};
  }
  // The missing directories, outermost first, as they will be created; a
  // "." or ".." step names no directory of its own.
  std::vector<fs::path> missing;
  for (fs::path p = path; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
    if (p.has_filename() && p.filename() != "." && p.filename() != "..") missing.insert(missing.begin(), p);
    if (p == p.parent_path()) break;
  }
  fs::create_directories(path, ec);
  if (ec) return os_failure(ec);
  if (created) created->made_ = std::move(missing);
  return {};
}

namespace {

// The top-level entries of the stage, in name order: what goes into place.
CmdResult<std::vector<fs::path>> staged_entries(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> names;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename());
  }
  if (ec) return cmd_fail(core::IoError{dir.string(), ec.value()}.message);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

CmdResult<void> write_out_dir_staged(const fs::path& out_dir, bool overwrite, std::string_view writer,
                                     const std::function<CmdResult<void>(const fs::path& stage)>& write) {
  std::string prefix(1, '.');
  prefix.append(writer).push_back('.');
  // A stage a killed run left (its lock free) is undone: files it had
  // already moved back out, the earlier ones back in place.
  if (auto ok = core::recover_abandoned_stages(out_dir, prefix, out_dir, writer, "qx_cli::out_dir"); !ok) {
    return cmd_fail(ok.error());
  }
  CreatedOutDir created;
  if (auto ok = prepare_out_dir(out_dir, overwrite, &created); !ok) return ok;
  auto stage = core::StagedFolder::create(out_dir, prefix);
  if (!stage) return cmd_fail(stage.error());
  if (auto done = write(stage->dir()); !done) return done;
  auto names = staged_entries(stage->dir());
  if (!names) return std::unexpected(names.error());
  {
    // Signals wait while the files go into place, so that the directory is
    // never left with half of them.
    InterruptGuard guard;
    if (auto moved = stage->move_into(out_dir, *names, [&] { return guard.caught(); }); !moved) {
      guard.finish();
      return cmd_fail(moved.error());
    }
    if (auto removed = stage->remove(); !removed) core::log::warn("qx_cli::out_dir", removed.error().payload_text());
    guard.finish();
  }
  created.keep();
  return {};
}

}  // namespace qx::cli::support
