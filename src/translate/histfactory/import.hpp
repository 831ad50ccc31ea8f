// A HistFactory export (combination document, channel documents and the ROOT
// files of their histograms) turned into a pyhf-style Workspace: histograms
// located through the documents' file and directory fallbacks, systematic
// elements converted to typed modifiers, per-bin statistical uncertainties
// formed and pruned, parameter settings for each measurement, and the result
// put in canonical order (channels, observations and parameters by name;
// modifiers by kind and name; samples and measurements as written, so that
// the XML's first measurement stays the workspace's first).
//
// What the import writes, the workspace reader must take back: a histogram
// with a NaN or infinite bin, two channel documents declaring one channel,
// or a derived value that overflows is refused with an error naming the
// element and its file (see also parse_combination_xml).
//
// The import logs nothing; it returns the workspace or the first failure.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "translate/histfactory/histograms.hpp"
#include "translate/histfactory/xml_documents.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::translate::histfactory {

// The (val, low, high) of the first NormFactor element met for each name,
// and whether it is held constant.
struct NormFactorSetting {
  double val = 1.0;
  double low = 0.0;
  double high = 10.0;
  bool constant = false;
};
using NormFactorSettings = std::map<std::string, NormFactorSetting>;

// Per-bin statistical-error parameter name ("staterror_SR[3]") -> relative
// uncertainty of that bin, for channels whose errors are Poisson-constrained.
using StatErrorGammaMap = std::map<std::string, double>;

// Reads the documents at `combination_path` and their histograms, resolving
// relative paths against `base_dir` (default: the combination's directory).
core::CoreResult<pyhf::Workspace> histfactory_xml_to_workspace(const std::filesystem::path& combination_path,
                                                               const std::optional<std::filesystem::path>& base_dir);

// The workspace of documents already read, histograms taken from `source`.
core::CoreResult<pyhf::Workspace> build_histfactory_workspace(const XmlCombination& combination,
                                                              const std::vector<XmlChannel>& channels,
                                                              HistogramSource& source);

// The workspace measurement of one measurement element, given the settings
// gathered from every channel.
// The names the imported channels give their modifiers (every modifier name
// is a parameter name), and among them those of OverallSys and HistoSys
// entries, and those of ShapeSys and StatError entries. ROOT names the
// parameters of the former "alpha_<name>" and pyhf's writer lists the
// latter as "gamma_<name>", so measurement entries use those forms.
struct ModifierNames {
  std::set<std::string> all;
  std::set<std::string> systematics;
  std::set<std::string> per_bin;
  std::string lumi = "lumi";  // the luminosity parameter (see luminosity_name)
};
ModifierNames collect_modifier_names(const pyhf::Workspace& ws);

// The name of the luminosity modifier and parameter: "lumi", the one name
// pyhf's workspace schema allows a lumi modifier (ROOT calls it "Lumi").
// Every ParamSetting or ConstraintTerm entry spelling "lumi" in any letter
// case refers to that parameter.
std::string luminosity_name(const XmlCombination& combination);

// A ParamSetting or ConstraintTerm name "alpha_X" binds to the OverallSys or
// HistoSys parameter X when no parameter is named "alpha_X" itself, and
// "gamma_X" likewise to the ShapeSys or StatError parameter X.
pyhf::Measurement build_workspace_measurement(const XmlMeasurement& measurement, const NormFactorSettings& norm_factors,
                                              const StatErrorGammaMap& gammas, const ModifierNames& modifiers);

// The ParamSetting and ConstraintTerm entries of a measurement that name no
// parameter of the channels (bound as above; an entry spelling the
// luminosity is never among them), each told as "ParamSetting
// `alpha_sysst1` names no parameter of the channels (did you mean
// `alpha_syst1`?)". Such a setting changes nothing, as in pyhf's reader,
// which keeps it as well.
std::vector<std::string> unbound_measurement_entries(const XmlMeasurement& measurement,
                                                     const ModifierNames& modifiers);

}  // namespace qx::translate::histfactory
