// The sandwich covariance over the fit's own inverse.
#include "inference/sandwich_covariance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qx::inference {

namespace {

constexpr double kNoVariance = std::numeric_limits<double>::quiet_NaN();

bool positive(double v) { return v > 0.0 && std::isfinite(v); }

}  // namespace

std::vector<double> apply_sandwich(const Eigen::MatrixXd& h, std::span<const double> c, std::span<const Bound> bounds,
                                   std::span<const std::size_t> free, BoundCovariance& bc) {
  const auto k = static_cast<Eigen::Index>(free.size());
  std::vector<double> ratio(free.size(), kNoVariance);
  if (k == 0) return ratio;
  const Eigen::Map<const Eigen::MatrixXd> score(c.data(), k, k);
  // The held and flat rows and columns of the inverse are 0, so are the
  // sandwich's.
  const Eigen::MatrixXd v = Eigen::Map<const Eigen::MatrixXd>(bc.covariance.data(), k, k);
  const Eigen::MatrixXd s = v * score * v;
  for (Eigen::Index i = 0; i < k; ++i) {
    if (positive(v(i, i)) && positive(s(i, i))) ratio[static_cast<std::size_t>(i)] = s(i, i) / v(i, i);
  }
  for (HeldAtBound& held : bc.held) {
    const auto j = static_cast<Eigen::Index>(held.position);
    // The inverse over the kept parameters and j, by its partition: with
    // b = H_Fj and the curvature q = H_jj - b^T V b, j's column of it is
    // (-V b / q, 1 / q), and its own variance 1 / q.
    const Eigen::VectorXd vb = v * h.col(j);
    const double q = h(j, j) - h.col(j).dot(vb);
    if (!positive(q)) continue;
    Eigen::VectorXd column = -vb / q;
    column(j) = 1.0 / q;
    const double variance = column.dot(score * column);
    if (!positive(variance)) continue;
    const double kj = variance * q;
    ratio[held.position] = kj;
    if (!std::isfinite(held.uncertainty)) continue;
    const double fall = bc.outward_fall[held.position];
    const double t = kj / (fall + std::sqrt(fall * fall + kj * q));
    const std::size_t i = free[held.position];
    const double room = i < bounds.size() ? bounds[i].second - bounds[i].first : kNoVariance;
    held.uncertainty = positive(t) ? std::min(t, room) : kNoVariance;
  }
  bc.covariance.assign(s.data(), s.data() + k * k);
  return ratio;
}

std::vector<double> diagonal_sandwich_uncertainties(const Eigen::MatrixXd& h, std::span<const double> c) {
  const auto k = h.rows();
  std::vector<double> out(static_cast<std::size_t>(k), kNoVariance);
  for (Eigen::Index i = 0; i < k; ++i) {
    const double d = std::fabs(h(i, i));
    const double v = c[static_cast<std::size_t>(i * k + i)];
    if (positive(d) && v >= 0.0 && std::isfinite(v)) out[static_cast<std::size_t>(i)] = std::sqrt(v) / d;
  }
  return out;
}

}  // namespace qx::inference
