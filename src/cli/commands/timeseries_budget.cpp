// The values and operations budgets of the Kalman commands.
#include "cli/commands/timeseries_budget.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "cli/support/count_caps.hpp"

namespace qx::cli::commands {

namespace {

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

// a * b and a + b, or the largest value where they overflow: only compared
// with budgets far below it.
std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? kSaturated : out;
}
std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? kSaturated : out;
}

// "{head} for this model ({per} {what} per {unit}, {budget} {what} at most),
// got {value}" as a validation failure.
std::unexpected<core::ErrorChain> over_budget(const std::string& head, std::uint64_t per, std::string_view what,
                                              std::string_view unit, std::uint64_t budget, std::uint64_t value) {
  return support::cmd_fail(core::CoreError::validation(
      head + " for this model (" + std::to_string(per) + " " + std::string(what) + " per " + std::string(unit) + ", " +
      std::to_string(budget) + " " + std::string(what) + " at most), got " + std::to_string(value)));
}

std::unexpected<core::ErrorChain> over_values(const std::string& head, std::uint64_t values_per_step,
                                              std::uint64_t steps) {
  return over_budget(head, values_per_step, "values", "step", support::kMaxStepValues, steps);
}

std::unexpected<core::ErrorChain> over_operations(const std::string& head, std::uint64_t per, std::string_view unit,
                                                  std::uint64_t value) {
  return over_budget(head, per, "operations", unit, support::kMaxStepOperations, value);
}

// The most units of `per` each within what is left of `budget` after `spent`.
std::uint64_t units_within(std::uint64_t budget, std::uint64_t spent, std::uint64_t per) {
  return spent >= budget ? 0 : (budget - spent) / std::max<std::uint64_t>(per, 1);
}

// Values per step of a filter result: two state means and two covariances.
std::uint64_t series_values(const timeseries::KalmanModel& m) {
  const std::uint64_t n = m.n_state();
  return mul(2, add(n, mul(n, n)));
}

// Operations of one step of one pass: (n + m)^3, at least 64.
std::uint64_t step_operations(const timeseries::KalmanModel& m) {
  const std::uint64_t size = add(m.n_state(), m.n_obs());
  return std::max<std::uint64_t>(mul(size, mul(size, size)), 64);
}

// Passes over the series with EM at `iterations` iterations.
std::uint64_t passes_at(const KalmanWork& work, std::optional<std::uint64_t> iterations) {
  const std::uint64_t em = iterations ? add(mul(3, *iterations), 1) : 0;
  return add(em, work.passes);
}

}  // namespace

support::CmdResult<void> check_step_budget(std::string_view option, std::uint64_t steps,
                                           std::uint64_t values_per_step) {
  const std::uint64_t cap = units_within(support::kMaxStepValues, 0, values_per_step);
  if (steps <= cap) return {};
  return over_values(std::string(option) + " must be <= " + std::to_string(cap), values_per_step, steps);
}

std::uint64_t simulated_values(const timeseries::KalmanModel& m) { return m.n_state() + m.n_obs(); }

std::uint64_t forecast_values(const timeseries::KalmanModel& m) {
  const std::uint64_t n = m.n_state();
  const std::uint64_t k = m.n_obs();
  return n + n * n + 3 * k + k * k;
}

support::CmdResult<void> check_kalman_budget(const KalmanInput& in, const KalmanWork& work) {
  const std::uint64_t steps = in.rows.size();
  // A seasonal state of period 1000 has a million covariance entries a step,
  // so eight observations would already give sixteen million values.
  const std::uint64_t values = series_values(in.model);
  const std::uint64_t step_cap = units_within(support::kMaxStepValues, 0, values);
  if (steps > step_cap)
    return over_values("ys must have at most " + std::to_string(step_cap) + " steps", values, steps);

  const std::uint64_t budget = support::kMaxStepOperations;
  const std::uint64_t unit = step_operations(in.model);
  const auto total = [&](std::optional<std::uint64_t> iterations, std::uint64_t forecast) {
    return add(mul(mul(steps, unit), passes_at(work, iterations)), mul(forecast, unit));
  };
  if (total(work.em_iterations, work.forecast_steps) <= budget) return {};
  // EM needs one iteration; the fewest a run can ask for.
  const auto fewest =
      work.em_iterations ? std::optional<std::uint64_t>(std::min<std::uint64_t>(*work.em_iterations, 1)) : std::nullopt;
  if (work.em_iterations && *work.em_iterations > 1 && total(1, work.forecast_steps) <= budget) {
    const std::uint64_t per_iteration = mul(3, mul(steps, unit));
    const std::uint64_t cap = units_within(budget, total(0, work.forecast_steps), per_iteration);
    return over_operations("--max-iter must be <= " + std::to_string(cap), per_iteration, "iteration",
                           *work.em_iterations);
  }
  if (work.forecast_steps > 0 && total(fewest, 0) <= budget) {
    const std::uint64_t cap = units_within(budget, total(fewest, 0), unit);
    return over_operations(std::string(work.forecast_option) + " must be <= " + std::to_string(cap), unit, "step",
                           work.forecast_steps);
  }
  const std::uint64_t per_step = mul(unit, passes_at(work, fewest));
  return over_operations("ys must have at most " + std::to_string(units_within(budget, 0, per_step)) + " steps",
                         per_step, "step", steps);
}

}  // namespace qx::cli::commands
