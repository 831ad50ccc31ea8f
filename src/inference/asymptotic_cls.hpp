// The prepared asymptotic CLs context of a binned model: the observed model,
// its background-only Asimov model and their unconditional fits, with the
// test at one mu, the observed and expected upper limits by bracketing and
// bisection, and the CLs scan over a grid.
//
// Thread safety: the context is immutable after creation; operations copy
// the models they change, so one context may serve several threads. Called
// outside a parallel section, independent fits of one test (the two starts
// of a held fit, the observed and the Asimov held fits) run side by side on
// the process-wide pool.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/progress.hpp"
#include "inference/asimov.hpp"
#include "inference/binned_model.hpp"
#include "inference/hypotest.hpp"
#include "inference/optimize/lbfgs.hpp"
#include "inference/profile_likelihood.hpp"
#include "inference/test_statistics.hpp"

namespace qx::inference {

namespace detail {

// The free minimum (nll, mu) a test at mu measures its q_mu against: the
// given one, unless the held fit lies below it at a mu the free fit may take
// (within the POI's bounds). The free fit has then stopped in a worse
// minimum; it is searched again from the held fit's point and the lower of
// the two is used, so that q_mu is not clipped at 0 only because its
// reference was the worse one.
template <BinnedModel M>
std::pair<double, double> free_reference(const OptimizerConfig& config, const M& model, std::size_t poi,
                                         double nll_hat, double mu_hat, const OptimizationResult& held, double mu) {
  const std::vector<Bound> bounds = model.parameter_bounds();
  const bool feasible = poi < bounds.size() && bounds[poi].first <= mu && mu <= bounds[poi].second;
  const double slack = std::max(config.tol, 1e-12 * std::fabs(nll_hat));
  if (!feasible || !held.converged || !(held.fval < nll_hat - slack)) return {nll_hat, mu_hat};
  auto again = fit_minimum_from(config, model, held.parameters);
  if (!again || !again->converged || !(again->fval < nll_hat) || poi >= again->parameters.size()) {
    return {nll_hat, mu_hat};
  }
  return {again->fval, again->parameters[poi]};
}

// How close to a kink a held minimum's parameter must end for the far side
// to be searched as well (in units of the parameter, whose constraint width
// is 1 for the interpolated modifiers), and the step beyond the kink at
// which the fall of the far side is looked for.
inline constexpr double kNearKink = 0.5;
inline constexpr double kFarSideStep = 1e-3;

// The held minimum `fit` of `held` searched again beyond each kink its
// parameters ended close to (kNearKink), but not on (the minimiser's own
// sweep tries both sides of a kink a parameter sits on). A minimum of the
// far side needs the parameters that go with it moved as well, so a look
// from the minimum along the one parameter does not show it; where the
// objective falls from the kink into the far side (the other parameters as
// at the minimum), the search runs from the minimum with that parameter
// mirrored across the kink, first confined to the far side, so the first
// steps cannot fall back (one search, without the sweep of the joints: it
// only judges whether the far side is lower), and then free, swept whole,
// where that is lower. Without it the
// minimum a test reports would depend on which side its start lay (a scan's
// or a bisection's neighbour). A clearly lower minimum (clearly_lower)
// replaces `fit`; searches that fail are dropped.
template <BinnedModel M>
void search_beyond_near_kinks(const OptimizerConfig& config, const M& held, std::span<const KinkSite> sites,
                              OptimizationResult& fit) {
  const std::vector<double> base = fit.parameters;
  const std::vector<Bound> bounds = held.parameter_bounds();
  std::optional<std::remove_cvref_t<decltype(held.prepare_nll())>> nll;
  OptimizerConfig judge = config;
  judge.sweep_joints = false;
  // Every far side starts at the minimum with one parameter moved: the
  // kinks the others sit on are held from the first step, and the
  // curvature is measured once for all of them.
  detail::ScaleCache scales;
  judge.start_near_minimum = true;
  judge.scale_cache = &scales;
  for (const KinkSite& site : sites) {
    const std::size_t j = site.index;
    if (!site.kinked || j >= base.size() || j >= bounds.size()) continue;
    const double off = base[j] - site.at;
    if (off == 0.0 || !(std::fabs(off) <= kNearKink)) continue;
    const double step = off < 0.0 ? kFarSideStep : -kFarSideStep;
    if (!(bounds[j].first <= site.at + step && site.at + step <= bounds[j].second)) continue;
    if (!nll) nll.emplace(held.prepare_nll());
    std::vector<double> look = base;
    look[j] = site.at;
    const auto at_kink = nll->nll(look);
    look[j] = site.at + step;
    const auto beyond = nll->nll(look);
    if (!at_kink || !beyond || !(*beyond < *at_kink)) continue;
    M side = held;
    Bound& b = side.mutable_parameters()[j].bounds;
    (off < 0.0 ? b.first : b.second) = site.at;
    std::vector<double> start = base;
    start[j] = std::clamp(site.at - off, b.first, b.second);
    auto confined = fit_minimum_from(judge, side, start);
    if (!confined || !clearly_lower(*confined, fit, config.tol)) continue;
    auto free = fit_minimum_from(config, held, confined->parameters);
    if (free && clearly_lower(*free, fit, config.tol)) fit = std::move(*free);
  }
}

}  // namespace detail

// The fit with the POI fixed at mu and its q_mu against (nll_hat, mu_hat),
// searched from the model's initial values and from `free_point` (the free
// fit's best point, when given; its POI entry is replaced by mu), keeping
// the lower minimum, and then beyond the kinks it ended close to
// (detail::search_beyond_near_kinks; see also detail::free_reference). The
// result depends on mu alone, not on tests made before it, so a limit found
// by bisection is where this test crosses alpha.
template <BinnedModel M>
CoreResult<FixedPoiFit> fixed_poi_fit(const OptimizerConfig& config, const M& model, double nll_hat, double mu_hat,
                                      std::size_t poi_index, double mu, std::span<const double> free_point = {}) {
  const M copy = with_parameter_fixed(model, poi_index, mu);
  const std::vector<double> from_free = with_entry(free_point, poi_index, mu);
  auto fit = two_start_minimum(config, copy, {}, from_free);
  if (!fit) return core::fail(fit.error());
  detail::search_beyond_near_kinks(config, copy, declared_joints(model), *fit);
  if (!fit->converged) {
    core::log::warn(kHypotestTarget, "hypotest: fixed fit did not converge for mu_test=" + core::format_shortest(mu) +
                                         ": " + fit->message + " (continuing with best-found)");
  }
  const auto [reference_nll, reference_mu] =
      detail::free_reference(config, model, poi_index, nll_hat, mu_hat, *fit, mu);
  FixedPoiFit r;
  r.q_mu = q_mu(fit->fval, reference_nll, reference_mu, mu);
  r.nll_mu = fit->fval;
  r.n_iter = fit->n_iter;
  r.converged = fit->converged;
  return r;
}

namespace detail {

// The bracket [lo, hi] is close enough when its relative width is below
// rtol, or when no double lies strictly between its ends (the crossing is
// then known to the last bit, whatever rtol asks).
inline bool bracket_closed(double lo, double hi, double rtol) {
  const double mid = (lo + hi) * 0.5;
  return std::fabs(hi - lo) / std::max(std::fabs(hi), 1.0) < rtol || mid <= lo || mid >= hi;
}

// Brackets the crossing of f with alpha in [lo, hi] (lo raised to 0, hi
// doubled at most 50 times) and bisects it. A search whose bracket is not
// closed after max_iter steps fails: its midpoint is no limit to the asked
// tolerance. The loop ends by itself whatever max_iter says, since a bracket
// of two neighbouring doubles counts as closed.
template <class F>
CoreResult<double> bracket_and_bisect(F&& f, double alpha, double lo, double hi, double rtol, unsigned max_iter,
                                      bool observed) {
  using core::CoreError;
  using core::format_shortest;
  if (lo < 0.0) lo = 0.0;
  if (lo >= hi || !std::isfinite(lo) || !std::isfinite(hi)) {
    return core::fail(
        CoreError::validation("Invalid bracket: lo=" + format_shortest(lo) + " hi=" + format_shortest(hi)));
  }
  auto f_lo = f(lo);
  if (!f_lo) return core::fail(f_lo.error());
  if (*f_lo < alpha) {
    const std::string name = observed ? "CLs" : "f";
    return core::fail(CoreError::validation("Lower bracket does not satisfy " + name + "(lo) >= alpha: " + name + "(" +
                                            format_shortest(lo) + ")=" + format_shortest(*f_lo) + " < " +
                                            format_shortest(alpha)));
  }
  auto f_hi = f(hi);
  if (!f_hi) return core::fail(f_hi.error());
  for (int k = 0; *f_hi > alpha; ++k) {
    if (k == 50) {
      if (observed) {
        return core::fail(CoreError::validation("Failed to bracket limit: CLs(hi)=" + format_shortest(*f_hi) +
                                                " still > alpha=" + format_shortest(alpha) + " after expansions"));
      }
      return core::fail(CoreError::validation("Failed to bracket limit after expansions"));
    }
    hi *= 2.0;
    f_hi = f(hi);
    if (!f_hi) return core::fail(f_hi.error());
    core::progress::step(core::progress::Unit::limit_step);
  }
  bool closed = bracket_closed(lo, hi, rtol);
  for (unsigned it = 0; it < max_iter && !closed; ++it) {
    const double mid = (lo + hi) * 0.5;
    auto f_mid = f(mid);
    if (!f_mid) return core::fail(f_mid.error());
    if (*f_mid > alpha) {
      lo = mid;
    } else {
      hi = mid;
    }
    closed = bracket_closed(lo, hi, rtol);
    core::progress::step(core::progress::Unit::limit_step);
  }
  if (!closed) {
    return core::fail(CoreError::computation(
        std::string(observed ? "observed" : "expected") + " limit not found to rtol=" + format_shortest(rtol) +
        " within max_iter=" + std::to_string(max_iter) +
        " bisection steps: the crossing lies between lo=" + format_shortest(lo) + " and hi=" + format_shortest(hi)));
  }
  return (lo + hi) * 0.5;
}

inline CoreResult<void> check_alpha(double alpha) {
  if (!(alpha > 0.0 && alpha < 1.0)) {
    return core::fail(core::CoreError::validation("alpha must be in (0,1), got " + core::format_shortest(alpha)));
  }
  return {};
}

// A relative tolerance is a finite number >= 0 (0 asks for the crossing to
// the last bit).
inline CoreResult<void> check_rtol(double rtol) {
  if (!(rtol >= 0.0 && std::isfinite(rtol))) {
    return core::fail(
        core::CoreError::validation("rtol must be a finite number >= 0, got " + core::format_shortest(rtol)));
  }
  return {};
}

// The fits and statistics of one test are all finite, or the test has no
// verdict: an overflowing or undefined likelihood (a tested value far
// outside what the model can evaluate) would otherwise read as CLs 0 or 1,
// since q_mu turns a NaN difference into 0.
inline CoreResult<void> check_finite_test(const HypotestResult& r, double nll_mu, double nll_mu_a) {
  if (std::isfinite(nll_mu) && std::isfinite(nll_mu_a) && std::isfinite(r.q_mu) && std::isfinite(r.q_mu_a) &&
      std::isfinite(r.teststat) && std::isfinite(r.clsb) && std::isfinite(r.clb) && std::isfinite(r.cls)) {
    return {};
  }
  using core::format_shortest;
  return core::fail(core::CoreError::computation(
      "the test at mu_test=" + format_shortest(r.mu_test) + " has non-finite statistics: NLL=" +
      format_shortest(nll_mu) + " NLL_A=" + format_shortest(nll_mu_a) + " q_mu=" + format_shortest(r.q_mu) +
      " q_mu_A=" + format_shortest(r.q_mu_a) + " CLs+b=" + format_shortest(r.clsb) + " CLb=" + format_shortest(r.clb)));
}

// Warns once when a limit search tests a mu above both the bracket it was
// handed and the POI's upper bound: the bracket was widened past the range
// the model gives the POI, and the limit may lie outside it.
class WideningWatch {
 public:
  WideningWatch(std::string search, double hi, std::string poi, double bound)
      : search_(std::move(search)), hi_(hi), poi_(std::move(poi)), bound_(bound) {}
  void tested(double mu) {
    if (warned_ || !(mu > hi_) || !(mu > bound_)) return;
    warned_ = true;
    core::log::warn(kHypotestTarget,
                    "the " + search_ + " limit search widened its bracket to hi=" + core::format_shortest(mu) +
                        ", past the upper bound " + core::format_shortest(bound_) + " of the POI '" + poi_ + "'");
  }

 private:
  std::string search_;
  double hi_;
  std::string poi_;
  double bound_;
  bool warned_ = false;
};

}  // namespace detail

template <BinnedModel M>
class AsymptoticCLsContext {
 public:
  // Runs the unconditional fit, the background-only fit, builds the Asimov
  // model at its point and fits it.
  static CoreResult<AsymptoticCLsContext> create(const OptimizerConfig& config, const M& model) {
    using core::CoreError;
    const auto poi = model.poi_index();
    if (!poi) return core::fail(CoreError::validation("No POI defined"));
    const auto checked = checked_poi(model);
    if (!checked) return core::fail(checked.error());

    const std::vector<double> init = model.parameter_init();
    auto free_fit = fit_minimum_from(config, model, init);
    if (!free_fit) return core::fail(free_fit.error());
    if (!free_fit->converged) {
      return core::fail(CoreError::validation("Free fit on observed data did not converge: " + free_fit->message));
    }

    std::vector<double> truth;
    CoreResult<M> asimov = asimov_model_at(config, model, *poi, 0.0, free_fit->parameters, &truth);
    if (!asimov) return core::fail(asimov.error());

    // The Asimov data's minimum is the point they were made at: the search
    // starts there, where it has nothing left to find but the joints' other
    // sides.
    auto a_fit = fit_minimum_from(config, *asimov, truth);
    if (!a_fit) return core::fail(a_fit.error());
    if (!a_fit->converged) {
      return core::fail(CoreError::validation("Free fit on Asimov data did not converge: " + a_fit->message));
    }
    return AsymptoticCLsContext(model, std::move(*asimov), *poi, std::move(*free_fit), std::move(*a_fit));
  }

  CoreResult<HypotestResult> hypotest(const OptimizerConfig& config, double mu) const {
    // The observed and the Asimov held fits are independent: side by side
    // where the pool allows.
    auto [obs, asi] = run_both(
        [&] { return fixed_poi_fit(config, model_, nll_hat_, mu_hat_, poi_index_, mu, theta_hat_); },
        [&] {
          return fixed_poi_fit(config, asimov_model_, nll_hat_asimov_, mu_hat_asimov_, poi_index_, mu,
                               theta_hat_asimov_);
        });
    if (!obs) return core::fail(obs.error());
    if (!asi) return core::fail(asi.error());
    const AsymptoticCls c = asymptotic_cls(obs->q_mu, asi->q_mu);
    HypotestResult r{mu, c.cls, c.clsb, c.clb, c.teststat, obs->q_mu, asi->q_mu, mu_hat_};
    if (auto ok = detail::check_finite_test(r, obs->nll_mu, asi->nll_mu); !ok) return core::fail(ok.error());
    return r;
  }

  CoreResult<double> upper_limit(const OptimizerConfig& config, double alpha, double lo, double hi, double rtol,
                                 unsigned max_iter) const {
    if (auto ok = detail::check_alpha(alpha); !ok) return core::fail(ok.error());
    if (auto ok = detail::check_rtol(rtol); !ok) return core::fail(ok.error());
    detail::WideningWatch watch = widening_watch("observed", hi);
    auto cls = [&](double m) -> CoreResult<double> {
      watch.tested(m);
      auto r = hypotest(config, m);
      if (!r) return core::fail(r.error());
      return r->cls;
    };
    return detail::bracket_and_bisect(cls, alpha, lo, hi, rtol, max_iter, true);
  }

  CoreResult<std::pair<double, std::array<double, 5>>> upper_limits(const OptimizerConfig& config, double alpha,
                                                                    double lo, double hi, double rtol,
                                                                    unsigned max_iter) const {
    auto observed = upper_limit(config, alpha, lo, hi, rtol, max_iter);
    if (!observed) return core::fail(observed.error());
    std::array<double, 5> expected{};
    detail::WideningWatch watch = widening_watch("expected", hi);
    for (std::size_t i = 0; i < 5; ++i) {
      auto f = [&](double m) -> CoreResult<double> {
        watch.tested(m);
        auto a =
            fixed_poi_fit(config, asimov_model_, nll_hat_asimov_, mu_hat_asimov_, poi_index_, m, theta_hat_asimov_);
        if (!a) return core::fail(a.error());
        if (!std::isfinite(a->nll_mu) || !std::isfinite(a->q_mu)) {
          return core::fail(core::CoreError::computation(
              "the Asimov test at mu_test=" + core::format_shortest(m) + " has non-finite statistics: NLL_A=" +
              core::format_shortest(a->nll_mu) + " q_mu_A=" + core::format_shortest(a->q_mu)));
        }
        return expected_cls_band(std::sqrt(a->q_mu))[i];
      };
      auto lim = detail::bracket_and_bisect(f, alpha, lo, hi, rtol, max_iter, false);
      if (!lim) return core::fail(lim.error());
      expected[i] = *lim;
    }
    return std::pair{*observed, expected};
  }

  CoreResult<HypotestScanResult> scan(const OptimizerConfig& config, double alpha, std::span<const double> grid) const {
    if (grid.size() < 2) return core::fail(core::CoreError::validation("scan must have at least 2 points"));
    if (auto ok = detail::check_alpha(alpha); !ok) return core::fail(ok.error());
    HypotestScanResult r;
    r.mu_values.assign(grid.begin(), grid.end());
    std::vector<double> warm_obs;
    std::vector<double> warm_asimov;
    std::vector<OptimizationResult> obs_fits;
    std::vector<OptimizationResult> asimov_fits;
    for (double mu : grid) {
      auto fit = scan_fit(config, model_, warm_obs, mu, theta_hat_, "hypotest scan: fixed fit");
      if (!fit) return core::fail(fit.error());
      obs_fits.push_back(std::move(*fit));
      auto a_fit = scan_fit(config, asimov_model_, warm_asimov, mu, theta_hat_asimov_, "hypotest scan: fixed fit (Asimov)");
      if (!a_fit) return core::fail(a_fit.error());
      asimov_fits.push_back(std::move(*a_fit));
      core::progress::step(core::progress::Unit::scan_point);
    }
    // The neighbours' minima as further starts (see profile_scan.hpp).
    if (const std::vector<KinkSite> sites = declared_joints(model_); !sites.empty()) {
      for (auto* side : {&obs_fits, &asimov_fits}) {
        const M& base = side == &obs_fits ? model_ : asimov_model_;
        improve_from_neighbours(*side, grid, poi_index_, config.tol, sites,
                                [&](std::span<const double> start, std::size_t k) {
                                  return fit_minimum_from(config, with_parameter_fixed(base, poi_index_, grid[k]),
                                                          start);
                                });
      }
    }
    for (std::size_t k = 0; k < grid.size(); ++k) {
      const double q = scan_q(config, model_, obs_fits[k], grid[k], nll_hat_, mu_hat_);
      const double qa = scan_q(config, asimov_model_, asimov_fits[k], grid[k], nll_hat_asimov_, mu_hat_asimov_);
      r.cls_obs.push_back(asymptotic_cls(q, qa).cls);
      r.cls_exp.push_back(expected_cls_band(std::sqrt(qa)));
    }
    auto obs = locate_cls_crossing(alpha, r.mu_values, r.cls_obs);
    if (!obs) return core::fail(obs.error());
    r.obs_limit = obs->mu;
    r.obs_crossed = obs->inside;
    std::vector<double> column(grid.size());
    for (std::size_t j = 0; j < 5; ++j) {
      for (std::size_t k = 0; k < grid.size(); ++k) column[k] = r.cls_exp[k][j];
      auto lim = locate_cls_crossing(alpha, r.mu_values, column);
      if (!lim) return core::fail(lim.error());
      r.exp_limits[j] = lim->mu;
      r.exp_crossed[j] = lim->inside;
    }
    return r;
  }

  CoreResult<std::pair<double, std::array<double, 5>>> scan_result(const OptimizerConfig& config, double alpha,
                                                                   std::span<const double> grid) const {
    auto s = scan(config, alpha, grid);
    if (!s) return core::fail(s.error());
    // A curve that stays on one side of alpha gives only a grid end.
    if (auto why = scan_limits_failure(*s, alpha)) {
      return core::fail(core::CoreError::computation("no limit within the scan: " + *why));
    }
    return std::pair{s->obs_limit, s->exp_limits};
  }

  const M& model() const { return model_; }
  const M& asimov_model() const { return asimov_model_; }
  std::size_t poi_index() const { return poi_index_; }
  double nll_hat() const { return nll_hat_; }
  double mu_hat() const { return mu_hat_; }
  double nll_hat_asimov() const { return nll_hat_asimov_; }
  double mu_hat_asimov() const { return mu_hat_asimov_; }

 private:
  AsymptoticCLsContext(M model, M asimov, std::size_t poi, OptimizationResult free_fit, OptimizationResult a_fit)
      : model_(std::move(model)),
        asimov_model_(std::move(asimov)),
        poi_index_(poi),
        nll_hat_(free_fit.fval),
        mu_hat_(free_fit.parameters[poi]),
        nll_hat_asimov_(a_fit.fval),
        mu_hat_asimov_(a_fit.parameters[poi]),
        theta_hat_(std::move(free_fit.parameters)),
        theta_hat_asimov_(std::move(a_fit.parameters)) {}

  // The watch of a search handed the upper bracket `hi`.
  detail::WideningWatch widening_watch(std::string search, double hi) const {
    const std::vector<Bound> bounds = model_.parameter_bounds();
    const std::vector<std::string> names = model_.parameter_names();
    const double bound =
        poi_index_ < bounds.size() ? bounds[poi_index_].second : std::numeric_limits<double>::infinity();
    return detail::WideningWatch(std::move(search), hi, poi_index_ < names.size() ? names[poi_index_] : "?", bound);
  }

  // One warm-started fixed fit of the scan, searched also from the free
  // fit's point `theta_hat` and beyond the kinks it ended close to (the
  // lowest minimum is kept, as in every test).
  CoreResult<OptimizationResult> scan_fit(const OptimizerConfig& config, const M& base, std::vector<double>& warm,
                                          double mu, std::span<const double> theta_hat, const char* what) const {
    const M copy = with_parameter_fixed(base, poi_index_, mu);
    const std::vector<double> start = with_entry(warm, poi_index_, mu);
    auto fit = two_start_minimum(config, copy, start, with_entry(theta_hat, poi_index_, mu));
    if (!fit) return core::fail(fit.error());
    detail::search_beyond_near_kinks(config, copy, declared_joints(base), *fit);
    // A grid point the model cannot evaluate has no CLs: read as 0 it would
    // become a crossing, so the scan stops with an error instead.
    if (!std::isfinite(fit->fval)) {
      return core::fail(core::CoreError::computation(std::string(what) + " at mu_test=" + core::format_shortest(mu) +
                                                     " has a non-finite NLL=" + core::format_shortest(fit->fval)));
    }
    if (fit->converged) {
      warm = fit->parameters;
    } else {
      core::log::warn(kHypotestTarget, std::string(what) +
                                           " did not converge for mu_test=" + core::format_shortest(mu) + ": " +
                                           fit->message + " (continuing with best-found)");
    }
    return fit;
  }

  // q_mu of a scan's fixed fit.
  double scan_q(const OptimizerConfig& config, const M& base, const OptimizationResult& fit, double mu, double nll_hat,
                double mu_hat) const {
    const auto [reference_nll, reference_mu] = detail::free_reference(config, base, poi_index_, nll_hat, mu_hat, fit, mu);
    return q_mu(fit.fval, reference_nll, reference_mu, mu);
  }

  M model_;
  M asimov_model_;
  std::size_t poi_index_;
  double nll_hat_;
  double mu_hat_;
  double nll_hat_asimov_;
  double mu_hat_asimov_;
  std::vector<double> theta_hat_;         // the free fit's best point, observed data
  std::vector<double> theta_hat_asimov_;  // the same on the Asimov data
};

}  // namespace qx::inference
