// The `execution` block of an analysis specification: thread settings and the
// import, preprocessing, fit, profile-scan and report steps of a run, read by
// the YAML record kit (core/yaml/record.hpp). The reader checks shapes and
// types only; the run pipeline checks values (points of an enabled scan, the
// import step a mode needs) and resolves the paths against the directory of
// the specification file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/yaml/record.hpp"

namespace qx::config {

struct Determinism {
  std::uint64_t threads = 0;  // 0 is taken as 1 by the run pipeline
};

struct ImportStep {
  bool enabled = false;
  std::filesystem::path output_json;  // the workspace file the later steps use
};

struct PreprocessingStep {
  bool enabled = true;
  // Passed unchanged to the preprocessing module, each element as the YAML
  // value it was written as.
  std::vector<core::yaml::Value> steps;
  std::optional<std::filesystem::path> provenance_json;
};

struct FitStep {
  bool enabled = false;
  std::filesystem::path output_json;
  std::vector<std::string> fit_regions;
  std::vector<std::string> validation_regions;
};

struct ProfileScanStep {
  bool enabled = false;
  double start = 0.0;
  double stop = 0.0;
  std::uint64_t points = 0;  // both ends included
  std::filesystem::path output_json;
};

struct RenderStep {
  bool enabled = false;
  std::optional<std::filesystem::path> pdf;
  std::optional<std::filesystem::path> svg_dir;
  std::optional<std::filesystem::path> python;
  std::string label_status = "Internal";
  // Absent or null: the report's pages state no energy.
  std::optional<double> sqrt_s_tev;
  bool show_mc_band = true;
  bool show_stat_band = true;
  std::string band_hatch = "////";
  std::string palette = "hep2026";
};

struct ReportStep {
  bool enabled = false;
  std::filesystem::path out_dir;
  bool overwrite = false;
  bool include_covariance = false;
  std::optional<std::filesystem::path> histfactory_xml;  // bin edges; none: that of the inputs
  RenderStep render;
  bool skip_uncertainty = false;
  std::string uncertainty_grouping;
  std::vector<std::string> blind_regions;
};

struct Execution {
  Determinism determinism;
  ImportStep import;
  std::optional<PreprocessingStep> preprocessing;  // none: no preprocessing step
  FitStep fit;
  ProfileScanStep profile_scan;
  ReportStep report;
};

const core::yaml::Record<Determinism>& yaml_describe(core::yaml::Tag<Determinism>);
const core::yaml::Record<ImportStep>& yaml_describe(core::yaml::Tag<ImportStep>);
const core::yaml::Record<PreprocessingStep>& yaml_describe(core::yaml::Tag<PreprocessingStep>);
const core::yaml::Record<FitStep>& yaml_describe(core::yaml::Tag<FitStep>);
const core::yaml::Record<ProfileScanStep>& yaml_describe(core::yaml::Tag<ProfileScanStep>);
const core::yaml::Record<RenderStep>& yaml_describe(core::yaml::Tag<RenderStep>);
const core::yaml::Record<ReportStep>& yaml_describe(core::yaml::Tag<ReportStep>);
const core::yaml::Record<Execution>& yaml_describe(core::yaml::Tag<Execution>);

}  // namespace qx::config
