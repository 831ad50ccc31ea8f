// Building a bundle out of sight; see bundle_stage.hpp.
#include "cli/support/run_bundle/stage.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "cli/support/run_bundle/files.hpp"
#include "pipeline/paths.hpp"

namespace qx::cli::support {

namespace fs = std::filesystem;
using pipeline::display;

std::optional<DirIdentity> dir_identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return DirIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

CmdResult<BundleTarget> ensure_empty_bundle_dir(const fs::path& dir) {
  std::error_code ec;
  const fs::file_status st = fs::status(dir, ec);
  if (ec || !fs::exists(st)) return BundleTarget::Missing;
  if (!fs::is_directory(st)) return cmd_fail("bundle path exists but is not a directory: " + display(dir));
  fs::directory_iterator it(dir, ec);
  if (ec) return fail_os(ec);
  if (it != fs::directory_iterator()) return cmd_fail("bundle directory must be empty: " + display(dir));
  return BundleTarget::EmptyDir;
}

namespace {

// A new directory named from `stem` with a random suffix inside `parent`.
CmdResult<fs::path> make_temp_dir(const fs::path& parent, const std::string& stem) {
  std::string pattern = (parent / (stem + "-XXXXXX")).native();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return fail_os(std::error_code(errno, std::generic_category()));
  return fs::path(buffer.data());
}

}  // namespace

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
    auto dir = make_temp_dir(parent, "." + named.filename().string() + ".partial");
    if (!dir) return std::unexpected(dir.error());
    stage.stage_ = std::move(*dir);
  } else {
    auto dir = make_temp_dir(target, ".bundle.partial");
    if (!dir) return std::unexpected(dir.error());
    stage.stage_ = std::move(*dir);
    if (auto id = dir_identity(target)) stage.skipped_.insert(*id);
  }
  if (auto id = dir_identity(stage.stage_)) stage.skipped_.insert(*id);
  return stage;
}

BundleStage::BundleStage(BundleStage&& other) noexcept
    : target_(std::move(other.target_)),
      stage_(std::move(other.stage_)),
      kind_(other.kind_),
      skipped_(std::move(other.skipped_)),
      done_(other.done_) {
  other.done_ = true;
}

BundleStage::~BundleStage() {
  if (done_) return;
  std::error_code ec;
  fs::remove_all(stage_, ec);
}

CmdResult<void> BundleStage::commit() {
  std::error_code ec;
  if (kind_ == BundleTarget::Missing) {
    fs::rename(stage_, target_, ec);
    if (ec) return fail_os(ec);
    done_ = true;
    return {};
  }
  // Every entry but the manifest first, so that a bundle without its
  // manifest is never mistaken for a complete one.
  std::vector<fs::path> names;
  for (fs::directory_iterator it(stage_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename() != "manifest.json") names.push_back(it->path().filename());
  }
  if (ec) return fail_os(ec);
  names.emplace_back("manifest.json");
  for (std::size_t i = 0; i < names.size(); ++i) {
    fs::rename(stage_ / names[i], target_ / names[i], ec);
    if (ec) {
      // Back into the stage, which is then removed: the target stays empty.
      std::error_code ignored;
      for (std::size_t k = 0; k < i; ++k) fs::rename(target_ / names[k], stage_ / names[k], ignored);
      return fail_os(ec);
    }
  }
  fs::remove(stage_, ec);
  if (ec) return fail_os(ec);
  done_ = true;
  return {};
}

}  // namespace qx::cli::support
