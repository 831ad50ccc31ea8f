// The smooth-bounds path of the minimiser: the change of variables that maps
// each bounded parameter onto the whole line (bound_transform_for,
// to_unbounded, from_unbounded), the objective over those variables, and the
// quasi-Newton search in them.
#include <algorithm>
#include <cmath>

#include "inference/optimize/lbfgs.hpp"
#include "inference/optimize/optimizer_internal.hpp"

namespace qx::inference {

// Turns a search over bounded parameters into one over free variables and maps its result back.
// bound_transform_for picks a change of variable from which ends of a bound are finite, and
// to_unbounded and from_unbounded apply the chosen changes coordinate by coordinate. smooth_path
// maps the start across and hands SmoothBoundsObjective to the quasi-Newton run; that adapter
// converts each trial point back before calling the caller's objective and rescales the gradient
// by the chain rule. The final point is mapped back and evaluated again in the original variables.
BoundTransform bound_transform_for(const Bound& b) {
  const bool lo_finite = std::isfinite(b.first);
  const bool hi_finite = std::isfinite(b.second);
  if (lo_finite && hi_finite) {
    if (b.first == b.second) return IdentityTransform{};
    return LogitTransform{b.first, b.second};
  }
  if (lo_finite) return LowerTransform{b.first};
  if (hi_finite) return UpperTransform{b.second};
  return IdentityTransform{};
}

// The result has the length of the shorter span. For bounds 0 and 10, x = 2.5 gives u = 0.25 and y
// = log(0.25 / 0.75), about -1.0986.
std::vector<double> to_unbounded(std::span<const BoundTransform> transforms, std::span<const double> x) {
  const std::size_t n = std::min(transforms.size(), x.size());
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    const BoundTransform& t = transforms[i];
    if (const auto* l = std::get_if<LogitTransform>(&t)) {
      double u = (x[i] - l->lo) / std::max(l->hi - l->lo, 1e-12);
      // Keeps u and 1 - u both positive so that the logarithm stays finite. A start exactly on the
      // lower bound becomes u = 1e-12 and y of about -27.6, so mapping it back lands slightly
      // inside the interval.
      u = std::min(std::max(u, 1e-12), 0.999999999999);
      y[i] = std::log(u / (1.0 - u));
    } else if (const auto* lo = std::get_if<LowerTransform>(&t)) {
      // A value on or below the bound counts as 1e-12 above it, as the logarithm needs a positive
      // argument. With lo = 2, x = 5 gives log(3).
      y[i] = std::log(std::max(x[i] - lo->lo, 1e-12));
    } else if (const auto* hi = std::get_if<UpperTransform>(&t)) {
      // Here y grows as x moves down from the bound, so x falls as y rises; derivative has a minus
      // sign for this case.
      y[i] = std::log(std::max(hi->hi - x[i], 1e-12));
    } else {
      y[i] = x[i];
    }
  }
  return y;
}

std::vector<double> from_unbounded(std::span<const BoundTransform> transforms, std::span<const double> y) {
  const std::size_t n = std::min(transforms.size(), y.size());
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const BoundTransform& t = transforms[i];
    if (const auto* l = std::get_if<LogitTransform>(&t)) {
      double s;
      // Both branches pass exp an argument that is not positive, so it cannot overflow. With e /
      // (1 + e) at y = 800 the quotient would be infinity over infinity, a NaN.
      if (y[i] >= 0.0) {
        s = 1.0 / (1.0 + std::exp(-y[i]));
      } else {
        const double e = std::exp(y[i]);
        s = e / (1.0 + e);
      }
      x[i] = l->lo + (l->hi - l->lo) * s;
    } else if (const auto* lo = std::get_if<LowerTransform>(&t)) {
      x[i] = lo->lo + std::exp(y[i]);
    } else if (const auto* hi = std::get_if<UpperTransform>(&t)) {
      x[i] = hi->hi - std::exp(y[i]);
    } else {
      x[i] = y[i];
    }
  }
  return x;
}

}  // namespace qx::inference

namespace qx::inference::detail {

namespace {

// The smooth-bounds objective over unconstrained variables.
class SmoothBoundsObjective final : public ObjectiveFunction {
 public:
  SmoothBoundsObjective(ObjectiveFunction& inner, std::vector<BoundTransform> transforms)
      : inner_(inner), transforms_(std::move(transforms)) {}

  CoreResult<double> value(std::span<const double> y) override { return inner_.value(from_unbounded(transforms_, y)); }

  // Each component is multiplied by dx/dy at the same y that was mapped to x for the inner call.
  // An inner error is returned unchanged.
  CoreResult<std::vector<double>> gradient(std::span<const double> y) override {
    auto g = inner_.gradient(from_unbounded(transforms_, y));
    if (!g) return g;
    const std::size_t n = std::min({g->size(), y.size(), transforms_.size()});
    for (std::size_t i = 0; i < n; ++i) (*g)[i] *= derivative(transforms_[i], y[i]);
    return g;
  }

  CoreResult<void> values_along(std::span<const double> y, std::size_t index, std::span<const double> to,
                                std::span<double> out) override {
    // Checked first because transforms_[index] is read below.
    if (index >= transforms_.size()) return ObjectiveFunction::values_along(y, index, to, out);
    // Only coordinate `index` moves, so its transform is repeated once per entry of `to`, and
    // from_unbounded then converts the list of values as if it were a point.
    const std::vector<BoundTransform> one(to.size(), transforms_[index]);
    const std::vector<double> x_to = from_unbounded(one, to);
    return inner_.values_along(from_unbounded(transforms_, y), index, x_to, out);
  }

  // The kinks in the unconstrained variables.
  std::optional<std::vector<KinkSite>> kinks() const override {
    auto inner = inner_.kinks();
    // An empty optional is passed on as it is, which keeps it distinct from an engaged but empty
    // list.
    if (!inner) return inner;
    std::vector<KinkSite> out;
    for (const KinkSite& k : *inner) {
      if (k.index >= transforms_.size()) continue;
      const double x[1] = {k.at};
      // A one-element call, so the clamps of to_unbounded apply here too: a kink on a lower bound
      // is placed at log(1e-12), not at minus infinity.
      const double y = to_unbounded(std::span<const BoundTransform>(&transforms_[k.index], 1), x)[0];
      if (std::isfinite(y)) out.push_back({k.index, y, k.kinked});
    }
    return out;
  }

 private:
  static double logistic(double y) {
    if (y >= 0.0) return 1.0 / (1.0 + std::exp(-y));
    const double e = std::exp(y);
    return e / (1.0 + e);
  }
  static double derivative(const BoundTransform& t, double y) {
    if (const auto* l = std::get_if<LogitTransform>(&t)) {
      const double s = logistic(y);
      // Largest at y = 0, where it is a quarter of the width (2.5 for bounds 0 and 10), and
      // falling towards zero as x nears either bound.
      return (l->hi - l->lo) * s * (1.0 - s);
    }
    if (std::holds_alternative<LowerTransform>(t)) return std::exp(y);
    if (std::holds_alternative<UpperTransform>(t)) return -std::exp(y);
    return 1.0;
  }

  // Held by reference, so the wrapped objective must outlive this adapter.
  ObjectiveFunction& inner_;
  std::vector<BoundTransform> transforms_;
};

}  // namespace

CoreResult<OptimizationResult> smooth_path(const OptimizerConfig& config, ObjectiveFunction& objective,
                                           const std::vector<double>& x0, std::span<const Bound> bounds,
                                           SweepAids* /*sweep*/) {
  std::vector<BoundTransform> transforms;
  transforms.reserve(bounds.size());
  for (const Bound& b : bounds) transforms.push_back(bound_transform_for(b));
  // to_unbounded stops at the shorter input, so `bounds` needs one entry per parameter for y0 to
  // keep the length of x0.
  const std::vector<double> y0 = to_unbounded(transforms, x0);

  auto settings = lbfgs_settings(config, x0.size());
  if (!settings) return core::fail(settings.error());
  // Evaluated at x0 itself, not at its clamped image, so initial_fval belongs to the caller's
  // start even when that lies on a bound.
  auto f0 = objective.value(x0);
  if (!f0) return core::fail(f0.error());

  SmoothBoundsObjective smooth(objective, transforms);
  // The transforms already carry the limits, so the search gets an infinite box.
  const std::vector<Bound> open(bounds.size(), Bound{-kInf, kInf});
  auto run = run_quasi_newton(smooth, open, y0, *settings);
  if (!run) return core::fail(run.error());
  if (run->outcome.termination == detail::LbfgsTermination::Stalled) restart_scaled(smooth, open, *settings, *run);

  OptimizationResult r;
  r.parameters = from_unbounded(transforms, *run->outcome.best_param);
  // A failure here fails the whole call, whereas a failed gradient below just leaves
  // final_gradient unset.
  auto fval = objective.value(r.parameters);
  if (!fval) return core::fail(fval.error());
  r.fval = *fval;
  if (auto g = objective.gradient(r.parameters)) {
    // Reported like the clamped path's: projected at the reported point.
    detail::project_gradient(r.parameters, bounds, *g);
    r.final_gradient = std::move(*g);
  }
  r.n_iter = run->outcome.iterations;
  r.n_fev = run->n_fev;
  r.n_gev = run->n_gev;
  r.message = "smooth-bounds: " + termination_text(run->outcome);
  r.converged = termination_converged(run->outcome.termination);
  r.initial_fval = *f0;
  r.edm = kNaN;
  return r;
}

}  // namespace qx::inference::detail
