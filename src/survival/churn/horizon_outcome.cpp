// IPCW outcomes at a horizon and the influence of their censoring weights.
#include "survival/churn/horizon_outcome.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "core/number_text.hpp"

namespace qx::survival::churn {

using core::CoreError;
using core::CoreResult;

CoreResult<HorizonOutcomes> HorizonOutcomes::build(std::span<const double> times, const std::vector<bool>& events,
                                                   std::span<const std::uint8_t> treated, double horizon) {
  const std::size_t n = times.size();
  for (double t : times) {
    if (!std::isfinite(t) || t < 0.0) return core::fail(CoreError::validation("times must be finite and >= 0"));
  }
  if (std::isnan(horizon)) return core::fail(CoreError::validation("horizon must be a number, got NaN"));

  HorizonOutcomes out;
  out.outcome_.assign(n, 0.0);
  out.observed_.assign(n, true);
  out.censored_.assign(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    out.censored_[i] = !events[i];
    if (!events[i] && times[i] < horizon) {
      out.observed_[i] = false;
      ++out.n_censored_before_;
    }
    out.arms_[treated[i] == 1 ? 1 : 0].order.push_back(i);
  }

  for (int a = 0; a < 2; ++a) {
    Arm& arm = out.arms_[a];
    if (arm.order.empty()) continue;
    std::stable_sort(arm.order.begin(), arm.order.end(),
                     [&](std::size_t l, std::size_t r) { return times[l] < times[r]; });
    const std::size_t m = arm.order.size();
    for (std::size_t k = 0; k < m;) {
      TimeGroup g;
      g.begin = k;
      g.at_risk = static_cast<double>(m - k);
      while (k < m && times[arm.order[k]] == times[arm.order[g.begin]]) {
        if (events[arm.order[k]])
          g.churned += 1.0;
        else
          g.censored += 1.0;
        ++k;
      }
      g.end = k;
      arm.groups.push_back(g);
    }

    // Nobody observed up to the horizon and the curve still above 0: the
    // risk between the last time and the horizon is not in the data.
    const TimeGroup& last = arm.groups.back();
    const double last_time = times[arm.order[last.begin]];
    if (last_time < horizon && last.churned < last.at_risk) {
      return core::fail(CoreError::validation(
          "churn by the horizon " + core::format_shortest(horizon) + " cannot be estimated in the " +
          (a == 1 ? "treated" : "control") + " arm: none of its customers is observed up to the horizon (the last "
          "leaves observation censored at " + core::format_shortest(last_time) +
          "), so its risk beyond that time is unknown"));
    }

    // G(t-) before each group: the product of the censoring factors of the
    // earlier groups, whose risk sets leave out the churns of their own time.
    double g_before = 1.0;
    for (const TimeGroup& g : arm.groups) {
      for (std::size_t k = g.begin; k < g.end; ++k) {
        const std::size_t i = arm.order[k];
        if (events[i] && times[i] <= horizon) out.outcome_[i] = 1.0 / g_before;
      }
      const double censor_risk = g.at_risk - g.churned;
      if (g.censored > 0.0) g_before *= 1.0 - g.censored / censor_risk;
    }
  }
  return out;
}

CoreResult<HorizonOutcomes> HorizonOutcomes::build(std::span<const double> times, const std::vector<bool>& events,
                                                   std::span<const std::uint8_t> treated,
                                                   std::span<const std::vector<double>> rows, double horizon) {
  auto out = build(times, events, treated, horizon);
  if (!out || rows.empty() || rows.front().empty()) return out;
  auto model = CoxCensoringModel::fit(times, events, treated, rows);
  if (!model) return core::fail(model.error());
  out->dropped_ = model->dropped_columns();
  if (!model->has_covariates()) return out;
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (out->outcome_[i] != 0.0) out->outcome_[i] = model->inverse_weight(i);
  }
  out->cox_ = std::move(*model);
  return out;
}

std::vector<double> HorizonOutcomes::censoring_influence(std::span<const double> coef) const {
  if (cox_) {
    std::vector<double> w(outcome_.size());
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = coef[i] * outcome_[i];
    return cox_->influence(w);
  }
  std::vector<double> out(outcome_.size(), 0.0);
  for (const Arm& arm : arms_) {
    const std::size_t n_groups = arm.groups.size();
    // R[g]: the sum of coef * outcome over the customers whose time is
    // after group g's.
    std::vector<double> after(n_groups, 0.0);
    double tail = 0.0;
    for (std::size_t g = n_groups; g-- > 0;) {
      after[g] = tail;
      for (std::size_t k = arm.groups[g].begin; k < arm.groups[g].end; ++k) {
        const std::size_t i = arm.order[k];
        if (outcome_[i] != 0.0) tail += coef[i] * outcome_[i];
      }
    }
    // The derivative of the estimator in a customer's weight through each
    // censoring factor 1 - c/Y of G, over the censoring risk sets it belongs
    // to: those of the earlier times, and its own time when censored then.
    double cumulative = 0.0;
    for (std::size_t g = 0; g < n_groups; ++g) {
      const TimeGroup& grp = arm.groups[g];
      const double censor_risk = grp.at_risk - grp.churned;
      const bool counts = grp.censored > 0.0 && after[g] != 0.0;
      for (std::size_t k = grp.begin; k < grp.end; ++k) {
        const std::size_t i = arm.order[k];
        double a = -cumulative;
        if (counts && censored_[i]) a += after[g] / censor_risk;
        out[i] = a;
      }
      if (counts) cumulative += after[g] * grp.censored / (censor_risk * (censor_risk - grp.censored));
    }
  }
  return out;
}

}  // namespace qx::survival::churn
