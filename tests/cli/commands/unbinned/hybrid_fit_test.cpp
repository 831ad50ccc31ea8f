// hybrid-fit end to end on a binned workspace of the pyhf validation suite
// (../shared/reference/pyhf-validation/1bin_normsys.json) beside the
// Gauss+Exp specification. Without shared names the joint best fit is the
// two separate fits (and the binned part pyhf's own best fit); with a
// shared mu the best fit is a stationary point of the joint NLL, whose
// analytic gradient agrees with finite differences, and the uncertainties
// agree with the inverse of a finite-difference Hessian of the NLL.
#include <Eigen/Dense>

#include "cli/support/model_loader.hpp"
#include "inference/hybrid.hpp"
#include "unbinned/spec/compile.hpp"
#include "unbinned/spec/reader.hpp"
#include "unbinned_fixture.hpp"
#include "test_paths.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;
using Hybrid = inference::HybridLikelihood<model::HistFactoryModel, unbinned::UnbinnedModel>;

const fs::path kCase = fs::path(TARVELIN_REFERENCE_DIR) / "pyhf-validation" / "1bin_normsys.json";

class HybridFit : public UnbinnedDir {
 protected:
  void SetUp() override {
    if (!fs::exists(kCase)) GTEST_SKIP() << "reference case absent: " << kCase;
    UnbinnedDir::SetUp();
    reference_ = load_json(kCase);
    binned_ = write("binned.json", reference_["workspace"].dump());
  }
  // The unbinned specification with its POI renamed (or kept as "mu").
  std::string unbinned_spec(const std::string& poi_name, std::pair<double, double> poi_bounds = {0.0, 5.0}) {
    nlohmann::json spec = gauss_exp_spec("events.parquet", true, false);
    spec["model"]["poi"] = poi_name;
    spec["model"]["parameters"][0]["name"] = poi_name;
    spec["model"]["parameters"][0]["bounds"] = {poi_bounds.first, poi_bounds.second};
    spec["model"]["parameters"][0]["init"] = std::clamp(1.0, poi_bounds.first, poi_bounds.second);
    spec["channels"][0]["processes"][0]["yield"]["scale"] = poi_name;
    return write_spec("unbinned_" + poi_name + ".json", spec);
  }
  nlohmann::json reference_;
  std::string binned_;
};

TEST_F(HybridFit, WithoutSharedNamesItIsTheTwoSeparateFits) {
  const std::string spec = unbinned_spec("mu_u");
  auto r = run_tarvelin({"--interp-defaults", "pyhf", "hybrid-fit", "--binned", binned_, "--unbinned", spec, "-o",
                         path("h.json"), "--json-metrics", path("m.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "Hybrid model: 2 binned params + 5 unbinned params \u2192 7 global (0 shared)\n");
  ASSERT_EQ(run_tarvelin({"--interp-defaults", "pyhf", "fit", "--input", binned_, "-o", path("b.json")}).exit_code, 0);
  ASSERT_EQ(run_tarvelin({"unbinned-fit", "--config", spec, "--threads", "1", "-o", path("u.json")}).exit_code, 0);
  const auto h = read("h.json"), b = read("b.json"), u = read("u.json");
  EXPECT_EQ(h["n_shared"], 0);
  EXPECT_EQ(h["n_binned_params"], 2);
  EXPECT_EQ(h["n_unbinned_params"], 5);
  EXPECT_TRUE(h["hybrid"].get<bool>());
  EXPECT_TRUE(h["converged"].get<bool>());
  EXPECT_EQ(h["poi_index"], 0);  // the binned POI wins
  std::vector<std::string> names = b["parameter_names"].get<std::vector<std::string>>();
  for (const auto& n : u["parameter_names"]) names.push_back(n);
  EXPECT_EQ(h["parameter_names"].get<std::vector<std::string>>(), names);
  for (std::size_t i = 0; i < 7; ++i) {
    const auto& want = i < 2 ? b["bestfit"][i] : u["bestfit"][i - 2];
    // Each fit stops at a gradient norm of 1e-6 of its own problem.
    EXPECT_NEAR(h["bestfit"][i].get<double>(), want.get<double>(), 1e-4 * std::max(1.0, std::fabs(want.get<double>())))
        << names[i];
    const auto& sigma = i < 2 ? b["uncertainties"][i] : u["uncertainties"][i - 2];
    EXPECT_NEAR(h["uncertainties"][i].get<double>() / sigma.get<double>(), 1.0, 2e-3) << names[i];
  }
  EXPECT_NEAR(h["nll"].get<double>(), b["nll"].get<double>() + u["nll"].get<double>(), 1e-7);
  // pyhf's own best fit of the binned workspace (numpy backend, scipy).
  const auto order = reference_["parameter_names"].get<std::vector<std::string>>();
  for (std::size_t k = 0; k < order.size(); ++k) {
    const auto at = std::find(names.begin(), names.end(), order[k]) - names.begin();
    EXPECT_NEAR(h["bestfit"][at].get<double>(), reference_["peer"]["bestfit"][k].get<double>(), 1e-4) << order[k];
  }
  const auto m = read("m.json");
  EXPECT_EQ(m["command"], "hybrid_fit");
  EXPECT_EQ(m["threads"], 1);
  EXPECT_EQ(m["metrics"]["n_shared"], 0);
  EXPECT_EQ(m["metrics"]["poi_hat"], h["bestfit"][0]);
}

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

TEST_F(HybridFit, IncompatibleSharedBoundsAndUnknownInputs) {
  const std::string spec = unbinned_spec("mu", {-5.0, -1.0});
  auto r = run_tarvelin({"hybrid-fit", "--binned", binned_, "--unbinned", spec, "-o", path("h.json")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "Error: Validation error: shared parameter 'mu' has incompatible bounds: A=(0.0, 10.0) B=(-5.0, -1.0) "
            "\u2192 empty intersection");
  EXPECT_FALSE(fs::exists(path("h.json")));
  EXPECT_EQ(run_tarvelin({"hybrid-fit", "--unbinned", spec}).exit_code, 2);
}

}  // namespace
}  // namespace qx::cli::testing
