// The cabinetry configuration: a YAML document describing a binned analysis
// (general settings, regions, samples, normalisation factors, systematics),
// read into plain records. Reading checks the shape and kind of every value,
// refuses a key no block has, holds the names the blocks list against those
// the configuration declares (config_names.hpp), and checks that a region's
// bin edges can be a binning (at least two, finite, strictly increasing);
// paths are not looked at. The conversion into a workspace (translate/cabinetry/
// convert.hpp) reads the records field by field.
//
// Kinds of value, as the records below use them:
//   std::string                 any scalar as written ("~" and "null" stay
//                               text; an empty value is the empty text)
//   std::optional<std::string>  the same, an empty value or a null spelling
//                               being absent
//   double / bool               plain scalars only (quoted forms refused)
//   StringOrArray               one string or a list of strings, where an
//                               unquoted number, boolean or null is no string
//   Bounds                      a list of exactly two numbers
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/yaml/record.hpp"
#include "translate/cabinetry/error.hpp"

namespace qx::translate::cabinetry {

// One name or a list of names. Used as a filter by the conversion: a name
// matches one string when equal to it, a list when equal to one of its
// entries (so an empty list matches nothing); comparison is byte for byte.
struct StringOrArray {
  std::variant<std::string, std::vector<std::string>> value;

  bool matches(std::string_view name) const;
  bool operator==(const StringOrArray&) const = default;
};

// Whether `filter` lets `name` through: an absent filter always does.
bool filter_matches(const std::optional<StringOrArray>& filter, std::string_view name);

// A lower and an upper bound, kept in the order written (not compared).
struct Bounds {
  double lower = 0.0;
  double upper = 0.0;
  bool operator==(const Bounds&) const = default;
};

struct FixedParam {
  std::string name;
  double value = 0.0;
};

struct GeneralBlock {
  std::string measurement;
  std::string poi;  // also spelled POI; empty: none given
  std::string input_path;
  std::string histogram_folder;
  std::string variation_path;
  std::vector<FixedParam> fixed;
};

struct RegionBlock {
  std::string name;
  std::optional<std::string> variable;
  std::optional<std::vector<double>> binning;  // at least two edges, finite, increasing
  std::optional<std::string> filter;
  std::optional<std::string> region_path;
};

struct SampleBlock {
  std::string name;
  std::optional<std::string> tree;
  std::optional<StringOrArray> sample_path;
  std::optional<std::string> weight;
  std::optional<std::string> filter;
  bool data = false;
  bool disable_staterror = false;
  std::optional<StringOrArray> regions;  // absent: every region
};

struct NormFactorBlock {
  std::string name;
  std::optional<StringOrArray> samples;
  std::optional<StringOrArray> regions;
  std::optional<double> nominal;
  std::optional<Bounds> bounds;
};

enum class SystematicType { Normalization, NormPlusShape };

// One direction (Up or Down) of a systematic variation.
struct VariationTemplate {
  std::optional<double> normalization;
  bool symmetrize = false;
  std::optional<std::string> tree;
  std::optional<std::string> weight;
  std::optional<std::string> variable;
  std::optional<std::string> filter;
  std::optional<StringOrArray> sample_path;
  std::optional<std::string> region_path;
  std::optional<std::string> variation_path;
};

struct SmoothingConfig {
  std::string algorithm;  // held as written; no list of names is consulted
  std::optional<StringOrArray> regions;
  std::optional<StringOrArray> samples;
};

struct SystematicBlock {
  std::string name;
  SystematicType type = SystematicType::Normalization;
  VariationTemplate up;
  VariationTemplate down;
  std::optional<StringOrArray> samples;
  std::optional<StringOrArray> regions;
  std::optional<std::string> modifier_name;
  std::optional<SmoothingConfig> smoothing;
};

struct CabinetryConfig {
  GeneralBlock general;
  std::vector<RegionBlock> regions;
  std::vector<SampleBlock> samples;
  std::vector<NormFactorBlock> norm_factors;
  std::vector<SystematicBlock> systematics;

  // Reads the single YAML document of `text` (an empty text, or one of
  // comments only, is an empty mapping and so lacks `General`). A reading
  // failure is CabinetryError::Yaml with the reader's message and position,
  // a name that names nothing CabinetryError::UnknownName; no partial
  // configuration is returned.
  static CabinetryResult<CabinetryConfig> from_yaml_str(std::string_view text);
};

// The readers of the YAML kit (core/yaml/record.hpp), found by
// argument-dependent lookup.

// StringOrArray: "data did not match any variant of untagged enum
// StringOrArray" for anything but one string or a list of strings.
struct StringOrArrayReader {
  bool read(core::yaml::Reader& r, const core::yaml::Node& n, StringOrArray& out) const;
};
const StringOrArrayReader& yaml_describe(core::yaml::Tag<StringOrArray>);

// Bounds: a list of exactly two numbers.
struct BoundsReader {
  bool read(core::yaml::Reader& r, const core::yaml::Node& n, Bounds& out) const;
};
const BoundsReader& yaml_describe(core::yaml::Tag<Bounds>);

const core::yaml::Record<CabinetryConfig>& yaml_describe(core::yaml::Tag<CabinetryConfig>);
const core::yaml::Record<GeneralBlock>& yaml_describe(core::yaml::Tag<GeneralBlock>);
const core::yaml::Record<FixedParam>& yaml_describe(core::yaml::Tag<FixedParam>);
const core::yaml::Record<RegionBlock>& yaml_describe(core::yaml::Tag<RegionBlock>);
const core::yaml::Record<SampleBlock>& yaml_describe(core::yaml::Tag<SampleBlock>);
// A NormFactor: its record, then a Nominal that lies within its Bounds.
struct NormFactorReader {
  bool read(core::yaml::Reader& r, const core::yaml::Node& n, NormFactorBlock& out) const;
};
const NormFactorReader& yaml_describe(core::yaml::Tag<NormFactorBlock>);
const core::yaml::Enum<SystematicType>& yaml_describe(core::yaml::Tag<SystematicType>);
const core::yaml::Record<VariationTemplate>& yaml_describe(core::yaml::Tag<VariationTemplate>);
const core::yaml::Record<SmoothingConfig>& yaml_describe(core::yaml::Tag<SmoothingConfig>);
// A systematic: its record, then the keys cabinetry needs and reads: a
// Normalization systematic gives Up.Normalization and Down.Normalization, and
// Symmetrize stands in the Down of a NormPlusShape systematic only.
struct SystematicReader {
  bool read(core::yaml::Reader& r, const core::yaml::Node& n, SystematicBlock& out) const;
};
const SystematicReader& yaml_describe(core::yaml::Tag<SystematicBlock>);

}  // namespace qx::translate::cabinetry
