// Churn uplift (AIPW) and survival uplift (RMST and survival differences).
#include "survival/churn/uplift.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "core/log.hpp"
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

constexpr const char* kLogTarget = "qx_inference::churn";
constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();

// How far an arm's curve is known: up to the last time any of its customers
// is observed, and beyond it only when the curve has fallen to 0 there (its
// last customers all churned). R's summary.survfit gives no survival past
// the last time, and survRM2 no restricted mean.
struct FollowUp {
  double last_time = 0.0;
  bool reached_zero = false;
  bool covers(double h) const { return reached_zero || !(h > last_time); }
};

template <class Step>
FollowUp follow_up_of(const std::vector<double>& times, const std::vector<Step>& steps) {
  FollowUp f;
  f.last_time = times.empty() ? 0.0 : *std::max_element(times.begin(), times.end());
  f.reached_zero = !steps.empty() && steps.back().survival == 0.0;
  return f;
}

// An effect compares the arms: with every treated value 1, or every one 0,
// the propensities run to 1 or 0 and trimming would take every customer.
CoreResult<void> check_both_arms(std::span<const std::uint8_t> treated) {
  const std::size_t n = treated.size();
  const auto n_treated = static_cast<std::size_t>(std::count(treated.begin(), treated.end(), std::uint8_t{1}));
  if (auto ok = regression::check_treated_binary(treated); !ok) return ok;
  if (n_treated != 0 && n_treated != n) return {};
  return core::fail(CoreError::validation(std::string("need both treated and control customers: ") +
                                          (n_treated == n ? "every customer is treated" : "no customer is treated") +
                                          " (" + std::to_string(n) + " customers)"));
}

// Why trimming left no one: every propensity outside [trim, 1 - trim], with
// the arms' sizes (an arm of a few customers beside a large one gives every
// customer a propensity near 0 or 1).
std::string trimmed_every_customer(std::span<const std::uint8_t> treated, std::span<const double> scores, double trim) {
  const auto n_treated = static_cast<std::size_t>(std::count(treated.begin(), treated.end(), std::uint8_t{1}));
  const auto [lowest, highest] = std::minmax_element(scores.begin(), scores.end());
  std::string range;
  if (lowest != scores.end()) {
    char text[64];
    std::snprintf(text, sizeof text, "from %.3g to %.3g; ", *lowest, *highest);
    range = text;
  }
  return ": every customer's propensity lies outside [" + core::format_shortest(trim) + ", " +
         core::format_shortest(1.0 - trim) + "] (" + range + std::to_string(n_treated) + " treated, " +
         std::to_string(treated.size() - n_treated) + " control customers)";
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
  // Churn by a horizon at or before the start of observation is no
  // question the data can answer (NaN is refused with the outcomes).
  if (horizon <= 0.0) return core::fail(CoreError::validation("horizon must be positive"));
  if (auto ok = check_both_arms(treated); !ok) return core::fail(ok.error());
  auto scores = regression::logistic_propensity_probabilities(treated, covariates);
  if (!scores) return core::fail(scores.error());
  // From here every treated value is 0 or 1.

  // Every time is checked, a trimmed customer's too.
  for (double t : times) {
    if (!std::isfinite(t) || t < 0.0) return core::fail(CoreError::validation("times must be finite and >= 0"));
  }

  ChurnUplift out;
  for (std::uint8_t t : treated) ++(t == 1 ? out.n_treated : out.n_control);
  TrimmedWeights trimmed = trim_and_weigh(*scores, treated, kUpliftTrim);
  out.overlap = trimmed.overlap;
  if (out.overlap.n_after_trim == 0) {
    return core::fail(CoreError::computation("No observations left after propensity score trimming" +
                                             trimmed_every_customer(treated, *scores, kUpliftTrim)));
  }

  // The analysis runs on the customers trimming kept: their outcomes, their
  // censoring curves and their arm means.
  std::vector<double> kept_times;
  std::vector<bool> kept_events;
  std::vector<std::uint8_t> kept_treated;
  std::vector<double> kept_scores;
  std::vector<std::vector<double>> kept_rows;
  for (std::size_t i = 0; i < n; ++i) {
    if (trimmed.weights[i] == 0.0) continue;
    kept_rows.push_back(covariates[i]);
    kept_times.push_back(times[i]);
    kept_events.push_back(events[i]);
    kept_treated.push_back(treated[i]);
    kept_scores.push_back(regression::clip_propensity((*scores)[i]));
  }
  const std::size_t m = kept_times.size();
  auto outcomes = HorizonOutcomes::build(kept_times, kept_events, kept_treated, kept_rows, horizon);
  if (!outcomes) return core::fail(outcomes.error());
  out.censoring_model = outcomes->censoring_model();
  for (std::size_t column : outcomes->dropped_columns()) {
    core::log::warn(kLogTarget, "covariate " + std::to_string(column + 1) +
                                    " tells nothing about the censoring beyond the arm and the other covariates "
                                    "(it is constant within the arms' risk sets or a combination of other covariates): "
                                    "the censoring model leaves it out");
  }
  const std::vector<double>& y = outcomes->outcomes();

  double sum1 = 0.0, sum0 = 0.0;
  std::uint64_t n1 = 0, n0 = 0;
  // The sensitivity analysis pairs 0/1 outcomes: a customer censored before
  // the horizon has none and takes no part in it.
  std::vector<double> y_treated;
  std::vector<double> y_control;
  for (std::size_t i = 0; i < m; ++i) {
    const bool observed = outcomes->observed(i);
    const double flag = y[i] != 0.0 ? 1.0 : 0.0;
    if (kept_treated[i] == 1) {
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
  const std::vector<double> mu1(m, m1);
  const std::vector<double> mu0(m, m0);
  // Each outcome enters its influence value as y / e (treated) or
  // -y / (1 - e) (control); the estimated censoring weights add their part.
  std::vector<double> coef(m);
  for (std::size_t i = 0; i < m; ++i) {
    coef[i] = kept_treated[i] == 1 ? 1.0 / kept_scores[i] : -1.0 / (1.0 - kept_scores[i]);
  }
  const std::vector<double> extra = outcomes->censoring_influence(coef);
  // Trimmed already: nothing more to drop here.
  auto aipw = econometrics::aipw_ate(y, kept_treated, kept_scores, mu1, mu0, 0.0, extra);
  if (!aipw) return core::fail(aipw.error());

  out.ate = aipw->ate;
  out.se = aipw->se;
  out.ci_lower = aipw->ci_lower;
  out.ci_upper = aipw->ci_upper;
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
  if (auto ok = check_both_arms(treated); !ok) return core::fail(ok.error());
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

  TrimmedWeights trimmed = trim_and_weigh(scores, treated, trim);
  out.overlap = trimmed.overlap;
  const OverlapSummary& ov = out.overlap;
  if (ov.n_after_trim == 0) {
    return core::fail(CoreError::validation("no observations after trimming" + trimmed_every_customer(treated, scores, trim)));
  }
  const std::vector<double>& weights = trimmed.weights;

  std::vector<double> t_treated, t_control;
  std::vector<double> w_treated, w_control;
  std::vector<bool> e_treated, e_control;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = weights[i];
    if (w == 0.0) continue;  // a NaN weight counts as non-zero
    if (treated[i] == 1) {
      t_treated.push_back(times[i]);
      w_treated.push_back(w);
      e_treated.push_back(events[i]);
    } else {
      t_control.push_back(times[i]);
      w_control.push_back(w);
      e_control.push_back(events[i]);
    }
  }

  if (t_treated.empty() || t_control.empty()) {
    return core::fail(CoreError::validation("need both treated and control observations after trimming"));
  }
  // Each arm's curve is weighted by its inverse-probability weights: the
  // curve of the whole population under that arm.
  auto km_t = survival::weighted_kaplan_meier(t_treated, e_treated, w_treated);
  if (!km_t) return core::fail(km_t.error());
  auto km_c = survival::weighted_kaplan_meier(t_control, e_control, w_control);
  if (!km_c) return core::fail(km_c.error());

  const FollowUp follow_t = follow_up_of(t_treated, km_t->steps);
  const FollowUp follow_c = follow_up_of(t_control, km_c->steps);
  for (const auto& [arm, follow] : {std::pair{"treated", follow_t}, std::pair{"control", follow_c}}) {
    if (!follow.covers(horizon)) {
      return core::fail(CoreError::validation("the restricted mean survival to the horizon " +
                                              core::format_shortest(horizon) + " cannot be estimated in the " + arm +
                                              " arm: none of its customers is observed up to the horizon (the "
                                              "last leaves observation censored at " +
                                              core::format_shortest(follow.last_time) +
                                              "), so its survival beyond that time is unknown"));
    }
  }
  out.rmst_treated = km_restricted_mean(std::span<const survival::WeightedKaplanMeierStep>(km_t->steps), horizon);
  out.rmst_control = km_restricted_mean(std::span<const survival::WeightedKaplanMeierStep>(km_c->steps), horizon);
  out.delta_rmst = out.rmst_treated - out.rmst_control;
  out.horizon = horizon;
  for (double h : eval_horizons) {
    SurvivalDiff d;
    d.horizon = h;
    d.survival_treated = follow_t.covers(h) ? survival_at(km_t->steps, h) : kUnknown;
    d.survival_control = follow_c.covers(h) ? survival_at(km_c->steps, h) : kUnknown;
    d.delta_survival = d.survival_treated - d.survival_control;
    for (const auto& [arm, follow] : {std::pair{"treated", follow_t}, std::pair{"control", follow_c}}) {
      if (follow.covers(h)) continue;
      core::log::warn(kLogTarget, "survival at " + core::format_shortest(h) + " is unknown in the " + arm +
                                      " arm: its last customer leaves observation censored at " +
                                      core::format_shortest(follow.last_time) +
                                      "; that survival and the difference are written as null");
    }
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
