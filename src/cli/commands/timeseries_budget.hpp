// The budgets of the `timeseries` commands over a state-space model, checked
// before any work so that a short input cannot ask for hours or gigabytes:
// the values a run writes or keeps step by step (support::kMaxStepValues) and
// the operations it takes (support::kMaxStepOperations). A refusal names the
// count to lower, its cap for this model and what one unit of it costs:
// "{count} must be <= {cap} for this model ({cost} {values|operations} per
// {step|iteration}, {budget} ... at most), got {value}".
//
// Operations are counted in steps of passes over the series: each step of a
// filter or smoother pass, of each of an EM iteration's three (filter,
// smoother with its gains, M-step) and of a forecast costs (n + m)^3 for n
// states and m observations, and at least 64 for the fixed cost of a step.
// An EM run of I iterations makes 3 I + 1 passes (the last filter checks the
// tolerance). At about 4 ns an operation the budget is under a minute.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/commands/timeseries_input.hpp"
#include "cli/support/errors.hpp"
#include "timeseries/kalman_model.hpp"

namespace qx::cli::commands {

// What a command runs over its series.
struct KalmanWork {
  std::optional<std::uint64_t> em_iterations;  // --max-iter of an EM fit; none without EM
  std::uint64_t passes = 0;                    // filter and smoother passes besides EM's
  std::uint64_t forecast_steps = 0;
  std::string_view forecast_option;  // the option that gives forecast_steps

  // Filter and smoother passes without EM, and a forecast.
  static KalmanWork passes_only(std::uint64_t passes, std::uint64_t forecast_steps = 0,
                                std::string_view forecast_option = {}) {
    return KalmanWork{std::nullopt, passes, forecast_steps, forecast_option};
  }
  // EM of `iterations` iterations, then `passes` passes and a forecast.
  static KalmanWork em(std::uint64_t iterations, std::uint64_t passes = 0, std::uint64_t forecast_steps = 0,
                       std::string_view forecast_option = {}) {
    return KalmanWork{iterations, passes, forecast_steps, forecast_option};
  }
};

// "{option} must be <= {cap} for this model ({values_per_step} values per
// step, ...), got {steps}" when `steps` steps would exceed the values cap.
support::CmdResult<void> check_step_budget(std::string_view option, std::uint64_t steps, std::uint64_t values_per_step);

// Values per simulated step: the state and the observation. A simulated step
// costs products of order (n + m)^2 (its covariances are factorised once),
// so the values cap also holds its work far below the operations budget.
std::uint64_t simulated_values(const timeseries::KalmanModel& m);

// Values per forecast step: state mean and covariance, observation mean,
// covariance and interval bounds.
std::uint64_t forecast_values(const timeseries::KalmanModel& m);

// Refuses, in this order: a series whose filter results (two state means and
// two covariances a step, kept by every command that filters) exceed the
// values cap, "ys must have at most {cap} steps ..."; then a run beyond the
// operations budget, naming --max-iter when fewer iterations would fit,
// else the forecast option when fewer forecast steps would, else the series
// (its cost per step at one EM iteration).
support::CmdResult<void> check_kalman_budget(const KalmanInput& in, const KalmanWork& work);

}  // namespace qx::cli::commands
