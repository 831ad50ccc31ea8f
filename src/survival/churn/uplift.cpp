// Churn uplift (AIPW) and survival uplift (RMST and survival differences).
#include "survival/churn/uplift.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/number_text.hpp"
#include "survival/churn/horizon_outcome.hpp"
#include "survival/churn/propensity_trim.hpp"
#include "survival/econometrics/aipw.hpp"
#include "survival/regression/logistic.hpp"

namespace qx::survival::churn {

using core::CoreError;
using core::CoreResult;

namespace {

// The sensitivity grid, each value the double nearest its decimal.
constexpr double kGammaGrid[21] = {1.0, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2.0,
                                   2.1, 2.2, 2.3, 2.4, 2.5, 2.6, 2.7, 2.8, 2.9, 3.0};

// Survival of a curve at h: 1 before the first step, else the last step at
// or before h.
template <class Step>
double survival_at(const std::vector<Step>& steps, double h) {
  if (steps.empty() || steps.front().time > h) return 1.0;
  double s = 1.0;
  for (const auto& step : steps) {
    if (step.time <= h)
      s = step.survival;
    else
      break;
  }
  return s;
}

}  // namespace

CoreResult<ChurnUplift> estimate_churn_uplift(std::span<const double> times, const std::vector<bool>& events,
                                              std::span<const std::uint8_t> treated,
                                              std::span<const std::vector<double>> covariates, double horizon) {
  const std::size_t n = times.size();
  if (n == 0) return core::fail(CoreError::validation("times must be non-empty"));
  if (events.size() != n || treated.size() != n || covariates.size() != n) {
    return core::fail(CoreError::validation("all input arrays must have the same length"));
  }
  auto scores = regression::logistic_propensity_scores(treated, covariates);
  if (!scores) return core::fail(scores.error());
  // From here every treated value is 0 or 1.
  auto outcomes = HorizonOutcomes::build(times, events, treated, horizon);
  if (!outcomes) return core::fail(outcomes.error());
  const std::vector<double>& y = outcomes->outcomes();

  double sum1 = 0.0, sum0 = 0.0;
  std::uint64_t n1 = 0, n0 = 0;
  // The sensitivity analysis pairs 0/1 outcomes: a customer censored before
  // the horizon has none and takes no part in it.
  std::vector<double> y_treated;
  std::vector<double> y_control;
  for (std::size_t i = 0; i < n; ++i) {
    const bool observed = outcomes->observed(i);
    const double flag = y[i] != 0.0 ? 1.0 : 0.0;
    if (treated[i] == 1) {
      sum1 += y[i];
      ++n1;
      if (observed) y_treated.push_back(flag);
    } else {
      sum0 += y[i];
      ++n0;
      if (observed) y_control.push_back(flag);
    }
  }
  const double m1 = n1 > 0 ? sum1 / static_cast<double>(n1) : 0.0;
  const double m0 = n0 > 0 ? sum0 / static_cast<double>(n0) : 0.0;
  const std::vector<double> mu1(n, m1);
  const std::vector<double> mu0(n, m0);
  // Each outcome enters its influence value as y / e (treated) or
  // -y / (1 - e) (control); the estimated censoring weights add their part.
  std::vector<double> coef(n);
  for (std::size_t i = 0; i < n; ++i) coef[i] = treated[i] == 1 ? 1.0 / (*scores)[i] : -1.0 / (1.0 - (*scores)[i]);
  const std::vector<double> extra = outcomes->censoring_influence(coef);
  auto aipw = econometrics::aipw_ate(y, treated, *scores, mu1, mu0, 0.01, extra);
  if (!aipw) return core::fail(aipw.error());

  ChurnUplift out;
  out.ate = aipw->ate;
  out.se = aipw->se;
  out.ci_lower = aipw->ci_lower;
  out.ci_upper = aipw->ci_upper;
  out.n_treated = n1;
  out.n_control = n0;
  out.n_censored_before_horizon = outcomes->n_censored_before_horizon();
  if (auto bounds = econometrics::rosenbaum_bounds(y_treated, y_control, kGammaGrid)) {
    out.gamma_critical = bounds->gamma_critical;
  }
  return out;
}

namespace {

template <class Step>
double restricted_mean(std::span<const Step> steps, double horizon) {
  if (steps.empty() || horizon <= 0.0) return horizon > 0.0 ? horizon : 0.0;
  double area = 0.0;
  double current = 1.0;
  double previous = 0.0;
  for (const auto& step : steps) {
    if (step.time >= horizon) return area + (horizon - previous) * current;
    area += current * (step.time - previous);
    current = step.survival;
    previous = step.time;
  }
  return area + (horizon - previous) * current;
}

}  // namespace

double km_restricted_mean(std::span<const survival::KaplanMeierStep> steps, double horizon) {
  return restricted_mean(steps, horizon);
}

double km_restricted_mean(std::span<const survival::WeightedKaplanMeierStep> steps, double horizon) {
  return restricted_mean(steps, horizon);
}

CoreResult<SurvivalUplift> survival_uplift(std::span<const double> times, const std::vector<bool>& events,
                                           std::span<const std::uint8_t> treated,
                                           std::span<const std::vector<double>> covariates, double horizon,
                                           std::span<const double> eval_horizons, double trim) {
  const std::size_t n = times.size();
  if (n == 0) return core::fail(CoreError::validation("times must be non-empty"));
  if (events.size() != n || treated.size() != n) {
    return core::fail(CoreError::validation("all arrays must have the same length"));
  }
  // A NaN horizon would give NaN areas with a successful exit.
  if (!(horizon > 0.0)) return core::fail(CoreError::validation("horizon must be positive"));
  // A trim of 0.5 or more drops every score (below it or above 1 - trim); a
  // negative one is a slip for 0.
  if (!(trim >= 0.0 && trim < 0.5)) {
    return core::fail(CoreError::validation("trim must be in [0, 0.5), got " + core::format_shortest(trim)));
  }

  // The scores as fitted: trimming and the reported overlap read them
  // unclipped (so that the default trim 0.01 trims what lies below it), and
  // only the weights use the clipped ones.
  SurvivalUplift out;
  std::vector<double> scores;
  if (covariates.size() == n && !covariates.front().empty()) {
    auto s = regression::logistic_propensity_probabilities(treated, covariates);
    if (!s) return core::fail(s.error());
    scores = std::move(*s);
    out.ipw_applied = true;
  } else {
    std::uint64_t n1 = 0;
    for (std::uint8_t t : treated) {
      if (t == 1) ++n1;
    }
    scores.assign(n, static_cast<double>(n1) / static_cast<double>(n));
  }

  std::vector<double> weights(n, 0.0);
  double min_p = std::numeric_limits<double>::infinity();
  double max_p = -std::numeric_limits<double>::infinity();
  double sum_p = 0.0;
  OverlapSummary& ov = out.overlap;
  ov.n_total = n;
  for (std::size_t i = 0; i < n; ++i) {
    const double e = scores[i];
    if (propensity_trimmed(e, trim)) {
      ++ov.n_trimmed;
      continue;
    }
    const double clipped = regression::clip_propensity(e);
    weights[i] = treated[i] == 1 ? 1.0 / clipped : 1.0 / (1.0 - clipped);
    if (!std::isnan(e)) {
      min_p = std::min(min_p, e);
      max_p = std::max(max_p, e);
    }
    sum_p += e;
    ++ov.n_after_trim;
  }
  if (ov.n_after_trim == 0) return core::fail(CoreError::validation("no observations after trimming"));

  double s1t = 0.0, s2t = 0.0, s1c = 0.0, s2c = 0.0;
  std::vector<double> t_treated, t_control;
  std::vector<double> w_treated, w_control;
  std::vector<bool> e_treated, e_control;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = weights[i];
    if (w == 0.0) continue;  // a NaN weight counts as non-zero
    if (treated[i] == 1) {
      s1t += w;
      s2t += w * w;
      t_treated.push_back(times[i]);
      w_treated.push_back(w);
      e_treated.push_back(events[i]);
    } else {
      s1c += w;
      s2c += w * w;
      t_control.push_back(times[i]);
      w_control.push_back(w);
      e_control.push_back(events[i]);
    }
  }
  ov.ess_treated = s2t > 0.0 ? s1t * s1t / s2t : 0.0;
  ov.ess_control = s2c > 0.0 ? s1c * s1c / s2c : 0.0;
  ov.mean_propensity = sum_p / static_cast<double>(ov.n_after_trim);
  ov.min_propensity = std::isfinite(min_p) ? min_p : 0.0;
  ov.max_propensity = std::isfinite(max_p) ? max_p : 1.0;

  if (t_treated.empty() || t_control.empty()) {
    return core::fail(CoreError::validation("need both treated and control observations after trimming"));
  }
  // Each arm's curve is weighted by its inverse-probability weights: the
  // curve of the whole population under that arm.
  auto km_t = survival::weighted_kaplan_meier(t_treated, e_treated, w_treated);
  if (!km_t) return core::fail(km_t.error());
  auto km_c = survival::weighted_kaplan_meier(t_control, e_control, w_control);
  if (!km_c) return core::fail(km_c.error());

  out.rmst_treated = km_restricted_mean(std::span<const survival::WeightedKaplanMeierStep>(km_t->steps), horizon);
  out.rmst_control = km_restricted_mean(std::span<const survival::WeightedKaplanMeierStep>(km_c->steps), horizon);
  out.delta_rmst = out.rmst_treated - out.rmst_control;
  out.horizon = horizon;
  for (double h : eval_horizons) {
    SurvivalDiff d;
    d.horizon = h;
    d.survival_treated = survival_at(km_t->steps, h);
    d.survival_control = survival_at(km_c->steps, h);
    d.delta_survival = d.survival_treated - d.survival_control;
    out.survival_diffs.push_back(d);
  }
  auto count_events = [](const std::vector<bool>& e) {
    return static_cast<std::uint64_t>(std::count(e.begin(), e.end(), true));
  };
  out.arms.push_back(
      UpliftArm{"treated", t_treated.size(), count_events(e_treated), out.rmst_treated, km_t->median});
  out.arms.push_back(
      UpliftArm{"control", t_control.size(), count_events(e_control), out.rmst_control, km_c->median});
  return out;
}

}  // namespace qx::survival::churn
