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
  auto r = run_tarvelin({"unbinned-scan", "--config", spec, "--start", "0", "--stop", "2", "--points", "5", "--threads",
                         "1", "-o", path("scan.json")});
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

namespace qx::cli::testing {
namespace {

// The refits of the one constrained parameter against scipy's fits with
// alpha fixed at +-1; parameters without a usable constraint are not ranked.
TEST_F(UnbinnedFit, RankingMatchesScipyRefits) {
  nlohmann::json spec = gauss_exp_spec("events.parquet");
  // A fixed constrained parameter and one with a constraint but no effect:
  // the first is skipped, the second ranked with zero impact.
  spec["model"]["parameters"].push_back({{"name", "fixed"},
                                         {"init", 0.0},
                                         {"bounds", {0.0, 0.0}},
                                         {"constraint", {{"type", "gaussian"}, {"mean", 0.0}, {"sigma", 1.0}}}});
  spec["model"]["parameters"].push_back({{"name", "idle"},
                                         {"init", 0.5},
                                         {"bounds", {-5.0, 1.0}},
                                         {"constraint", {{"type", "gaussian"}, {"mean", 0.5}, {"sigma", 1.0}}}});
  const auto r = run_tarvelin({"unbinned-ranking", "--config", write_spec("spec.json", spec), "--threads", "1", "-o",
                               path("rank.json"), "--json-metrics", path("m.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = read("rank.json");
  const auto& want = fit_golden()["ranking"]["alpha"];
  EXPECT_EQ(doc["n_points"], 2);
  EXPECT_EQ(doc["n_converged"], 2);
  const auto& alpha = doc["points"][0];
  EXPECT_EQ(alpha["name"], "alpha");
  EXPECT_EQ(alpha["val_up"], 1.0);
  EXPECT_EQ(alpha["val_down"], -1.0);
  expect_close(alpha["mu_up"].get<double>(), want["mu_up"].get<double>(), kBestTol, "mu_up");
  expect_close(alpha["mu_down"].get<double>(), want["mu_down"].get<double>(), kBestTol, "mu_down");
  // The two extra constraints add constants to every NLL: compare rises.
  const double hat = fit_golden()["fit"]["nll"].get<double>();
  for (const char* key : {"nll_up", "nll_down"}) {
    EXPECT_LE(std::fabs((alpha[key].get<double>() - doc["nll_hat"].get<double>()) - (want[key].get<double>() - hat)),
              2 * kNllTol)
        << key;
  }
  // The constraint centre sits half a sigma below the upper bound: the up
  // refit stops at the bound.
  const auto& idle = doc["points"][1];
  EXPECT_EQ(idle["val_up"], 1.0);
  EXPECT_EQ(idle["val_down"], -0.5);
  EXPECT_NEAR(idle["delta_mu_up"].get<double>(), 0.0, 1e-6);
  EXPECT_EQ(doc["ranking"]["names"], nlohmann::json({"alpha", "idle"}));
  const auto m = read("m.json")["metrics"];
  EXPECT_EQ(m["max_impact"],
            std::max(std::fabs(alpha["delta_mu_up"].get<double>()), std::fabs(alpha["delta_mu_down"].get<double>())));
  EXPECT_EQ(m["poi_hat"], doc["mu_hat"]);

  // Nothing to rank: empty lists and a zero impact.
  const auto none = run_tarvelin({"unbinned-ranking", "--config",
                                  write_spec("plain.json", gauss_exp_spec("events.parquet", true, false)), "--threads",
                                  "1", "-o", path("none.json"), "--json-metrics", path("m2.json")});
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(read("none.json")["points"], nlohmann::json::array());
  EXPECT_EQ(read("none.json")["ranking"]["names"], nlohmann::json::array());
  EXPECT_EQ(read("m2.json")["metrics"]["max_impact"], 0.0);
}

}  // namespace
}  // namespace qx::cli::testing

namespace qx::cli::testing {
namespace {

// mu below mu_hat clips q_mu to exactly 0; a POI whose bounds exclude 0 has
// no discovery statistic and no third fit; a grid may descend.
TEST_F(UnbinnedFit, HypotestClippingAndBoundsWithoutZero) {
  nlohmann::json spec = gauss_exp_spec("events.parquet");
  spec["model"]["parameters"][0]["bounds"] = {0.1, 5.0};
  const std::string path_spec = write_spec("spec.json", spec);
  auto r = run_tarvelin({"unbinned-hypotest", "--config", path_spec, "--mu", "0.5", "--threads", "1", "-o",
                         path("h.json"), "--json-metrics", path("m.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto h = read("h.json");
  EXPECT_EQ(h["q_mu"], 0.0);
  EXPECT_GT(h["nll_mu"].get<double>(), h["nll_hat"].get<double>());
  EXPECT_TRUE(h["q0"].is_null());
  EXPECT_TRUE(h["nll_mu0"].is_null());
  const auto m = read("m.json")["metrics"];
  EXPECT_EQ(m.size(), 7u);
  for (const char* key : {"mu_hat", "mu_test", "nll_hat", "nll_mu", "poi_index", "q0", "q_mu"}) {
    EXPECT_EQ(m[key], h[key]) << key;
  }

  r = run_tarvelin({"unbinned-scan", "--config", path_spec, "--start", "2", "--stop", "1", "--points", "3", "--threads",
                    "1", "-o", path("s.json"), "--json-metrics", path("sm.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto s = read("s.json");
  EXPECT_EQ(s["points"][0]["mu"], 2.0);
  EXPECT_EQ(s["points"][1]["mu"], 1.5);
  EXPECT_EQ(s["points"][2]["mu"], 1.0);
  const auto sm = read("sm.json")["metrics"];
  EXPECT_EQ(sm["n_points"], 3);
  EXPECT_TRUE(sm["poi_sigma"].is_null());
  EXPECT_EQ(sm["q_mu_max"], s["points"][0]["q_mu"]);
  EXPECT_EQ(sm["q_mu_min"], s["points"][2]["q_mu"]);
}

}  // namespace
}  // namespace qx::cli::testing
