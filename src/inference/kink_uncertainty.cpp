// The one-sided slopes and curvatures of parameters on a kink, and their
// intervals.
#include "inference/kink_uncertainty.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qx::inference::detail {

namespace {

// The step of the one-sided differences beside a kink, relative to
// max(1, |kink|) in the unit of its parameter.
constexpr double kKinkStep = 1e-4;
// The fewest steps within a side's own width (see measure_kink_columns).
constexpr double kStepsPerWidth = 20.0;

// The kinked site of parameter i, if any.
const KinkSite* kink_of(std::span<const KinkSite> kinks, std::size_t i) {
  for (const KinkSite& k : kinks) {
    if (k.kinked && k.index == i) return &k;
  }
  return nullptr;
}

// The NLL along the parameter, its others profiled, modelled from the kink
// t = 0 by each side's outward slope s and curvature c: s t + c t^2 / 2 on
// the side t >= 0 (up) and on the side t <= 0 (down, with |t|). A side that
// cannot be modelled (no room, no positive curvature) is a wall at the kink.
struct SideModel {
  bool wall = true;
  double s = 0.0, c = 0.0;
  double at(double u) const { return s * u + 0.5 * c * u * u; }  // u >= 0 outward
  // The outward position of the side's own minimum (0 when it rises).
  double minimum() const { return wall || s >= 0.0 ? 0.0 : -s / c; }
  // The outward roots of at(u) = level, far one and near one; the far one
  // exists for level >= at(minimum()), the near one when it is not negative.
  double far_root(double level) const {
    const double r = std::sqrt(std::max(s * s + 2.0 * c * level, 0.0));
    return s > 0.0 ? 2.0 * level / (s + r) : (r - s) / c;
  }
  double near_root(double level) const {
    const double r = std::sqrt(std::max(s * s + 2.0 * c * level, 0.0));
    return s < 0.0 ? -2.0 * level / (r - s) : 0.0;
  }
};

// The ends (positions from the kink) of the set where the model lies within
// 1/2 of its minimum, around that minimum: on the minimum's side the far
// root, and toward the kink the near root there or, when the kink lies
// within the set, the far root of the other side.
struct Ends {
  double down = 0.0, up = 0.0;
};
Ends profile_interval(const SideModel& down, const SideModel& up) {
  const double f_up = up.wall ? 0.0 : up.at(up.minimum());
  const double f_down = down.wall ? 0.0 : down.at(down.minimum());
  const double f_min = std::min({0.0, f_up, f_down});
  const double level = f_min + 0.5;
  // Where the minimum lies: on the kink (0), above it (1) or below it (-1).
  const int where = f_min == 0.0 ? 0 : (f_up <= f_down ? 1 : -1);
  auto far = [level](const SideModel& m) { return m.wall ? 0.0 : m.far_root(level); };
  Ends e;
  e.up = where >= 0 || level >= 0.0 ? far(up) : -down.near_root(level);
  e.down = where <= 0 || level >= 0.0 ? -far(down) : up.near_root(level);
  return e;
}

}  // namespace

CoreResult<std::vector<KinkColumns>> measure_kink_columns(const HessianGradientFn& gradient, std::span<const double> x,
                                                          std::span<const std::size_t> free,
                                                          std::span<const Bound> bounds,
                                                          std::span<const KinkSite> kinks) {
  std::vector<KinkColumns> out;
  const std::size_t k = free.size();
  std::vector<double> xp(x.begin(), x.end());
  for (std::size_t c = 0; c < k; ++c) {
    const std::size_t i = free[c];
    const KinkSite* site = kink_of(kinks, i);
    if (!site || !(std::fabs(x[i] - site->at) <= kOnKink * std::max(1.0, std::fabs(site->at)))) continue;
    KinkColumns cols;
    cols.position = c;
    cols.index = i;
    cols.at = site->at;
    const double h0 = kKinkStep * std::max(1.0, std::fabs(site->at));
    const double lo = i < bounds.size() ? bounds[i].first : -std::numeric_limits<double>::infinity();
    const double hi = i < bounds.size() ? bounds[i].second : std::numeric_limits<double>::infinity();
    // One side from the gradients one and two steps out (direction +1 or
    // -1): the slope at the kink by extrapolation, 2 g1 - g2, and the
    // column (g2 - g1) / h, both along the outward direction.
    auto side = [&](double direction, double h, KinkColumns::Side& s) -> CoreResult<void> {
      const double p1 = site->at + direction * h, p2 = site->at + 2.0 * direction * h;
      if (!(p2 >= lo && p2 <= hi)) return {};
      xp[i] = p1;
      auto g1 = gradient(xp, i);
      xp[i] = p2;
      auto g2 = gradient(xp, i);
      xp[i] = x[i];
      if (!g1) return core::fail(g1.error());
      if (!g2) return core::fail(g2.error());
      if (g1->size() != x.size() || g2->size() != x.size()) {
        return core::fail(CoreError::computation("gradient length does not match the parameter count"));
      }
      s.room = true;
      s.slope = direction * (2.0 * (*g1)[i] - (*g2)[i]);
      s.column.resize(static_cast<Eigen::Index>(k));
      for (std::size_t r = 0; r < k; ++r) {
        s.column(static_cast<Eigen::Index>(r)) = direction * ((*g2)[free[r]] - (*g1)[free[r]]) / h;
      }
      return {};
    };
    // A side whose own width (from its slope and its curvature alone, no
    // wider than the profiled one) is below kStepsPerWidth steps is measured
    // again with a step of that fraction of it: the step follows the
    // parameter's spread, not its unit.
    for (const auto& [direction, which] : {std::pair{-1.0, &cols.down}, std::pair{1.0, &cols.up}}) {
      if (auto ok = side(direction, h0, *which); !ok) return core::fail(ok.error());
      if (!which->room) continue;
      const double c0 = which->column(static_cast<Eigen::Index>(c));
      if (!(c0 > 0.0 && std::isfinite(c0))) continue;
      const double s0 = std::max(which->slope, 0.0);
      const double width = 1.0 / (s0 + std::sqrt(s0 * s0 + c0));
      if (width >= kStepsPerWidth * h0) continue;
      if (auto ok = side(direction, width / kStepsPerWidth, *which); !ok) return core::fail(ok.error());
    }
    if (cols.down.room || cols.up.room) out.push_back(std::move(cols));
  }
  return out;
}

std::vector<KinkInterval> kink_intervals(const Eigen::MatrixXd& h, std::span<const KinkColumns> sides,
                                         std::span<const double> x, std::span<const Bound> bounds,
                                         std::vector<double>* inverse, std::vector<double>& u) {
  std::vector<KinkInterval> out;
  const Eigen::Index k = h.rows();
  for (const KinkColumns& s : sides) {
    const auto c = static_cast<Eigen::Index>(s.position);
    const double lo = s.index < bounds.size() ? bounds[s.index].first : -std::numeric_limits<double>::infinity();
    const double hi = s.index < bounds.size() ? bounds[s.index].second : std::numeric_limits<double>::infinity();
    // The side's curvature of the profile: 1 / (H_side^-1)_cc by the Schur
    // complement over the other moved parameters, through H^-1 (H and
    // H_side differ in row and column c alone):
    //   d - b^T A^-1 b,  b^T A^-1 b = b0^T C b0 - (C b0)_c^2 / C_cc,
    // b0 the side's column with entry c set to 0.
    auto curvature = [&](const KinkColumns::Side& side) {
      const double d = side.column(c);
      if (!inverse) return d;
      const Eigen::Map<const Eigen::MatrixXd> cinv(inverse->data(), k, k);
      Eigen::VectorXd b0 = side.column;
      b0(c) = 0.0;
      const Eigen::VectorXd w = cinv * b0;
      return d - (b0.dot(w) - w(c) * w(c) / cinv(c, c));
    };
    auto model_of = [&](const KinkColumns::Side& side) {
      SideModel m;
      if (!side.room) return m;
      const double cv = curvature(side);
      if (!(cv > 0.0 && std::isfinite(cv) && std::isfinite(side.slope))) return m;
      m.wall = false;
      m.s = side.slope;
      m.c = cv;
      return m;
    };
    const Ends ends = profile_interval(model_of(s.down), model_of(s.up));
    const double xi = x[s.index];
    const double up = std::min(s.at + ends.up, hi) - xi;
    const double down = xi - std::max(s.at + ends.down, lo);
    out.push_back({s.index, std::max(down, 0.0), std::max(up, 0.0)});
  }
  // Scaled once every side is profiled through the inverse as it came.
  for (std::size_t j = 0; j < out.size(); ++j) {
    const auto c = static_cast<Eigen::Index>(sides[j].position);
    const double mean = 0.5 * (out[j].sigma_down + out[j].sigma_up);
    if (inverse && mean > 0.0) {
      Eigen::Map<Eigen::MatrixXd> cinv(inverse->data(), k, k);
      const double v = cinv(c, c);
      if (v > 0.0 && std::isfinite(v)) {
        const double scale = mean / std::sqrt(v);
        cinv.col(c) *= scale;
        cinv.row(c) *= scale;
      }
    }
    u[sides[j].position] = mean;
  }
  return out;
}

}  // namespace qx::inference::detail
