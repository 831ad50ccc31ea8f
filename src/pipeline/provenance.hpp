// "provenance.json" of a run bundle: each recorded file by role, with where
// it came from, where its copy lies in the bundle, its size and digest, and
// notes about files that were expected but not recorded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/bundle_files.hpp"
#include "pipeline/result.hpp"

namespace qx::pipeline {

struct RunBundleFileEntry {
  std::string role;
  std::string original_path;  // the source as the run gave it
  std::string bundle_path;    // relative to the bundle directory
  std::uint64_t bytes = 0;
  std::string sha256;
};

struct RunBundleProvenance {
  std::uint64_t created_unix_ms = 0;
  std::string config_type;  // "run_config_legacy" or "analysis_spec_v0"
  std::string config_path;
  std::string config_sha256;
  std::vector<RunBundleFileEntry> inputs;
  std::vector<RunBundleFileEntry> outputs;
  std::vector<std::string> notes;

  // Records `copy`, a file already in the bundle; copies nothing. Fails with
  // "expected bundle file for role={} but it does not exist: {}" when the
  // copy is not an existing regular file.
  static Result<void> add_file(std::vector<RunBundleFileEntry>& list, std::string role,
                               const std::filesystem::path& source, const std::filesystem::path& bundle_dir,
                               const std::filesystem::path& copy, BundleDigests& digests);

  // Keys in the order created_unix_ms, config_type, config_path,
  // config_sha256, inputs, outputs, notes; each entry as role,
  // original_path, bundle_path, bytes, sha256. No trailing line feed.
  std::string to_json_pretty() const;
};

}  // namespace qx::pipeline
