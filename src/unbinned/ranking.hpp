// The nuisance-parameter ranking of an unbinned model: one fit with
// uncertainties, then per constrained nuisance parameter two refits with that
// parameter fixed at its best fit plus and minus its post-fit uncertainty
// (within its bounds), each warm-started from the best fit; the shifts of the
// parameter of interest give the post-fit impacts. All fits run one after
// another on the calling thread, each refit on its own copy of the model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "inference/mle.hpp"
#include "inference/ranking.hpp"
#include "unbinned/model.hpp"

namespace qx::unbinned {

// The two refits of one nuisance parameter; optional values are absent when
// the refit failed (and mu_* when its result has no POI value).
struct RankingRefitRecord {
  std::string name;
  std::uint64_t param_index = 0;
  double center = 0.0;
  double sigma = 0.0;
  double theta_hat = 0.0;
  double pull = 0.0;        // (theta_hat - center) / sigma
  double constraint = 0.0;  // nominal uncertainty / sigma
  double val_up = 0.0;    // theta_hat + post-fit uncertainty, capped at the upper bound
  double val_down = 0.0;  // theta_hat - post-fit uncertainty, floored at the lower bound
  std::optional<double> mu_up, mu_down;
  std::optional<double> delta_mu_up, delta_mu_down;
  bool converged_up = false;
  bool converged_down = false;
  std::optional<std::uint64_t> n_iter_up, n_iter_down;
  std::optional<double> nll_up, nll_down;
};

struct UnbinnedRanking {
  std::size_t poi_index = 0;
  inference::FitResult nominal;
  double mu_hat = 0.0;  // NaN when the fit has no value at the POI
  double nll_hat = 0.0;
  std::vector<RankingRefitRecord> records;       // model order
  std::vector<inference::RankingEntry> entries;  // both refits converged; by impact, largest first
};

// The ranked parameters are those, in model order, that are not the POI,
// carry a Gaussian constraint with a finite sigma > 0 and are not fixed
// (|hi - lo| >= 1e-12). Fails with "unbinned-ranking requires model.poi in the
// spec" for a model without a POI and with the nominal fit's error; a refit
// that fails is recorded, never reported.
core::CoreResult<UnbinnedRanking> rank_nuisance_parameters(const inference::OptimizerConfig& config,
                                                           const UnbinnedModel& model);

}  // namespace qx::unbinned
