// The numerical-paper solver: the gamma-variance model fitted in the paper
// parameterisation (one theta per measurement and systematic), started from
// the analytic perturbative solution when one is available, with a profile
// interval whose two sides may start from warm endpoints, bracket with cheap
// fits and refine with precise ones. Internal (Eigen).
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "combination/numerical.hpp"
#include "combination/warm_start.hpp"

namespace qx::combination {

// The warm start from the perturbative solution: its centre at the scan's
// estimate, and, inside the validity radius, vectors at both perturbative
// interval ends. None for problems with n times the spec's systematic count
// of 2048 or more, outside 0 < ci_level < 1, or when the scan or the mapping
// fails.
std::optional<PaperWarmStart> perturbative_paper_warm_start(const PaperGvmObjective& objective, double ci_level);

// The joint fit: from the warm start's centre, else from the perturbative
// estimate mapped to paper parameters, else from the covariance-weighted
// estimate with every theta and log-variance 0; and from each further start
// (joint_starts.hpp). The lowest minimum is the fit.
CoreResult<GvmFit> fit_paper_gvm_model(PaperGvmObjective& objective, std::span<const inference::Bound> bounds,
                                       const std::vector<double>* warm_center);

// One end of the paper profile interval; `step` as for
// numerical_profile_endpoint.
CoreResult<ProfileEnd> paper_profile_endpoint(inference::ObjectiveFunction& objective,
                                              std::span<const inference::Bound> bounds,
                                              const inference::OptimizerConfig& coarse,
                                              const inference::OptimizerConfig& precise, std::vector<double> x_hat,
                                              double fval, double direction, double step, double target, double max_eoe,
                                              const WarmEndpoint* warm);

// Both ends as a fork-join pair; the lower side's error first.
CoreResult<ProfileInterval> paper_profile_interval(PaperGvmObjective& objective,
                                                   std::span<const inference::Bound> bounds,
                                                   const std::vector<double>& x_hat, double fval, double q,
                                                   const PaperWarmStart* warm);

// The joint fit and its interval: the steps shared by the solver and the
// numerical-paper refit of a calibration toy. The warm start is the given
// one, else perturbative_paper_warm_start.
struct PaperSolution {
  GvmFit fit;
  double lower = 0.0;
  double upper = 0.0;
  bool interval_converged = true;  // the fits the two ends were read from
};
CoreResult<PaperSolution> solve_numerical_paper(const CombinationHandle& handle, double ci_level,
                                                const std::optional<PaperWarmStart>& warm_start);

// The solver "numerical-paper".
CoreResult<MeasurementCombinationResult> combine_numerical_paper(const CombinationHandle& handle, double ci_level,
                                                                 const std::optional<PaperWarmStart>& warm_start);

}  // namespace qx::combination
