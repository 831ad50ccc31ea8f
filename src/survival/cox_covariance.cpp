// Model-based and robust covariances of a Cox fit.
#include "survival/cox_covariance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "survival/cox_postfit.hpp"
#include "survival/dense_inverse.hpp"
#include "survival/log_rank.hpp"

namespace qx::survival {

namespace {

using core::CoreError;
using core::CoreResult;

constexpr double kNaNCovariance = std::numeric_limits<double>::quiet_NaN();

std::unexpected<CoreError> computation_failure(std::string message) {
  return core::fail(CoreError::computation(std::move(message)));
}

// V from the fit's covariance of the per-event objective divided by the
// number of events, or the inverse of d times the central-difference Hessian.
CoreResult<std::vector<double>> full_covariance(const CoxPhModel& model,
                                                const std::optional<std::vector<double>>& fit_covariance,
                                                std::span<const double> beta, std::size_t p) {
  const double d = static_cast<double>(model.n_events());
  std::vector<double> v(p * p);
  if (fit_covariance) {
    const std::vector<double>& c = *fit_covariance;
    if (c.size() != p * p) return computation_failure("internal error: covariance has wrong length");
    for (std::size_t a = 0; a < p; ++a) {
      for (std::size_t b = 0; b < p; ++b) v[a * p + b] = c[b * p + a] / d;
    }
    return v;
  }
  auto h = cox_central_hessian(model, beta);
  if (!h) return computation_failure("grad_nll failed: " + h.error().to_string());
  Eigen::MatrixXd m(static_cast<Eigen::Index>(p), static_cast<Eigen::Index>(p));
  for (std::size_t a = 0; a < p; ++a) {
    for (std::size_t b = 0; b < p; ++b)
      m(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b)) = d * (*h)[a * p + b];
  }
  auto inv = try_inverse(m);
  if (!inv) return computation_failure("failed to invert Hessian (covariance)");
  for (std::size_t a = 0; a < p; ++a) {
    for (std::size_t b = 0; b < p; ++b)
      v[a * p + b] = (*inv)(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b));
  }
  return v;
}

// The information matrix d H and the coefficients it cannot estimate.
CoreResult<std::vector<bool>> inestimable_coefficients(const CoxPhModel& model, std::span<const double> beta,
                                                       std::span<const std::vector<double>> x,
                                                       std::vector<double>& information) {
  const std::size_t p = beta.size();
  const double d = static_cast<double>(model.n_events());
  auto h = cox_central_hessian(model, beta);
  if (!h) return computation_failure("grad_nll failed: " + h.error().to_string());
  information = std::move(*h);
  for (double& e : information) e *= d;
  std::vector<double> size(p, 0.0);
  for (const auto& row : x) {
    for (std::size_t k = 0; k < p; ++k) size[k] = std::max(size[k], row[k] * row[k]);
  }
  for (double& e : size) e *= d;
  return cox_inestimable_coefficients(information, size, p);
}

// The inverse of the information over the estimable coefficients, NaN in the
// rows and columns of the others.
CoreResult<std::vector<double>> estimable_covariance(const std::vector<double>& information,
                                                     const std::vector<bool>& inestimable, std::size_t p) {
  std::vector<std::size_t> keep;
  for (std::size_t k = 0; k < p; ++k) {
    if (!inestimable[k]) keep.push_back(k);
  }
  std::vector<double> v(p * p, kNaNCovariance);
  if (keep.empty()) return v;
  const auto m = static_cast<Eigen::Index>(keep.size());
  Eigen::MatrixXd sub(m, m);
  for (Eigen::Index a = 0; a < m; ++a) {
    for (Eigen::Index b = 0; b < m; ++b) sub(a, b) = information[keep[a] * p + keep[b]];
  }
  auto inv = try_inverse(sub);
  if (!inv) return computation_failure("failed to invert Hessian (covariance)");
  for (Eigen::Index a = 0; a < m; ++a) {
    for (Eigen::Index b = 0; b < m; ++b) v[keep[a] * p + keep[b]] = (*inv)(a, b);
  }
  return v;
}

}  // namespace

bool CoxCoefficientCovariance::any_inestimable() const {
  return std::find(inestimable.begin(), inestimable.end(), true) != inestimable.end();
}

CoreResult<CoxCoefficientCovariance> cox_coefficient_covariance(
    const CoxPhModel& model, const std::optional<std::vector<double>>& fit_covariance, std::span<const double> beta,
    std::span<const std::vector<double>> x) {
  const std::size_t p = beta.size();
  auto v = full_covariance(model, fit_covariance, beta, p);
  if (!v) return std::unexpected(v.error());
  // A coefficient without information (a constant covariate, a single
  // subject) would otherwise get the inversion ridge's 1/sqrt(1e-9 d) as its
  // standard error; like R's coxph it gets none.
  std::vector<double> information;
  auto inestimable = inestimable_coefficients(model, beta, x, information);
  if (!inestimable) return std::unexpected(inestimable.error());
  CoxCoefficientCovariance out{std::move(*v), std::move(*inestimable)};
  if (out.any_inestimable()) {
    auto kept = estimable_covariance(information, out.inestimable, p);
    if (!kept) return std::unexpected(kept.error());
    out.cov = std::move(*kept);
  }
  return out;
}

CoreResult<CoxRobustCovariance> cox_robust_sandwich(const CoxCoefficientCovariance& v, std::span<const double> times,
                                                    const std::vector<bool>& events,
                                                    std::span<const std::vector<double>> x,
                                                    std::span<const double> beta, CoxTies ties,
                                                    std::optional<std::span<const std::int64_t>> labels,
                                                    bool cluster_correction) {
  const std::size_t p = beta.size();
  const std::vector<double> meat = cox_robust_covariance(times, events, x, beta, ties, labels);
  std::vector<double> bread = v.cov;
  for (double& e : bread) {
    if (std::isnan(e)) e = 0.0;  // the inestimable rows and columns take no part
  }
  CoxRobustCovariance out;
  out.cov = cox_sandwich(bread, meat, p);
  for (std::size_t a = 0; a < p; ++a) {
    for (std::size_t b = 0; b < p; ++b) {
      if (v.inestimable[a] || v.inestimable[b]) out.cov[a * p + b] = kNaNCovariance;
    }
  }
  if (labels) {
    const std::size_t g = distinct_labels(*labels).size();
    out.n_groups = g;
    if (cluster_correction) {
      if (g < 2) return core::fail(CoreError::validation("cluster_correction requires at least 2 unique groups"));
      const double factor = static_cast<double>(g) / static_cast<double>(g - 1);
      for (double& e : out.cov) e *= factor;
      out.correction_factor = factor;
    }
  }
  return out;
}

}  // namespace qx::survival
