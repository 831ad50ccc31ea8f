// Holding parameters that end on a bound with the likelihood falling beyond
// it, and the others' covariance.
#include "inference/bound_covariance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/number_text.hpp"
#include "inference/hessian_internal.hpp"

namespace qx::inference {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A parameter this close to a bound, in spreads 1 / sqrt(H_jj) of its own,
// sits on it: the box leaves it no room to speak of.
constexpr double kOnBound = 1e-6;
// The NLL falls out of the box when it drops by more than this per spread
// beyond the bound: well above the gradient a converged search leaves, and
// a minimum of the quadratic model at least this many spreads outside.
constexpr double kFalling = 1e-3;

double spread_of(const Eigen::MatrixXd& h, Eigen::Index c) {
  const double d = std::fabs(h(c, c));
  return d > 0.0 && std::isfinite(d) ? 1.0 / std::sqrt(d) : kNaN;
}

// The inverse over the positions `keep` (ascending) of the k x k matrix h,
// into `out` as a k x k matrix with 0 in every other row and column.
HessianInversion invert_over(Eigen::MatrixXd& h, std::span<const std::size_t> keep, const HessianInverter& invert,
                             std::vector<double>& out) {
  const auto k = static_cast<Eigen::Index>(h.rows());
  if (keep.size() == static_cast<std::size_t>(k)) return invert(h, keep.size(), out);
  const auto m = static_cast<Eigen::Index>(keep.size());
  Eigen::MatrixXd sub(m, m);
  for (Eigen::Index c = 0; c < m; ++c) {
    for (Eigen::Index r = 0; r < m; ++r) sub(r, c) = h(static_cast<Eigen::Index>(keep[r]), static_cast<Eigen::Index>(keep[c]));
  }
  std::vector<double> inner;
  const HessianInversion status = invert(sub, keep.size(), inner);
  out.assign(static_cast<std::size_t>(k * k), 0.0);
  if (!status.inverted) return status;
  for (Eigen::Index c = 0; c < m; ++c) {
    for (Eigen::Index r = 0; r < m; ++r) {
      out[keep[c] * static_cast<std::size_t>(k) + keep[r]] = inner[static_cast<std::size_t>(c * m + r)];
    }
  }
  return status;
}

std::vector<std::size_t> kept(const std::vector<char>& hold) {
  std::vector<std::size_t> out;
  for (std::size_t c = 0; c < hold.size(); ++c) {
    if (!hold[c]) out.push_back(c);
  }
  return out;
}

// The parameters the likelihood no longer depends on once those of `hold`
// are held: their rows of h over the parameters not held are exactly 0 (a
// shape whose yield is held at 0). Their curvature is none, so they take no
// part in the others' inverse, where a ridge would give them an uncertainty
// of its own making. None unless some parameter is held.
std::vector<char> without_effect(const Eigen::MatrixXd& h, const std::vector<char>& hold) {
  const std::size_t k = hold.size();
  std::vector<char> flat(k, 0);
  if (std::find(hold.begin(), hold.end(), 1) == hold.end()) return flat;
  for (std::size_t c = 0; c < k; ++c) {
    if (hold[c]) continue;
    bool zero = true;
    for (std::size_t j = 0; j < k && zero; ++j) {
      if (!hold[j]) zero = h(static_cast<Eigen::Index>(c), static_cast<Eigen::Index>(j)) == 0.0;
    }
    flat[c] = zero;
  }
  return flat;
}

std::vector<std::size_t> kept(const std::vector<char>& hold, const std::vector<char>& flat) {
  std::vector<std::size_t> out;
  for (std::size_t c = 0; c < hold.size(); ++c) {
    if (!hold[c] && !flat[c]) out.push_back(c);
  }
  return out;
}

}  // namespace

HessianInverter ridged_cholesky_inverter() {
  return [](Eigen::MatrixXd& h, std::size_t k, std::vector<double>& out) {
    return detail::invert_symmetric_in_place(h, k, out);
  };
}

BoundCovariance covariance_at_bounds(Eigen::MatrixXd& h, std::span<const double> x, std::span<const double> gradient,
                                     std::span<const Bound> bounds, std::span<const std::size_t> free,
                                     BoundHoldRule rule, const HessianInverter& invert,
                                     std::span<const BoundHoldRule> rules) {
  const std::size_t k = free.size();
  BoundCovariance r;
  r.outward_fall.assign(k, 0.0);
  r.on_bound.assign(k, 0);
  std::vector<char> falling(k, 0);
  bool any_on_bound = false;
  for (std::size_t c = 0; c < k; ++c) {
    const std::size_t i = free[c];
    const double lo = i < bounds.size() ? bounds[i].first : -kInf;
    const double hi = i < bounds.size() ? bounds[i].second : kInf;
    const double spread = spread_of(h, static_cast<Eigen::Index>(c));
    auto near = [&](double b) {
      return std::isfinite(b) && (x[i] == b || (std::isfinite(spread) && std::fabs(x[i] - b) <= kOnBound * spread));
    };
    const double g = i < gradient.size() && std::isfinite(gradient[i]) ? gradient[i] : 0.0;
    if (near(lo)) {
      r.on_bound[c] = -1;
      r.outward_fall[c] = std::max(g, 0.0);
    } else if (near(hi)) {
      r.on_bound[c] = 1;
      r.outward_fall[c] = std::max(-g, 0.0);
    } else {
      continue;
    }
    any_on_bound = true;
    const double fall = r.outward_fall[c];
    // A parameter without a curvature of its own along its axis falls out
    // of the box at any slope.
    falling[c] = fall > 0.0 && (!std::isfinite(spread) || fall * spread > kFalling);
  }

  std::vector<char> hold(k, 0);
  for (std::size_t c = 0; c < k; ++c) {
    const BoundHoldRule own = free[c] < rules.size() ? rules[free[c]] : rule;
    hold[c] = own == BoundHoldRule::FallingBeyond && falling[c];
  }
  std::vector<char> flat = without_effect(h, hold);
  std::vector<std::size_t> keep = kept(hold, flat);
  r.inversion = invert_over(h, keep, invert, r.covariance);
  if (any_on_bound && !r.inversion.positive_definite) {
    // An indefinite Hessian whose parameters on bounds, once held, leave a
    // positive definite one: their one-sided columns describe a likelihood
    // that falls beyond the bounds.
    std::vector<char> wider = hold;
    for (std::size_t c = 0; c < k; ++c) wider[c] = wider[c] || r.on_bound[c] != 0;
    if (wider != hold) {
      std::vector<char> wider_flat = without_effect(h, wider);
      const std::vector<std::size_t> fewer = kept(wider, wider_flat);
      std::vector<double> cov;
      const HessianInversion status = invert_over(h, fewer, invert, cov);
      if (status.positive_definite) {
        hold = std::move(wider);
        flat = std::move(wider_flat);
        keep = fewer;
        r.inversion = status;
        r.covariance = std::move(cov);
      }
    }
  }
  for (std::size_t c = 0; c < k; ++c) {
    if (flat[c]) r.without_effect.push_back(c);
  }
  if (keep.size() == k) return r;

  // Each held parameter's curvature with the others fitted again, to
  // second order: c = H_jj - H_jF C_F H_Fj, C_F the others' inverse (the
  // held rows and columns of the covariance are 0).
  const auto dim = static_cast<Eigen::Index>(k);
  const Eigen::Map<const Eigen::MatrixXd> cov(r.covariance.data(), dim, dim);
  for (std::size_t c = 0; c < k; ++c) {
    if (!hold[c]) continue;
    HeldAtBound held;
    held.position = c;
    held.upper = r.on_bound[c] > 0;
    held.uncertainty = kNaN;
    // Coupled to a parameter without curvature of its own, the profile has
    // no second-order model: the shape that parameter sets is free to follow
    // the held one.
    bool coupled = false;
    for (std::size_t j = 0; j < k; ++j) {
      coupled = coupled || (flat[j] && h(static_cast<Eigen::Index>(c), static_cast<Eigen::Index>(j)) != 0.0);
    }
    if (r.inversion.inverted && !coupled) {
      const auto j = static_cast<Eigen::Index>(c);
      const Eigen::VectorXd column = h.col(j);
      const double curvature = h(j, j) - column.dot(cov * column);
      const double s = r.outward_fall[c];
      const double d = s * s + curvature;
      if (d > 0.0 && std::isfinite(d)) {
        const double t = 1.0 / (s + std::sqrt(d));
        const std::size_t i = free[c];
        const double room = i < bounds.size() ? bounds[i].second - bounds[i].first : kInf;
        if (t > 0.0 && std::isfinite(t)) held.uncertainty = std::min(t, room);
      }
    }
    r.held.push_back(held);
  }
  return r;
}

std::string held_at_bound_warning(const std::string& name, const HeldAtBound& held, double bound) {
  std::string text = "parameter '" + name + "' ends on its " + (held.upper ? "upper" : "lower") + " bound " +
                     core::format_shortest(bound) +
                     " with the likelihood still falling beyond it: the other parameters' uncertainties and "
                     "covariance are given with it held there";
  if (std::isfinite(held.uncertainty)) {
    text += ", and its own uncertainty is one-sided, into its range (" + core::format_shortest(held.uncertainty) + ")";
  } else {
    text += ", and it has no uncertainty of its own (null)";
  }
  return text;
}

std::string without_effect_warning(const std::string& name) {
  return "parameter '" + name +
         "' does not change the likelihood at the best fit once the parameters on their bounds are held: it has "
         "no uncertainty (null) and takes no part in the others' covariance";
}

}  // namespace qx::inference
