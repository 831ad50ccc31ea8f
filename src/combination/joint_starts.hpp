// The joint fits of the gamma-variance model start from more than one mu.
// With uncertain errors the likelihood of each measurement has heavy tails,
// so the profile in mu can have a minimum near every measurement (or group
// of them) that disagrees with the rest: a precise outlier holds a local
// minimum of its own, and a fit started from the covariance-weighted
// estimate, which that outlier pulls towards itself, stops there (G. Cowan,
// EPJC 79 (2019) 133, sec. 5). Each measurement value is therefore a start
// as well, and the lowest minimum is the fit; the others are kept, since a
// second minimum below the interval's level makes the confidence set more
// than one interval. Internal.
#pragma once

#include <span>
#include <vector>

#include "combination/objectives.hpp"

namespace qx::combination {

// A minimum of the objective found from one start: its mu and value.
struct LocalMinimum {
  double mu = 0.0;
  double fval = 0.0;
};

// The best of the joint fits, and the minima the other fits ended in.
struct MultiStartFit {
  inference::OptimizationResult best;
  std::vector<LocalMinimum> other_minima;
};

// The values of mu besides `mu0` the joint fit starts from: the measurement
// values, in their order, each farther than `step` (the problem's
// sigma_total) from mu0 and from every value already taken.
std::vector<double> further_mu_starts(const CombinationHandle& handle, double mu0, double step);

// minimize_gvm from `start`, then from `start` with mu replaced by each
// further start and every other parameter 0. The first fit's error is
// returned; a further start whose fit fails is passed over. The best is the
// lowest value (the first fit on a tie).
CoreResult<MultiStartFit> minimize_gvm_from_every_start(const inference::OptimizerConfig& config,
                                                        CachedGvmObjective& objective, const CombinationHandle& handle,
                                                        std::span<const double> start,
                                                        std::span<const inference::Bound> bounds);

// Refuses an interval [lower, upper] that is not the whole confidence set:
// another minimum of the profile lies outside it below `target` (the best
// value plus half the chi-square quantile), so the set holds a second region
// there. Computation error naming the region's minimum.
CoreResult<void> refuse_split_confidence_set(const CombinationProblem& problem,
                                             std::span<const LocalMinimum> other_minima, double fval, double target,
                                             double lower, double upper, double ci_level);

}  // namespace qx::combination
