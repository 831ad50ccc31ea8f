// The More-Thuente line search: finds a step satisfying the strong Wolfe
// conditions by safeguarded cubic and quadratic interpolation inside a
// bracket that grows by extrapolation until it holds a minimiser.
#include <algorithm>
#include <cmath>

#include "inference/optimize/lbfgs.hpp"

namespace qx::inference::detail {

namespace {

// The end points of the current interval and the trial step, with values and
// directional derivatives.
struct Interval {
  double stx, fx, dx;
  double sty, fy, dy;
  bool bracketed;
};

// Computes a safeguarded new trial step from the interval and the trial
// (stp, fp, dp) and updates the interval. stmin/stmax bound the new step.
double step_update(Interval& iv, double stp, double fp, double dp, double stmin, double stmax) {
  const double sgnd = dp * (iv.dx / std::fabs(iv.dx));
  double stpf;
  if (fp > iv.fx) {
    // Higher value: the minimum is bracketed; cubic or quadratic step.
    const double theta = 3.0 * (iv.fx - fp) / (stp - iv.stx) + iv.dx + dp;
    const double s = std::max({std::fabs(theta), std::fabs(iv.dx), std::fabs(dp)});
    double gamma = s * std::sqrt((theta / s) * (theta / s) - (iv.dx / s) * (dp / s));
    if (stp < iv.stx) gamma = -gamma;
    const double p = (gamma - iv.dx) + theta;
    const double q = ((gamma - iv.dx) + gamma) + dp;
    const double r = p / q;
    const double stpc = iv.stx + r * (stp - iv.stx);
    const double stpq = iv.stx + ((iv.dx / ((iv.fx - fp) / (stp - iv.stx) + iv.dx)) / 2.0) * (stp - iv.stx);
    stpf = std::fabs(stpc - iv.stx) < std::fabs(stpq - iv.stx) ? stpc : stpc + (stpq - stpc) / 2.0;
    iv.bracketed = true;
  } else if (sgnd < 0.0) {
    // Lower value and derivatives of opposite sign: bracketed.
    const double theta = 3.0 * (iv.fx - fp) / (stp - iv.stx) + iv.dx + dp;
    const double s = std::max({std::fabs(theta), std::fabs(iv.dx), std::fabs(dp)});
    double gamma = s * std::sqrt((theta / s) * (theta / s) - (iv.dx / s) * (dp / s));
    if (stp > iv.stx) gamma = -gamma;
    const double p = (gamma - dp) + theta;
    const double q = ((gamma - dp) + gamma) + iv.dx;
    const double r = p / q;
    const double stpc = stp + r * (iv.stx - stp);
    const double stpq = stp + (dp / (dp - iv.dx)) * (iv.stx - stp);
    stpf = std::fabs(stpc - stp) > std::fabs(stpq - stp) ? stpc : stpq;
    iv.bracketed = true;
  } else if (std::fabs(dp) < std::fabs(iv.dx)) {
    // Lower value, same sign, derivative decreasing in magnitude.
    const double theta = 3.0 * (iv.fx - fp) / (stp - iv.stx) + iv.dx + dp;
    const double s = std::max({std::fabs(theta), std::fabs(iv.dx), std::fabs(dp)});
    double gamma = s * std::sqrt(std::max(0.0, (theta / s) * (theta / s) - (iv.dx / s) * (dp / s)));
    if (stp > iv.stx) gamma = -gamma;
    const double p = (gamma - dp) + theta;
    const double q = (gamma + (iv.dx - dp)) + gamma;
    const double r = p / q;
    double stpc;
    if (r < 0.0 && gamma != 0.0) {
      stpc = stp + r * (iv.stx - stp);
    } else if (stp > iv.stx) {
      stpc = stmax;
    } else {
      stpc = stmin;
    }
    const double stpq = stp + (dp / (dp - iv.dx)) * (iv.stx - stp);
    if (iv.bracketed) {
      stpf = std::fabs(stpc - stp) < std::fabs(stpq - stp) ? stpc : stpq;
      if (stp > iv.stx) {
        stpf = std::min(stp + 0.66 * (iv.sty - stp), stpf);
      } else {
        stpf = std::max(stp + 0.66 * (iv.sty - stp), stpf);
      }
    } else {
      stpf = std::fabs(stpc - stp) > std::fabs(stpq - stp) ? stpc : stpq;
      stpf = std::min(stmax, stpf);
      stpf = std::max(stmin, stpf);
    }
  } else {
    // Lower value, same sign, derivative not decreasing: step to the far end.
    if (iv.bracketed) {
      const double theta = 3.0 * (fp - iv.fy) / (iv.sty - stp) + iv.dy + dp;
      const double s = std::max({std::fabs(theta), std::fabs(iv.dy), std::fabs(dp)});
      double gamma = s * std::sqrt((theta / s) * (theta / s) - (iv.dy / s) * (dp / s));
      if (stp > iv.sty) gamma = -gamma;
      const double p = (gamma - dp) + theta;
      const double q = ((gamma - dp) + gamma) + iv.dy;
      const double r = p / q;
      stpf = stp + r * (iv.sty - stp);
    } else {
      stpf = stp > iv.stx ? stmax : stmin;
    }
  }
  if (fp > iv.fx) {
    iv.sty = stp;
    iv.fy = fp;
    iv.dy = dp;
  } else {
    if (sgnd < 0.0) {
      iv.sty = iv.stx;
      iv.fy = iv.fx;
      iv.dy = iv.dx;
    }
    iv.stx = stp;
    iv.fx = fp;
    iv.dx = dp;
  }
  return stpf;
}

}  // namespace

std::expected<LineSearchPoint, std::string> more_thuente_search(LbfgsProblem& problem, const SearchLine& line,
                                                                double f0, std::span<const double> g0,
                                                                double initial_step, const LbfgsSettings& s) {
  LineSearchBuffers buffers;
  auto found = more_thuente_search(problem, line, f0, g0, initial_step, s, buffers);
  if (!found) return std::unexpected(std::move(found.error()));
  return std::move(**found);
}

std::expected<LineSearchPoint*, std::string> more_thuente_search(LbfgsProblem& problem, const SearchLine& line,
                                                                 double f0, std::span<const double> g0,
                                                                 double initial_step, const LbfgsSettings& s,
                                                                 LineSearchBuffers& buffers) {
  const std::span<const double> x0 = line.x;
  const std::span<const double> direction = line.direction;
  const std::size_t n = x0.size();
  const double ginit = dot(g0, direction);
  if (!(ginit < 0.0)) return std::unexpected(std::string("Search direction must be a descent direction"));
  if (!std::isfinite(f0)) return std::unexpected(std::string("Line search met a non-finite cost at the start point"));

  const double step_max = std::min(s.step_max, line.step_max);
  const double step_min = std::min(s.step_min, step_max);
  const double xtrapl = 1.1;
  const double xtrapu = s.extrapolation;
  const double gtest = s.c1 * ginit;
  double width = step_max - step_min;
  double width1 = 2.0 * width;

  Interval iv{0.0, f0, ginit, 0.0, f0, ginit, false};
  double stp = std::clamp(initial_step, step_min, step_max);
  double stmin = 0.0;
  double stmax = stp + xtrapu * stp;
  bool stage1 = true;
  double cap = step_max;  // steps at or beyond a non-finite trial are never tried again

  auto place = [&](double t, std::vector<double>& out) {
    if (t == 1.0 && !line.endpoint.empty()) {
      out.assign(line.endpoint.begin(), line.endpoint.end());
      return;
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = x0[i] + t * direction[i];
    if (!line.bounds.empty()) {
      for (std::size_t i = 0; i < n; ++i)
        out[i] = std::min(std::max(out[i], line.bounds[i].first), line.bounds[i].second);
    }
  };

  // The lowest point so far; it starts as the start point itself.
  LineSearchPoint& best = buffers.best;
  best.x.assign(x0.begin(), x0.end());
  best.f = f0;
  best.g.assign(g0.begin(), g0.end());
  best.step = 0.0;
  best.status = LineSearchStatus::NoDecrease;
  LineSearchPoint& trial = buffers.trial;
  trial.x.resize(n);
  trial.f = 0.0;
  trial.g.resize(n);
  trial.step = 0.0;
  trial.status = LineSearchStatus::NoDecrease;

  for (std::uint32_t eval = 0; eval < s.max_line_evals; ++eval) {
    place(stp, trial.x);
    auto f = problem.cost_and_gradient(trial.x, trial.g);
    if (!f) return std::unexpected(std::move(f.error()));
    trial.f = *f;
    trial.step = stp;
    const double dg = dot(trial.g, direction);
    if (!std::isfinite(trial.f) || !std::isfinite(dg)) {
      // The step left the region where the objective is defined: retreat
      // towards the best point and never step this far again.
      if (stp <= step_min || eval + 1 == s.max_line_evals) {
        if (best.status != LineSearchStatus::NoDecrease) return &best;
        return std::unexpected(std::string("Line search met a non-finite cost or gradient"));
      }
      cap = stp;
      stp = std::max(iv.stx + 0.5 * (stp - iv.stx), step_min);
      continue;
    }

    const double ftest = f0 + stp * gtest;
    if (stage1 && trial.f <= ftest && dg >= 0.0) stage1 = false;

    const bool sufficient = trial.f <= ftest;
    if (sufficient && std::fabs(dg) <= s.c2 * (-ginit)) {
      trial.status = LineSearchStatus::StrongWolfe;
      return &trial;
    }
    if (stp == step_max && sufficient && dg <= gtest) {
      // The end of the segment with the cost still falling: as far as the box allows.
      trial.status = LineSearchStatus::StrongWolfe;
      return &trial;
    }

    // Keep the lowest point, preferring those with sufficient decrease.
    if (trial.f < best.f) {
      const auto status = sufficient ? LineSearchStatus::SufficientDecrease : LineSearchStatus::Decrease;
      if (status == LineSearchStatus::SufficientDecrease || best.status != LineSearchStatus::SufficientDecrease) {
        best = trial;
        best.status = status;
      }
    }

    if (iv.bracketed && (stp <= stmin || stp >= stmax)) break;        // rounding errors
    if (iv.bracketed && stmax - stmin <= s.width_tol * stmax) break;  // interval too narrow
    if (stp == step_min && (!sufficient || dg >= gtest)) break;

    if (stage1 && trial.f <= iv.fx && trial.f > ftest) {
      // Modified function psi(stp) = f(stp) - f0 - stp * gtest.
      Interval m{iv.stx,      iv.fx - iv.stx * gtest, iv.dx - gtest, iv.sty, iv.fy - iv.sty * gtest, iv.dy - gtest,
                 iv.bracketed};
      stp = step_update(m, stp, trial.f - stp * gtest, dg - gtest, stmin, stmax);
      iv = Interval{m.stx, m.fx + m.stx * gtest, m.dx + gtest, m.sty, m.fy + m.sty * gtest, m.dy + gtest, m.bracketed};
    } else {
      stp = step_update(iv, stp, trial.f, dg, stmin, stmax);
    }

    if (iv.bracketed) {
      if (std::fabs(iv.sty - iv.stx) >= 0.66 * width1) stp = iv.stx + 0.5 * (iv.sty - iv.stx);
      width1 = width;
      width = std::fabs(iv.sty - iv.stx);
      stmin = std::min(iv.stx, iv.sty);
      stmax = std::max(iv.stx, iv.sty);
    } else {
      stmin = stp + xtrapl * (stp - iv.stx);
      stmax = stp + xtrapu * (stp - iv.stx);
    }
    stp = std::clamp(stp, step_min, step_max);
    if (stp >= cap) stp = iv.stx + 0.5 * (cap - iv.stx);
    if (iv.bracketed && (stp <= stmin || stp >= stmax || stmax - stmin <= s.width_tol * stmax)) stp = iv.stx;
    if (!std::isfinite(stp)) break;
  }
  // No point met both conditions: hand back the lowest point found. When no
  // trial lowered the cost this is the start point with status NoDecrease,
  // which the caller treats as a failed search (never as a step).
  return &best;
}

}  // namespace qx::inference::detail
