// The ntuple import's back end: channels that know their variable, bin edges,
// selection, samples and data source, and samples that know their file, tree,
// weight and modifier requests, turned into a Workspace by filling one
// histogram per sample and variation from tree entries.
//
// Every file path is joined onto the builder's base directory (an absolute
// path replaces it). Each ROOT file is opened once per build, however many
// samples and variations read it; branches are read again for every fill.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "translate/ntuple/modifier.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::translate::ntuple {

struct NtupleSample {
  std::string name;
  std::vector<std::filesystem::path> files;  // filled one by one and summed
  std::vector<NtupleModifier> modifiers;
  std::optional<std::string> tree_name;  // absent: the builder's tree
  std::optional<std::string> weight;     // absent: every entry weighs 1
  double scale = 1.0;                    // multiplies every template of the sample (a luminosity)
  bool ignore_selection = false;         // the channel's selection is not applied to the sample
  std::string origin;                    // where the sample's files are given, for the failures of its fills

  bool operator==(const NtupleSample&) const = default;
};

struct NtupleChannel {
  std::string name;
  std::string variable;
  std::vector<double> edges;  // one more than the bins
  std::vector<NtupleSample> samples;
  std::optional<std::string> selection;  // an entry counts where it is > 0
  std::vector<std::filesystem::path> data_files;  // summed; none: the sum of the samples
  std::optional<std::string> data_tree_name;
  std::optional<std::string> data_selection;  // the observed data's, in place of `selection`
  bool data_ignores_selection = false;        // `selection` is not applied to the data, only `data_selection`
  std::string data_origin;                    // where the data files are given, for the failures of their fills
  // A bin whose relative MC statistical uncertainty (over the samples with a
  // staterror) lies below this has none: its staterror data are 0.
  double stat_threshold = 0.0;

  void set_variable(std::string v) { variable = std::move(v); }
  void set_edges(std::vector<double> e) { edges = std::move(e); }
  void set_selection(std::string s) { selection = std::move(s); }

  bool operator==(const NtupleChannel&) const = default;
};

struct NtupleWorkspaceBuilder {
  std::filesystem::path base_dir = ".";
  std::string tree_name = "events";
  std::vector<NtupleChannel> channels;
  std::string measurement_name = "meas";
  std::string poi = "mu";
  // The staterror of every channel is Poisson-constrained (a Gamma per bin,
  // as ROOT builds a Poisson StatErrorConfig) rather than Gaussian.
  bool poisson_stat_errors = false;
  std::vector<pyhf::ParameterConfig> parameters;  // written to the measurement first

  void set_measurement(std::string name, std::string parameter_of_interest) {
    measurement_name = std::move(name);
    poi = std::move(parameter_of_interest);
  }
  void add_channel(NtupleChannel channel) { channels.push_back(std::move(channel)); }

  bool operator==(const NtupleWorkspaceBuilder&) const = default;
};

NtupleWorkspaceBuilder default_ntuple_builder();

// Fills every channel, sample and variation and writes the workspace: one
// channel and observation per builder channel, one modifier per request, one
// measurement with the builder's parameter settings (and, with Poisson stat
// errors, a Gamma constraint per staterror bin), version "1.0.0". A sample's
// files are filled one by one and summed, and every template is multiplied
// by its scale. The observed data are the data files' histograms (no
// weight), or the sum of the channel's samples. A failure to fill a sample's,
// a side's or the data's files is named with its origin in front. Edges that are not finite
// and strictly increasing are refused (Validation) before any file is
// opened; the first failure (RootFile, naming the file, tree, branch,
// expression or histogram) ends the build, and so does a template or an
// observation holding a value that is not a finite number (Validation,
// naming it): a workspace written is one a fit can read.
core::CoreResult<pyhf::Workspace> build_workspace_from_ntuples(NtupleWorkspaceBuilder builder);

}  // namespace qx::translate::ntuple
