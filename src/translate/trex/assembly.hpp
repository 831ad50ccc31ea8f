// The TREx import: a configuration text and a base directory to a Workspace.
// HIST mode hands the parsed configuration to the HistFactory-export import
// (hist_mode.hpp); NTUP mode, the default, is assembled here into an ntuple
// builder (channels from regions, samples with composed selections and
// weights, per-region overrides, data sources, systematic requests), which
// then fills the histograms. Every configuration error is reported before a
// ROOT file is opened; the first failure ends the import.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "translate/ntuple/builder.hpp"
#include "translate/pyhf/workspace.hpp"
#include "translate/trex/config.hpp"
#include "translate/trex/text.hpp"

namespace qx::translate::trex {

// The whole import. The base directory is not checked and may be empty (paths
// are then used as written); the configuration file itself is never read.
// `source` names the text in refusals of its content and in the warnings on
// the keys the import does not apply (the file as the user gave it; empty:
// unnamed).
core::CoreResult<pyhf::Workspace> trex_config_to_workspace(std::string_view text, std::string_view base_dir,
                                                           std::string_view source = {});

// NTUP-mode assembly of a tokenized document and its parsed configuration:
// the checks, per-region data sources and samples, and the builder they make.
core::CoreResult<ntuple::NtupleWorkspaceBuilder> build_trex_ntuple_builder(const TrexDocument& document,
                                                                           const TrexConfig& config,
                                                                           std::string_view base_dir);

// Product join of weight expressions: absent and blank parts skipped, the
// first kept part as "(a)", each further one appended as " * (b)".
std::optional<std::string> join_weight_factors(const std::vector<std::optional<std::string>>& parts);

// The same with " && (b)" for selections.
std::optional<std::string> join_selections(const std::vector<std::optional<std::string>>& parts);

// "!!(" + expression + ")": 1 where the expression holds, 0 elsewhere.
std::string negate_twice_wrap(std::string_view expression);

// The relative MC statistical uncertainty below which a bin has none, where
// the configuration gives no MCstatThreshold.
inline constexpr double kTrexDefaultStatThreshold = 0.05;

// The files that NtupleFile(s) names stand for: each name under each path
// ("<path>/<name>.root"; ".root" is added to a name not ending in it), or,
// without paths, the names alone.
std::vector<std::filesystem::path> trex_ntuple_file_paths(const std::vector<std::string>& names,
                                                          const std::optional<std::vector<std::string>>& paths);

// Whether the sample enters the region: not excluded there, and its region
// list absent or naming the region (or "all" in any ASCII case).
bool sample_applies_to_region(const TrexSample& sample, std::string_view region);

}  // namespace qx::translate::trex
