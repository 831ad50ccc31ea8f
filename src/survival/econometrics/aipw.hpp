// Treatment effects from observational data: the augmented inverse-
// probability-weighted (doubly robust) average treatment effect, and
// Rosenbaum's sensitivity bounds for matched pairs (Wilcoxon signed-rank
// statistic, normal approximation; P. R. Rosenbaum, "Observational Studies",
// 2nd ed., 2002, ch. 4).
//
// Neither fits a model: the caller supplies propensity scores and the
// predicted outcomes of each arm. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace qx::survival::econometrics {

struct AipwEstimate {
  double ate = 0.0;
  double se = 0.0;
  double ci_lower = 0.0;  // ate - 1.96 se
  double ci_upper = 0.0;  // ate + 1.96 se
  std::uint64_t n_treated = 0;
  std::uint64_t n_control = 0;
  double mean_propensity = 0.0;
};

// Over the observations whose propensity lies in [trim, 1 - trim] (a NaN
// propensity is kept). Validation: "y must be non-empty", "All input arrays
// must have the same length", "trim must be in [0, 0.5)", "treat must be 0 or
// 1"; Computation: "No observations left after propensity score trimming",
// "Need both treated and control observations after trimming".
// `extra_influence`, when not empty, holds one term per observation that is
// added to its influence value: the part of an outcome that was itself
// estimated (such as censoring weights); with the sum 0 over the retained
// observations it leaves `ate` unchanged and enters only `se`. Another
// length fails with "All input arrays must have the same length".
core::CoreResult<AipwEstimate> aipw_ate(std::span<const double> y, std::span<const std::uint8_t> treat,
                                        std::span<const double> propensity, std::span<const double> mu1,
                                        std::span<const double> mu0, double trim,
                                        std::span<const double> extra_influence = {});

struct RosenbaumBounds {
  std::vector<double> gammas;
  std::vector<double> p_upper;
  std::vector<double> p_lower;
  std::optional<double> gamma_critical;  // first gamma whose p_upper > 0.05
};

// Pair j is (y_treated[j], y_control[j]); zero and NaN differences are
// dropped; tied absolute differences get distinct ranks in pair order.
// Validation: "Matched pairs must be non-empty", "y_treated and y_control
// must have the same length", "gammas must be non-empty", "All gamma values
// must be >= 1.0".
core::CoreResult<RosenbaumBounds> rosenbaum_bounds(std::span<const double> y_treated, std::span<const double> y_control,
                                                   std::span<const double> gammas);

// 1 - Phi(z) by Abramowitz and Stegun, formula 26.2.17; 0 above 8, 1 below -8.
double normal_upper_tail_as(double z);

}  // namespace qx::survival::econometrics
