// HIST mode of the TREx import: the model comes from a HistFactory export
// (combination file, channel files, ROOT histograms). The export is found
// (CombinationXml, or a search under HistoPath), imported, filtered to the
// configured regions and samples in configuration order, and extended with
// template-morphing modifiers built from ghost samples. Morphing problems
// never fail the import: they are warnings under the TREx log target.
#pragma once

#include <filesystem>
#include <vector>

#include "core/error.hpp"
#include "translate/pyhf/workspace.hpp"
#include "translate/trex/config.hpp"

namespace qx::translate::trex {

// Locates and imports the export, filters it, adds template morphing.
// Relative paths of the configuration are resolved against `base_dir`.
core::CoreResult<pyhf::Workspace> trex_hist_mode_to_workspace(const TrexConfig& config,
                                                              const std::filesystem::path& base_dir);

// Keeps the channels named by the regions (in region order) and, per
// channel, the configured samples (in sample order).
core::CoreResult<pyhf::Workspace> filter_hist_mode_workspace(pyhf::Workspace workspace, const TrexConfig& config);

// The combination file of an export directory: `dir` itself when it names a
// file, else dir/combination.xml, else the only "combination.xml" found by a
// depth-first search that does not follow directory links. Io errors carry
// the operating system's text; none or two files found are Validation.
core::CoreResult<std::filesystem::path> find_trex_combination_xml(const std::filesystem::path& dir);

// Coefficients c0..c(n-1), lowest power first, of the polynomial through the
// points (xs[k], ys[k]) (Lagrange's form expanded into monomials).
std::vector<double> lagrange_monomial_coefficients(const std::vector<double>& xs, const std::vector<double>& ys);

}  // namespace qx::translate::trex
