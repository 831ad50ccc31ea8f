// The covariances a Cox fit reports: the model-based covariance V of the
// coefficients, the inverse of the closed-form information (as R's coxph
// computes it; see cox_information.hpp), with the coefficients the data
// cannot estimate left out (NaN rows and columns), and the robust sandwich
// V B V over the score residuals' meat, per subject or per cluster with the
// optional G/(G-1) correction. Neither depends on the unit of a covariate.
//
// Errors are Computation errors whose text is the whole message ("failed to
// invert Hessian (covariance)", "information failed: ..."), and one
// Validation error for a cluster correction over fewer than two clusters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "survival/cox_ph.hpp"

namespace qx::survival {

struct CoxCoefficientCovariance {
  std::vector<double> cov;        // p x p, row-major; NaN in the rows and columns of the inestimable
  std::vector<bool> inestimable;  // per coefficient: no information in the data (R's coxph gives NA)
  bool any_inestimable() const;
};

// REQUIRES: beta has model.dim() entries; x holds the model's covariate rows
// as given.
core::CoreResult<CoxCoefficientCovariance> cox_coefficient_covariance(const CoxPhModel& model,
                                                                      std::span<const double> beta,
                                                                      std::span<const std::vector<double>> x);

struct CoxRobustCovariance {
  std::vector<double> cov;  // p x p, row-major; NaN in the rows and columns of the inestimable
  // With cluster labels: the number of clusters, and the factor G/(G-1) when
  // the correction is applied.
  std::optional<std::size_t> n_groups;
  std::optional<double> correction_factor;
};

// The sandwich V B V, V the model-based covariance (its inestimable rows and
// columns taking no part), B the meat over subjects, or over the clusters of
// `labels` (multiplied by G/(G-1) when `cluster_correction`, which needs at
// least two clusters).
core::CoreResult<CoxRobustCovariance> cox_robust_sandwich(
    const CoxCoefficientCovariance& v, std::span<const double> times, const std::vector<bool>& events,
    std::span<const std::vector<double>> x, std::span<const double> beta, CoxTies ties,
    std::optional<std::span<const std::int64_t>> labels, bool cluster_correction);

}  // namespace qx::survival
