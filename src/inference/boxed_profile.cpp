// The boxed profile of a quadratic model along one coordinate.
#include "inference/boxed_profile.hpp"

#include <cmath>
#include <limits>

#include <Eigen/Cholesky>

namespace qx::inference::detail {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// A multiplier that points back into the box by less than this, per spread
// of its coordinate, is taken as 0 (the bound stays in the set).
constexpr double kRelease = 1e-12;
// The unconstrained response leaves the box by more than this, per spread.
constexpr double kLeave = 1e-9;

}  // namespace

BoxedProfile::BoxedProfile(std::span<const double> inverse, std::size_t k, std::size_t c, double direction,
                           const Eigen::VectorXd& column, const Eigen::VectorXd& inverse_times_column, double slope,
                           std::span<const double> push, std::span<const double> lo, std::span<const double> hi)
    : inverse_(inverse.data()),
      k_(k),
      at_(c),
      slope_(slope),
      lo_(lo),
      hi_(hi),
      spread_(k, 0.0),
      movable_(k, 0),
      columns_(k),
      have_column_(k, 0) {
  const auto ci = static_cast<Eigen::Index>(c);
  const auto dim = static_cast<Eigen::Index>(k);
  const Eigen::Map<const Eigen::MatrixXd> cm = this->inverse();
  curvature_ = column(ci);
  b_ = direction * column;
  b_(ci) = 0.0;
  const double ccc = cm(ci, ci);
  for (std::size_t j = 0; j < k; ++j) {
    if (j == c) continue;
    const auto jj = static_cast<Eigen::Index>(j);
    const double v = cm(jj, jj) - cm(jj, ci) * cm(ci, jj) / ccc;
    if (cm(jj, jj) > 0.0 && v > 0.0 && std::isfinite(v)) {
      movable_[j] = 1;
      spread_[j] = std::sqrt(v);
    }
  }
  // A^-1 b = C b0 - C e_c (C b0)_c / C_cc over the others.
  const Eigen::VectorXd& w = inverse_times_column;
  v1_ = direction * (w - cm.col(ci) * (w(ci) / ccc));
  g_ = Eigen::VectorXd::Zero(dim);
  v0_ = Eigen::VectorXd::Zero(dim);
  for (std::size_t j = 0; j < k && j < push.size(); ++j) {
    if (j == c || push[j] == 0.0 || !movable_[j]) continue;
    g_(static_cast<Eigen::Index>(j)) = push[j];
    v0_ += push[j] * inverse_column(j);
  }
  for (std::size_t j = 0; j < k; ++j) {
    if (!movable_[j]) v1_(static_cast<Eigen::Index>(j)) = 0.0;
  }
  v1_(ci) = 0.0;
}

Eigen::Map<const Eigen::MatrixXd> BoxedProfile::inverse() const {
  return {inverse_, static_cast<Eigen::Index>(k_), static_cast<Eigen::Index>(k_)};
}

const Eigen::VectorXd& BoxedProfile::inverse_column(std::size_t j) {
  if (!have_column_[j]) {
    const auto ci = static_cast<Eigen::Index>(at_);
    const Eigen::Map<const Eigen::MatrixXd> cm = inverse();
    const auto jj = static_cast<Eigen::Index>(j);
    Eigen::VectorXd col = cm.col(jj) - cm.col(ci) * (cm(ci, jj) / cm(ci, ci));
    col(ci) = 0.0;
    for (std::size_t r = 0; r < k_; ++r) {
      if (!movable_[r]) col(static_cast<Eigen::Index>(r)) = 0.0;
    }
    columns_[j] = std::move(col);
    have_column_[j] = 1;
  }
  return columns_[j];
}

bool BoxedProfile::leaves_box(double reach) const {
  for (const double t : {0.0, reach}) {
    if (!std::isfinite(t)) continue;
    for (std::size_t j = 0; j < k_; ++j) {
      if (!movable_[j]) continue;
      const auto jj = static_cast<Eigen::Index>(j);
      const double d = -(v0_(jj) + t * v1_(jj));
      const double tol = kLeave * spread_[j];
      if (d < lo_[j] - tol || d > hi_[j] + tol) return true;
    }
  }
  return false;
}

double BoxedProfile::value(double t) {
  const auto k = static_cast<Eigen::Index>(k_);
  const Eigen::VectorXd r = g_ + t * b_;
  const Eigen::VectorXd ar = v0_ + t * v1_;
  // The working set: coordinates held on a bound, the side (upper or not)
  // and the value they are held at.
  std::vector<std::size_t> w;
  std::vector<char> upper;
  std::vector<double> beta;
  std::vector<char> in_set(k_, 0);
  Eigen::VectorXd d = Eigen::VectorXd::Zero(k);
  Eigen::VectorXd lambda;
  const std::size_t max_steps = 4 * k_ + 20;
  for (std::size_t step = 0; step < max_steps; ++step) {
    // The minimum with d_W = beta: d = -A^-1 (r + E_W lambda), lambda from
    // (A^-1)_WW lambda = -(beta + (A^-1 r)_W).
    Eigen::VectorXd target = -ar;
    const auto m = static_cast<Eigen::Index>(w.size());
    lambda.resize(m);
    if (m > 0) {
      Eigen::MatrixXd a(m, m);
      Eigen::VectorXd rhs(m);
      for (Eigen::Index q = 0; q < m; ++q) {
        const Eigen::VectorXd& col = inverse_column(w[q]);
        for (Eigen::Index p = 0; p < m; ++p) a(p, q) = col(static_cast<Eigen::Index>(w[p]));
        rhs(q) = -(beta[q] + ar(static_cast<Eigen::Index>(w[q])));
      }
      lambda = a.ldlt().solve(rhs);
      for (Eigen::Index q = 0; q < m; ++q) target -= inverse_column(w[q]) * lambda(q);
      for (Eigen::Index q = 0; q < m; ++q) target(static_cast<Eigen::Index>(w[q])) = beta[q];
    }
    // The longest step toward it that stays in the box.
    const Eigen::VectorXd p = target - d;
    double alpha = 1.0;
    std::size_t block = kNone;
    bool block_upper = false;
    for (std::size_t j = 0; j < k_; ++j) {
      if (!movable_[j] || in_set[j]) continue;
      const auto jj = static_cast<Eigen::Index>(j);
      const double next = d(jj) + p(jj);
      if (next < lo_[j]) {
        const double a = (lo_[j] - d(jj)) / p(jj);
        if (a < alpha) alpha = a, block = j, block_upper = false;
      } else if (next > hi_[j]) {
        const double a = (hi_[j] - d(jj)) / p(jj);
        if (a < alpha) alpha = a, block = j, block_upper = true;
      }
    }
    if (block != kNone) {
      d += std::max(alpha, 0.0) * p;
      const double at = block_upper ? hi_[block] : lo_[block];
      d(static_cast<Eigen::Index>(block)) = at;
      w.push_back(block);
      upper.push_back(block_upper);
      beta.push_back(at);
      in_set[block] = 1;
      continue;
    }
    d = target;
    // dQ/dd_j = -lambda_j: a bound whose multiplier points into the box
    // leaves the set, the largest first.
    std::size_t worst = kNone;
    double worst_size = kRelease;
    for (std::size_t q = 0; q < w.size(); ++q) {
      const double into = (upper[q] ? -lambda(static_cast<Eigen::Index>(q)) : lambda(static_cast<Eigen::Index>(q))) *
                          spread_[w[q]];
      if (into > worst_size) worst_size = into, worst = q;
    }
    if (worst == kNone) break;
    in_set[w[worst]] = 0;
    w.erase(w.begin() + static_cast<std::ptrdiff_t>(worst));
    upper.erase(upper.begin() + static_cast<std::ptrdiff_t>(worst));
    beta.erase(beta.begin() + static_cast<std::ptrdiff_t>(worst));
  }
  // At the minimum A d = -r - E_W lambda, so Q = r^T d / 2 - lambda^T beta / 2.
  double q = 0.5 * r.dot(d);
  for (std::size_t j = 0; j < w.size() && static_cast<Eigen::Index>(j) < lambda.size(); ++j) {
    q -= 0.5 * lambda(static_cast<Eigen::Index>(j)) * beta[j];
  }
  return slope_ * t + 0.5 * curvature_ * t * t + q;
}

}  // namespace qx::inference::detail
