// The uncertainties a fit's Hessian stands for, the flat directions, and
// the parameters left to their profile intervals.
#include "inference/standing_uncertainties.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/number_text.hpp"
#include "inference/hessian_internal.hpp"

namespace qx::inference::detail {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A Hessian number of the model with the kinked parameters held that lies
// within this factor of the fit's keeps the fit's (the same to the
// rounding of the differences across the kinks).
constexpr double kHeldAgreement = 1.01;
// A kinked parameter leaves its kink under a move of the others where the
// gradient g the move gives it exceeds its slope s out of the kink on that
// side; the NLL then falls below the held model's by (g - s)^2 / 2c (c the
// side's curvature). The held model stands for a move while those falls
// together stay below this share of the 1/2 by which the profile rises at
// the 1-sigma end (an error of half a percent in a width).
constexpr double kHeldModelError = 1e-2;

std::string quoted_list(std::span<const std::size_t> positions, std::span<const std::string> names) {
  std::string out;
  for (std::size_t j = 0; j < positions.size(); ++j) {
    if (j > 0) out += ", ";
    const std::size_t p = positions[j];
    out += "'" + (p < names.size() ? names[p] : "#" + std::to_string(p)) + "'";
  }
  return out;
}

// The k x k block of h over `rows`.
Eigen::MatrixXd block_of(const Eigen::MatrixXd& h, std::span<const std::size_t> rows) {
  const auto m = static_cast<Eigen::Index>(rows.size());
  Eigen::MatrixXd out(m, m);
  for (Eigen::Index c = 0; c < m; ++c) {
    for (Eigen::Index r = 0; r < m; ++r) {
      out(r, c) = h(static_cast<Eigen::Index>(rows[r]), static_cast<Eigen::Index>(rows[c]));
    }
  }
  return out;
}

bool within(double a, double b) {
  return a == b || (positive_finite(a) && positive_finite(b) && std::max(a / b, b / a) <= kHeldAgreement);
}

// How far the NLL falls below the held model's where a kinked parameter
// (its two sides) may leave its kink under the gradient g (in its own unit)
// that a move of the others gives it: moving down lowers the NLL when g
// exceeds the down side's slope, up when -g exceeds the up side's.
// Infinite along a side without curvature of its own.
double fall_off_kink(const KinkColumns& j, double g) {
  const auto c = static_cast<Eigen::Index>(j.position);
  auto fall = [c](const KinkColumns::Side& side, double push) {
    if (!side.room || !(push > side.slope)) return 0.0;
    const double curvature = side.column(c);
    if (!(curvature > 0.0) || !std::isfinite(curvature)) return std::numeric_limits<double>::infinity();
    return (push - side.slope) * (push - side.slope) / (2.0 * curvature);
  };
  return std::max(fall(j.down, g), fall(j.up, -g));
}

// A side of a kink is smooth where its slope out of the kink raises the NLL
// by less than this share of what its curvature does over one width (an
// absorbed NormSys: the slope is the gradient a converged fit leaves); a
// kink with a smooth side is one the others' moves take the parameter off,
// along that side. Both sides rising at first order hold it (a V).
constexpr double kSmoothSlope = 1e-2;

bool smooth_kink(const KinkColumns& j) {
  const auto c = static_cast<Eigen::Index>(j.position);
  auto smooth = [c](const KinkColumns::Side& side) {
    if (!side.room) return false;
    const double curvature = side.column(c);
    if (!(curvature > 0.0) || !std::isfinite(curvature)) return true;
    return side.slope < kSmoothSlope * std::sqrt(curvature);
  };
  return smooth(j.down) || smooth(j.up);
}

}  // namespace

KinkCheck check_kinks(const Eigen::MatrixXd& h, std::span<const KinkColumns> sides, std::span<const std::size_t> kept,
                      std::span<const double> u, std::span<const double> x, std::span<const Bound> bounds,
                      std::span<const std::size_t> free) {
  KinkCheck out;
  if (std::none_of(sides.begin(), sides.end(), [](const KinkColumns& j) { return smooth_kink(j); })) return out;
  const std::size_t k = static_cast<std::size_t>(h.rows());
  std::vector<const KinkColumns*> kink_at(k, nullptr);
  for (const KinkColumns& s : sides) {
    if (s.position < k) kink_at[s.position] = &s;
  }
  // The others: the kept parameters that are on no kink, and the inverse of
  // their Hessian (over its curved directions).
  std::vector<std::size_t> others;
  for (const std::size_t p : kept) {
    if (!kink_at[p]) others.push_back(p);
  }
  const std::size_t m = others.size();
  const HessianSpectrum spectrum = hessian_spectrum(block_of(h, others), nullptr, {}, {});
  const Eigen::Map<const Eigen::MatrixXd> inverse(spectrum.covariance ? spectrum.covariance->data() : nullptr,
                                                  static_cast<Eigen::Index>(spectrum.covariance ? m : 0),
                                                  static_cast<Eigen::Index>(spectrum.covariance ? m : 0));
  const bool have_inverse = spectrum.covariance.has_value() || m == 0;
  // Whether the move `dx` of the others (over `others`), with `moved` (a
  // kinked parameter's side column and its move, or none), keeps them in
  // their bounds and every kinked parameter but `moved_at` on its kink.
  auto consistent = [&](const Eigen::VectorXd& dx, const KinkColumns::Side* moved, double t, std::size_t moved_at) {
    for (std::size_t a = 0; a < m; ++a) {
      const std::size_t i = free[others[a]];
      const double to = x[i] + dx(static_cast<Eigen::Index>(a));
      if (i < bounds.size() && !(to >= bounds[i].first && to <= bounds[i].second)) return false;
    }
    double fall = 0.0;
    for (const KinkColumns& j : sides) {
      if (j.position == moved_at || j.position >= k || !smooth_kink(j)) continue;
      double g = 0.0;
      for (std::size_t a = 0; a < m; ++a) {
        g += h(static_cast<Eigen::Index>(j.position), static_cast<Eigen::Index>(others[a])) *
             dx(static_cast<Eigen::Index>(a));
      }
      if (moved) g += moved->column(static_cast<Eigen::Index>(j.position)) * t;
      fall += fall_off_kink(j, g);
    }
    return fall <= kHeldModelError * 0.5;
  };
  // The kinked parameters: each side's profile with the others fitted
  // again to second order and the other kinked parameters on their kinks,
  // s t + c t^2 / 2 = 1/2 with c the Schur complement d - b^T A^-1 b.
  for (const KinkColumns& s : sides) {
    if (s.position >= k || std::find(kept.begin(), kept.end(), s.position) == kept.end()) continue;
    // A V keeps the interval of its sides' model across the other kinks.
    if (!smooth_kink(s)) continue;
    bool ok = have_inverse;
    double width[2] = {0.0, 0.0};
    int which = 0;
    for (const KinkColumns::Side* side : {&s.down, &s.up}) {
      const int at = which++;
      if (!ok || !side->room) continue;
      Eigen::VectorXd b(static_cast<Eigen::Index>(m));
      for (std::size_t a = 0; a < m; ++a) b(static_cast<Eigen::Index>(a)) = side->column(static_cast<Eigen::Index>(others[a]));
      const Eigen::VectorXd w = m > 0 ? Eigen::VectorXd(inverse * b) : Eigen::VectorXd();
      const double curvature = side->column(static_cast<Eigen::Index>(s.position)) - (m > 0 ? b.dot(w) : 0.0);
      const double slope = side->slope;
      if (!(curvature > 0.0) || !std::isfinite(curvature) || !std::isfinite(slope)) {
        ok = false;
        continue;
      }
      const double t = slope > 0.0 ? 1.0 / (slope + std::sqrt(slope * slope + curvature))
                                   : (std::sqrt(slope * slope + curvature) - slope) / curvature;
      // A side whose own minimum lies off the kink (a falling slope) is no
      // model of a kink the fit ends on.
      if (slope < 0.0 || !consistent(-t * w, side, t, s.position)) {
        ok = false;
        continue;
      }
      width[at] = t;
    }
    const std::size_t i = free[s.position];
    const double lo = i < bounds.size() ? bounds[i].first : -std::numeric_limits<double>::infinity();
    const double hi = i < bounds.size() ? bounds[i].second : std::numeric_limits<double>::infinity();
    const KinkInterval held{i, std::max(std::min(width[0], x[i] - lo), 0.0), std::max(std::min(width[1], hi - x[i]), 0.0)};
    if (ok) {
      out.intervals.push_back(held);
    } else {
      out.refit.push_back(s.position);
    }
  }
  // The others: their 1-sigma move of the model with the kinked parameters
  // held (the others fitted again along their regression on it) must keep
  // every kinked parameter on its kink in either direction.
  {
    for (std::size_t a = 0; a < m; ++a) {
      const std::size_t p = others[a];
      const double v = have_inverse && m > 0 ? inverse(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(a)) : 0.0;
      if (!positive_finite(u[p])) continue;
      if (!positive_finite(v)) {
        out.refit.push_back(p);
        continue;
      }
      const double sigma = std::sqrt(v);
      const Eigen::VectorXd dx = inverse.col(static_cast<Eigen::Index>(a)) / sigma;
      if (consistent(dx, nullptr, 0.0, k) && consistent(-dx, nullptr, 0.0, k)) {
        if (!within(sigma, u[p])) out.sigma.emplace_back(p, sigma);
      } else if (!within(sigma, u[p])) {
        out.refit.push_back(p);
      }
    }
  }
  std::sort(out.refit.begin(), out.refit.end());
  return out;
}

std::optional<double> curvature_along(const HessianGradientFn& gradient, std::span<const double> x,
                                      std::span<const Bound> bounds, std::span<const std::size_t> free,
                                      std::span<const std::size_t> kept, const Eigen::VectorXd& du, double t) {
  std::vector<double> plus(x.begin(), x.end()), minus(x.begin(), x.end());
  for (std::size_t r = 0; r < kept.size(); ++r) {
    const std::size_t i = free[kept[r]];
    const double step = t * du(static_cast<Eigen::Index>(r));
    plus[i] = x[i] + step;
    minus[i] = x[i] - step;
    if (i < bounds.size()) {
      const auto [lo, hi] = bounds[i];
      if (!(plus[i] >= lo && plus[i] <= hi && minus[i] >= lo && minus[i] <= hi)) return std::nullopt;
    }
  }
  auto gp = gradient(plus, kAtBase);
  if (!gp || gp->size() != x.size()) return std::nullopt;
  auto gm = gradient(minus, kAtBase);
  if (!gm || gm->size() != x.size()) return std::nullopt;
  double s = 0.0;
  for (std::size_t r = 0; r < kept.size(); ++r) {
    const std::size_t i = free[kept[r]];
    s += du(static_cast<Eigen::Index>(r)) * ((*gp)[i] - (*gm)[i]);
  }
  s /= 2.0 * t;
  if (!std::isfinite(s)) return std::nullopt;
  return s;
}

StandingStep standing_uncertainties(const Eigen::MatrixXd& h, BoundCovariance& bc, std::span<const std::size_t> kept,
                                    std::span<const double> constraint_curvature, std::span<const std::size_t> free,
                                    const DirectionalCurvature& along) {
  StandingStep step;
  const std::size_t k = static_cast<std::size_t>(h.rows());
  const std::size_t m = kept.size();
  step.kept.assign(kept.begin(), kept.end());
  step.u.assign(k, kNaN);
  const Eigen::MatrixXd block = block_of(h, kept);
  std::vector<double> curvature_kept(m, 0.0);
  for (std::size_t r = 0; r < m; ++r) {
    const std::size_t i = free[kept[r]];
    if (i < constraint_curvature.size()) curvature_kept[r] = constraint_curvature[i];
  }
  // bc's inverse over the kept positions, where it is the matrix's own
  // (positive definite at the first attempt, no ridge).
  std::vector<double> own;
  const bool positive_definite = bc.inversion.inverted && bc.inversion.positive_definite;
  if (positive_definite) {
    own.resize(m * m);
    for (std::size_t b = 0; b < m; ++b) {
      for (std::size_t a = 0; a < m; ++a) own[b * m + a] = bc.covariance[kept[b] * k + kept[a]];
    }
  }
  step.spectrum = hessian_spectrum(block, positive_definite ? &own : nullptr, curvature_kept, along);
  if (step.spectrum.covariance) {
    const std::vector<double>& cs = *step.spectrum.covariance;
    bc.covariance.assign(k * k, 0.0);
    for (std::size_t b = 0; b < m; ++b) {
      for (std::size_t a = 0; a < m; ++a) bc.covariance[kept[b] * k + kept[a]] = cs[b * m + a];
    }
    step.covariance_valid = true;
  } else {
    step.covariance_valid = positive_definite;
  }
  if (step.covariance_valid) {
    for (const std::size_t p : kept) {
      const double v = bc.covariance[p * k + p];
      if (positive_finite(v)) step.u[p] = std::sqrt(v);
    }
  } else {
    bc.covariance.assign(k * k, 0.0);
  }
  for (const auto& group : step.spectrum.flat) {
    std::vector<std::size_t> positions;
    for (const std::size_t r : group) positions.push_back(kept[r]);
    for (const std::size_t p : positions) step.u[p] = kNaN;
    step.flat.push_back(std::move(positions));
  }
  return step;
}

std::vector<std::string> standing_warnings(const StandingStep& step, std::span<const std::string> names,
                                           std::span<const double> u) {
  (void)u;
  std::vector<std::string> out;
  if (!step.flat.empty()) {
    out.emplace_back("Hessian is singular: model is not identifiable");
    for (const auto& group : step.flat) {
      if (group.size() == 1) {
        out.push_back("parameter " + quoted_list(group, names) +
                      " does not change the likelihood at the best fit: it has no uncertainty (null)");
      } else {
        out.push_back("parameters " + quoted_list(group, names) +
                      " cannot be told apart by the data: the likelihood is flat along a direction in which they "
                      "move together, so they have no uncertainty (null), and the other parameters' uncertainties "
                      "are given with them free");
      }
    }
  } else if (step.spectrum.decomposed && step.spectrum.condition > 1e8) {
    out.push_back("Hessian condition number = " + core::format_exp(step.spectrum.condition, 1) +
                  ": model may be poorly identified");
  }
  return out;
}

std::vector<ProfileInterval> profile_candidates(const Eigen::MatrixXd& h, std::span<const KinkInterval> on_kink,
                                                const KinkCheck& kinks, const BoundCovariance& bc,
                                                const StandingStep& step, std::span<const std::size_t> free,
                                                std::span<const double> u) {
  const std::size_t k = free.size();
  std::vector<char> taken(k, 0), flat(k, 0);
  for (const auto& group : step.flat) {
    for (const std::size_t p : group) flat[p] = 1;
  }
  std::vector<ProfileInterval> out;
  // A parameter on a bound that keeps the whole Hessian's inverse (the
  // convention there where that Hessian is positive definite) keeps it.
  std::vector<char> full_inverse(k, 0);
  for (std::size_t p = 0; p < k && p < bc.on_bound.size(); ++p) full_inverse[p] = bc.on_bound[p] != 0;
  for (const HeldAtBound& b : bc.held) full_inverse[b.position] = 0;
  auto add = [&](std::size_t p, double down, double up, ProfileReason reason) {
    if (p >= k || taken[p] || flat[p]) return;
    if (full_inverse[p] && (reason == ProfileReason::CoupledToKink || reason == ProfileReason::NotPositiveDefinite)) {
      return;
    }
    taken[p] = 1;
    out.push_back({free[p], down, up, reason});
  };
  // The first guess of a width where the Hessian gives none: the spread
  // along the parameter's axis.
  auto guess = [&](std::size_t p) {
    if (positive_finite(u[p])) return u[p];
    const double d = std::fabs(h(static_cast<Eigen::Index>(p), static_cast<Eigen::Index>(p)));
    return d > 0.0 && std::isfinite(d) ? 1.0 / std::sqrt(d) : kNaN;
  };
  for (const std::size_t p : kinks.refit) {
    const auto e = std::find_if(on_kink.begin(), on_kink.end(), [&](const KinkInterval& i) { return i.index == free[p]; });
    if (e != on_kink.end()) {
      add(p, e->sigma_down, e->sigma_up, ProfileReason::OnKink);
    } else {
      add(p, guess(p), guess(p), ProfileReason::CoupledToKink);
    }
  }
  for (const HeldAtBound& b : bc.held) {
    add(b.position, b.upper ? b.uncertainty : 0.0, b.upper ? 0.0 : b.uncertainty, ProfileReason::HeldAtBound);
  }
  for (const std::size_t r : step.spectrum.not_positive) {
    const std::size_t p = step.kept[r];
    add(p, guess(p), guess(p), ProfileReason::NotPositiveDefinite);
  }
  std::sort(out.begin(), out.end(), [](const ProfileInterval& a, const ProfileInterval& b) { return a.index < b.index; });
  return out;
}

}  // namespace qx::inference::detail
