// Nuisance-parameter ranking of unbinned models.
#include "unbinned/ranking.hpp"

#include <cmath>
#include <limits>

#include "inference/binned_model.hpp"
#include "inference/likelihood_model.hpp"
#include "core/progress.hpp"

namespace qx::unbinned {

using core::CoreError;
using core::CoreResult;

namespace {

// Measures how far the POI's best fit moves when a constrained parameter is held at each end of
// its post-fit interval. The nominal fit comes first, because its parameters and uncertainties
// supply the held values, the refits' starting point and the reference for the shifts. A failed
// nominal fit ends the ranking, while a failed refit only leaves gaps in its record. Records keep
// the model's order; the entries are the subset with two converged refits and are sorted at the
// end.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The default state, with no values and not converged, is what a failed refit looks like; a
// parameter that could not be held at all keeps it too.
struct Refit {
  std::optional<double> mu;
  bool converged = false;
  std::optional<std::uint64_t> n_iter;
  std::optional<double> nll;
};

Refit refit_at(const inference::OptimizerConfig& config, const UnbinnedModel& model, std::size_t j, double value,
               const std::vector<double>& best, std::size_t poi) {
  const UnbinnedModel fixed = inference::with_parameter_fixed(model, j, value);
  std::vector<double> start = best;
  // The start must agree with the value at which the copy holds the parameter; the other entries
  // begin at the nominal best fit.
  start[j] = value;
  auto fit = inference::fit_minimum_from(config, fixed, start);
  Refit r;
  // The error is dropped here on purpose of the record: empty optionals mark the failure and the
  // remaining parameters are still ranked.
  if (!fit) return r;
  r.converged = fit->converged;
  r.n_iter = fit->n_iter;
  r.nll = fit->fval;
  if (poi < fit->parameters.size()) r.mu = fit->parameters[poi];
  return r;
}

}  // namespace

CoreResult<UnbinnedRanking> rank_nuisance_parameters(const inference::OptimizerConfig& config,
                                                     const UnbinnedModel& model) {
  const auto poi = model.poi_index();
  if (!poi) return core::fail(CoreError::validation("unbinned-ranking requires model.poi in the spec"));
  auto nominal = inference::mle_fit(config, model);
  if (!nominal) return core::fail(nominal.error());
  UnbinnedRanking out;
  out.poi_index = *poi;
  out.nominal = std::move(*nominal);
  // Bound after the move, so it refers to the result that is returned and not to the emptied
  // local.
  const inference::FitResult& fit = out.nominal;
  out.mu_hat = *poi < fit.parameters.size() ? fit.parameters[*poi] : kNaN;
  out.nll_hat = fit.nll;

  const auto& params = model.parameters();
  for (std::size_t j = 0; j < params.size(); ++j) {
    const UnbinnedParameter& p = params[j];
    if (j == *poi || !p.constraint) continue;
    const auto [lo, hi] = p.bounds;
    if (std::fabs(hi - lo) < 1e-12) continue;
    const double m = p.constraint->mean;
    const double s = p.constraint->sigma;
    // Sigma divides the pull and the constraint below, so zero, negative, infinite and NaN widths
    // are skipped without a record.
    if (!(std::isfinite(s) && s > 0.0)) continue;

    RankingRefitRecord rec;
    rec.name = p.name;
    rec.param_index = j;
    rec.center = m;
    rec.sigma = s;
    rec.theta_hat = j < fit.parameters.size() ? fit.parameters[j] : kNaN;
    const double sigma_hat = j < fit.uncertainties.size() ? fit.uncertainties[j] : kNaN;
    // Held at the best fit plus and minus the post-fit uncertainty; without
    // a usable best fit or uncertainty there is no value to hold it at and
    // both refits count as failed.
    Refit up;
    Refit down;
    if (auto held = inference::postfit_held_values(p.name, rec.theta_hat, sigma_hat, p.bounds)) {
      rec.val_up = held->up;
      rec.val_down = held->down;
      up = refit_at(config, model, j, rec.val_up, fit.parameters, *poi);
      down = refit_at(config, model, j, rec.val_down, fit.parameters, *poi);
    } else {
      rec.val_up = kNaN;
      rec.val_down = kNaN;
    }
    // With a best fit of 0.5, a center of 0, a sigma of 1 and an uncertainty of 0.8, the pull is
    // 0.5 and the constraint 0.8. A NaN best fit or uncertainty carries through.
    rec.pull = (rec.theta_hat - m) / s;
    rec.constraint = (j < fit.uncertainties.size() ? fit.uncertainties[j] : kNaN) / s;
    rec.mu_up = up.mu;
    rec.mu_down = down.mu;
    if (up.mu) rec.delta_mu_up = *up.mu - out.mu_hat;
    if (down.mu) rec.delta_mu_down = *down.mu - out.mu_hat;
    rec.converged_up = up.converged;
    rec.converged_down = down.converged;
    rec.n_iter_up = up.n_iter;
    rec.n_iter_down = down.n_iter;
    rec.nll_up = up.nll;
    rec.nll_down = down.nll;
    // A refit that ended without converging still leaves its shift in the record, but one such
    // side is enough to keep the parameter out of the entries.
    if (up.converged && down.converged && up.mu && down.mu) {
      out.entries.push_back({p.name, *rec.delta_mu_up, *rec.delta_mu_down, rec.pull, rec.constraint});
    }
    out.records.push_back(std::move(rec));
    // Progress counts one step per recorded parameter, not per refit; parameters skipped above
    // count nothing.
    core::progress::step(core::progress::Unit::refit);
  }
  inference::sort_ranking(out.entries);
  return out;
}

}  // namespace qx::unbinned
