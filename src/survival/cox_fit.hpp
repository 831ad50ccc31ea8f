// A Cox fit over the covariates the data can estimate. The model is fitted
// once with every covariate; a coefficient without information, or whose
// covariate is a linear combination of earlier estimable ones (see
// cox_inestimable_coefficients), is then dropped and the model fitted again
// without it, as R's coxph does: the dropped coefficient has no value, and
// the others are those of the smaller model. Without a dropped coefficient
// the first fit is the result; when no covariate is left it is kept as well,
// every coefficient marked dropped.
//
// The minimiser's stop depends on the units of the covariates (its gradient
// tolerance is absolute); so from where it stops, Newton steps on the
// closed-form information (each halved until the objective does not rise)
// settle the coefficients until the Newton decrement U^T I^-1 U is below
// 1e-12 of the log partial likelihood (at most 30 steps), as R's coxph
// iterates Newton-Raphson. They are not taken where a coefficient may be
// infinite (see cox_divergence.hpp): there is no maximum to settle on.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "inference/mle.hpp"
#include "survival/cox_covariance.hpp"
#include "survival/cox_ph.hpp"

namespace qx::survival {

struct CoxPhFit {
  std::vector<std::string> names;       // beta1 .. betap, every covariate
  std::vector<bool> dropped;            // per covariate
  std::vector<std::size_t> columns;     // the covariates of the fitted model
  std::vector<std::vector<double>> x;   // the rows over those covariates
  CoxPhModel model;                     // over those covariates
  inference::FitResult fit;             // over those covariates
  CoxCoefficientCovariance covariance;  // over those covariates
  std::vector<bool> may_be_infinite;    // over those covariates (cox_coefficients_may_be_infinite)
  std::uint64_t newton_steps = 0;       // taken after the minimiser, counted in fit.n_iter

  // A vector over the fitted covariates spread over every covariate, NaN for
  // the dropped ones.
  std::vector<double> spread(std::span<const double> fitted) const;
  // Likewise a square matrix (row-major), NaN in the dropped rows and columns.
  std::vector<double> spread_matrix(std::span<const double> fitted) const;
};

// Where a fit failed: building the model, the fit itself, or its covariance.
enum class CoxFitStage : std::uint8_t { Model, Fit, Covariance };
struct CoxFitError {
  CoxFitStage stage;
  core::CoreError error;
};

std::expected<CoxPhFit, CoxFitError> fit_cox_ph(const std::vector<double>& times, const std::vector<bool>& events,
                                                const std::vector<std::vector<double>>& x, CoxTies ties,
                                                const inference::OptimizerConfig& config);

}  // namespace qx::survival
