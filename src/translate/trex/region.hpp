// A TREx Region block: the observable and its bin edges (NTUP mode, merged
// by Rebin), the selection, the source of the observed data, where its
// samples' ntuples lie, whether it is a validation region (outside the fit),
// and settings stored for later use (type, labels, MC weight, log scale).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "translate/trex/text.hpp"

namespace qx::translate::trex {

// The largest bin count the short form "expr,nbins,lo,hi" may ask for; a
// larger count is refused before any edge is computed.
inline constexpr std::uint64_t kMaxShortFormBins = 10'000'000;

struct TrexRegion {
  std::string name;
  std::uint64_t line = 0;                    // of the header
  std::optional<std::string> variable;       // NTUP mode only
  std::optional<std::vector<double>> edges;  // NTUP mode only, at least two
  std::optional<std::string> selection;
  std::optional<std::filesystem::path> data_file;
  std::optional<std::string> data_tree_name;
  std::optional<std::string> region_type;
  std::optional<std::string> label;
  std::optional<std::string> short_label;
  std::optional<std::string> tex_label;
  std::optional<std::uint32_t> rebin;  // bins merged by this factor (NTUP: already in `edges`)
  std::optional<std::string> mc_weight;
  std::optional<bool> log_scale;
  std::optional<bool> automatic_drop_bins;
  std::optional<std::vector<std::string>> ntuple_paths;  // NtuplePath(s): in place of the job's
  bool validation = false;                               // Type VALIDATION: not part of the fit, nor of the workspace

  bool operator==(const TrexRegion&) const = default;

  // Reads the block's name and entries. In NTUP mode (`hist_mode` false) a
  // region needs a Variable and a binning (Binning/BinEdges or the short
  // form), whose bins a Rebin factor merges (it must divide their count, and
  // stands beside the short form only); failures are Validation errors naming
  // the region or the value.
  static core::CoreResult<TrexRegion> from_block(const TrexBlock& block, bool hist_mode);
};

}  // namespace qx::translate::trex
