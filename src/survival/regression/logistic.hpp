// Logistic regression of a 0/1 outcome on dense covariates as a likelihood
// model of the inference engine, and the propensity scores of the churn
// analyses fitted with it.
//
// The negative log-likelihood uses the overflow-free softplus form
// max(eta, 0) + log1p(exp(-|eta|)) - y eta; the gradient is analytic. The
// fused evaluation nll_and_grad, which the engine prefers, runs through dense
// matrix-vector products for wide problems (p >= 64 and n p >= 100) and
// through a loop over blocks of four rows otherwise. The environment variable
// TARVELIN_LOGISTIC_PLAIN_PATH, when present with any value, turns the matrix
// path off.
//
// Thread safety: immutable after construction; evaluations only read it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "inference/likelihood_model.hpp"
#include "inference/optimize/optimizer.hpp"

namespace qx::survival::regression {

// Name of the environment switch that turns the matrix path off.
inline constexpr const char* kLogisticPlainPathVariable = "TARVELIN_LOGISTIC_PLAIN_PATH";

class LogisticRegressionModel {
 public:
  // Checks, in order: "X must be non-empty (n>0, p>0)"; per row "X must be
  // rectangular: row {} has len {}, expected {}" and "X must contain only
  // finite values"; "y has wrong length: expected n={}, got {}"; "y must
  // contain only 0/1 values".
  static core::CoreResult<LogisticRegressionModel> create(std::vector<std::vector<double>> x,
                                                          std::vector<std::uint8_t> y, bool include_intercept);

  std::size_t dim() const { return include_intercept_ ? p_ + 1 : p_; }
  std::vector<std::string> parameter_names() const;  // intercept?, beta1 .. betap
  std::vector<double> parameter_init() const { return std::vector<double>(dim(), 0.0); }
  std::vector<inference::Bound> parameter_bounds() const;  // unbounded
  std::optional<std::size_t> poi_index() const { return std::nullopt; }
  const LogisticRegressionModel& prepare_nll() const { return *this; }

  // "expected {} parameters, got {}", "params must contain only finite values".
  core::CoreResult<double> nll(std::span<const double> params) const;
  core::CoreResult<std::vector<double>> grad_nll(std::span<const double> params) const;
  core::CoreResult<std::pair<double, std::vector<double>>> nll_and_grad(std::span<const double> params) const;

  // Whether nll_and_grad takes the matrix path now (size rule and switch).
  bool uses_matrix_path() const;

  std::size_t n() const { return n_; }
  std::size_t p() const { return p_; }
  bool include_intercept() const { return include_intercept_; }

 private:
  LogisticRegressionModel() = default;
  core::CoreResult<void> check_params(std::span<const double> params) const;
  std::pair<double, std::vector<double>> fused_matrix(std::span<const double> params) const;
  std::pair<double, std::vector<double>> fused_blocks(std::span<const double> params) const;

  std::vector<double> x_;  // n x p, row-major
  std::size_t n_ = 0;
  std::size_t p_ = 0;
  std::vector<std::uint8_t> y_;
  std::vector<double> y_f64_;
  bool include_intercept_ = false;
};

// "treated must be 0 or 1, got {} at customer {}" for the first other value.
core::CoreResult<void> check_treated_binary(std::span<const std::uint8_t> treated);

// Propensity probabilities: the logistic regression of `treated` on a
// constant column followed by each covariate row (no separate intercept),
// each covariate centred at its mean and divided by its standard deviation
// (0 where it is constant; the probabilities do not depend on its unit),
// fitted by the engine's maximum-likelihood fit (max_iter 1000, tol 1e-6,
// automatic memory, plain box bounds), as fitted, with no clipping. Errors of
// the model, the minimiser and the post-fit gradients are passed on
// unchanged; before the fit a treated value other than 0 and 1
// (check_treated_binary) and a row of another width than the first
// ("covariates must be rectangular: row {} has {} values where row 0 has {}")
// are refused. Runs on the calling thread.
core::CoreResult<std::vector<double>> logistic_propensity_probabilities(
    std::span<const std::uint8_t> treated, std::span<const std::vector<double>> covariates);

// A propensity confined to [0.01, 0.99] for use in a weight (a NaN stays NaN).
double clip_propensity(double e);

// The same probabilities, each clipped (clip_propensity).
core::CoreResult<std::vector<double>> logistic_propensity_scores(std::span<const std::uint8_t> treated,
                                                                 std::span<const std::vector<double>> covariates);

}  // namespace qx::survival::regression

namespace qx::inference {
template <>
inline constexpr bool kFusedObjective<survival::regression::LogisticRegressionModel> = true;
}  // namespace qx::inference
