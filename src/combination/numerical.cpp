// The numerical solver; see numerical.hpp.
#include "combination/numerical.hpp"

#include <cmath>

#include "combination/profile_result.hpp"
#include "combination/statistics.hpp"
#include "core/parallel_join.hpp"

namespace qx::combination {

// Finds the best fit of the model and its profile interval by numerical minimisation.
// fit_gvm_model starts from the estimate of blue_estimate with the other parameters at 0, then
// recovers thetas and variance scales from the winning parameters. combine_numerical_profile
// passes that fit to the interval search, which brackets and refines a crossing of the target on
// either side of mu_hat, and then checks for a second region. Unless the requested level is
// already one sigma, the search runs again for the standard error. The objective is built once and
// shared by the fit and the searches.
CoreResult<GvmFit> fit_gvm_model(const CombinationHandle& handle, GvmObjective& objective,
                                 std::span<const inference::Bound> bounds) {
  auto e = blue_estimate(handle);
  if (!e) return core::fail(e.error());
  const CombinationProblem& p = *handle.problem;
  std::vector<double> x0(p.n_params, 0.0);
  x0[0] = e->mu_hat;
  auto starts = minimize_gvm_from_every_start(joint_fit_config(), objective, handle, x0, bounds);
  if (!starts) return core::fail(starts.error());
  GvmFit fit;
  fit.other_minima = std::move(starts->other_minima);
  const inference::OptimizationResult* opt = &starts->best;
  // x refers into starts->best, so the move into fit.optimization has to wait until the loop is
  // done.
  const std::vector<double>& x = opt->parameters;
  for (std::size_t s = 0; s < p.gvm_systematics.size(); ++s) {
    const GvmSystematic& g = p.gvm_systematics[s];
    const IndexRange r = p.theta_ranges[s];
    // The parameter is the logarithm of the scale, which keeps the scale positive; its value 0
    // gives 1, the same as a systematic without such a parameter.
    fit.variance_scales.push_back(p.variance_indices[s] ? std::exp(x[*p.variance_indices[s]]) : 1.0);
    // The map views this systematic's slice of x without copying; loading and aux_mean carry it
    // back to the original thetas.
    const Vector theta =
        (g.loading * Eigen::Map<const Vector>(x.data() + r.start, static_cast<Eigen::Index>(r.size()))).array() +
        g.aux_mean;
    fit.original_thetas.emplace_back(theta.data(), theta.data() + theta.size());
    fit.theta_norms.push_back(g.theta_norm(theta));
  }
  fit.optimization = std::move(starts->best);
  return fit;
}

CoreResult<ProfileEnd> numerical_profile_endpoint(inference::ObjectiveFunction& objective,
                                                  std::span<const inference::Bound> bounds,
                                                  const inference::OptimizerConfig& config, std::vector<double> x_hat,
                                                  double fval, double direction, double step, double target,
                                                  double max_eoe) {
  // Read before x_hat is moved into the bracket point below.
  const double mu_hat = x_hat[0];
  const double t = max_of(target - fval, 0.0);
  // For a parabola of width step the crossing lies sqrt(2t) steps away, and the first stride goes
  // half as far again. With t = 1.92 that is about 1.96 steps and a stride of 2.94; with t = 0.05
  // the product is 0.47, so the stride is held at one step.
  double stride = max_of(1.5 * step * std::sqrt(2.0 * t), step);
  BracketPoint inner{mu_hat, fval, std::move(x_hat)};
  // Every expansion is measured from mu_hat.
  auto outer = expand_bracket(objective, bounds, config, inner, mu_hat, direction, stride, step, target);
  if (!outer) return core::fail(outer.error());
  // With no outer point, or one at the same mu, there is no bracket to refine, and the inner point
  // is the end.
  if (!*outer) return ProfileEnd{inner.mu, inner.converged};
  if ((*outer)->mu == inner.mu) return ProfileEnd{inner.mu, inner.converged};
  return refine_profile_endpoint(objective, bounds, config, std::move(inner), std::move(**outer), fval, target, step,
                                 max_eoe);
}

CoreResult<ProfileInterval> numerical_profile_interval(GvmObjective& objective, double sigma_total,
                                                       std::span<const inference::Bound> bounds,
                                                       const std::vector<double>& x_hat, double fval, double q) {
  // The objective is on the scale of -ln L while q belongs to -2 ln L, hence the half: q = 3.84
  // puts the target 1.92 above the minimum.
  const double target = fval + q / 2.0;
  const double step = sigma_total;
  const double max_eoe = max_error_on_error(*objective.handle().problem);
  const inference::OptimizerConfig config = joint_fit_config();
  std::optional<CoreResult<ProfileEnd>> lower;
  std::optional<CoreResult<ProfileEnd>> upper;
  // Each search takes its own copy of x_hat and fills its own optional, so neither depends on the
  // other's result. If both fail, the lower end's error is returned.
  core::join_two(
      [&] {
        lower.emplace(numerical_profile_endpoint(objective, bounds, config, x_hat, fval, -1.0, step, target, max_eoe));
      },
      [&] {
        upper.emplace(numerical_profile_endpoint(objective, bounds, config, x_hat, fval, 1.0, step, target, max_eoe));
      });
  if (!*lower) return core::fail(lower->error());
  if (!*upper) return core::fail(upper->error());
  return profile_interval_of(**lower, **upper);
}

CoreResult<MeasurementCombinationResult> combine_numerical_profile(const CombinationHandle& handle, double ci_level) {
  const CombinationProblem& p = *handle.problem;
  GvmObjective objective(handle);
  const std::vector<inference::Bound> bounds = gvm_parameter_bounds(p);
  auto fit = fit_gvm_model(handle, objective, bounds);
  if (!fit) return core::fail(fit.error());
  const double q = chi2_quantile_one_dof(ci_level);
  const double fval = fit->optimization.fval;
  auto interval = numerical_profile_interval(objective, p.sigma_total, bounds, fit->optimization.parameters, fval, q);
  if (!interval) return core::fail(interval.error());
  // Checked before the one-sigma search, so a refused interval costs no further minimisations.
  if (auto ok = refuse_split_confidence_set(p, fit->other_minima, fval, fval + q / 2.0, interval->lower,
                                            interval->upper, ci_level);
      !ok) {
    return core::fail(ok.error());
  }

  // The standard error: the interval where 2 NLL rises by 1.
  std::optional<CoreResult<ProfileInterval>> one_sigma;
  if (!is_one_sigma_level(ci_level)) {
    one_sigma.emplace(numerical_profile_interval(objective, p.sigma_total, bounds, fit->optimization.parameters, fval,
                                                 1.0));
    if (!*one_sigma) return core::fail(one_sigma->error());
  }
  // A reference into one of the two locals, which must both live until the result is built.
  const ProfileInterval& standard = one_sigma ? **one_sigma : *interval;

  const inference::OptimizationResult& opt = fit->optimization;
  return profile_solver_result(
      p, ci_level, kGofNumerical,
      ProfileOutcome{opt.parameters[0], interval->lower, interval->upper,
                     std::fabs(standard.upper - standard.lower) / 2.0, fval - saturated_gvm_value(p),
                     opt.converged && interval->converged && standard.converged,
                     OptimizerDiagnostics{std::string(kOptNumerical), opt.n_iter, opt.n_fev, opt.n_gev, opt.message},
                     fit->profile(), fit->theta_norms});
}

}  // namespace qx::combination
