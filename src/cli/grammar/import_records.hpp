// Records of the `import` group: one field per option, in declaration order,
// filled from the grammar table in grammar/import.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qx::cli::args {

// `import histfactory`: exactly one of xml and dir is given.
struct ImportHistfactory {
  std::optional<std::filesystem::path> xml;
  std::optional<std::filesystem::path> dir;
  std::optional<std::filesystem::path> basedir;
  std::optional<std::filesystem::path> output;
};

// `import trex-config`
struct ImportTrexConfig {
  std::filesystem::path config;
  std::optional<std::filesystem::path> base_dir;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> analysis_yaml;
  std::optional<std::filesystem::path> coverage_json;
  std::optional<std::filesystem::path> expr_coverage_json;
};

// `import cabinetry`
struct ImportCabinetry {
  std::filesystem::path config;
  std::filesystem::path histograms;
  std::optional<std::filesystem::path> output;
};

// `import hepdata`
struct ImportHepdata {
  std::optional<std::filesystem::path> manifest;
  bool list = false;
  bool list_patches = false;
  std::vector<std::string> dataset;
  std::optional<std::string> doi;
  std::optional<std::string> dataset_id;
  std::optional<std::string> display_name;
  std::optional<std::string> bkgonly_filename;
  std::optional<std::string> patchset_filename;
  std::vector<std::string> patch;
  std::filesystem::path out_dir;
  std::optional<std::filesystem::path> cache_dir;
  std::optional<std::filesystem::path> lock;
  bool clean = false;
  bool offline = false;
};

// `import patchset`
struct ImportPatchset {
  std::filesystem::path workspace;
  std::filesystem::path patchset;
  std::optional<std::string> patch_name;
  std::optional<std::filesystem::path> output;
};

}  // namespace qx::cli::args
