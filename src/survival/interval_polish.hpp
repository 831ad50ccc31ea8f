// Newton steps that settle an interval-censored fit where its minimiser
// stopped. The minimiser's tolerances are absolute, and on a handful of
// observations its stop can lie 1e-5 of a log scale short of the maximum:
// the models have one or two parameters, so a Hessian of central
// differences of the analytic gradient (steps from each parameter's spread,
// inference/hessian.hpp) and a few Newton steps put the estimate at the
// maximum itself, as survreg's Newton-Raphson does.
#pragma once

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "inference/hessian.hpp"
#include "inference/mle.hpp"

namespace qx::survival {

// At most 20 steps; a step is halved until the objective does not rise and
// stays inside the model's box; the steps end once the Newton decrement
// g^T H^-1 g is below 1e-12 of max(1, |nll|), or where the Hessian is not
// positive definite (a fit on a bound, or without an estimate: left as the
// minimiser left it). Returns the number of steps taken, added to n_iter.
template <class Model>
std::uint64_t polish_interval_fit(const Model& model, inference::FitResult& fit) {
  const std::size_t n = fit.parameters.size();
  const auto bounds = model.parameter_bounds();
  const inference::HessianGradientFn gradient = [&](std::span<const double> x, std::size_t) {
    return model.grad_nll(x);
  };
  std::vector<std::size_t> free(n);
  std::iota(free.begin(), free.end(), std::size_t{0});
  std::uint64_t taken = 0;
  for (int k = 0; k < 20; ++k) {
    auto g = model.grad_nll(fit.parameters);
    if (!g) break;
    auto h = inference::numerical_hessian_central(gradient, fit.parameters, free, bounds);
    if (!h) break;
    const Eigen::LLT<Eigen::MatrixXd> llt(*h);
    if (llt.info() != Eigen::Success) break;
    const Eigen::VectorXd grad = Eigen::Map<const Eigen::VectorXd>(g->data(), static_cast<Eigen::Index>(n));
    const Eigen::VectorXd step = -llt.solve(grad);
    const double decrement = -grad.dot(step);
    if (!(decrement >= 0.0) || !std::isfinite(decrement)) break;
    if (decrement <= 1e-12 * std::max(1.0, std::fabs(fit.nll))) break;
    bool accepted = false;
    for (double t = 1.0; t > 1e-6 && !accepted; t /= 2.0) {
      std::vector<double> trial = fit.parameters;
      bool inside = true;
      for (std::size_t i = 0; i < n; ++i) {
        trial[i] += t * step(static_cast<Eigen::Index>(i));
        inside = inside && trial[i] >= bounds[i].first && trial[i] <= bounds[i].second;
      }
      if (!inside) continue;
      auto value = model.nll(trial);
      if (value && *value <= fit.nll) {
        fit.parameters = std::move(trial);
        fit.nll = *value;
        accepted = true;
      }
    }
    if (!accepted) break;
    ++taken;
  }
  fit.n_iter += taken;
  return taken;
}

}  // namespace qx::survival
