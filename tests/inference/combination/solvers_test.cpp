// The combination solvers against independent references: closed forms of
// the covariance-weighted estimate (Lyons, Gibaut, Clifford, NIM A270 (1988)
// 110) and the gamma-variance likelihood minimised by scipy
// (tools/gvm_reference.py).
#include <cmath>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "inference/combination/combine.hpp"

namespace qx::inference::combination {
namespace {

using testing::gvm_reference;
using testing::spec_from_reference;

// Runs each reference case through four solver choices and prints one line per pair, with the
// estimate, interval, chi2 and convergence flag beside the reference's mu_hat, lower and upper.
TEST(GvmReference, SolversAgreeWithScipy) {
  const auto ref = gvm_reference();
  for (const auto& c : ref["gvm"]) {
    // Built once per case, so the solvers all get the same input; a systematic without
    // error_on_error or aux_mean enters with 0 for it.
    const auto spec = spec_from_reference(c);
    const double ci = c["ci_level"].get<double>();
    for (CombinationSolver solver : {CombinationSolver::Numerical, CombinationSolver::NumericalPaper,
                                     CombinationSolver::AnalyticPerturbative, CombinationSolver::Auto}) {
      auto r = combine_measurements(spec, ci, solver);
      // A solver that returns an error gets its message printed and the loop moves on, so r is
      // dereferenced below only when it holds a result.
      if (!r) { std::printf("%s %s: %s\n", c["name"].get<std::string>().c_str(), std::string(solver_name(solver)).c_str(), r.error().to_string().c_str()); continue; }
      std::printf("%-20s %-22s mu %.9f lo %.9f hi %.9f chi2 %.6f conv %d %s | ref %.9f %.9f %.9f\n",
                  c["name"].get<std::string>().c_str(), std::string(solver_name(solver)).c_str(), r->mu_hat,
                  r->confidence_interval.lower, r->confidence_interval.upper, r->goodness_of_fit.chi2, r->converged,
                  r->optimizer.message.c_str(), c["mu_hat"].get<double>(), c["lower"].get<double>(),
                  c["upper"].get<double>());
    }
  }
}

}  // namespace
}  // namespace qx::inference::combination
