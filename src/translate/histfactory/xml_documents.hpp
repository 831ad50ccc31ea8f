// The documents of a HistFactory export read into plain records: the
// combination document (channel inputs and measurements) and the channel
// documents (data, statistical-error configuration, samples with their
// systematic elements). Nothing here opens a ROOT file or builds a workspace.
//
// Every failure is a CoreError::Xml; the first one ends the read. A document
// is refused when it breaks the rules of xml_schema.hpp (an element or
// attribute the rules do not know, a required attribute left out, an element
// given too often or not at all, stray text), and when a value does not read
// whole as its type or cannot be: numbers and booleans read whole (XML white
// space around them allowed), finite numbers, relative uncertainties not
// negative, factors and the luminosity above 0, bounds in order, constraint
// types the model knows. The messages name the file, the line and the
// element path. A value that is present never takes a default.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace qx::translate::histfactory {

struct XmlParamSetting {
  std::vector<std::string> parameters;
  std::optional<double> val;
  bool constant = false;
};

struct XmlConstraintTerm {
  std::string constraint_type = "Gaussian";  // as written when the attribute is there
  std::optional<double> rel_uncertainty;
  std::vector<std::string> parameters;
};

struct XmlMeasurement {
  std::string name = "default";
  std::string poi = "mu";
  std::vector<XmlParamSetting> param_settings;
  std::vector<XmlConstraintTerm> constraint_terms;
  double lumi_rel_err = 0.0;
  double lumi = 1.0;  // the nominal luminosity (the Lumi attribute)
};

struct XmlCombination {
  std::vector<std::filesystem::path> inputs;  // never empty
  std::vector<XmlMeasurement> measurements;   // never empty
};

struct XmlData {
  std::string histo_name;
  std::optional<std::string> input_file;
  std::optional<std::string> histo_path;
};

struct XmlStatErrorConfig {
  std::optional<double> rel_error_threshold;
  std::string constraint_type = "Poisson";
};

// The systematic elements of a sample, in the order of the variant.
struct XmlNormFactor {
  std::string name;
  double val = 1.0;
  double low = 0.0;
  double high = 10.0;
  bool constant = false;  // Const: the factor is held at val
};
struct XmlOverallSys {
  std::string name;
  double low = 1.0;
  double high = 1.0;
};
struct XmlHistoSys {
  std::string name;
  std::string histo_name_high;
  std::string histo_name_low;
  std::optional<std::string> histo_path_high;
  std::optional<std::string> histo_path_low;
  std::optional<std::string> input_file_high;
  std::optional<std::string> input_file_low;
};
struct XmlShapeSys {
  std::string name;
  std::optional<std::string> histo_name;
  std::optional<std::string> histo_path;
  std::optional<std::string> input_file;
};
struct XmlShapeFactor {
  std::string name;
};
struct XmlStatError {  // only activated elements give one
  std::optional<std::string> histo_name;
  std::optional<std::string> histo_path;
  std::optional<std::string> input_file;
};

using XmlModifier = std::variant<XmlNormFactor, XmlOverallSys, XmlHistoSys, XmlShapeSys, XmlShapeFactor, XmlStatError>;

struct XmlSample {
  std::string name;
  std::string histo_name;
  std::optional<std::string> input_file;
  std::optional<std::string> histo_path;
  bool normalize_by_theory = false;
  std::vector<XmlModifier> modifiers;
};

struct XmlChannel {
  std::string name;
  std::optional<std::string> input_file;
  std::optional<std::string> histo_path;
  XmlData data;
  std::optional<XmlStatErrorConfig> stat_error_config;
  std::vector<XmlSample> samples;
};

// The most channel documents one combination may list.
inline constexpr std::size_t kMaxCombinationInputs = 10000;

// Reads a combination document. Fails with "reading {}: {}", "parsing {}: {}",
// "combination.xml has no <Input> elements" or "combination.xml has no
// <Measurement> elements"; and refuses what would give a workspace no reader
// takes back, naming element and file: more than kMaxCombinationInputs
// inputs or one channel document listed twice, an <Input> naming nothing,
// two measurements of one name, a measurement without one named <POI>, a
// <Function> (a parameter defined by a formula, which the import does not
// build; the message names it and the POI it depends on).
//
// Every document is refused when a character reference names a character
// XML does not allow (such as "&#0;" or one beyond U+10FFFF); a channel
// document also when a NormFactor's Val or bounds are out of order. A
// ShapeSys asking for a Gaussian constraint is read with a warning: the
// model constrains it by Poisson terms, as pyhf does.
core::CoreResult<XmlCombination> parse_combination_xml(const std::filesystem::path& path);

// Reads one channel document.
core::CoreResult<XmlChannel> parse_channel_xml(const std::filesystem::path& path);

// Reads the channel documents named by `inputs`, each joined onto `base_dir`
// (an absolute input replaces it), in order; the first failure ends the read.
core::CoreResult<std::vector<XmlChannel>> parse_channel_files(const std::filesystem::path& base_dir,
                                                              const std::vector<std::filesystem::path>& inputs);

// The text with every line dropped whose content, after leading white space,
// begins with "<!DOCTYPE"; lines end at "\n" (one "\r" before it removed)
// and are joined again with "\n".
std::string strip_doctype_lines(std::string_view text);

}  // namespace qx::translate::histfactory
