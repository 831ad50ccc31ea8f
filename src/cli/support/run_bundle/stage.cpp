// Building a bundle out of sight (with core/staged_folder.hpp); see stage.hpp.
#include "cli/support/run_bundle/stage.hpp"

#include <sys/stat.h>

#include <string>
#include <system_error>
#include <vector>

#include "cli/support/run_bundle/files.hpp"
#include "core/landing_path.hpp"
#include "core/log.hpp"
#include "pipeline/paths.hpp"

namespace qx::cli::support {

namespace fs = std::filesystem;
using pipeline::display;

constexpr std::string_view kBundleStageTarget = "qx_cli::run_bundle";

std::optional<DirIdentity> dir_identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return DirIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

CmdResult<BundleTarget> ensure_empty_bundle_dir(const fs::path& dir) {
  std::error_code ec;
  const fs::path where = core::landing_path(dir);
  const fs::file_status st = fs::status(where, ec);
  if (ec || !fs::exists(st)) return BundleTarget::Missing;
  if (!fs::is_directory(st)) return cmd_fail("bundle path exists but is not a directory: " + display(dir));
  fs::directory_iterator it(where, ec);
  if (ec) return fail_os(ec);
  if (it != fs::directory_iterator()) return cmd_fail("bundle directory must be empty: " + display(dir));
  return BundleTarget::EmptyDir;
}

namespace {

// The system's error of a failed step, as the bundle writers report it: the
// bare text, without the path the helper names.
std::unexpected<core::ErrorChain> fail_step(const core::CoreError& e) {
  if (const core::IoError* io = e.as_io(); io != nullptr && io->code != 0) {
    return fail_os(std::error_code(io->code, std::generic_category()));
  }
  return cmd_fail(e);
}

}  // namespace

CmdResult<void> recover_interrupted_bundle(const fs::path& target) {
  const auto clear = [](const fs::path& parent, const std::string& prefix, const fs::path& into) -> CmdResult<void> {
    if (auto ok = core::recover_abandoned_stages(parent, prefix, into, "run bundle", kBundleStageTarget); !ok) {
      return cmd_fail(ok.error());
    }
    return {};
  };
  // A bundle built beside a missing target, and one built inside an empty one.
  const fs::path named = target.has_filename() ? target : target.parent_path();
  fs::path parent = pipeline::parent_or_dot(named);
  if (parent.empty()) parent = ".";
  if (auto ok = clear(parent, "." + named.filename().string() + ".partial-", target); !ok) return ok;
  return clear(target, ".bundle.partial-", target);
}

CmdResult<BundleStage> BundleStage::open(const fs::path& target) {
  auto kind = ensure_empty_bundle_dir(target);
  if (!kind) return std::unexpected(kind.error());
  BundleStage stage;
  stage.target_ = target;
  stage.kind_ = *kind;
  if (*kind == BundleTarget::Missing) {
    const fs::path named = target.has_filename() ? target : target.parent_path();
    fs::path parent = pipeline::parent_or_dot(named);
    if (parent.empty()) parent = ".";
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail_os(ec);
    auto dir = core::StagedFolder::create(parent, "." + named.filename().string() + ".partial-");
    if (!dir) return fail_step(dir.error());
    stage.stage_.emplace(std::move(*dir));
  } else {
    auto dir = core::StagedFolder::create(target, ".bundle.partial-");
    if (!dir) return fail_step(dir.error());
    stage.stage_.emplace(std::move(*dir));
    if (auto id = dir_identity(target)) stage.skipped_.insert(*id);
  }
  if (auto id = dir_identity(stage.stage_->dir())) stage.skipped_.insert(*id);
  return stage;
}

CmdResult<void> BundleStage::commit() {
  if (kind_ == BundleTarget::Missing) {
    if (auto ok = stage_->rename_to(target_); !ok) return fail_step(ok.error());
    return {};
  }
  // Every entry but the manifest first, so that a bundle without its
  // manifest is never mistaken for a complete one. On a failure the entries
  // go back into the stage, which is then removed: the target stays empty.
  std::error_code ec;
  std::vector<fs::path> names;
  for (fs::directory_iterator it(stage_->dir(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename() != "manifest.json") names.push_back(it->path().filename());
  }
  if (ec) return fail_os(ec);
  names.emplace_back("manifest.json");
  if (auto ok = stage_->move_into(target_, names); !ok) return fail_step(ok.error());
  if (auto ok = stage_->remove(); !ok) return fail_step(ok.error());
  return {};
}

}  // namespace qx::cli::support
