// unbinned-fit, -scan, -hypotest and -ranking end to end on the Gauss+Exp
// reference sample, against scipy (golden/unbinned/gauss_exp_fit.json from
// tests/unbinned/make_fit_golden.py: L-BFGS-B with a complex-step gradient,
// Newton-polished; uncertainties from a finite-difference Hessian).
// Tolerances: best fit 1e-5 (relative above 1), NLL 1e-8, uncertainties
// 1e-3 relative; the profiled NLLs and statistics alike.
#include "core/boost_math.hpp"

#include "unbinned_fixture.hpp"

namespace qx::cli::testing {
namespace {

constexpr double kBestTol = 1e-5;
constexpr double kUnbinnedFitNllTol = 1e-8;

void expect_close(double got, double want, double tol, const std::string& what) {
  EXPECT_LE(std::fabs(got - want), tol * std::max(1.0, std::fabs(want))) << what << ": " << got << " vs " << want;
}

class UnbinnedFit : public UnbinnedDir {
 protected:
  void yield_on_bound(double kSMin);
};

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
  EXPECT_LE(std::fabs(doc["nll"].get<double>() - want["nll"].get<double>()), kUnbinnedFitNllTol);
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
  EXPECT_LE(std::fabs(scan["nll_hat"].get<double>() - g["fit"]["nll"].get<double>()), kUnbinnedFitNllTol);
  ASSERT_EQ(scan["points"].size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& p = scan["points"][i];
    const auto& w = g["scan"][i];
    EXPECT_EQ(p["mu"].get<double>(), w["mu"].get<double>());
    EXPECT_LE(std::fabs(p["nll_mu"].get<double>() - w["nll_mu"].get<double>()), kUnbinnedFitNllTol) << "mu " << w["mu"];
    EXPECT_LE(std::fabs(p["q_mu"].get<double>() - w["q_mu"].get<double>()), 2 * kUnbinnedFitNllTol) << "mu " << w["mu"];
  }

  r = run_tarvelin({"unbinned-hypotest", "--config", spec, "--mu", "1.5", "--threads", "1", "-o", path("h.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto h = read("h.json");
  const auto& w = g["hypotest"];
  EXPECT_LE(std::fabs(h["nll_mu"].get<double>() - w["nll_mu"].get<double>()), kUnbinnedFitNllTol);
  EXPECT_LE(std::fabs(h["q_mu"].get<double>() - w["q_mu"].get<double>()), 2 * kUnbinnedFitNllTol);
  EXPECT_LE(std::fabs(h["nll_mu0"].get<double>() - w["nll_mu0"].get<double>()), kUnbinnedFitNllTol);
  EXPECT_LE(std::fabs(h["q0"].get<double>() - w["q0"].get<double>()), 2 * kUnbinnedFitNllTol);
  EXPECT_TRUE(h["converged_hat"].get<bool>());
  EXPECT_TRUE(h["converged_mu"].get<bool>());
}

}  // namespace
}  // namespace qx::cli::testing

namespace qx::cli::testing {
namespace {

// The refits of the one constrained parameter against scipy's fits with
// alpha fixed at its best fit plus and minus its post-fit uncertainty;
// parameters without a usable constraint are not ranked.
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
  // The held values follow the fit's uncertainty (1e-3 relative, above).
  expect_close(alpha["val_up"].get<double>(), want["val_up"].get<double>(), 1e-3, "val_up");
  expect_close(alpha["val_down"].get<double>(), want["val_down"].get<double>(), 1e-3, "val_down");
  expect_close(alpha["mu_up"].get<double>(), want["mu_up"].get<double>(), kBestTol, "mu_up");
  expect_close(alpha["mu_down"].get<double>(), want["mu_down"].get<double>(), kBestTol, "mu_down");
  // The two extra constraints add constants to every NLL: compare rises.
  // With mu profiled the rise is val^2 / 2 here, so it moves by val times
  // the difference of the held values.
  const double hat = fit_golden()["fit"]["nll"].get<double>();
  for (const auto& [key, val] : {std::pair{"nll_up", "val_up"}, std::pair{"nll_down", "val_down"}}) {
    const double slack = std::fabs(alpha[val].get<double>() * (alpha[val].get<double>() - want[val].get<double>()));
    EXPECT_LE(std::fabs((alpha[key].get<double>() - doc["nll_hat"].get<double>()) - (want[key].get<double>() - hat)),
              2 * kUnbinnedFitNllTol + 2 * slack)
        << key;
  }
  // Fitted at its constraint centre with its prior width, half a sigma below
  // the upper bound: the up refit stops at the bound.
  const auto& idle = doc["points"][1];
  EXPECT_EQ(idle["val_up"], 1.0);
  EXPECT_NEAR(idle["val_down"].get<double>(), -0.5, 1e-9);
  // No impact, to the searches' tolerance: the refit and the nominal fit
  // stop within 1e-4 of mu's uncertainty (0.136) of each other.
  EXPECT_NEAR(idle["delta_mu_up"].get<double>(), 0.0, 1e-4 * fit_golden()["fit"]["uncertainties"][0].get<double>());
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

// A constrained parameter that the data pull and narrow: the refits hold it
// at its best fit plus and minus its post-fit uncertainty (not at its
// constraint centre plus and minus the prior width, which here lies wholly on
// one side of the best fit and moved mu the same way twice), and each shift
// equals that of an unbinned-fit with the parameter fixed there by equal
// bounds.
TEST_F(UnbinnedFit, RankingHoldsPulledParameterAroundItsBestFit) {
  nlohmann::json spec = gauss_exp_spec("events.parquet");
  for (auto& p : spec["model"]["parameters"]) {
    if (p["name"] == "sigma") p["constraint"] = {{"type", "gaussian"}, {"mean", 3.5}, {"sigma", 0.5}};
  }
  auto r = run_tarvelin(
      {"unbinned-fit", "--config", write_spec("spec.json", spec), "--threads", "1", "-o", path("fit.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto fit = read("fit.json");
  const double mu_hat = fit["bestfit"][0].get<double>();
  const double w_hat = fit["bestfit"][2].get<double>();
  const double w_sigma = fit["uncertainties"][2].get<double>();
  ASSERT_GT(3.5 - w_hat, 0.5) << "the prior band must lie on one side of the best fit";
  ASSERT_LT(w_sigma, 0.5);

  r = run_tarvelin({"unbinned-ranking", "--config", path("spec.json"), "--threads", "1", "-o", path("rank.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = read("rank.json");
  const auto& points = doc["points"];
  const auto w = std::find_if(points.begin(), points.end(), [](const auto& p) { return p["name"] == "sigma"; });
  ASSERT_NE(w, points.end());
  EXPECT_NEAR((*w)["val_up"].get<double>(), w_hat + w_sigma, 1e-9);
  EXPECT_NEAR((*w)["val_down"].get<double>(), w_hat - w_sigma, 1e-9);
  EXPECT_EQ((*w)["center"], 3.5);
  EXPECT_EQ((*w)["sigma"], 0.5);
  for (const auto& [side, key] : {std::pair{"up", "delta_mu_up"}, std::pair{"down", "delta_mu_down"}}) {
    nlohmann::json held = spec;
    const double value = (*w)[std::string("val_") + side].get<double>();
    held["model"]["parameters"][2]["bounds"] = {value, value};
    held["model"]["parameters"][2]["init"] = value;
    const std::string out = path(std::string("held_") + side + ".json");
    r = run_tarvelin({"unbinned-fit", "--config", write_spec(std::string("held_") + side + "_spec.json", held),
                      "--threads", "1", "-o", out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const double want = load_json(out)["bestfit"][0].get<double>() - mu_hat;
    EXPECT_NEAR((*w)[key].get<double>(), want, 1e-5) << side;
  }
  EXPECT_LT((*w)["delta_mu_up"].get<double>() * (*w)["delta_mu_down"].get<double>(), 0.0)
      << "a shift on either side of the minimum moves mu in opposite directions";
}

// A width far below the finite-difference step's scale: 40 events at the
// normal quantiles of a peak of width 0.018 on [0.9, 1.1] (truncation below
// 1e-7), fitted with a free yield. At the maximum the Hessian is diagonal
// with the closed forms N/s^2 (mean), 2N/s^2 (width) and N/n^2 (yield), s
// the sample's root-mean-square deviation, so the uncertainties are
// s/sqrt(N), s/sqrt(2N) and sqrt(N). A forward difference of step 1e-4 puts
// the width's 0.7% high; the target is 1e-3.
TEST_F(UnbinnedFit, NarrowWidthUncertaintiesHaveTheirClosedForm) {
  constexpr int kEvents = 40;
  std::vector<double> x;
  for (int i = 0; i < kEvents; ++i) {
    const double p = (i + 0.5) / kEvents;
    x.push_back(1.0 + 0.018 * std::sqrt(2.0) * boost::math::erf_inv(2.0 * p - 1.0));
  }
  double mean = 0.0, ss = 0.0;
  for (double v : x) mean += v / kEvents;
  for (double v : x) ss += (v - mean) * (v - mean);
  const double s = std::sqrt(ss / kEvents);
  auto store = unbinned::EventStore::create({unbinned::ObservableSpec::make("x", 0.9, 1.1)}, {{"x", x}}, std::nullopt);
  ASSERT_TRUE(store);
  ASSERT_TRUE(unbinned::write_events_parquet(*store, path("narrow.parquet")));
  const nlohmann::json spec = {{"schema_version", "tarvelin_unbinned_spec_v0"},
                               {"model",
                                {{"parameters",
                                  {{{"name", "m0"}, {"init", 1.001}, {"bounds", {0.95, 1.05}}},
                                   {{"name", "width"}, {"init", 0.02}, {"bounds", {0.001, 0.1}}},
                                   {{"name", "n"}, {"init", 35.0}, {"bounds", {0.0, 200.0}}}}}}},
                               {"channels",
                                {{{"name", "sr"},
                                  {"data", {{"file", "narrow.parquet"}}},
                                  {"observables", {{{"name", "x"}, {"bounds", {0.9, 1.1}}}}},
                                  {"processes",
                                   {{{"name", "peak"},
                                     {"pdf", {{"type", "gaussian"}, {"observable", "x"}, {"params", {"m0", "width"}}}},
                                     {"yield", {{"type", "parameter"}, {"name", "n"}}}}}}}}}};
  const auto r = run_tarvelin({"unbinned-fit", "--config", write_spec("narrow.json", spec), "-o", path("fit.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = read("fit.json");
  ASSERT_TRUE(doc["converged"].get<bool>());
  EXPECT_NEAR(doc["bestfit"][1].get<double>() / s, 1.0, 1e-5);
  const double want[] = {s / std::sqrt(kEvents), s / std::sqrt(2.0 * kEvents), std::sqrt(kEvents)};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(doc["uncertainties"][i].get<double>() / want[i], 1.0, 1e-3) << doc["parameter_names"][i];
  }
  // No correlation between mean and width at the maximum.
  const double c01 = doc["covariance"][1].get<double>();
  EXPECT_LT(std::fabs(c01) / (want[0] * want[1]), 1e-3);
}

// A signal yield that ends on its lower bound (a dip where the peak would
// be) takes its difference quotient on the allowed side, of second order.
// The NLL = s + b - sum ln(s f_s + b f_b) (shapes held) still falls below
// the bound, so s is held there: b's uncertainty is 1 / sqrt(H_bb), the
// covariance has no s row, and s's own uncertainty is one-sided,
// 1 / (g + sqrt(g^2 + c)) with g = dNLL/ds and c = H_ss - H_sb^2 / H_bb, all
// from the exact derivatives at the reported best fit. A signal yield fitted
// onto its lower bound, 0.5 or exactly 0 (where the yield's own term
// vanishes from the likelihood but not from its derivatives).
TEST_F(UnbinnedFit, YieldOnItsBoundTakesTheDifferenceInsideTheBounds) {
  for (const double kSMin : {0.5, 0.0}) {
    SCOPED_TRACE(kSMin);
    yield_on_bound(kSMin);
  }
}

void UnbinnedFit::yield_on_bound(double kSMin) {
  constexpr double kLam = -2.0, kLo = 0.9, kHi = 1.1, kM0 = 1.0, kWidth = 0.01;
  const std::string tag = kSMin > 0.0 ? "dip" : "dip0";
  std::vector<double> x;
  const double e_lo = std::exp(kLam * kLo), e_hi = std::exp(kLam * kHi);
  for (int i = 0; i < 200; ++i) {
    const double v = std::log(e_lo + (i + 0.5) / 200.0 * (e_hi - e_lo)) / kLam;
    if (std::fabs(v - kM0) >= 0.02) x.push_back(v);
  }
  auto store = unbinned::EventStore::create({unbinned::ObservableSpec::make("x", kLo, kHi)}, {{"x", x}}, std::nullopt);
  ASSERT_TRUE(store);
  ASSERT_TRUE(unbinned::write_events_parquet(*store, path(tag + ".parquet")));
  const nlohmann::json spec = {{"schema_version", "tarvelin_unbinned_spec_v0"},
                               {"model",
                                {{"parameters",
                                  {{{"name", "s"}, {"init", 5.0}, {"bounds", {kSMin, 100.0}}},
                                   {{"name", "b"}, {"init", 150.0}, {"bounds", {0.0, 1000.0}}},
                                   {{"name", "m0"}, {"init", kM0}, {"bounds", {kM0, kM0}}},
                                   {{"name", "width"}, {"init", kWidth}, {"bounds", {kWidth, kWidth}}},
                                   {{"name", "lam"}, {"init", kLam}, {"bounds", {kLam, kLam}}}}}}},
                               {"channels",
                                {{{"name", "sr"},
                                  {"data", {{"file", tag + ".parquet"}}},
                                  {"observables", {{{"name", "x"}, {"bounds", {kLo, kHi}}}}},
                                  {"processes",
                                   {{{"name", "sig"},
                                     {"pdf", {{"type", "gaussian"}, {"observable", "x"}, {"params", {"m0", "width"}}}},
                                     {"yield", {{"type", "parameter"}, {"name", "s"}}}},
                                    {{"name", "bkg"},
                                     {"pdf", {{"type", "exponential"}, {"observable", "x"}, {"params", {"lam"}}}},
                                     {"yield", {{"type", "parameter"}, {"name", "b"}}}}}}}}}};
  const auto r = run_tarvelin({"unbinned-fit", "--config", write_spec(tag + ".json", spec), "-o", path(tag + "_fit.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = read(tag + "_fit.json");
  ASSERT_TRUE(doc["converged"].get<bool>());
  const double s_hat = doc["bestfit"][0].get<double>(), b_hat = doc["bestfit"][1].get<double>();
  ASSERT_EQ(s_hat, kSMin);
  const double z =
      std::erf((kHi - kM0) / (kWidth * std::sqrt(2.0))) - std::erf((kLo - kM0) / (kWidth * std::sqrt(2.0)));
  double g_s = 1.0, h_ss = 0.0, h_sb = 0.0, h_bb = 0.0;
  for (double v : x) {
    const double f_s = std::exp(-0.5 * std::pow((v - kM0) / kWidth, 2)) / (kWidth * std::sqrt(2.0 * M_PI)) / (0.5 * z);
    const double f_b = kLam * std::exp(kLam * v) / (e_hi - e_lo);
    const double d = s_hat * f_s + b_hat * f_b;
    g_s -= f_s / d;
    h_ss += f_s * f_s / (d * d);
    h_sb += f_s * f_b / (d * d);
    h_bb += f_b * f_b / (d * d);
  }
  ASSERT_GT(g_s, 0.0);  // falling below the bound
  ASSERT_FALSE(doc["covariance"].is_null());
  const double c = h_ss - h_sb * h_sb / h_bb;
  EXPECT_NEAR(doc["uncertainties"][0].get<double>() * (g_s + std::sqrt(g_s * g_s + c)), 1.0, 1e-4);
  EXPECT_NEAR(doc["uncertainties"][1].get<double>() * std::sqrt(h_bb), 1.0, 1e-4);
  const std::size_t n = doc["parameter_names"].size();
  for (std::size_t j = 0; j < n; ++j) EXPECT_EQ(doc["covariance"][j].get<double>(), 0.0) << j;
  EXPECT_NE(r.err.find("parameter 's' ends on its lower bound"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qx::cli::testing
