// The prepared asymptotic CLs context of a binned model: the observed model,
// its background-only Asimov model and their unconditional fits, with the
// test at one mu, the observed and expected upper limits (a bracket widened
// within the POI's bounds, then Brent's method: inference/limit_search.hpp),
// and the CLs scan over a grid.
//
// The statistic is q-tilde (arXiv:1007.1727, eq. 16): against the free fit,
// or against the fit at mu = 0 where the free fit's mu lies below 0 (a POI
// whose bounds allow negative values). Every held fit is searched as
// inference/held_fit.hpp describes; a limit search or scan also starts each
// held fit from the minima of the nearest mu it has computed.
//
// Thread safety: the context is immutable after creation; operations copy
// the models they change and keep their own record of the fits they made,
// so one context may serve several threads. Called outside a parallel
// section, independent fits of one test (the starts of a held fit, the
// observed and the Asimov held fits) run side by side on the process-wide
// pool.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/progress.hpp"
#include "inference/asimov.hpp"
#include "inference/binned_model.hpp"
#include "inference/held_fit.hpp"
#include "inference/hypotest.hpp"
#include "inference/limit_search.hpp"
#include "inference/poi_range.hpp"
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

// The held minima one operation has computed on one data set, by mu.
using HeldRecord = std::map<double, std::vector<double>>;

// The starts `record` gives a held fit at mu besides the model's initial
// values and the free fit's point `free_point`: the minimum of the nearest
// mu as the warm start, and that of the nearest mu on the other side of mu
// as a further start.
inline HeldStarts starts_from(const HeldRecord& record, double mu, std::span<const double> free_point) {
  HeldStarts starts{{}, free_point, {}};
  const auto above = record.lower_bound(mu);
  const HeldRecord::value_type* below = above != record.begin() ? &*std::prev(above) : nullptr;
  const HeldRecord::value_type* over = above != record.end() ? &*above : nullptr;
  if (below && over && std::fabs(over->first - mu) < std::fabs(mu - below->first)) std::swap(below, over);
  if (!below) std::swap(below, over);
  if (below) starts.warm = below->second;
  if (over) starts.neighbours.emplace_back(over->second);
  return starts;
}

}  // namespace detail

// The fit with the POI fixed at mu and its q-tilde against (nll_hat, mu_hat)
// (the free fit; `nll_zero`, the fit at mu = 0, where mu_hat < 0), searched
// from `starts` as held_minimum does (see also detail::free_reference).
// `point`, when given, receives the held minimum.
template <BinnedModel M>
CoreResult<FixedPoiFit> fixed_poi_fit(const OptimizerConfig& config, const M& model, double nll_hat, double mu_hat,
                                      std::size_t poi_index, double mu, const HeldStarts& starts = {},
                                      double nll_zero = std::numeric_limits<double>::quiet_NaN(),
                                      std::vector<double>* point = nullptr) {
  auto fit = held_minimum(config, model, poi_index, mu, starts);
  if (!fit) return core::fail(fit.error());
  if (!fit->converged) {
    core::log::warn(kHypotestTarget, "hypotest: fixed fit did not converge for mu_test=" + core::format_shortest(mu) +
                                         ": " + fit->message + " (continuing with best-found)");
  }
  const auto [reference_nll, reference_mu] =
      detail::free_reference(config, model, poi_index, nll_hat, mu_hat, *fit, mu);
  FixedPoiFit r;
  r.q_mu = q_mu_tilde(fit->fval, reference_nll, nll_zero, reference_mu, mu);
  r.nll_mu = fit->fval;
  r.n_iter = fit->n_iter;
  r.converged = fit->converged;
  if (point) *point = std::move(fit->parameters);
  return r;
}

// The outcome of a limit search: the limit(s) and the bracket the searches
// used, [lo raised to 0, the highest upper end any search widened to]. A
// limit that lies beyond the POI's upper bound is NaN, with the reason
// (detail::beyond_ceiling_text) beside it: `obs_beyond` for the observed
// limit, `exp_beyond[k]` for entry k of the band.
struct LimitSearchResult {
  double obs_limit = 0.0;
  std::optional<std::array<double, 5>> exp_limits;
  double lo = 0.0;
  double hi = 0.0;
  std::optional<std::string> obs_beyond;
  std::array<std::optional<std::string>, 5> exp_beyond{};
};

template <BinnedModel M>
class AsymptoticCLsContext {
 public:
  // Runs the unconditional fit, the fit at mu = 0 (whose point the Asimov
  // model is built at, and which is q-tilde's reference where mu_hat < 0),
  // builds the background-only Asimov model and fits it.
  static CoreResult<AsymptoticCLsContext> create(const OptimizerConfig& config, const M& model) {
    using core::CoreError;
    const auto poi = model.poi_index();
    if (!poi) return core::fail(CoreError::validation("No POI defined"));
    const auto checked = checked_poi(model);
    if (!checked) return core::fail(checked.error());
    if (auto ok = check_null_in_poi_range(poi_range(model, *poi)); !ok) return core::fail(ok.error());

    const std::vector<double> init = model.parameter_init();
    auto free_fit = fit_minimum_from(config, model, init);
    if (!free_fit) return core::fail(free_fit.error());
    if (!free_fit->converged) {
      return core::fail(CoreError::validation("Free fit on observed data did not converge: " + free_fit->message));
    }
    auto zero = asimov_truth_fit(config, model, *poi, 0.0, free_fit->parameters);
    if (!zero) return core::fail(zero.error());
    // A fit at 0 below the free one (0 within the bounds) shows that the
    // free fit stopped in a worse minimum: searched again from there.
    if (poi_range(model, *poi).contains(0.0) && clearly_lower(*zero, *free_fit, config.tol)) {
      auto again = fit_minimum_from(config, model, zero->parameters);
      if (again && clearly_lower(*again, *free_fit, config.tol)) free_fit = std::move(again);
    }
    CoreResult<M> asimov = asimov_model_from(model, zero->parameters);
    if (!asimov) return core::fail(asimov.error());
    const std::vector<double>& truth = zero->parameters;

    // The Asimov data's minimum is the point they were made at: the search
    // starts there, where it has nothing left to find but the joints' other
    // sides. The held fit at 0 on them is that point too.
    auto a_fit = fit_minimum_from(config, *asimov, truth);
    if (!a_fit) return core::fail(a_fit.error());
    if (!a_fit->converged) {
      return core::fail(CoreError::validation("Free fit on Asimov data did not converge: " + a_fit->message));
    }
    auto a_zero = fit_minimum_from(config, with_parameter_fixed(*asimov, *poi, 0.0), truth);
    if (!a_zero) return core::fail(a_zero.error());
    Side asimov_side{std::move(*asimov), a_fit->fval, a_fit->parameters[*poi], a_zero->fval,
                     std::move(a_fit->parameters), free_fit->parameters};
    Side observed{model, free_fit->fval, free_fit->parameters[*poi], zero->fval, std::move(free_fit->parameters),
                  zero->parameters};
    return AsymptoticCLsContext(std::move(observed), std::move(asimov_side), *poi);
  }

  // The test at mu, refused outside the POI's bounds and below 0, where
  // q-tilde is no test (check_qtilde_tested).
  CoreResult<HypotestResult> hypotest(const OptimizerConfig& config, double mu) const {
    const std::array<double, 1> tested{mu};
    if (auto ok = check_in_poi_range(range(), tested, "mu_test"); !ok) return core::fail(ok.error());
    if (auto ok = check_qtilde_tested(mu); !ok) return core::fail(ok.error());
    Record record;
    return test(config, mu, record);
  }

  // The observed limit (and the expected ones when `expected`): the bracket
  // [max(lo, 0), hi] within the POI's bounds (a bracket beyond them fails,
  // naming them), widened by doubling up to the POI's upper bound while the
  // curve is still above alpha at its end, and the crossing to rtol within
  // max_iter steps of Brent's method. The expected curves start from the
  // Asimov fits the observed search made. A curve still above alpha at the
  // POI's upper bound has no limit, and the result names it; an observed
  // limit beyond the bound ends the search there unless
  // `expected_past_observed`.
  CoreResult<LimitSearchResult> limits(const OptimizerConfig& config, double alpha, double lo, double hi, double rtol,
                                       unsigned max_iter, bool expected, bool expected_past_observed = false) const {
    if (auto ok = detail::check_alpha(alpha); !ok) return core::fail(ok.error());
    if (auto ok = detail::check_rtol(rtol); !ok) return core::fail(ok.error());
    if (lo < 0.0) lo = 0.0;
    if (lo >= hi || !std::isfinite(lo) || !std::isfinite(hi)) {
      return core::fail(core::CoreError::validation("Invalid bracket: lo=" + core::format_shortest(lo) +
                                                    " hi=" + core::format_shortest(hi)));
    }
    const PoiRange poi = range();
    if (auto ok = check_in_poi_range(poi, std::array<double, 1>{lo}, "the lower bracket lo"); !ok) {
      return core::fail(ok.error());
    }
    if (auto ok = check_in_poi_range(poi, std::array<double, 1>{hi}, "the upper bracket hi"); !ok) {
      return core::fail(ok.error());
    }
    Record record;
    detail::CurveText text{"observed", "CLs", poi.name, poi.hi};
    detail::CurvePoints observed_points;
    auto cls = [&](double m) -> CoreResult<double> {
      auto r = test(config, m, record);
      if (!r) return core::fail(r.error());
      return r->cls;
    };
    auto observed = detail::solve_crossing(cls, alpha, lo, hi, rtol, max_iter, text, observed_points);
    if (!observed) return core::fail(observed.error());
    LimitSearchResult out{observed->mu, std::nullopt, lo, observed->hi, std::nullopt, {}};
    if (observed->beyond) out.obs_beyond = detail::beyond_ceiling_text(text, alpha, observed->at_ceiling);
    if (!expected || (out.obs_beyond && !expected_past_observed)) return out;
    std::array<double, 5> band{};
    for (std::size_t i = 0; i < 5; ++i) {
      text.curve = expected_curve_name(i);
      text.function = "f";
      detail::CurvePoints points;
      for (const auto& [m, q] : record.q_asimov) points.emplace(m, expected_cls_band(std::sqrt(q))[i]);
      auto f = [&](double m) -> CoreResult<double> {
        auto q = asimov_q(config, m, record);
        if (!q) return core::fail(q.error());
        return expected_cls_band(std::sqrt(*q))[i];
      };
      auto lim = detail::solve_crossing(f, alpha, lo, hi, rtol, max_iter, text, points);
      if (!lim) return core::fail(lim.error());
      band[i] = lim->mu;
      if (lim->beyond) out.exp_beyond[i] = detail::beyond_ceiling_text(text, alpha, lim->at_ceiling);
      out.hi = std::max(out.hi, lim->hi);
    }
    out.exp_limits = band;
    return out;
  }

  // The observed limit; one beyond the POI's upper bound fails, naming it.
  CoreResult<double> upper_limit(const OptimizerConfig& config, double alpha, double lo, double hi, double rtol,
                                 unsigned max_iter) const {
    auto r = limits(config, alpha, lo, hi, rtol, max_iter, false);
    if (!r) return core::fail(r.error());
    if (r->obs_beyond) return core::fail(core::CoreError::validation(*r->obs_beyond));
    return r->obs_limit;
  }

  // The observed and the expected limits; any of them beyond the POI's upper
  // bound fails, naming it.
  CoreResult<std::pair<double, std::array<double, 5>>> upper_limits(const OptimizerConfig& config, double alpha,
                                                                    double lo, double hi, double rtol,
                                                                    unsigned max_iter) const {
    auto r = limits(config, alpha, lo, hi, rtol, max_iter, true);
    if (!r) return core::fail(r.error());
    if (r->obs_beyond) return core::fail(core::CoreError::validation(*r->obs_beyond));
    for (const auto& why : r->exp_beyond) {
      if (why) return core::fail(core::CoreError::validation(*why));
    }
    return std::pair{r->obs_limit, *r->exp_limits};
  }

  CoreResult<HypotestScanResult> scan(const OptimizerConfig& config, double alpha, std::span<const double> grid) const {
    if (grid.size() < 2) return core::fail(core::CoreError::validation("scan must have at least 2 points"));
    if (auto ok = detail::check_alpha(alpha); !ok) return core::fail(ok.error());
    if (auto ok = check_in_poi_range(range(), grid, "the scan value mu"); !ok) return core::fail(ok.error());
    ScanFits fits;
    if (auto ok = extend_scan(config, fits, grid); !ok) return core::fail(ok.error());
    return scan_result_of(config, alpha, fits);
  }

  const M& model() const { return obs_.model; }
  const M& asimov_model() const { return asimov_.model; }
  std::size_t poi_index() const { return poi_index_; }
  double nll_hat() const { return obs_.nll_hat; }
  double mu_hat() const { return obs_.mu_hat; }
  double nll_hat_asimov() const { return asimov_.nll_hat; }
  double mu_hat_asimov() const { return asimov_.mu_hat; }
  // The POI's name and bounds.
  PoiRange range() const { return poi_range(obs_.model, poi_index_); }

 private:
  // One data set of the tests: the model, its free fit (nll, mu, point) and
  // the nll of its held fit at mu = 0.
  struct Side {
    M model;
    double nll_hat = 0.0;
    double mu_hat = 0.0;
    double nll_zero = 0.0;
    std::vector<double> theta_hat;
    // Further starts of every held fit, the points the context's own fits
    // reached: on the observed data the fit at mu = 0 (a limit search that
    // starts its bracket at 0 has it among its neighbours, and a lone test
    // searches from it as well), on the Asimov data the observed free fit's
    // point (the data's own basin, where the Asimov free point is the fit at
    // mu = 0).
    std::vector<double> also_from;
  };

  // What one operation learnt: the held minima on each data set by mu, and
  // the Asimov statistic at each mu.
  struct Record {
    detail::HeldRecord obs;
    detail::HeldRecord asimov;
    std::map<double, double> q_asimov;
  };

  AsymptoticCLsContext(Side obs, Side asimov, std::size_t poi)
      : obs_(std::move(obs)), asimov_(std::move(asimov)), poi_index_(poi) {}

  // The held fit at mu on one data set, started also from the nearest minima
  // of `record` (detail::starts_from), which receives its minimum.
  CoreResult<FixedPoiFit> side_fit(const OptimizerConfig& config, const Side& side, double mu,
                                   detail::HeldRecord& record) const {
    std::vector<double> point;
    HeldStarts starts = detail::starts_from(record, mu, side.theta_hat);
    if (!side.also_from.empty()) starts.neighbours.emplace_back(side.also_from);
    auto fit = fixed_poi_fit(config, side.model, side.nll_hat, side.mu_hat, poi_index_, mu, starts, side.nll_zero,
                             &point);
    if (fit) record[mu] = std::move(point);
    return fit;
  }

  CoreResult<HypotestResult> test(const OptimizerConfig& config, double mu, Record& record) const {
    // The observed and the Asimov held fits are independent: side by side
    // where the pool allows.
    auto [obs, asi] = run_both([&] { return side_fit(config, obs_, mu, record.obs); },
                               [&] { return side_fit(config, asimov_, mu, record.asimov); });
    if (!obs) return core::fail(obs.error());
    if (!asi) return core::fail(asi.error());
    const AsymptoticCls c = asymptotic_cls(obs->q_mu, asi->q_mu);
    HypotestResult r{mu, c.cls, c.clsb, c.clb, c.teststat, obs->q_mu, asi->q_mu, obs_.mu_hat};
    if (auto ok = detail::check_finite_test(r, obs->nll_mu, asi->nll_mu); !ok) return core::fail(ok.error());
    record.q_asimov[mu] = asi->q_mu;
    return r;
  }

  // q-tilde on the Asimov data at mu, from `record` when known.
  CoreResult<double> asimov_q(const OptimizerConfig& config, double mu, Record& record) const {
    if (const auto it = record.q_asimov.find(mu); it != record.q_asimov.end()) return it->second;
    auto a = side_fit(config, asimov_, mu, record.asimov);
    if (!a) return core::fail(a.error());
    if (!std::isfinite(a->nll_mu) || !std::isfinite(a->q_mu)) {
      return core::fail(core::CoreError::computation(
          "the Asimov test at mu_test=" + core::format_shortest(mu) + " has non-finite statistics: NLL_A=" +
          core::format_shortest(a->nll_mu) + " q_mu_A=" + core::format_shortest(a->q_mu)));
    }
    record.q_asimov[mu] = a->q_mu;
    return a->q_mu;
  }

  // The held minima of a scan, in grid order.
  struct ScanFits {
    std::vector<double> mu;
    std::vector<OptimizationResult> obs;
    std::vector<OptimizationResult> asimov;
  };

  // The held fits at `more` added after the end of `fits`, each searched as
  // a lone test's is and also from the minimum of the point before it
  // (warm; held_minimum).
  CoreResult<void> extend_scan(const OptimizerConfig& config, ScanFits& fits, std::span<const double> more) const {
    const auto warm_of = [&](const std::vector<OptimizationResult>& side) -> std::vector<double> {
      if (side.empty() || !side.back().converged) return {};
      return side.back().parameters;
    };
    std::vector<double> warm_obs = warm_of(fits.obs);
    std::vector<double> warm_asimov = warm_of(fits.asimov);
    for (double mu : more) {
      auto [fit, a_fit] = run_both(
          [&] { return scan_fit(config, obs_, warm_obs, mu, "hypotest scan: fixed fit"); },
          [&] { return scan_fit(config, asimov_, warm_asimov, mu, "hypotest scan: fixed fit (Asimov)"); });
      if (!fit) return core::fail(fit.error());
      if (!a_fit) return core::fail(a_fit.error());
      fits.mu.push_back(mu);
      fits.obs.push_back(std::move(*fit));
      fits.asimov.push_back(std::move(*a_fit));
      core::progress::step(core::progress::Unit::scan_point);
    }
    return {};
  }

  // The CLs curves of a scan's fits (after the neighbours' minima were tried
  // as further starts of every point; see profile_scan.hpp) and their limits.
  CoreResult<HypotestScanResult> scan_result_of(const OptimizerConfig& config, double alpha, ScanFits& fits) const {
    if (const std::vector<KinkSite> sites = declared_joints(obs_.model); !sites.empty()) {
      for (auto* side : {&fits.obs, &fits.asimov}) {
        const M& base = side == &fits.obs ? obs_.model : asimov_.model;
        improve_from_neighbours(*side, fits.mu, poi_index_, config.tol, sites,
                                [&](std::span<const double> start, std::size_t k) {
                                  return fit_minimum_from(config, with_parameter_fixed(base, poi_index_, fits.mu[k]),
                                                          start);
                                });
      }
    }
    HypotestScanResult r;
    r.mu_values = fits.mu;
    for (std::size_t k = 0; k < fits.mu.size(); ++k) {
      const double q = scan_q(config, obs_, fits.obs[k], fits.mu[k]);
      const double qa = scan_q(config, asimov_, fits.asimov[k], fits.mu[k]);
      r.cls_obs.push_back(asymptotic_cls(q, qa).cls);
      r.cls_exp.push_back(expected_cls_band(std::sqrt(qa)));
    }
    auto obs = locate_cls_crossing(alpha, r.mu_values, r.cls_obs);
    if (!obs) return core::fail(obs.error());
    r.obs_limit = obs->mu;
    r.obs_crossed = obs->inside;
    std::vector<double> column(fits.mu.size());
    for (std::size_t j = 0; j < 5; ++j) {
      for (std::size_t k = 0; k < fits.mu.size(); ++k) column[k] = r.cls_exp[k][j];
      auto lim = locate_cls_crossing(alpha, r.mu_values, column);
      if (!lim) return core::fail(lim.error());
      r.exp_limits[j] = lim->mu;
      r.exp_crossed[j] = lim->inside;
    }
    return r;
  }

  // One fixed fit of the scan, searched as a lone test's is and also from
  // the previous point's minimum `warm` (held_minimum).
  CoreResult<OptimizationResult> scan_fit(const OptimizerConfig& config, const Side& side, std::vector<double>& warm,
                                          double mu, const char* what) const {
    HeldStarts starts{warm, side.theta_hat, {}};
    if (!side.also_from.empty()) starts.neighbours.emplace_back(side.also_from);
    auto fit = held_minimum(config, side.model, poi_index_, mu, starts);
    if (!fit) return core::fail(fit.error());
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

  // q-tilde of a scan's fixed fit.
  double scan_q(const OptimizerConfig& config, const Side& side, const OptimizationResult& fit, double mu) const {
    const auto [reference_nll, reference_mu] =
        detail::free_reference(config, side.model, poi_index_, side.nll_hat, side.mu_hat, fit, mu);
    return q_mu_tilde(fit.fval, reference_nll, side.nll_zero, reference_mu, mu);
  }

  Side obs_;
  Side asimov_;
  std::size_t poi_index_;
};

}  // namespace qx::inference
