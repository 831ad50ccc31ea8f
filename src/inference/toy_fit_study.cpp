// The fit result of a plain minimum search, used by the toy-fit study.
#include "inference/toy_fit_study.hpp"

#include <limits>

namespace qx::inference {

FitResult FitResult::from_optimization(const OptimizationResult& r) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  FitResult out;
  out.parameters = r.parameters;
  out.uncertainties.assign(r.parameters.size(), 0.0);
  out.nll = r.fval;
  out.converged = r.converged;
  out.n_iter = r.n_iter;
  out.n_fev = r.n_fev;
  out.n_gev = r.n_gev;
  out.final_grad_norm = nan;
  out.initial_nll = nan;
  out.edm = nan;
  return out;
}

}  // namespace qx::inference
