// Handlers of the unbinned commands and convert.
//
// A handler that is not built yet fails with "Not implemented: <command>".
#include "cli/commands/unbinned.hpp"

namespace qx::cli::commands {

HandlerResult cmd_unbinned_fit(const args::UnbinnedFit& options, const BundleDir& bundle) {
  return not_built("unbinned-fit");
}

HandlerResult cmd_hybrid_fit(const args::HybridFit& options, const BundleDir& bundle, bool interp_root) {
  return not_built("hybrid-fit");
}

HandlerResult cmd_unbinned_scan(const args::UnbinnedScan& options, const BundleDir& bundle) {
  return not_built("unbinned-scan");
}

HandlerResult cmd_unbinned_fit_toys(const args::UnbinnedFitToys& options, const BundleDir& bundle) {
  return not_built("unbinned-fit-toys");
}

HandlerResult cmd_unbinned_merge_toys(const args::UnbinnedMergeToys& options) {
  return not_built("unbinned-merge-toys");
}

HandlerResult cmd_unbinned_ranking(const args::UnbinnedRanking& options, const BundleDir& bundle) {
  return not_built("unbinned-ranking");
}

HandlerResult cmd_unbinned_hypotest(const args::UnbinnedHypotest& options, const BundleDir& bundle) {
  return not_built("unbinned-hypotest");
}

HandlerResult cmd_unbinned_hypotest_toys(const args::UnbinnedHypotestToys& options, const BundleDir& bundle) {
  return not_built("unbinned-hypotest-toys");
}

HandlerResult cmd_convert(const args::Convert& options, const std::vector<ObservableSpec>& observables) {
  return not_built("convert");
}

}  // namespace qx::cli::commands
