// The gamma-variance (error-on-error) likelihood of a combination as
// objectives of the bounded minimiser (G. Cowan, EPJC 79 (2019) 133; E.
// Canonero, A. Brazzale, G. Cowan, EPJC 83 (2023) 1100). Each uncertain
// systematic s has nuisance parameters theta_s, constrained around its
// aux_mean with a variance scaled by v_s = exp(lambda_s), and lambda_s is
// constrained by a gamma-distributed estimate of that variance with shape
// 1/(4 eps_s^2). Two parameterisations:
//
// - component (GvmObjective): per systematic one coordinate z per retained
//   eigen-direction of its regularised correlation, theta = aux_mean + F z,
//   so that z is constrained around 0;
// - paper (PaperGvmObjective): per systematic one theta per measurement in
//   units of its magnitudes, constrained through the inverse correlation.
//
// Thread safety: an objective may be called from several threads at once
// (the two ends of a profile interval are searched in parallel). A mutex
// guards only the one-entry cache of the last point; evaluations run outside
// it and read the shared problem only.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "combination/problem.hpp"
#include "inference/optimize/optimizer.hpp"

namespace qx::combination {

// lambda bounds: every variance scale within [1e-6, 1e6].
inline constexpr double kLogVarianceBound = 13.815510557964274;
inline constexpr double kThetaBound = 50.0;

// One evaluation: the point, the gradient and the value together.
struct GvmEvaluation {
  std::vector<double> params;
  std::vector<double> gradient;
  double value = 0.0;
};

// A fitted state on the per-measurement scale: per uncertain systematic its
// theta vector (n entries, in units of its magnitudes) and its variance scale.
struct GvmProfile {
  std::vector<std::vector<double>> thetas;
  std::vector<double> variance_scales;
};

// The value/gradient cache shared by both objectives. Asking for the value
// and then the gradient at the same point costs one evaluation.
class CachedGvmObjective : public inference::ObjectiveFunction {
 public:
  CoreResult<double> value(std::span<const double> x) final;
  CoreResult<std::vector<double>> gradient(std::span<const double> x) final;

  // The uncached evaluation behind both operations.
  virtual CoreResult<GvmEvaluation> evaluate(std::span<const double> x) const = 0;

  // When the problem profiles its thetas in closed form
  // (CombinationProblem::thetas_in_closed_form) the evaluation does not read
  // the theta entries of x (their gradient is 0); this writes their profiled
  // values into x. Nothing otherwise. minimize_gvm calls it on every result.
  virtual CoreResult<void> write_profiled_thetas(std::vector<double>& x) const = 0;

  // Number of uncached evaluations so far.
  std::uint64_t evaluations() const noexcept { return evaluations_.load(std::memory_order_relaxed); }

  // Per parameter, the factor the minimiser's coordinate is this one's
  // multiple of: 1/sigma_total at mu, so that the minimiser measures mu in
  // standard errors of the covariance-weighted estimate and works alike in
  // every unit of the measurements; sqrt(1/(4 eps^2)) at a log-variance
  // whose curvature that term dominates (eps below 0.05); 1 elsewhere. With
  // a small eps the curvature in lambda is 1/(4 eps^2) against about 1 for
  // the others, and the quasi-Newton steps stall long before the minimum.
  virtual std::vector<double> coordinate_scales() const = 0;

 private:
  CoreResult<GvmEvaluation> cached_or_evaluated(std::span<const double> x, bool& hit);

  std::mutex mu_;  // guards cache_ only
  std::optional<GvmEvaluation> cache_;
  std::atomic<std::uint64_t> evaluations_{0};
};

// The component parameterisation over a handle that outlives it.
class GvmObjective final : public CachedGvmObjective {
 public:
  explicit GvmObjective(const CombinationHandle& handle) : handle_(handle) {}
  CoreResult<GvmEvaluation> evaluate(std::span<const double> x) const override;
  std::vector<double> coordinate_scales() const override;
  CoreResult<void> write_profiled_thetas(std::vector<double>& x) const override;
  const CombinationHandle& handle() const { return handle_; }

 private:
  const CombinationHandle& handle_;
};

// The component negative log-likelihood and its gradient at x (length
// n_params, else Validation "objective parameter length mismatch: got={}
// expected={}").
CoreResult<GvmEvaluation> evaluate_gvm_objective(const CombinationHandle& handle, std::span<const double> x);

// Layout of the paper parameter vector: mu at 0; systematic i owns the theta
// range [1 + i (n + 1), 1 + i (n + 1) + n) and the log-variance index after it.
struct PaperParameterLayout {
  std::vector<IndexRange> theta_ranges;
  std::vector<std::size_t> variance_indices;
  std::size_t n_params = 1;
};

// The paper parameterisation: the layout and the objective in one record.
// Holds its own copy of the handle (values and shared problem).
class PaperGvmObjective final : public CachedGvmObjective {
 public:
  // PaperParameterLayout::new: the layout of the handle's problem and an
  // empty cache.
  explicit PaperGvmObjective(CombinationHandle handle);
  CoreResult<GvmEvaluation> evaluate(std::span<const double> x) const override;
  std::vector<double> coordinate_scales() const override;
  CoreResult<void> write_profiled_thetas(std::vector<double>& x) const override;
  const PaperParameterLayout& layout() const { return layout_; }
  const CombinationHandle& handle() const { return handle_; }

 private:
  CombinationHandle handle_;
  PaperParameterLayout layout_;
};

// The paper negative log-likelihood and its gradient (Validation "paper
// objective parameter length mismatch: got={} expected={}").
CoreResult<GvmEvaluation> evaluate_paper_objective(const PaperGvmObjective& objective, std::span<const double> x);

// The Gaussian part of the likelihood with the thetas profiled out at mu and
// the log-variances lambda_s (one per uncertain systematic, problem order):
// with d = y - mu - sum_s aux_mean_s m_s and M = V0 + sum_s v_s Gamma_s
// Gamma_s', v_s = exp(lambda_s), the minimum over the thetas of
// 1/2 r'V0^-1 r + sum_s |z_s|^2 / (2 v_s) is 1/2 d'M^-1 d, reached at
// z_s = v_s Gamma_s' M^-1 d. M holds V0 itself, not its inverse, so a
// singular V0 (a measurement without statistical error) fixes its residual
// to 0 as the model says, where the precision's pseudo-inverse would drop
// it. The value, its derivatives by mu and by each lambda_s, and the z_s.
struct ProfiledThetas {
  double value = 0.0;
  double d_mu = 0.0;
  std::vector<double> d_log_variances;
  std::vector<Vector> coordinates;
};
CoreResult<ProfiledThetas> profile_thetas_in_closed_form(const CombinationHandle& handle, double mu,
                                                         std::span<const double> log_variances);

// The objective at the saturated point (every residual 0, every theta at its
// aux_mean, every log-variance at its optimum there): the sum over uncertain
// systematics of K (1 - ln(1 + 2 eps^2 k)) - 1/(4 eps^2), k the number of its
// nuisance parameters (the objectives leave out the constants 1/(4 eps^2)). Goodness-of-fit statistics are measured
// from it, so that they are Cowan's profiled -2 ln L and agree across parameterisations.
double saturated_gvm_value(const CombinationProblem& problem);
double saturated_paper_value(const CombinationProblem& problem);

// Bounds of the component parameters: mu bounds, thetas [-50, 50],
// log-variances [-ln 1e6, ln 1e6].
std::vector<inference::Bound> gvm_parameter_bounds(const CombinationProblem& problem);

// The same for the paper layout.
std::vector<inference::Bound> paper_parameter_bounds(const PaperGvmObjective& objective);

// minimize_bounded over a gamma-variance objective in the coordinates of its
// coordinate_scales(); start, bounds and the result are in its own.
CoreResult<inference::OptimizationResult> minimize_gvm(const inference::OptimizerConfig& config,
                                                       CachedGvmObjective& objective, std::span<const double> start,
                                                       std::span<const inference::Bound> bounds);

// minimize_bounded with mu held at `mu`: bounds and start copied with entry 0
// set to (mu, mu) and mu; through minimize_gvm for a gamma-variance objective.
CoreResult<inference::OptimizationResult> fit_with_fixed_mu(inference::ObjectiveFunction& objective,
                                                            std::span<const inference::Bound> bounds,
                                                            std::span<const double> start, double mu,
                                                            const inference::OptimizerConfig& config);

// The fit configurations of the engine.
inference::OptimizerConfig joint_fit_config();    // 5000, 1e-9, 30, no smooth bounds, profile 0
inference::OptimizerConfig coarse_fit_config();   // 500, 1e-5, 5, profile 1
inference::OptimizerConfig precise_fit_config();  // 2000, 1e-7, 10, profile 2

}  // namespace qx::combination
