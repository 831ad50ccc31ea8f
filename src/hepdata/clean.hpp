// What `import hepdata --clean` may remove, and its removal: only the files
// and directories the import itself writes, never the directories that hold
// them or anything a user put beside them.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "hepdata/records.hpp"
#include "hepdata/result.hpp"

namespace qx::hepdata {

// The paths of an import: the cache directory defaults to
// <out_dir>/_cache, the lock file to <out_dir>/workspaces.lock.json.
inline constexpr const char* kDefaultLockName = "workspaces.lock.json";
struct ImportPaths {
  std::filesystem::path out_dir;
  std::filesystem::path cache_dir;
  std::filesystem::path lock;
};
ImportPaths import_paths(const std::filesystem::path& out_dir, const std::optional<std::filesystem::path>& cache_dir,
                         const std::optional<std::filesystem::path>& lock);

// Refuses to remove the root directory, the home directory, the current
// directory or any of its ancestors ("refusing to clean {path}: ...").
Result<void> check_cleanable(const std::filesystem::path& path);

// What --clean removes: only what the import writes. In the output
// directory, the dataset outputs ("BkgOnly.json", "patched__<id>.json") that
// the lock file of the last run records and that still hold what it
// recorded, those of `datasets`, each dataset directory left empty by that,
// and the staged manifests; in the cache directory, each dataset's archive
// (kept with `offline`), unpacked copy and unfinished downloads, the entry
// when that leaves it empty, and the staged manifest; and the lock file when
// it reads as one. Everything else stays: other files and directories,
// other datasets' cache entries. The three paths are checked first, and
// with `offline` every dataset's cached archive must exist (the download
// step's failure otherwise). Nothing is removed when a check fails; a
// removal that fails is ignored. Returns what was removed, in that order.
Result<std::vector<std::filesystem::path>> clean_import_outputs(const ImportPaths& paths,
                                                                std::span<const ManifestDataset> datasets,
                                                                bool offline);

}  // namespace qx::hepdata
