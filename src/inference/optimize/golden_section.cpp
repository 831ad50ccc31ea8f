// The one-parameter search of the minimiser: a golden-section bracket over
// finite bounds, and the second search of the piece beyond a joint where the
// objective falls there.
#include <algorithm>
#include <cmath>

#include "inference/optimize/joint_search.hpp"
#include "inference/optimize/optimizer_internal.hpp"

namespace qx::inference::detail {

namespace {

CoreResult<OptimizationResult> golden_section(const OptimizerConfig& config, ObjectiveFunction& objective, double x0,
                                              double lo, double hi) {
  OptimizationResult r;
  r.edm = kNaN;
  r.n_gev = 0;
  auto eval = [&](double x) -> CoreResult<double> {
    const double p[1] = {x};
    return objective.value(std::span<const double>(p, 1));
  };

  if (lo == hi) {
    auto v = eval(lo);
    if (!v) return core::fail(v.error());
    r.parameters = {lo};
    r.fval = r.initial_fval = *v;
    r.converged = true;
    r.n_fev = 1;
    r.message = "1D bounds degenerate";
    return r;
  }

  constexpr double g = 0.6180339887498949;
  auto f0 = eval(x0);
  if (!f0) return core::fail(f0.error());
  double a = lo;
  double b = hi;
  if (lo < x0 && x0 < hi) {
    const double w = hi - lo;
    a = std::max(lo, x0 - w / 2.0);
    b = std::min(hi, x0 + w / 2.0);
  }
  double c = b - g * (b - a);
  double d = a + g * (b - a);
  auto fc = eval(c);
  if (!fc) return core::fail(fc.error());
  auto fd = eval(d);
  if (!fd) return core::fail(fd.error());
  double vc = *fc;
  double vd = *fd;
  const double t = config.tol > 0.0 ? config.tol : 1e-8;
  std::uint64_t passes = 0;
  std::uint64_t fev = 3;
  while (passes < config.max_iter) {
    ++passes;
    if (t * (1.0 + (std::fabs(a) + std::fabs(b)) / 2.0) >= std::fabs(b - a)) break;
    if (vd > vc) {
      b = d;
      d = c;
      vd = vc;
      c = b - g * (b - a);
      auto v = eval(c);
      ++fev;
      if (!v) return core::fail(v.error());
      vc = *v;
    } else {
      a = c;
      c = d;
      vc = vd;
      d = a + g * (b - a);
      auto v = eval(d);
      ++fev;
      if (!v) return core::fail(v.error());
      vd = *v;
    }
  }
  r.parameters = {vc < vd ? c : d};
  r.fval = std::min(vc, vd);
  r.n_iter = passes;
  r.n_fev = fev;
  r.converged = passes < config.max_iter;
  r.message = "1D golden-section search";
  r.initial_fval = *f0;
  return r;
}

}  // namespace

// The one-parameter search of an objective that declares a joint inside the
// bounds: each piece beside it can hold a minimum of its own, and the
// golden-section bracket finds one of them. When the look beyond the joint
// (detail::look_beyond_joint) finds the objective falling there, that piece
// is searched too, over its whole width, and the lower result is kept. The
// evaluations and passes of both searches add up; the result converged when
// both did.
CoreResult<OptimizationResult> golden_section_across_kink(const OptimizerConfig& config, ObjectiveFunction& objective,
                                                          double x0, double lo, double hi) {
  auto first = golden_section(config, objective, x0, lo, hi);
  if (!first || lo == hi) return first;
  const auto kinks = objective.kinks();
  if (!kinks) return first;
  const double x = first->parameters[0];
  const double cost_tol = std::max(0.1 * config.tol, 1e-12);
  for (const KinkSite& k : *kinks) {
    if (k.index != 0 || !(lo < k.at && k.at < hi) || x == k.at) continue;
    const auto beyond = detail::look_beyond_joint(objective, first->parameters, k, Bound{lo, hi}, cost_tol);
    if (!beyond) break;
    const double side = x > k.at ? 1.0 : -1.0;
    const double piece_lo = side > 0.0 ? lo : k.at;
    const double piece_hi = side > 0.0 ? k.at : hi;
    auto second = golden_section(config, objective, 0.5 * (piece_lo + piece_hi), piece_lo, piece_hi);
    if (!second) return second;
    second->n_fev += first->n_fev;
    second->n_iter += first->n_iter;
    second->converged = second->converged && first->converged;
    second->initial_fval = first->initial_fval;
    if (second->fval < first->fval) return second;
    first->n_fev = second->n_fev;
    first->n_iter = second->n_iter;
    first->converged = second->converged;
    break;
  }
  return first;
}

}  // namespace qx::inference::detail
