// The coefficients of a Cox fit that may be infinite; see cox_divergence.hpp.
#include "survival/cox_divergence.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "survival/cox_information.hpp"

namespace qx::survival {

namespace {

constexpr int kPolishSteps = 5;
constexpr double kStepFloor = 1e-9;
constexpr double kStepRelative = 3.1622776601683795e-5;  // sqrt(1e-9)
constexpr double kMinimumStretch = 4.0;
// A fall of the objective smaller than this share of it is rounding.
constexpr double kFallMargin = 1e-12;

// The Newton step at beta, or none when it cannot be taken.
std::optional<std::vector<double>> newton_step(const CoxPhModel& model, std::span<const double> beta) {
  auto s = cox_newton_step(model, beta);
  if (!s) return std::nullopt;
  return std::move(s->step);
}

std::vector<double> cox_step_along(std::span<const double> point, const std::vector<double>& step, double t) {
  std::vector<double> out(point.begin(), point.end());
  for (std::size_t a = 0; a < out.size(); ++a) out[a] += t * step[a];
  return out;
}

}  // namespace

std::vector<bool> cox_coefficients_may_be_infinite(const CoxPhModel& model, std::span<const double> beta) {
  const std::size_t p = model.dim();
  std::vector<bool> flagged(p, false);
  std::vector<double> point(beta.begin(), beta.end());
  auto value = model.nll(point);
  auto step = newton_step(model, point);
  if (!value || !step) return flagged;
  // Newton steps from the stop settle the coefficients that have a finite
  // value, so that their steps shrink to nothing; along a coefficient that
  // is infinite each step stays near a whole unit and the likelihood keeps
  // rising. A step that moves no coefficient beyond the test ends them.
  auto passes = [&](std::size_t a) {
    const double size = std::fabs((*step)[a]);
    return size > kStepFloor && size > kStepRelative * std::fabs(point[a]);
  };
  for (int k = 0; k < kPolishSteps; ++k) {
    bool moving = false;
    for (std::size_t a = 0; a < p; ++a) moving = moving || passes(a);
    if (!moving) return flagged;
    std::vector<double> trial = cox_step_along(point, *step, 1.0);
    auto trial_value = model.nll(trial);
    if (!trial_value || !(*trial_value <= *value)) break;
    auto trial_step = newton_step(model, trial);
    if (!trial_step) break;
    point = std::move(trial);
    value = trial_value;
    step = std::move(trial_step);
  }

  bool any = false;
  double step_size = 0.0;
  double point_size = 0.0;
  for (std::size_t a = 0; a < p; ++a) {
    const double size = std::fabs((*step)[a]);
    flagged[a] = passes(a);
    any = any || flagged[a];
    step_size = std::max(step_size, size);
    point_size = std::max(point_size, std::fabs(point[a]));
  }
  if (!any) return flagged;
  const double tau = std::max(kMinimumStretch, point_size / step_size);
  auto far = model.nll(cox_step_along(point, *step, tau));
  const bool rising = far && *far < *value - kFallMargin * std::max(1.0, std::fabs(*value));
  if (!rising) std::fill(flagged.begin(), flagged.end(), false);
  return flagged;
}

}  // namespace qx::survival
