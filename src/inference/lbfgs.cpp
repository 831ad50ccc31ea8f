// Limited-memory BFGS: two-loop recursion over the last m correction pairs,
// a More-Thuente step along the resulting direction, and the termination
// tests in their fixed order (gradient norm, cost change, iteration limit,
// target cost).
#include "inference/lbfgs.hpp"

#include <cmath>
#include <deque>
#include <limits>

namespace qx::inference::detail {

namespace {

double dot(std::span<const double> a, std::span<const double> b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

double norm(std::span<const double> a) { return std::sqrt(dot(a, a)); }

// One accepted step: s is the change in x, y the change in the gradient, and rho is 1 / (s·y),
// filled in only once that product is known to be positive.
struct Pair {
  std::vector<double> s, y;
  double rho;
};

// d = -H g by the two-loop recursion with H0 = gamma I.
void lbfgs_direction(const std::deque<Pair>& pairs, std::span<const double> g, std::vector<double>& d) {
  const std::size_t n = g.size();
  d.assign(g.begin(), g.end());
  std::vector<double> alpha(pairs.size());
  // Newest pair to oldest; each alpha is kept because the second loop, running oldest to newest,
  // needs it. In one dimension with s = 1, y = 2, rho = 0.5 and g = 4: alpha = 2, d falls to 0,
  // beta = 0, d becomes 2, and the result is -2, the Newton step for curvature 2.
  for (std::size_t k = pairs.size(); k-- > 0;) {
    const Pair& p = pairs[k];
    alpha[k] = p.rho * dot(p.s, d);
    for (std::size_t i = 0; i < n; ++i) d[i] -= alpha[k] * p.y[i];
  }
  // Scales by the curvature seen along the newest step. Without pairs d stays g, so the result is
  // plain steepest descent.
  if (!pairs.empty()) {
    const Pair& last = pairs.back();
    const double gamma = dot(last.s, last.y) / dot(last.y, last.y);
    for (double& v : d) v *= gamma;
  }
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const Pair& p = pairs[k];
    const double beta = p.rho * dot(p.y, d);
    for (std::size_t i = 0; i < n; ++i) d[i] += p.s[i] * (alpha[k] - beta);
  }
  for (double& v : d) v = -v;
}

}  // namespace

std::expected<void, std::string> check_lbfgs_settings(const LbfgsSettings& s) {
  if (s.grad_tol < 0.0) return std::unexpected(std::string("L-BFGS: gradient tolerance must be >= 0"));
  if (s.cost_tol < 0.0) return std::unexpected(std::string("L-BFGS: cost tolerance must be >= 0"));
  return {};
}

std::expected<LbfgsOutcome, std::string> run_lbfgs(LbfgsProblem& problem, std::span<const double> x0,
                                                  const LbfgsSettings& s) {
  if (auto ok = check_lbfgs_settings(s); !ok) return std::unexpected(ok.error());
  const std::size_t n = x0.size();
  // Minus infinity, so the target test can pass only when the cost itself is minus infinity.
  const double target_cost = -std::numeric_limits<double>::infinity();

  std::vector<double> x(x0.begin(), x0.end());
  std::vector<double> g(n);
  auto f0 = problem.cost(x);
  if (!f0) return std::unexpected(std::move(f0.error()));
  if (auto r = problem.gradient(x, g); !r) return std::unexpected(std::move(r.error()));
  double f = *f0;

  LbfgsOutcome out;
  out.best_param = x;
  out.best_cost = f;
  // Infinite, so the cost-change test cannot stop the run before a first step from a finite cost.
  double prev_cost = std::numeric_limits<double>::infinity();

  auto terminated = [&]() -> bool {
    if (norm(g) < s.grad_tol) {
      out.termination = LbfgsTermination::SolverConverged;
    } else if (std::fabs(f - prev_cost) < s.cost_tol) {
      out.termination = LbfgsTermination::SolverConverged;
    } else if (out.iterations >= s.max_iter) {
      out.termination = LbfgsTermination::MaxItersReached;
    } else if (out.best_cost <= target_cost) {
      out.termination = LbfgsTermination::TargetCostReached;
    } else {
      return false;
    }
    return true;
  };

  std::deque<Pair> pairs;
  std::vector<double> d;
  while (!terminated()) {
    lbfgs_direction(pairs, g, d);
    // Written as a negation so that a NaN product also triggers the restart.
    if (!(dot(d, g) < 0.0)) {
      // Lost positive definiteness through rounding: restart from steepest descent.
      pairs.clear();
      lbfgs_direction(pairs, g, d);
    }
    auto step = more_thuente_search(problem, x, f, g, d, 1.0, s);
    if (!step) return std::unexpected(std::move(step.error()));

    // Taken before x and g are overwritten below, since both differences need the old point.
    Pair p{std::vector<double>(n), std::vector<double>(n), 0.0};
    for (std::size_t i = 0; i < n; ++i) {
      p.s[i] = step->x[i] - x[i];
      p.y[i] = step->g[i] - g[i];
    }
    // When the search hands back its start point, sy is 0 and the pair is dropped; the unchanged
    // cost then ends the run for any positive cost_tol.
    const double sy = dot(p.s, p.y);
    prev_cost = f;
    x = std::move(step->x);
    g = std::move(step->g);
    f = step->f;
    ++out.iterations;
    if (f < out.best_cost) {
      out.best_cost = f;
      out.best_param = x;
    }
    // Keep only pairs of positive curvature, so the implied Hessian stays
    // positive definite (clamped problems can produce others).
    if (sy > 0.0 && std::isfinite(sy) && s.memory > 0) {
      p.rho = 1.0 / sy;
      pairs.push_back(std::move(p));
      // The newest pair sits at the back, where the scaling reads it, so the oldest leaves from
      // the front.
      if (pairs.size() > s.memory) pairs.pop_front();
    }
  }
  // Belongs to the last iterate, which need not be best_param.
  out.gradient = std::move(g);
  return out;
}

}  // namespace qx::inference::detail
