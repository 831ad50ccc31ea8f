// The statistics of a toy-fit study over the fitted parameter of interest:
// the per-toy lists and counters of a batch (ToyFitBatch), the pulls of the
// converged toys, population moments and nearest-rank quantiles, and the
// pass/fail guardrails on the pulls of the parameter of interest.
//
// Sums run in toy order; everything runs on the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "inference/mle.hpp"

namespace qx::inference {

// The toys of one batch, in toy order. A failed toy has every per-toy entry
// absent and counts as a validation or a computation error by its kind.
struct ToyTally {
  std::vector<std::optional<bool>> converged;
  std::vector<std::optional<double>> poi_hat;    // present when the value is finite
  std::vector<std::optional<double>> poi_sigma;  // present when the uncertainty is finite
  std::vector<std::optional<double>> nll;        // present when finite
  std::uint64_t n_converged = 0;
  std::uint64_t n_nonconverged = 0;
  std::uint64_t n_validation_error = 0;
  std::uint64_t n_computation_error = 0;
  // Per model parameter, in toy order: (value - generation point) /
  // uncertainty of every converged toy whose value is finite and whose
  // uncertainty is finite and > 0.
  std::vector<std::vector<double>> pulls;

  std::uint64_t n_error() const noexcept { return n_validation_error + n_computation_error; }
};

ToyTally tally_toy_fits(std::span<const CoreResult<FitResult>> results, std::size_t poi_index,
                        std::span<const double> generation_point);

// Mean and population standard deviation (division by n) of a non-empty list,
// summed in list order.
struct Moments {
  double mean = 0.0;
  double std = 0.0;
};
std::optional<Moments> population_moments(std::span<const double> values);

// The value at index round(q (n - 1)) (halves away from zero) of an ascending
// list of n >= 1 values.
double sorted_quantile_nearest(std::span<const double> sorted, double q);

// Statistics of one list of pulls.
struct PullSummary {
  std::uint64_t n = 0;
  Moments moments;
  double frac_abs_lt_1 = 0.0;              // share with |pull| < 1
  double frac_abs_lt_2 = 0.0;              // share with |pull| < 2
  double q16 = 0.0, q50 = 0.0, q84 = 0.0;  // nearest rank, IEEE total order
};
std::optional<PullSummary> summarize_pulls(std::span<const double> pulls);

// Statistics of the present POI estimates (fitted toys, converged or not).
struct EstimateSummary {
  std::uint64_t n = 0;
  Moments moments;
  double q16 = 0.0, q50 = 0.0, q84 = 0.0;
};
std::optional<EstimateSummary> summarize_estimates(std::span<const double> estimates);

struct ToyGuardrails {
  bool require_all_converged = false;
  std::optional<double> max_abs_poi_pull_mean;
  std::optional<std::pair<double, double>> poi_pull_std_range;
};

// The failure messages of the guardrails, in a fixed order: convergence,
// then (when either pull guardrail is set) the missing pull summary, or the
// mean and the spread of the POI pulls.
std::vector<std::string> evaluate_toy_guardrails(const ToyGuardrails& guardrails, const ToyTally& tally,
                                                 const std::optional<Moments>& poi_pulls);

}  // namespace qx::inference
