// Handlers of the unbinned commands and convert: one function per command, run
// by the command's table entry with its record (and the bundle directory and
// the interpolation choice where the command uses them).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/commands/handler.hpp"
#include "cli/grammar/unbinned_records.hpp"
#include "cli/grammar/validation_records.hpp"

namespace qx::cli::commands {

// One `--observable` of `convert`, read from "name:low:high" or
// "name:expr:low:high".
struct ObservableSpec {
  std::string name;
  std::optional<std::string> expr;
  double low = 0.0;
  double high = 0.0;
};

// The `--observable` texts of `convert`, in order; the first bad one fails.
std::expected<std::vector<ObservableSpec>, core::ErrorChain> read_observables(const std::vector<std::string>& texts);

HandlerResult cmd_unbinned_fit(const args::UnbinnedFit& options, const BundleDir& bundle);
HandlerResult cmd_hybrid_fit(const args::HybridFit& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_unbinned_scan(const args::UnbinnedScan& options, const BundleDir& bundle);
HandlerResult cmd_unbinned_fit_toys(const args::UnbinnedFitToys& options, const BundleDir& bundle);
HandlerResult cmd_unbinned_merge_toys(const args::UnbinnedMergeToys& options);
HandlerResult cmd_unbinned_ranking(const args::UnbinnedRanking& options, const BundleDir& bundle);
HandlerResult cmd_unbinned_hypotest(const args::UnbinnedHypotest& options, const BundleDir& bundle);
HandlerResult cmd_unbinned_hypotest_toys(const args::UnbinnedHypotestToys& options, const BundleDir& bundle);
HandlerResult cmd_convert(const args::Convert& options);

}  // namespace qx::cli::commands
