// One dataset's bundle made ready for the import: taken from the download
// cache or fetched, unpacked afresh with its nested archives, and digested.
//
// Cache layout under the cache directory C, per dataset:
//   C/<slug>/download    the archive as fetched (whatever its format)
//   C/<slug>/extracted   the unpacked bundle, rebuilt on every run
// A download is written to a new temporary file in C/<slug> and renamed to
// "download" only once it is complete, so a cut transfer never passes for a
// cached archive.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder_lock.hpp"
#include "hepdata/extract.hpp"
#include "hepdata/http_fetcher.hpp"
#include "hepdata/records.hpp"
#include "hepdata/result.hpp"

namespace qx::hepdata {

struct PreparedArchive {
  std::filesystem::path extracted_dir;
  HepdataArchiveInfo archive;
  // archive_prepare_s, download_s, extract_archive_s and
  // extract_nested_archives_s set; the rest 0.
  HepdataImportTimings timings;
  // The archives in the bundle that were not looked into (ExtractBudget::
  // left_packed), for the message of an input not found.
  std::vector<std::string> left_packed;
  // The dataset's cache directory is held while the archive is in use: a
  // second import sharing the cache waits instead of unpacking anew over
  // the files this one reads. Released with the last copy; a caller that
  // prepares the same dataset again must release it first (the lock is per
  // open directory, so a second one in this process would wait for ever).
  std::shared_ptr<core::FolderLock> lock;
};

// How the archive is prepared beyond the limits.
struct PrepareOptions {
  // The file names the caller will look for; none: every member is written.
  std::optional<std::set<std::string>> wanted;
  // Asked between members and during the transfer; true stops the step
  // ("interrupted"), leaving no partial download or extraction behind.
  std::function<bool()> cancelled;
};

// The directory name of a dataset: its id with every "/" made "_". An id
// whose name would not be one plain entry of its parent (empty, ".", "..",
// or holding a NUL byte) is refused with an error naming it.
Result<std::string> dataset_slug(std::string_view id);

// Whether the archive is cached: a regular file (links followed) of more
// than 0 bytes.
Result<bool> is_cached(const std::filesystem::path& archive);

// C/<slug>/download: where the dataset's archive is cached.
std::filesystem::path cached_archive_path(const std::filesystem::path& cache_dir, std::string_view slug);

// The offline source of a dataset, its cached archive, must exist: else
// "offline mode requested, but cached download is missing for {id} at
// {path}", the download step's own failure.
Result<void> require_offline_source(const ManifestDataset& dataset, const std::filesystem::path& cache_dir);

// Prepares the dataset's archive. With `offline` the network is never used
// and a missing archive fails with "offline mode requested, but cached
// download is missing for {id} at {path}". An extraction that fails leaves
// no "extracted" directory behind.
Result<PreparedArchive> download_hepdata_archive(const ManifestDataset& dataset, const std::filesystem::path& cache_dir,
                                                 bool offline, HttpFetcher& fetcher, const ExtractLimits& limits = {},
                                                 const PrepareOptions& options = {});

// SHA-256 of a file as 64 lower-case hexadecimal digits; "failed to open
// file for sha256: {path}" when it cannot be opened.
Result<std::string> hepdata_file_sha256(const std::filesystem::path& path);

}  // namespace qx::hepdata
