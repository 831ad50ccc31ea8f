// Records of the report command: one field per option, in declaration order,
// filled from the grammar table in grammar/report.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/grammar/value_lists.hpp"
#include "cli/grammar/values.hpp"

namespace qx::cli::args {

// `report`
struct Report {
  std::filesystem::path input;
  std::filesystem::path histfactory_xml;
  std::optional<std::filesystem::path> basedir;
  std::optional<std::filesystem::path> fit;
  std::filesystem::path out_dir;
  bool overwrite = false;
  bool include_covariance = false;
  bool render = false;
  std::optional<std::filesystem::path> pdf;
  std::optional<std::filesystem::path> svg_dir;
  std::optional<std::filesystem::path> python;
  std::string label_status;
  std::optional<double> sqrt_s_tev;
  bool show_mc_band = false;
  bool show_stat_band = false;
  std::string band_hatch;
  std::string palette;
  bool skip_uncertainty = false;
  std::string uncertainty_grouping;
  std::uint64_t threads = 0;
  bool deterministic = false;
  std::vector<std::string> blind_regions;
  std::optional<std::filesystem::path> config;
};

}  // namespace qx::cli::args
