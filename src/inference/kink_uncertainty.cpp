// The one-sided slopes and curvatures of parameters on a kink, and their
// intervals.
#include "inference/kink_uncertainty.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "inference/boxed_profile.hpp"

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

// One side of the profile, from the kink t = 0 outward (t >= 0): the
// quadratic model of the side (SideModel), or, where that model's others
// would leave their bounds, the model with every other parameter kept in
// its box (BoxedProfile), convex and piecewise quadratic, whose minimum and
// roots are found numerically.
struct Side {
  SideModel quadratic;
  BoxedProfile* boxed = nullptr;

  bool wall() const { return quadratic.wall; }
  double at(double t) const { return boxed ? boxed->value(t) : quadratic.at(t); }
  // The side's own minimum (position, value); the kink when it rises.
  std::pair<double, double> minimum() const {
    if (!boxed) {
      const double t = quadratic.minimum();
      return {t, quadratic.at(t)};
    }
    if (quadratic.s >= 0.0) return {0.0, boxed->value(0.0)};
    // Golden section over [0, T], T where the side has risen above its
    // value at the kink.
    double hi = std::max(quadratic.minimum(), 1e-300);
    const double f0 = boxed->value(0.0);
    for (int i = 0; i < 200 && boxed->value(2.0 * hi) <= f0; ++i) hi *= 2.0;
    hi *= 2.0;
    double lo = 0.0;
    constexpr double kGolden = 0.6180339887498949;
    double a = hi - kGolden * (hi - lo), b = lo + kGolden * (hi - lo);
    double fa = boxed->value(a), fb = boxed->value(b);
    for (int i = 0; i < 200 && hi - lo > 1e-14 * hi; ++i) {
      if (fa <= fb) {
        hi = b, b = a, fb = fa, a = hi - kGolden * (hi - lo), fa = boxed->value(a);
      } else {
        lo = a, a = b, fa = fb, b = lo + kGolden * (hi - lo), fb = boxed->value(b);
      }
    }
    const double t = 0.5 * (lo + hi);
    const double ft = boxed->value(t);
    return ft < f0 ? std::pair{t, ft} : std::pair{0.0, f0};
  }
  // The root of at(t) = level beyond the minimum (far) or between the kink
  // and the minimum (near), as SideModel's.
  double far_root(double level) const {
    if (!boxed) return quadratic.far_root(level);
    const auto [t_min, f_min] = minimum();
    if (!(level > f_min)) return t_min;
    double lo = t_min, hi = std::max(quadratic.far_root(level), t_min) + 1e-300;
    for (int i = 0; i < 2000 && boxed->value(hi) < level; ++i) lo = hi, hi = 2.0 * hi;
    return bisect(lo, hi, level, true);
  }
  double near_root(double level) const {
    if (!boxed) return quadratic.near_root(level);
    const auto [t_min, f_min] = minimum();
    if (!(level > f_min) || level > boxed->value(0.0)) return 0.0;
    return bisect(0.0, t_min, level, false);
  }

 private:
  // The root in [lo, hi] of at(t) = level, rising (far) or falling (near)
  // there.
  double bisect(double lo, double hi, double level, bool rising) const {
    for (int i = 0; i < 200 && hi - lo > 1e-15 * std::max(std::fabs(hi), 1e-300); ++i) {
      const double mid = 0.5 * (lo + hi);
      const bool above = boxed->value(mid) >= level;
      ((above == rising) ? hi : lo) = mid;
    }
    return 0.5 * (lo + hi);
  }
};

// The ends (positions from the kink) of the set where the model lies within
// 1/2 of its minimum, around that minimum: on the minimum's side the far
// root, and toward the kink the near root there or, when the kink lies
// within the set, the far root of the other side.
struct Ends {
  double down = 0.0, up = 0.0;
};
Ends profile_interval(const Side& down, const Side& up) {
  const double f_up = up.wall() ? 0.0 : up.minimum().second;
  const double f_down = down.wall() ? 0.0 : down.minimum().second;
  const double f_min = std::min({0.0, f_up, f_down});
  const double level = f_min + 0.5;
  // Where the minimum lies: on the kink (0), above it (1) or below it (-1).
  const int where = f_min == 0.0 ? 0 : (f_up <= f_down ? 1 : -1);
  auto far = [level](const Side& m) { return m.wall() ? 0.0 : m.far_root(level); };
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
                                         std::vector<double>* inverse, std::vector<double>& u, const BoxAtPoint* box) {
  std::vector<KinkInterval> out;
  const Eigen::Index k = h.rows();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The others' rooms to their bounds and their gradient at the point (only
  // where a bound stops them; elsewhere the fit left it at 0).
  std::vector<double> lo_room, hi_room, push;
  if (box && inverse) {
    lo_room.assign(static_cast<std::size_t>(k), -kInf);
    hi_room.assign(static_cast<std::size_t>(k), kInf);
    push.assign(static_cast<std::size_t>(k), 0.0);
    for (std::size_t j = 0; j < static_cast<std::size_t>(k) && j < box->free.size(); ++j) {
      const std::size_t i = box->free[j];
      if (i < bounds.size()) {
        lo_room[j] = std::min(bounds[i].first - x[i], 0.0);
        hi_room[j] = std::max(bounds[i].second - x[i], 0.0);
      }
      if (j < box->on_bound.size() && j < box->outward_fall.size()) {
        push[j] = -static_cast<double>(box->on_bound[j]) * box->outward_fall[j];
      }
    }
  }
  for (const KinkColumns& s : sides) {
    const auto c = static_cast<Eigen::Index>(s.position);
    const double lo = s.index < bounds.size() ? bounds[s.index].first : -kInf;
    const double hi = s.index < bounds.size() ? bounds[s.index].second : kInf;
    // Profiled through the inverse only where the parameter takes part in it.
    const bool profiled = inverse && (*inverse)[static_cast<std::size_t>(c * k + c)] > 0.0;
    // The side's curvature of the profile: 1 / (H_side^-1)_cc by the Schur
    // complement over the other moved parameters, through H^-1 (H and
    // H_side differ in row and column c alone):
    //   d - b^T A^-1 b,  b^T A^-1 b = b0^T C b0 - (C b0)_c^2 / C_cc,
    // b0 the side's column with entry c set to 0.
    // C b0 of each side, kept for its boxed profile.
    Eigen::VectorXd w_down, w_up;
    auto curvature = [&](const KinkColumns::Side& side, Eigen::VectorXd& w) {
      const double d = side.column(c);
      if (!profiled) return d;
      const Eigen::Map<const Eigen::MatrixXd> cinv(inverse->data(), k, k);
      Eigen::VectorXd b0 = side.column;
      b0(c) = 0.0;
      w = cinv * b0;
      return d - (b0.dot(w) - w(c) * w(c) / cinv(c, c));
    };
    auto model_of = [&](const KinkColumns::Side& side, Eigen::VectorXd& w) {
      SideModel m;
      if (!side.room) return m;
      const double cv = curvature(side, w);
      if (!(cv > 0.0 && std::isfinite(cv) && std::isfinite(side.slope))) return m;
      m.wall = false;
      m.s = side.slope;
      m.c = cv;
      return m;
    };
    Side down{model_of(s.down, w_down)}, up{model_of(s.up, w_up)};
    Ends ends = profile_interval(down, up);
    // Where the others, fitted again along a side, would leave their
    // bounds before its end (a parameter of interest on its bound at 0 that
    // the side would push below it), both sides are profiled with every
    // other parameter held in its box.
    std::optional<BoxedProfile> boxed_down, boxed_up;
    if (profiled && !lo_room.empty()) {
      auto make = [&](std::optional<BoxedProfile>& p, const KinkColumns::Side& side, const SideModel& m,
                      const Eigen::VectorXd& w, double direction) {
        if (!m.wall) {
          p.emplace(*inverse, static_cast<std::size_t>(k), s.position, direction, side.column, w, side.slope, push,
                    lo_room, hi_room);
        }
      };
      make(boxed_down, s.down, down.quadratic, w_down, -1.0);
      make(boxed_up, s.up, up.quadratic, w_up, 1.0);
      const bool leaves = (boxed_down && boxed_down->leaves_box(std::max(-ends.down, 0.0))) ||
                          (boxed_up && boxed_up->leaves_box(std::max(ends.up, 0.0)));
      if (leaves) {
        if (boxed_down) down.boxed = &*boxed_down;
        if (boxed_up) up.boxed = &*boxed_up;
        ends = profile_interval(down, up);
      }
    }
    const double xi = x[s.index];
    const double up_end = std::min(s.at + ends.up, hi) - xi;
    const double down_end = xi - std::max(s.at + ends.down, lo);
    out.push_back({s.index, std::max(down_end, 0.0), std::max(up_end, 0.0)});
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
