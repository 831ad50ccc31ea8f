// The provenance records written into bundle directories: "meta.json" and
// "manifest.json" of the --bundle reproducibility bundle and "provenance.json"
// of a run bundle. Each record serialises itself in its declared member
// order with the two-space layout and no trailing line feed; it cannot fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"

namespace qx::cli::documents {

struct ReproBundleInput {
  std::string original_path;
  std::string input_sha256;
  std::optional<std::string> data_sha256;        // left out when absent
  std::optional<std::string> model_spec_sha256;  // left out when absent
};

struct ReproBundleReproducibility {
  bool deterministic = false;
  std::uint32_t bundle_schema_version = 0;
  std::string platform;
};

struct ReproBundleMeta {
  std::string tool;
  std::string tool_version;
  std::optional<std::string> git_rev;  // left out when absent, never null
  unsigned __int128 created_unix_ms = 0;
  std::string command;
  core::json::Value args;  // written as held (objects with sorted keys)
  ReproBundleInput input;
  // A command that reads no file (it generates its data) records "input": null.
  bool input_absent = false;
  ReproBundleReproducibility reproducibility;

  std::string to_json_pretty() const;
};

struct ReproBundleManifestFile {
  std::string path;  // relative, "/" separators
  std::uint64_t bytes = 0;
  std::string sha256;
};

struct ReproBundleManifest {
  std::uint32_t bundle_version = 0;
  std::vector<ReproBundleManifestFile> files;  // written in the order held

  std::string to_json_pretty() const;
};

struct RunBundleFileEntry {
  std::string role;
  std::string original_path;
  std::string bundle_path;
  std::uint64_t bytes = 0;
  std::string sha256;
};

struct RunBundleProvenance {
  unsigned __int128 created_unix_ms = 0;
  std::string config_type;  // "run_config_legacy" or "analysis_spec_v0"
  std::string config_path;
  std::string config_sha256;
  std::vector<RunBundleFileEntry> inputs;
  std::vector<RunBundleFileEntry> outputs;
  std::vector<std::string> notes;

  std::string to_json_pretty() const;
};

}  // namespace qx::cli::documents
