// Model-based and robust covariances of a Cox fit.
#include "survival/cox_covariance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "survival/cox_information.hpp"
#include "survival/cox_postfit.hpp"
#include "survival/log_rank.hpp"

namespace qx::survival {

namespace {

using core::CoreError;
using core::CoreResult;

// Turns a fitted model into its covariances in a fixed order: the information matrix, the flags of
// coefficients the data cannot estimate, the inverse over the rest, and then a sandwich with that
// inverse as its bread. The flags travel with the matrix because the sandwich needs them to mark
// the same rows again. So cox_coefficient_covariance runs first, and its result goes to
// cox_robust_sandwich with the same beta and rows.
constexpr double kNaNCovariance = std::numeric_limits<double>::quiet_NaN();

// The unexpected value converts to a CoreResult of whatever value type the caller returns, so both
// helpers below can share it.
std::unexpected<CoreError> computation_failure(std::string message) {
  return core::fail(CoreError::computation(std::move(message)));
}

// The information matrix and the coefficients it cannot estimate.
CoreResult<std::vector<bool>> inestimable_coefficients(const CoxPhModel& model, std::span<const double> beta,
                                                       std::span<const std::vector<double>> x,
                                                       std::vector<double>& information) {
  const std::size_t p = beta.size();
  const double d = static_cast<double>(model.n_events());
  auto info = cox_information(model, beta);
  if (!info) return computation_failure("information failed: " + info.error().to_string());
  information = std::move(*info);
  // Yardstick for judging each diagonal entry: the covariate's largest square times the number of
  // events. Values 1, -3 and 2 with 5 events give 9 * 5 = 45. It grows with the square of the
  // covariate's unit, as the information does, so rescaling a column does not change the verdict.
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
  // Maps compact positions to full ones. With p = 3 and coefficient 1 inestimable, keep is {0, 2},
  // and entry (0, 1) of the 2 x 2 inverse lands in v[0 * 3 + 2].
  std::vector<std::size_t> keep;
  for (std::size_t k = 0; k < p; ++k) {
    if (!inestimable[k]) keep.push_back(k);
  }
  std::vector<double> v(p * p, kNaNCovariance);
  // With nothing estimable the all-NaN matrix is a successful result, not an inversion error.
  if (keep.empty()) return v;
  const std::size_t m = keep.size();
  std::vector<double> sub(m * m);
  for (std::size_t a = 0; a < m; ++a) {
    for (std::size_t b = 0; b < m; ++b) sub[a * m + b] = information[keep[a] * p + keep[b]];
  }
  auto inv = invert_information(sub, m);
  if (!inv) return computation_failure("failed to invert Hessian (covariance)");
  for (std::size_t a = 0; a < m; ++a) {
    for (std::size_t b = 0; b < m; ++b) v[keep[a] * p + keep[b]] = (*inv)[a * m + b];
  }
  return v;
}

}  // namespace

bool CoxCoefficientCovariance::any_inestimable() const {
  return std::find(inestimable.begin(), inestimable.end(), true) != inestimable.end();
}

CoreResult<CoxCoefficientCovariance> cox_coefficient_covariance(const CoxPhModel& model,
                                                                std::span<const double> beta,
                                                                std::span<const std::vector<double>> x) {
  const std::size_t p = beta.size();
  // A coefficient without information (a constant covariate, a single
  // subject) gets no standard error, as in R's coxph; nor does one whose
  // covariate is a combination of the others.
  std::vector<double> information;
  auto inestimable = inestimable_coefficients(model, beta, x, information);
  if (!inestimable) return std::unexpected(inestimable.error());
  auto v = estimable_covariance(information, *inestimable, p);
  if (!v) return std::unexpected(v.error());
  // The flags are moved out only here, after the inversion has read them.
  return CoxCoefficientCovariance{std::move(*v), std::move(*inestimable)};
}

CoreResult<CoxRobustCovariance> cox_robust_sandwich(const CoxCoefficientCovariance& v, std::span<const double> times,
                                                    const std::vector<bool>& events,
                                                    std::span<const std::vector<double>> x,
                                                    std::span<const double> beta, CoxTies ties,
                                                    std::optional<std::span<const std::int64_t>> labels,
                                                    bool cluster_correction) {
  const std::size_t p = beta.size();
  const std::vector<double> meat = cox_robust_covariance(times, events, x, beta, ties, labels);
  // A copy, since v is const and keeps its NaN entries.
  std::vector<double> bread = v.cov;
  // NaN times zero is still NaN, so a single one left in the bread would spread through the
  // products into estimable entries.
  for (double& e : bread) {
    if (std::isnan(e)) e = 0.0;  // the inestimable rows and columns take no part
  }
  CoxRobustCovariance out;
  out.cov = cox_sandwich(bread, meat, p);
  // The zeroed rows come out of the product as zeros, which would read as a variance of exactly 0,
  // so NaN is put back.
  for (std::size_t a = 0; a < p; ++a) {
    for (std::size_t b = 0; b < p; ++b) {
      if (v.inestimable[a] || v.inestimable[b]) out.cov[a * p + b] = kNaNCovariance;
    }
  }
  // Without labels both optional fields stay empty and cluster_correction has no effect.
  if (labels) {
    const std::size_t g = distinct_labels(*labels).size();
    out.n_groups = g;
    if (cluster_correction) {
      // Guards the division below: one cluster would make the denominator 0.
      if (g < 2) return core::fail(CoreError::validation("cluster_correction requires at least 2 unique groups"));
      // Five clusters give 5 / 4 = 1.25, so a variance of 0.04 becomes 0.05; NaN entries stay NaN.
      const double factor = static_cast<double>(g) / static_cast<double>(g - 1);
      for (double& e : out.cov) e *= factor;
      out.correction_factor = factor;
    }
  }
  return out;
}

}  // namespace qx::survival
