// Logistic regression: softplus objective, residual gradient, the blocked
// and the matrix evaluation paths, and propensity scores.
#include "survival/regression/logistic.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <Eigen/Core>

#include "inference/mle.hpp"
#include "survival/numeric_helpers.hpp"

namespace qx::survival::regression {

using core::CoreError;
using core::CoreResult;

namespace {

// Evaluates the logistic likelihood row by row through one shared helper, which turns a linear
// predictor into a loss term and a residual. The model's separate value and gradient methods and
// both fused paths rest on that helper, so they compute the same function up to rounding. The
// propensity functions at the end standardise the covariates, build a design with a leading
// constant column, fit this model by maximum likelihood and turn the fitted coefficients back into
// probabilities, clipped on request. Parameters are laid out with the intercept first, when there
// is one, then one coefficient per column.
struct RowTerms {
  double term;      // max(eta, 0) + log1p(e) - y eta
  double residual;  // s(eta) - y
};

// Both results come from e = exp(-|eta|), which lies in [0, 1] and cannot overflow; exp(eta)
// itself would at eta = 800. The two forms of s are equal algebraically, and the sign of eta picks
// the one that needs only e. For eta = 2 and y = 1, e is about 0.1353, the term 0.1269 and the
// residual 0.8808 - 1 = -0.1192.
inline RowTerms row_terms(double eta, double y) {
  const double e = std::exp(-std::fabs(eta));
  const double term = std::max(eta, 0.0) + std::log1p(e) - y * eta;
  const double s = eta >= 0.0 ? 1.0 / (1.0 + e) : e / (1.0 + e);
  return {term, s - y};
}

}  // namespace

CoreResult<LogisticRegressionModel> LogisticRegressionModel::create(std::vector<std::vector<double>> x,
                                                                    std::vector<std::uint8_t> y,
                                                                    bool include_intercept) {
  const std::size_t n = x.size();
  const std::size_t p = x.empty() ? 0 : x.front().size();
  // Must come before the flattening: the width p is taken from the first row, and a width of 0
  // would leave no columns to fit.
  if (n == 0 || p == 0) return core::fail(CoreError::validation("X must be non-empty (n>0, p>0)"));
  LogisticRegressionModel m;
  auto flat = survival::flatten_rows(x, p);
  if (!flat) return core::fail(flat.error());
  m.x_ = std::move(*flat);
  if (m.x_.size() != n * p) {
    return core::fail(CoreError::validation("X has wrong length: expected n*p=" + std::to_string(n * p) + ", got " +
                                            std::to_string(m.x_.size())));
  }
  if (y.size() != n) {
    return core::fail(CoreError::validation("y has wrong length: expected n=" + std::to_string(n) + ", got " +
                                            std::to_string(y.size())));
  }
  // The loss and the residual hold for a label of 0 or 1 only, so other values are refused before
  // any conversion.
  for (std::uint8_t v : y) {
    if (v > 1) return core::fail(CoreError::validation("y must contain only 0/1 values"));
  }
  m.n_ = n;
  m.p_ = p;
  // The labels are kept as doubles too, so the evaluation loops need no conversion per row. This
  // copy has to be made before y is moved from.
  m.y_f64_.reserve(n);
  for (std::uint8_t v : y) m.y_f64_.push_back(static_cast<double>(v));
  m.y_ = std::move(y);
  m.include_intercept_ = include_intercept;
  return m;
}

// The names follow the parameter layout, with coefficients numbered from 1. A constant column
// supplied as data, as in the propensity fit, is therefore named beta1 and not intercept.
std::vector<std::string> LogisticRegressionModel::parameter_names() const {
  std::vector<std::string> names;
  names.reserve(dim());
  if (include_intercept_) names.emplace_back("intercept");
  for (std::size_t j = 0; j < p_; ++j) names.push_back("beta" + std::to_string(j + 1));
  return names;
}

std::vector<inference::Bound> LogisticRegressionModel::parameter_bounds() const {
  const double inf = std::numeric_limits<double>::infinity();
  return std::vector<inference::Bound>(dim(), inference::Bound{-inf, inf});
}

// The evaluation loops index the parameters through raw pointers without further checks, so each
// public evaluation calls this first.
CoreResult<void> LogisticRegressionModel::check_params(std::span<const double> params) const {
  if (params.size() != dim()) {
    return core::fail(CoreError::validation("expected " + std::to_string(dim()) + " parameters, got " +
                                            std::to_string(params.size())));
  }
  for (double v : params) {
    if (!std::isfinite(v)) return core::fail(CoreError::validation("params must contain only finite values"));
  }
  return {};
}

CoreResult<double> LogisticRegressionModel::nll(std::span<const double> params) const {
  if (auto c = check_params(params); !c) return core::fail(c.error());
  const double b0 = include_intercept_ ? params[0] : 0.0;
  const double* beta = params.data() + (include_intercept_ ? 1 : 0);
  double value = 0.0;
  for (std::size_t i = 0; i < n_; ++i) {
    const double* row = x_.data() + i * p_;
    // Negative zero is the exact identity of floating-point addition: the first product is kept as
    // it is, even when it is -0.0, which a start at +0.0 would turn into +0.0.
    double eta = -0.0;
    for (std::size_t j = 0; j < p_; ++j) eta += row[j] * beta[j];
    if (include_intercept_) eta += b0;
    value += row_terms(eta, y_f64_[i]).term;
  }
  return value;
}

CoreResult<std::vector<double>> LogisticRegressionModel::grad_nll(std::span<const double> params) const {
  if (auto c = check_params(params); !c) return core::fail(c.error());
  const std::size_t off = include_intercept_ ? 1 : 0;
  const double b0 = include_intercept_ ? params[0] : 0.0;
  const double* beta = params.data() + off;
  std::vector<double> g(dim(), 0.0);
  for (std::size_t i = 0; i < n_; ++i) {
    const double* row = x_.data() + i * p_;
    double eta = -0.0;
    for (std::size_t j = 0; j < p_; ++j) eta += row[j] * beta[j];
    if (include_intercept_) eta += b0;
    const double r = row_terms(eta, y_f64_[i]).residual;
    if (include_intercept_) g[0] += r;
    // The derivative of a row's term with respect to eta is its residual, so the chain rule
    // weights each covariate by it; the intercept acts as a covariate of 1.
    for (std::size_t j = 0; j < p_; ++j) g[off + j] += row[j] * r;
  }
  return g;
}

bool LogisticRegressionModel::uses_matrix_path() const {
  // With p at least 64 the product rule only excludes a single row of fewer than 100 columns: 1 x
  // 64 takes the blocks, 2 x 64 the matrix path. The environment is read on each evaluation for
  // which the size rule holds, not once per model.
  return p_ >= 64 && n_ * p_ >= 100 && std::getenv(kLogisticPlainPathVariable) == nullptr;
}

CoreResult<std::pair<double, std::vector<double>>> LogisticRegressionModel::nll_and_grad(
    std::span<const double> params) const {
  if (auto c = check_params(params); !c) return core::fail(c.error());
  return uses_matrix_path() ? fused_matrix(params) : fused_blocks(params);
}

std::pair<double, std::vector<double>> LogisticRegressionModel::fused_matrix(std::span<const double> params) const {
  using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const std::size_t off = include_intercept_ ? 1 : 0;
  const auto n = static_cast<Eigen::Index>(n_);
  const auto p = static_cast<Eigen::Index>(p_);
  // The maps view the model's buffer and the caller's parameters without copying; the row-major
  // type must match the layout flatten_rows produced.
  Eigen::Map<const RowMatrix> x(x_.data(), n, p);
  Eigen::Map<const Eigen::VectorXd> beta(params.data() + off, p);
  Eigen::VectorXd eta = x * beta;
  if (include_intercept_) eta.array() += params[0];
  Eigen::VectorXd r(n);
  double value = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) {
    const RowTerms t = row_terms(eta(i), y_f64_[static_cast<std::size_t>(i)]);
    value += t.term;
    r(i) = t.residual;
  }
  // The residuals are stored for all rows first, so the whole covariate gradient is one transposed
  // product.
  const Eigen::VectorXd gb = x.transpose() * r;
  std::vector<double> g(dim(), 0.0);
  if (include_intercept_) {
    double s = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) s += r(i);
    g[0] = s;
  }
  for (Eigen::Index j = 0; j < p; ++j) g[off + static_cast<std::size_t>(j)] = gb(j);
  return {value, std::move(g)};
}

std::pair<double, std::vector<double>> LogisticRegressionModel::fused_blocks(std::span<const double> params) const {
  const std::size_t off = include_intercept_ ? 1 : 0;
  const double b0 = include_intercept_ ? params[0] : 0.0;
  const double* beta = params.data() + off;
  std::vector<double> g(dim(), 0.0);
  double value = 0.0;
  // Rows that fill whole blocks of four: for n = 10 this is 8, and rows 8 and 9 go through the
  // loop after the blocks. Below four rows only that loop runs.
  const std::size_t full = n_ - n_ % 4;
  for (std::size_t i = 0; i < full; i += 4) {
    const double* r0 = x_.data() + i * p_;
    const double* r1 = r0 + p_;
    const double* r2 = r1 + p_;
    const double* r3 = r2 + p_;
    double e0 = -0.0, e1 = -0.0, e2 = -0.0, e3 = -0.0;
    for (std::size_t j = 0; j < p_; ++j) {
      e0 += r0[j] * beta[j];
      e1 += r1[j] * beta[j];
      e2 += r2[j] * beta[j];
      e3 += r3[j] * beta[j];
    }
    if (include_intercept_) {
      e0 += b0;
      e1 += b0;
      e2 += b0;
      e3 += b0;
    }
    const RowTerms t0 = row_terms(e0, y_f64_[i]);
    const RowTerms t1 = row_terms(e1, y_f64_[i + 1]);
    const RowTerms t2 = row_terms(e2, y_f64_[i + 2]);
    const RowTerms t3 = row_terms(e3, y_f64_[i + 3]);
    // The four terms are summed before they join the running total. Floating-point addition is not
    // associative, so this grouping can differ from nll in the last bits, and changing the
    // parentheses can change results.
    value += ((t0.term + t1.term) + t2.term) + t3.term;
    if (include_intercept_) g[0] += ((t0.residual + t1.residual) + t2.residual) + t3.residual;
    for (std::size_t j = 0; j < p_; ++j) {
      g[off + j] += ((r0[j] * t0.residual + r1[j] * t1.residual) + r2[j] * t2.residual) + r3[j] * t3.residual;
    }
  }
  // The remaining one to three rows are added singly, with the same arithmetic as nll and
  // grad_nll.
  for (std::size_t i = full; i < n_; ++i) {
    const double* row = x_.data() + i * p_;
    double eta = -0.0;
    for (std::size_t j = 0; j < p_; ++j) eta += row[j] * beta[j];
    if (include_intercept_) eta += b0;
    const RowTerms t = row_terms(eta, y_f64_[i]);
    value += t.term;
    if (include_intercept_) g[0] += t.residual;
    for (std::size_t j = 0; j < p_; ++j) g[off + j] += row[j] * t.residual;
  }
  return {value, std::move(g)};
}

CoreResult<void> check_treated_binary(std::span<const std::uint8_t> treated) {
  for (std::size_t i = 0; i < treated.size(); ++i) {
    if (treated[i] > 1) {
      return core::fail(CoreError::validation("treated must be 0 or 1, got " + std::to_string(treated[i]) +
                                              " at customer " + std::to_string(i)));
    }
  }
  return {};
}

CoreResult<std::vector<double>> logistic_propensity_probabilities(std::span<const std::uint8_t> treated,
                                                                  std::span<const std::vector<double>> covariates) {
  // Each covariate enters centred at its mean and divided by its standard
  // deviation: the fitted probabilities are the same for any unit or offset
  // of a covariate (with the constant column the fit only moves its
  // coefficients), while the minimiser's tolerance on the gradient and its
  // steps are not (a covariate 1e6 + 1e-3 u was left at its start, every
  // probability near the treated share). A constant covariate tells nothing
  // beside the constant column and enters as 0. The checks name the
  // customer in the user's terms (the model's own speak of y and of rows
  // with the constant column).
  if (auto ok = check_treated_binary(treated); !ok) return core::fail(ok.error());
  const std::size_t width = covariates.empty() ? 0 : covariates.front().size();
  // Has to precede the means, which index each row up to the width of the first.
  for (std::size_t i = 0; i < covariates.size(); ++i) {
    if (covariates[i].size() != width) {
      return core::fail(CoreError::validation(
          "covariates must be rectangular: row " + std::to_string(i) + " has " +
          std::to_string(covariates[i].size()) + " values where row 0 has " + std::to_string(width)));
    }
  }
  std::vector<double> centre(width, 0.0), scale(width, 1.0);
  if (!covariates.empty()) {
    const auto n = static_cast<double>(covariates.size());
    for (std::size_t j = 0; j < width; ++j) {
      double sum = 0.0;
      for (const auto& row : covariates) sum += row[j];
      centre[j] = sum / n;
      double ss = 0.0;
      for (const auto& row : covariates) ss += (row[j] - centre[j]) * (row[j] - centre[j]);
      // The standard deviation divides by n, not n - 1. Values 1, 2, 3 give centre 2 and scale
      // 0.8165, and enter the design as -1.2247, 0 and 1.2247.
      scale[j] = std::sqrt(ss / n);
    }
  }
  std::vector<std::vector<double>> design;
  design.reserve(covariates.size());
  for (const auto& row : covariates) {
    std::vector<double> d;
    d.reserve(row.size() + 1);
    d.push_back(1.0);
    for (std::size_t j = 0; j < row.size(); ++j) {
      // A NaN or infinity in a column makes its centre or scale non-finite. Such a column is
      // passed on raw so that the model's finiteness check sees the bad value; the branch below
      // would turn a NaN scale into 0 and hide it.
      if (!std::isfinite(centre[j]) || !std::isfinite(scale[j])) {
        d.push_back(row[j]);
      } else {
        d.push_back(scale[j] > 0.0 ? (row[j] - centre[j]) / scale[j] : 0.0);
      }
    }
    design.push_back(std::move(d));
  }
  // The constant is already column 0 of the design, so the intercept stays off; a second constant
  // would leave the two coefficients undetermined. The design is passed as a copy because the
  // scoring loop reads it again. A treated length that differs from the number of rows is refused
  // in create.
  auto model =
      LogisticRegressionModel::create(design, std::vector<std::uint8_t>(treated.begin(), treated.end()), false);
  if (!model) return core::fail(model.error());
  auto fit = inference::mle_fit(survival::analysis_fit_config(), *model);
  if (!fit) return core::fail(fit.error());
  const std::vector<double>& beta = fit->parameters;
  std::vector<double> scores;
  scores.reserve(design.size());
  for (const auto& row : design) {
    // Uses the standardised rows, since the coefficients belong to that scale; beta[0] multiplies
    // the constant.
    double eta = -0.0;
    for (std::size_t j = 0; j < row.size(); ++j) eta += row[j] * beta[j];
    // Stays within [0, 1] even when exp(-eta) overflows: infinity in the denominator gives 0.
    scores.push_back(1.0 / (std::exp(-eta) + 1.0));
  }
  return scores;
}

// The bounds keep both 1 / e and 1 / (1 - e) at about 100 or less. A NaN fails both comparisons
// and so falls through to the last return.
double clip_propensity(double e) {
  if (e < 0.01) return 0.01;
  if (e > 0.99) return 0.99;
  return e;
}

CoreResult<std::vector<double>> logistic_propensity_scores(std::span<const std::uint8_t> treated,
                                                           std::span<const std::vector<double>> covariates) {
  auto scores = logistic_propensity_probabilities(treated, covariates);
  if (!scores) return scores;
  for (double& e : *scores) e = clip_propensity(e);
  return scores;
}

}  // namespace qx::survival::regression
