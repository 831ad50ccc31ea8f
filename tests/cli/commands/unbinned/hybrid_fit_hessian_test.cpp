// hybrid-fit with a shared mu (hybrid_fixture.hpp): the best fit is a
// stationary point of the joint NLL, whose analytic gradient agrees with
// finite differences, and the uncertainties agree with the inverse of a
// finite-difference Hessian of the NLL.
#include <Eigen/Dense>

#include <cmath>
#include <string>
#include <vector>

#include "cli/support/model_loader.hpp"
#include "hybrid_fixture.hpp"
#include "inference/hybrid.hpp"
#include "unbinned/spec/compile.hpp"
#include "unbinned/spec/reader.hpp"

namespace qx::cli::testing {
namespace {

using Hybrid = inference::HybridLikelihood<model::HistFactoryModel, unbinned::UnbinnedModel>;

TEST_F(HybridFit, SharedPoiIsAStationaryPointWithHessianUncertainties) {
  const std::string spec = unbinned_spec("mu");
  auto r = run_tarvelin({"--interp-defaults", "pyhf", "--bundle", path("bundle"), "hybrid-fit", "--binned", binned_,
                         "--unbinned", spec, "-o", path("h.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "Hybrid model: 2 binned params + 5 unbinned params \u2192 6 global (1 shared)\n");
  const auto h = read("h.json");
  EXPECT_EQ(h["n_shared"], 1);
  EXPECT_EQ(slurp(path("bundle/inputs/input.json")), slurp(binned_));

  auto binned = support::load_model_from_input(binned_, false, false);
  ASSERT_TRUE(binned);
  auto loaded = unbinned::spec::load_unbinned_spec(spec);
  ASSERT_TRUE(loaded);
  auto compiled = unbinned::spec::compile_unbinned_spec(*loaded, spec);
  ASSERT_TRUE(compiled);
  auto model = Hybrid::create(std::move(*binned), std::move(*compiled), std::string("mu"));
  ASSERT_TRUE(model);
  const auto x = h["bestfit"].get<std::vector<double>>();
  const std::size_t n = x.size();
  auto nll_at = [&](std::vector<double> p) { return *model->nll(p); };
  const auto g = *model->grad_nll(x);
  const auto sigma = h["uncertainties"].get<std::vector<double>>();
  // Steps and tolerances in units of each parameter's uncertainty, where a
  // step of one unit raises the NLL by about 1/2.
  Eigen::MatrixXd hess(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    const double hi = 1e-3 * sigma[i];
    std::vector<double> p = x, m = x;
    p[i] += hi;
    m[i] -= hi;
    const double fd = (nll_at(p) - nll_at(m)) / (2.0 * hi);
    EXPECT_NEAR(g[i] * sigma[i], fd * sigma[i], 1e-4) << i;
    EXPECT_LT(std::fabs(g[i]) * sigma[i], 1e-3) << "not stationary in " << i;
    for (std::size_t j = 0; j < n; ++j) {
      const double hj = 1e-2 * sigma[j];
      const double hk = 1e-2 * sigma[i];
      auto f = [&](double si, double sj) {
        std::vector<double> q = x;
        q[i] += si * hk;
        q[j] += sj * hj;
        return nll_at(q);
      };
      hess(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) =
          (f(1, 1) - f(1, -1) - f(-1, 1) + f(-1, -1)) / (4.0 * hk * hj);
    }
  }
  const Eigen::MatrixXd cov = hess.inverse();
  for (std::size_t i = 0; i < n; ++i) {
    const double want = std::sqrt(cov(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i)));
    EXPECT_NEAR(h["uncertainties"][i].get<double>() / want, 1.0, 2e-3) << i;
  }
  ASSERT_EQ(h["covariance"].size(), n * n);
}

}  // namespace
}  // namespace qx::cli::testing
