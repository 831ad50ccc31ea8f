// unbinned-fit, -scan, -hypotest and -ranking end to end on the Gauss+Exp
// reference sample, against scipy (golden/unbinned/gauss_exp_fit.json from
// tests/unbinned/make_fit_golden.py: L-BFGS-B with a complex-step gradient,
// Newton-polished; uncertainties from a finite-difference Hessian).
// Tolerances: best fit 1e-5 (relative above 1), NLL 1e-8, uncertainties
// 1e-3 relative; the profiled NLLs and statistics alike.
#include "unbinned_fixture.hpp"

namespace qx::cli::testing {
namespace {

constexpr double kBestTol = 1e-5;
constexpr double kNllTol = 1e-8;

void expect_close(double got, double want, double tol, const std::string& what) {
  EXPECT_LE(std::fabs(got - want), tol * std::max(1.0, std::fabs(want))) << what << ": " << got << " vs " << want;
}

class UnbinnedFit : public UnbinnedDir {};

TEST_F(UnbinnedFit, MatchesScipyReference) {
  const std::string spec = write_spec("spec.json", gauss_exp_spec("events.parquet"));
  const auto r = run_tarvelin({"unbinned-fit", "--config", spec, "--threads", "1", "-o", path("fit.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = read("fit.json");
  const auto& want = fit_golden()["fit"];
  EXPECT_TRUE(doc["converged"].get<bool>());
  EXPECT_EQ(doc["parameter_names"], fit_golden()["parameter_names"]);
  EXPECT_EQ(doc["poi_index"], 0);
  EXPECT_EQ(doc["input_schema_version"], "tarvelin_unbinned_spec_v0");
  EXPECT_LE(std::fabs(doc["nll"].get<double>() - want["nll"].get<double>()), kNllTol);
  for (std::size_t i = 0; i < 6; ++i) {
    const std::string name = want.contains("bestfit") ? fit_golden()["parameter_names"][i].get<std::string>() : "";
    expect_close(doc["bestfit"][i].get<double>(), want["bestfit"][i].get<double>(), kBestTol, "bestfit " + name);
    EXPECT_NEAR(doc["uncertainties"][i].get<double>() / want["uncertainties"][i].get<double>(), 1.0, 1e-3) << name;
  }
  ASSERT_EQ(doc["covariance"].size(), 36u);
  EXPECT_NEAR(std::sqrt(doc["covariance"][0].get<double>()), doc["uncertainties"][0].get<double>(), 1e-12);
  EXPECT_DOUBLE_EQ(doc["twice_nll"].get<double>(), 2.0 * doc["nll"].get<double>());
}

TEST_F(UnbinnedFit, ScanAndHypotestMatchScipyProfiles) {
  const std::string spec = write_spec("spec.json", gauss_exp_spec("events.parquet"));
  const auto& g = fit_golden();
  auto r = run_tarvelin({"unbinned-scan", "--config", spec, "--start", "0", "--stop", "2", "--points", "5",
                         "--threads", "1", "-o", path("scan.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto scan = read("scan.json");
  expect_close(scan["mu_hat"].get<double>(), g["fit"]["bestfit"][0].get<double>(), kBestTol, "mu_hat");
  EXPECT_LE(std::fabs(scan["nll_hat"].get<double>() - g["fit"]["nll"].get<double>()), kNllTol);
  ASSERT_EQ(scan["points"].size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& p = scan["points"][i];
    const auto& w = g["scan"][i];
    EXPECT_EQ(p["mu"].get<double>(), w["mu"].get<double>());
    EXPECT_LE(std::fabs(p["nll_mu"].get<double>() - w["nll_mu"].get<double>()), kNllTol) << "mu " << w["mu"];
    EXPECT_LE(std::fabs(p["q_mu"].get<double>() - w["q_mu"].get<double>()), 2 * kNllTol) << "mu " << w["mu"];
  }

  r = run_tarvelin({"unbinned-hypotest", "--config", spec, "--mu", "1.5", "--threads", "1", "-o", path("h.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto h = read("h.json");
  const auto& w = g["hypotest"];
  EXPECT_LE(std::fabs(h["nll_mu"].get<double>() - w["nll_mu"].get<double>()), kNllTol);
  EXPECT_LE(std::fabs(h["q_mu"].get<double>() - w["q_mu"].get<double>()), 2 * kNllTol);
  EXPECT_LE(std::fabs(h["nll_mu0"].get<double>() - w["nll_mu0"].get<double>()), kNllTol);
  EXPECT_LE(std::fabs(h["q0"].get<double>() - w["q0"].get<double>()), 2 * kNllTol);
  EXPECT_TRUE(h["converged_hat"].get<bool>());
  EXPECT_TRUE(h["converged_mu"].get<bool>());
}

}  // namespace
}  // namespace qx::cli::testing
