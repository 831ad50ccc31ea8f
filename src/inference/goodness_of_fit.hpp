// The saturated-model goodness-of-fit test of a fitted binned model: the
// Poisson deviance of the best-fit expectation against the observed counts
// and its chi-square p-value, with ndof = bins - floating parameters (none,
// and no p-value, when the parameters are as many as the bins or more).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/error.hpp"
#include "inference/optimize/optimizer.hpp"

namespace qx::model {
class HistFactoryModel;
}

namespace qx::inference {

// 2 * sum over bins with e > 0 of e - n + n ln(n / e) (the n ln term only for n > 0).
double poisson_deviance(std::span<const double> expected, std::span<const double> observed);
// 1 - CDF of chi-square with ndof degrees of freedom; NaN for a negative or non-finite chi2.
double chi2_p_value(double chi2, std::uint64_t ndof);

struct SaturatedTest {
  double chi2 = 0.0;
  std::uint64_t n_bins = 0;
  std::uint64_t n_floating = 0;  // the POI and every parameter whose bounds are 1e-15 or more apart
  // n_bins - n_floating; 0 when n_floating >= n_bins: the test then has no
  // degrees of freedom, and p_value and chi2_per_ndof are NaN.
  std::uint64_t ndof = 0;
  double p_value = 0.0;
  double chi2_per_ndof = 0.0;
};

// The test at the best-fit point `parameters` of `model` (every channel's
// observed counts, in model order).
CoreResult<SaturatedTest> saturated_model_test(const model::HistFactoryModel& model,
                                               std::span<const double> parameters);

}  // namespace qx::inference
