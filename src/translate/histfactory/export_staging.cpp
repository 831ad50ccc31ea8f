// Putting a built HistFactory export on disk, whole or not at all; see
// write_histfactory_export in export.hpp.
#include <cerrno>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/folder_lock.hpp"
#include "core/log.hpp"
#include "core/staged_folder.hpp"
#include "translate/histfactory/export.hpp"

namespace qx::translate::histfactory {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagingPrefix = ".export.";

// The order the files go into place: the document type definition and the
// histograms first, the channel documents next, combination.xml last, so
// that a combination.xml only appears beside the files it names.
std::vector<fs::path> placing_order(const HistfactoryExport& export_files) {
  std::vector<fs::path> order = {"HistFactorySchema.dtd", kExportDataFile};
  for (const auto& [name, bytes] : export_files.files) {
    if (name != "HistFactorySchema.dtd" && name != kExportDataFile && name != "combination.xml") order.emplace_back(name);
  }
  order.emplace_back("combination.xml");
  return order;
}

// Whether `dir` holds any entry but staging directories.
core::CoreResult<bool> holds_others(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!is_export_staging(*it)) return true;
  }
  if (ec) return core::fail(core::CoreError::io(core::IoError::from_errno(ec.value())));
  return false;
}

core::CoreError interrupted() { return core::CoreError::io(core::IoError::from_errno(EINTR)); }

}  // namespace

core::CoreResult<void> recover_interrupted_exports(const fs::path& out_dir) {
  return core::recover_abandoned_stages(out_dir, kStagingPrefix, out_dir, "export", kExportLogTarget);
}

bool is_export_staging(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  std::error_code ec;
  return core::is_stage_name(name, kStagingPrefix) && entry.is_directory(ec) && !entry.is_symlink(ec);
}

core::CoreResult<void> write_histfactory_export(const HistfactoryExport& export_files, const fs::path& out_dir,
                                               const ExportWriteOptions& options) {
  const auto cancelled = [&] { return options.cancelled && options.cancelled(); };
  auto stage = core::StagedFolder::create(out_dir, kStagingPrefix);
  if (!stage) return std::unexpected(stage.error());
  // Every file written whole into the staging directory first, so that a
  // failure while writing (a full disk) leaves `out_dir` as it was.
  std::error_code ec;
  fs::create_directory(stage->dir() / "channels", ec);
  if (ec) return core::fail(core::CoreError::io(core::IoError::from_errno(ec.value())));
  for (const auto& [name, bytes] : export_files.files) {
    if (cancelled()) return core::fail(interrupted());
    if (auto ok = core::write_file_atomic(stage->dir() / name, bytes); !ok) {
      // Named by where the file was going, not by the hidden stage.
      const core::IoError* io = ok.error().as_io();
      if (io == nullptr || io->code == 0) return ok;
      return core::fail(core::CoreError::io(core::IoError{
          "cannot write " + (out_dir / name).string() + ": " + core::IoError::from_errno(io->code).message, io->code}));
    }
  }

  auto lock = core::FolderLock::acquire(out_dir, cancelled);
  if (!lock) return std::unexpected(lock.error());
  if (!lock->held()) {
    core::log::warn(kExportLogTarget, "the file system of " + out_dir.string() +
                                    " has no locks; exports running into it at the same time are not kept apart");
  }
  if (options.refuse_unless_empty) {
    auto others = holds_others(out_dir);
    if (!others) return std::unexpected(others.error());
    if (*others) return core::fail(core::CoreError::io(core::IoError{*options.refuse_unless_empty, ENOTEMPTY}));
  }
  const std::vector<fs::path> order = placing_order(export_files);
  if (auto ok = stage->move_into(out_dir, order, cancelled); !ok) return ok;
  // The export is complete; what is left is the staging directory with the
  // files it replaced.
  if (auto removed = stage->remove(); !removed) core::log::warn(kExportLogTarget, removed.error().payload_text());
  return {};
}

}  // namespace qx::translate::histfactory
