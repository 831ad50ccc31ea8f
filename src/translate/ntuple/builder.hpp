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
  std::filesystem::path file;
  std::vector<NtupleModifier> modifiers;
  std::optional<std::string> tree_name;  // absent: the builder's tree
  std::optional<std::string> weight;     // absent: every entry weighs 1

  bool operator==(const NtupleSample&) const = default;
};

struct NtupleChannel {
  std::string name;
  std::string variable;
  std::vector<double> edges;  // one more than the bins
  std::vector<NtupleSample> samples;
  std::optional<std::string> selection;  // an entry counts where it is > 0
  std::optional<std::filesystem::path> data_file;
  std::optional<std::string> data_tree_name;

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
// measurement with no parameter settings, version "1.0.0". The observed data
// are the data file's histogram (no weight), or the sum of the channel's
// samples. Edges that are not finite and strictly increasing are refused
// (Validation) before any file is opened; the first failure (RootFile, naming
// the file, tree, branch, expression or histogram) ends the build.
core::CoreResult<pyhf::Workspace> build_workspace_from_ntuples(NtupleWorkspaceBuilder builder);

}  // namespace qx::translate::ntuple
