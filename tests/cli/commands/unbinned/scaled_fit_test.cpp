// The unbinned commands on a badly scaled model (a background yield near
// 5,000 beside a peak width near 0.02) against the scipy minima of
// tools/reference/unbinned/scaled_fit_reference.py: every fit reaches its
// minimum and says converged, the test statistics are differences of minima,
// and the toys of such a model converge with standard pulls and a toy CLs
// that agrees with the asymptotic tail.
// Tolerances: NLL within 1e-6 of scipy's and never above it by more; best
// fit within 1e-4 relative; q within 4e-6.
#include <boost/math/distributions/normal.hpp>

#include "core/boost_math.hpp"

#include "scaled_fixture.hpp"

namespace qx::cli::testing {
namespace {

constexpr double kNllTol = 1e-6;

class ScaledFit : public UnbinnedDir {
 protected:
  std::string spec_for(std::uint64_t k) {
    const std::string data = "d" + std::to_string(k) + ".parquet";
    write_mass_events(path(data), scaled_dataset(k));
    return write_spec("spec" + std::to_string(k) + ".json", scaled_spec(data));
  }
};

// Before, the fit stopped with "the line search found no lower cost",
// converged false, above the minimum, the yield hardly moved from its start.
TEST_F(ScaledFit, FitReachesTheScipyMinimum) {
  const std::string spec = spec_for(0);
  const auto r = run_tarvelin({"unbinned-fit", "--config", spec, "--threads", "1", "-o", path("fit.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = read("fit.json");
  const auto& want = scaled_golden()["datasets"][0];
  EXPECT_TRUE(doc["converged"].get<bool>()) << doc["termination_reason"];
  EXPECT_NEAR(doc["nll"].get<double>(), want["nll"].get<double>(), kNllTol);
  for (std::size_t i = 0; i < 5; ++i) {
    const double w = want["bestfit"][i].get<double>();
    EXPECT_NEAR(doc["bestfit"][i].get<double>(), w, 1e-4 * std::max(1.0, std::fabs(w)))
        << scaled_golden()["parameter_names"][i];
  }
}

// Before, the conditional fit stopped short of its minimum, converged_mu was
// false without a word and q_mu came out too large.
TEST_F(ScaledFit, HypotestAndScanAreDifferencesOfMinima) {
  const std::string spec = spec_for(0);
  const auto& g = scaled_golden();
  auto r = run_tarvelin({"unbinned-hypotest", "--config", spec, "--mu", "1.6", "--threads", "1", "-o", path("h.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("did not converge"), std::string::npos) << r.err;
  const auto h = read("h.json");
  EXPECT_TRUE(h["converged_hat"].get<bool>());
  EXPECT_TRUE(h["converged_mu"].get<bool>());
  const auto& w = g["hypotest"];
  EXPECT_NEAR(h["nll_mu"].get<double>(), w["nll_mu"].get<double>(), kNllTol);
  EXPECT_NEAR(h["q_mu"].get<double>(), w["q_mu"].get<double>(), 4 * kNllTol);
  EXPECT_NEAR(h["nll_mu0"].get<double>(), w["nll_mu0"].get<double>(), kNllTol);
  EXPECT_NEAR(h["q0"].get<double>(), w["q0"].get<double>(), 4 * kNllTol);

  r = run_tarvelin({"unbinned-scan", "--config", spec, "--start", "0.8", "--stop", "1.8", "--points", "6", "--threads",
                    "1", "-o", path("s.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("did not converge"), std::string::npos) << r.err;
  const auto s = read("s.json");
  ASSERT_EQ(s["points"].size(), g["scan"].size());
  for (std::size_t i = 0; i < s["points"].size(); ++i) {
    const auto& p = s["points"][i];
    EXPECT_TRUE(p["converged"].get<bool>()) << p["mu"];
    EXPECT_NEAR(p["nll_mu"].get<double>(), g["scan"][i]["nll_mu"].get<double>(), kNllTol) << p["mu"];
    EXPECT_NEAR(p["q_mu"].get<double>(), g["scan"][i]["q_mu"].get<double>(), 4 * kNllTol) << p["mu"];
  }
}

// Every one of the reference datasets: converged, and an NLL no higher than
// scipy's from the same start (lower where scipy stopped in a worse minimum;
// three datasets have a lower minimum still, away from both paths).
TEST_F(ScaledFit, EveryDatasetReachesItsMinimum) {
  const auto& sets = scaled_golden()["datasets"];
  int checked = 0;
  for (std::uint64_t k = 0; k < sets.size(); ++k) {
    const std::string spec = spec_for(k);
    const std::string out = path("fit" + std::to_string(k) + ".json");
    const auto r = run_tarvelin({"unbinned-fit", "--config", spec, "--threads", "1", "-o", out});
    ASSERT_EQ(r.exit_code, 0) << "dataset " << k << ": " << r.err;
    const auto doc = load_json(out);
    EXPECT_TRUE(doc["converged"].get<bool>()) << "dataset " << k << ": " << doc["termination_reason"];
    EXPECT_LE(doc["nll"].get<double>(), sets[k]["nll"].get<double>() + kNllTol) << "dataset " << k;
    std::filesystem::remove(spec);
    ++checked;
  }
  EXPECT_EQ(checked, 300);
}

// Toys of the same model: every fit converges, and the POI pulls follow
// the independent toy study of tools/reference/unbinned/scaled_toy_pulls.py
// (2000 toys: 65.4% within one sigma, quantiles 16/50/84% at -1.05, 0.085,
// 1.04; the Hessian width of a peak of free position and width understates
// the spread of mu_hat, so this is not quite 68% and +-1). Tolerances are
// three standard errors at 200 toys: 0.10 on the fraction, 0.35 on the 16%
// and 84% quantiles, 0.3 on the median. Before, a quarter of the toys ended
// "converged" in worse minima and the pull quantiles reached -1200. (A toy
// whose fit ends on mu = 0 with the peak's shape left flat has a singular
// Hessian and a meaningless sigma, which is why the bulk is checked.)
TEST_F(ScaledFit, ToysConvergeWithStandardPulls) {
  const std::string spec = spec_for(0);
  const auto r = run_tarvelin({"unbinned-fit-toys", "--config", spec, "--n-toys", "200", "--seed", "5", "--threads",
                               "3", "--max-abs-poi-pull-mean", "100", "-o", path("toys.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = read("toys.json");
  const auto& res = doc["results"];
  EXPECT_EQ(res["n_converged"], 200);
  EXPECT_EQ(res["n_error"], 0);
  std::vector<double> pulls;
  for (std::size_t i = 0; i < 200; ++i) {
    const double s = res["poi_sigma"][i].get<double>();
    if (s > 0.0) pulls.push_back((res["poi_hat"][i].get<double>() - res["poi_true"].get<double>()) / s);
  }
  ASSERT_GE(pulls.size(), 195u);
  std::sort(pulls.begin(), pulls.end());
  const double n = static_cast<double>(pulls.size());
  EXPECT_NEAR(doc["summary"]["pull"]["frac_abs_lt_1"].get<double>(), 0.654, 0.10);
  EXPECT_NEAR(pulls[static_cast<std::size_t>(0.16 * n)], -1.05, 0.35);
  EXPECT_NEAR(pulls[static_cast<std::size_t>(0.84 * n)], 1.04, 0.35);
  EXPECT_NEAR(pulls[static_cast<std::size_t>(0.5 * n)], 0.085, 0.3);
}

// Toy CLs from converged fits only: hardly any signal-plus-background toy
// fails to converge (0 to 2 of 300 over seeds 1 to 5 and 17), and CLs+b agrees
// with the asymptotic tail of the observed statistic, 1 - Phi(sqrt(q_obs)),
// within three binomial deviations (300 toys) and the asymptotic error.
TEST_F(ScaledFit, ToyHypotestUsesConvergedFits) {
  const std::string spec = spec_for(0);
  const auto r = run_tarvelin({"unbinned-hypotest-toys", "--config", spec, "--mu", "1.6", "--n-toys", "300", "--seed",
                               "17", "--threads", "3", "-o", path("t.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto t = read("t.json");
  // At mu = 0 the peak's position and width leave the likelihood flat, and
  // a few background-only toys end without convergence: they are counted and
  // kept out of CLb, never compared with q_obs.
  EXPECT_LE(t["n_nonconverged"]["b"].get<int>(), 9);
  EXPECT_LE(t["n_nonconverged"]["sb"].get<int>(), 3);
  EXPECT_EQ(t["n_error"]["b"], 0);
  EXPECT_EQ(t["n_error"]["sb"], 0);
  EXPECT_NEAR(t["q_obs"].get<double>(), scaled_golden()["hypotest"]["q_mu"].get<double>(), 4 * kNllTol);
  const boost::math::normal normal;
  const double p = 1.0 - boost::math::cdf(normal, std::sqrt(t["q_obs"].get<double>()));
  EXPECT_NEAR(t["clsb"].get<double>(), p, 3.0 * std::sqrt(p * (1.0 - p) / 300.0) + 0.01);
}

}  // namespace
}  // namespace qx::cli::testing
