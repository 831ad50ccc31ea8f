// The TREx configuration written as YAML inside an analysis specification
// (`inputs.trex_config_yaml`): global settings and the lists of regions,
// samples and systematics. The reader establishes types and presence only;
// the run pipeline's conversion into a TREx text configuration applies the
// rules on values (ReadFrom mode, bin edges, unique names, the keys each
// systematic type needs).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/yaml/record.hpp"

namespace qx::config {

enum class TrexYamlSampleKind { Data, Mc };
enum class TrexYamlSystematicType { Norm, Weight, Tree };

struct TrexYamlRegion {
  std::string name;
  std::string variable;
  std::vector<double> binning_edges;
  std::optional<std::string> selection;
  std::optional<std::filesystem::path> data_file;
  std::optional<std::string> data_tree_name;
};

struct TrexYamlNormSys {
  std::string name;
  double lo = 0.0;
  double hi = 0.0;
};

struct TrexYamlSample {
  std::string name;
  TrexYamlSampleKind kind = TrexYamlSampleKind::Data;
  std::filesystem::path file;
  std::optional<std::string> tree_name;
  std::optional<std::string> weight;
  std::optional<std::vector<std::string>> regions;  // none or empty: every region
  std::vector<std::string> norm_factors;
  std::vector<TrexYamlNormSys> norm_sys;
  bool stat_error = false;
};

struct TrexYamlSystematic {
  std::string name;
  TrexYamlSystematicType type = TrexYamlSystematicType::Norm;
  std::vector<std::string> samples;
  std::optional<std::vector<std::string>> regions;  // none or empty: every region
  std::optional<double> lo;                         // type norm
  std::optional<double> hi;
  std::optional<std::string> weight_up;  // type weight
  std::optional<std::string> weight_down;
  std::optional<std::filesystem::path> file_up;  // type tree
  std::optional<std::filesystem::path> file_down;
  std::optional<std::string> tree_name;
};

struct TrexConfigYamlInputs {
  std::string read_from;  // NTUP or HIST, compared trimmed and upper-cased by the conversion
  std::optional<std::filesystem::path> base_dir;
  std::optional<std::filesystem::path> histo_path;
  std::optional<std::filesystem::path> combination_xml;
  std::optional<std::string> tree_name;
  std::optional<std::string> measurement;
  std::optional<std::string> poi;
  std::vector<TrexYamlRegion> regions;
  std::vector<TrexYamlSample> samples;
  std::vector<TrexYamlSystematic> systematics;
};

// The variant names as written in the document ("data", "mc"; "norm",
// "weight", "tree").
std::string_view variant_name(TrexYamlSampleKind kind);
std::string_view variant_name(TrexYamlSystematicType type);

const core::yaml::Enum<TrexYamlSampleKind>& yaml_describe(core::yaml::Tag<TrexYamlSampleKind>);
const core::yaml::Enum<TrexYamlSystematicType>& yaml_describe(core::yaml::Tag<TrexYamlSystematicType>);
const core::yaml::Record<TrexYamlRegion>& yaml_describe(core::yaml::Tag<TrexYamlRegion>);
const core::yaml::Record<TrexYamlNormSys>& yaml_describe(core::yaml::Tag<TrexYamlNormSys>);
const core::yaml::Record<TrexYamlSample>& yaml_describe(core::yaml::Tag<TrexYamlSample>);
const core::yaml::Record<TrexYamlSystematic>& yaml_describe(core::yaml::Tag<TrexYamlSystematic>);
const core::yaml::Record<TrexConfigYamlInputs>& yaml_describe(core::yaml::Tag<TrexConfigYamlInputs>);

}  // namespace qx::config
