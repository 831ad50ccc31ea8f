// The saturated-model goodness-of-fit test of a fitted binned model, as the
// field computes it: -2 ln of the likelihood at the best fit over the
// saturated likelihood, constraint terms included on both sides. In the
// saturated likelihood every main bin's Poisson term is at its own count and
// every constraint term at its auxiliary measurement. Degrees of freedom:
// main bins - free parameters without a constraint term (their count is
// `n_floating`); a constrained parameter brings its auxiliary measurement
// along, so it costs no degree of freedom.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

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

// The constraint terms' part of the deviance at `parameters`: for every
// Gaussian term ((x - c) / sigma)^2, for every Poisson term (a Gamma
// constraint, a ShapeSys bin) 2 (lambda - n + n ln(n / lambda)) with lambda
// its rate at x (clamped below at 1e-10, as in the likelihood) and n its
// auxiliary count. `parameters` holds one value per model parameter.
double constraint_deviance(const model::HistFactoryModel& model, std::span<const double> parameters);

// Whether each parameter has a constraint term: one of its own or, for a
// ShapeSys gamma, the Poisson term of its auxiliary measurement.
std::vector<bool> constrained_parameters(const model::HistFactoryModel& model);

struct SaturatedTest {
  double chi2 = 0.0;  // main-bin deviance + constraint_deviance
  std::uint64_t n_bins = 0;
  // Free parameters (bounds 1e-15 or more apart, or not comparable) without
  // a constraint term: the parameters subtracted from the bins.
  std::uint64_t n_floating = 0;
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
