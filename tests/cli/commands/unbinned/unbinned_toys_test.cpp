// unbinned-fit-toys and unbinned-hypotest-toys end to end: the pulls of 300
// toys of a correct model, the document at a fixed seed (golden), generation
// points and overrides, guardrails that fail after the result is written,
// the --gpu auto decisions, toy CLs against the asymptotic formulas of
// arXiv:1007.1727 at high yield, and the pulls of a constrained nuisance
// parameter, whose auxiliary measurement every toy draws.
#include <algorithm>

#include <boost/math/distributions/normal.hpp>

#include "core/boost_math.hpp"

#include "unbinned_fixture.hpp"
#include "test_paths.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;

class UnbinnedToys : public UnbinnedDir {
 protected:
  void SetUp() override {
    UnbinnedDir::SetUp();
    spec_ = write_spec("spec.json", gauss_exp_spec("events.parquet", true, false));
  }
  std::string spec_;
};

// 300 toys generated and fitted with the same model: the POI pulls have mean
// 0 within 3 / sqrt(300) and a spread in [0.85, 1.15], which the pull
// guardrails check themselves.
TEST_F(UnbinnedToys, PullsOf300ToysAreStandardNormal) {
  const auto r = run_tarvelin({"unbinned-fit-toys", "--config", spec_, "--n-toys", "300", "--seed", "11", "--threads",
                               "4", "--max-abs-poi-pull-mean", "0.1732", "--poi-pull-std-range", "0.85", "1.15", "-o",
                               path("toys.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = read("toys.json");
  const auto& res = doc["results"];
  EXPECT_EQ(res["n_toys"], 300);
  EXPECT_GE(res["n_converged"].get<int>(), 297);
  EXPECT_EQ(res["n_error"], 0);
  const auto& pull = doc["summary"]["pull"];
  EXPECT_EQ(pull["n_ok"], res["n_converged"]);
  EXPECT_LT(std::fabs(pull["mean"].get<double>()), 3.0 / std::sqrt(300.0));
  EXPECT_GT(pull["std"].get<double>(), 0.85);
  EXPECT_LT(pull["std"].get<double>(), 1.15);
  EXPECT_TRUE(doc["guardrails"]["passed"].get<bool>());
  EXPECT_EQ(doc["guardrails"]["poi_pull_mean"], pull["mean"]);
  // Every converged toy carries a positive uncertainty.
  for (std::size_t i = 0; i < 300; ++i) {
    if (res["converged"][i] == true) {
      EXPECT_GT(res["poi_sigma"][i].get<double>(), 0.0) << i;
    }
  }
  EXPECT_NEAR(doc["summary"]["pull"]["frac_abs_lt_1"].get<double>(), 0.683, 0.1);
}

// Seeds 7 and 8 share no toy: when toy i drew from seed + i, toys 1..3 of
// seed 7 were toys 0..2 of seed 8, and a study split over jobs by seed
// counted them twice.
TEST_F(UnbinnedToys, NearbySeedsShareNoToy) {
  std::vector<double> seen;
  for (const char* seed : {"7", "8"}) {
    const auto r = run_tarvelin({"unbinned-fit-toys", "--config", spec_, "--n-toys", "4", "--seed", seed, "--threads",
                                 "1", "-o", path("toys.json")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto doc = read("toys.json");
    for (const auto& v : doc["results"]["poi_hat"]) {
      EXPECT_EQ(std::count(seen.begin(), seen.end(), v.get<double>()), 0) << "seed " << seed << ": " << v;
      seen.push_back(v.get<double>());
    }
  }
  EXPECT_EQ(seen.size(), 8u);
}

// The whole document at a fixed seed on one worker (golden/unbinned/
// fit_toys_seed3.json; TARVELIN_UPDATE_FIXTURES=1 rewrites it).
TEST_F(UnbinnedToys, DocumentAtAFixedSeed) {
  const auto r = run_tarvelin({"unbinned-fit-toys", "--config", spec_, "--n-toys", "6", "--seed", "3", "--threads", "1",
                               "--set", "n_b=950", "--summary-ci-method", "bca", "--summary-ci-bootstrap", "200",
                               "--json-metrics", path("m.json"), "-o", path("toys.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path golden = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/golden/unbinned/fit_toys_seed3.json";
  const std::string text = slurp(path("toys.json"));
  if (const char* u = std::getenv("TARVELIN_UPDATE_FIXTURES"); u && std::string(u) == "1") {
    std::ofstream(golden, std::ios::binary) << text;
  }
  EXPECT_EQ(text, slurp(golden.string()));
  const auto doc = read("toys.json");
  EXPECT_EQ(doc["gen"]["overrides"], nlohmann::json({{"n_b", 950.0}}));
  EXPECT_EQ(doc["gen"]["params"][4], 950.0);
  EXPECT_TRUE(doc["shard"].is_null());
  // Without pull guardrails the fits carry no uncertainties.
  for (const auto& s : doc["results"]["poi_sigma"]) EXPECT_EQ(s, 0.0);
  EXPECT_TRUE(doc["summary"]["pull"].is_null());
  for (const auto& v : doc["summary"]["pulls_by_param"]["mean"]) EXPECT_TRUE(v.is_null());
  EXPECT_EQ(doc["summary"]["mean_ci"]["requested_method"], "bca");
  EXPECT_EQ(doc["summary"]["mean_ci"]["diagnostics"]["n_bootstrap"], 200);

  const auto m = read("m.json");
  EXPECT_EQ(m["command"], "unbinned_fit_toys");
  EXPECT_EQ(m["metrics"]["n_toys"], 6);
  EXPECT_EQ(m["metrics"]["summary"], doc["summary"]);
  const auto& toys = m["timing"]["breakdown"]["toys"];
  EXPECT_EQ(toys["pipeline"], "cpu_batch");
  EXPECT_TRUE(toys["warm_start"].get<bool>());
  EXPECT_TRUE(toys["nominal_converged"].get<bool>());
  EXPECT_GT(toys["fit_s"].get<double>(), 0.0);
  EXPECT_TRUE(m["timing"].contains("wall_time_s"));
}

TEST_F(UnbinnedToys, GenerationPointsOverridesAndTheShortIntervalRecord) {
  // --gen mle generates at the observed best fit; a later --set replaces an
  // earlier one; a value on a bound is accepted.
  auto r = run_tarvelin({"unbinned-fit", "--config", spec_, "--threads", "1", "-o", path("fit.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = run_tarvelin({"unbinned-fit-toys", "--config", spec_, "--n-toys", "1", "--gen", "mle", "--set", "mu=5", "--set",
                    "mu=0.7", "--set", "n_b=5000", "--threads", "1", "--summary-ci-method", "bca", "-o",
                    path("toys.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto fit = read("fit.json");
  const auto doc = read("toys.json");
  EXPECT_EQ(doc["gen"]["point"], "mle");
  EXPECT_EQ(doc["gen"]["overrides"], nlohmann::json({{"mu", 0.7}, {"n_b", 5000.0}}));
  EXPECT_EQ(doc["gen"]["params"][0], 0.7);
  EXPECT_EQ(doc["gen"]["params"][1], fit["bestfit"][1]);
  EXPECT_EQ(doc["results"]["poi_true"], 0.7);
  // One estimate: the short interval record.
  const auto& ci = doc["summary"]["mean_ci"];
  EXPECT_EQ(ci["method"], "percentile");
  EXPECT_EQ(ci["requested_method"], "bca");
  EXPECT_TRUE(ci["lower"].is_null());
  EXPECT_EQ(ci["diagnostics"]["fallback_reason"], "summary CI requires at least 2 converged finite poi_hat values");
  EXPECT_EQ(doc["summary"]["std"], 0.0);
  EXPECT_EQ(doc["summary"]["q16"], doc["summary"]["q84"]);
}

TEST_F(UnbinnedToys, GuardrailFailureComesAfterTheDocuments) {
  const auto r = run_tarvelin({"unbinned-fit-toys", "--config", spec_, "--n-toys", "8", "--threads", "2",
                               "--max-abs-poi-pull-mean", "0", "--require-all-converged", "-o", path("toys.json"),
                               "--json-metrics", path("m.json")});
  EXPECT_EQ(r.exit_code, 1);
  const auto doc = read("toys.json");
  const auto& g = doc["guardrails"];
  EXPECT_FALSE(g["passed"].get<bool>());
  ASSERT_EQ(g["failures"].size(), 1u);
  const std::string failure = g["failures"][0];
  EXPECT_EQ(failure.rfind("abs(mean pull(POI)) too large: |", 0), 0u) << failure;
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: unbinned-fit-toys guardrails failed: " + failure);
  EXPECT_EQ(read("m.json")["metrics"]["guardrails"], g);
}

// Toys that cannot be drawn (a Poisson mean beyond the sampler's range) are
// counted by the kind of their error and logged; with every toy failed the
// summary is null, and a pull guardrail reports the missing pulls.
TEST_F(UnbinnedToys, FailedToysAreCountedNotFatal) {
  nlohmann::json spec = gauss_exp_spec("events.parquet", true, false);
  spec["model"]["parameters"][4]["bounds"] = {0.0, 1e21};
  const auto r = run_tarvelin({"unbinned-fit-toys", "--config", write_spec("huge.json", spec), "--n-toys", "2", "--set",
                               "n_b=1e20", "--threads", "1", "--max-abs-poi-pull-mean", "1", "-o", path("toys.json")});
  EXPECT_EQ(r.exit_code, 1);
  // The logged seed is toy 1's stream seed under --seed 42 (tests/core/reference/stream_seeds.py).
  EXPECT_NE(r.err.find(" WARN toy fit failed toy_idx=1 seed=9265824750989061105 error=Validation error: "),
            std::string::npos)
      << r.err;
  const auto doc = read("toys.json");
  EXPECT_EQ(doc["results"]["n_validation_error"], 2);
  EXPECT_EQ(doc["results"]["n_error"], 2);
  EXPECT_EQ(doc["results"]["converged"], nlohmann::json({nullptr, nullptr}));
  EXPECT_TRUE(doc["summary"].is_null());
  EXPECT_EQ(doc["guardrails"]["failures"],
            nlohmann::json({"POI pull summary is unavailable (no converged toys with finite uncertainties)"}));
}

TEST_F(UnbinnedToys, GpuAutoResolvesToTheCpuOrFails) {
  auto r = run_tarvelin({"--log-level", "info", "unbinned-fit-toys", "--config", spec_, "--gpu", "auto", "--n-toys",
                         "2", "--threads", "1", "-o", path("a.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("gpu=auto resolved to cpu (reason=cpu_fused_gauss_exp_topology)"), std::string::npos) << r.err;
  r = run_tarvelin({"--log-level", "info", "unbinned-fit-toys", "--config", spec_, "--gpu", "auto", "--n-toys", "4",
                    "--shard", "0/2", "--threads", "1", "-o", path("b.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("gpu=auto resolved to cpu (reason=cpu_farm_shard)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("CPU farm shard: toys [0..2)"), std::string::npos) << r.err;
  EXPECT_EQ(read("b.json")["shard"],
            nlohmann::json({{"shard_index", 0}, {"shard_n_toys", 2}, {"shard_start", 0}, {"shard_total", 2}}));

  // Three processes (not the fused topology) with fixed yields: 99999
  // expected events stay on the CPU, 100000 would need CUDA. An unknown
  // --set name fails only after the decision, so no toy runs.
  for (const double third : {0.0, 1.0}) {
    nlohmann::json spec = gauss_exp_spec("events.parquet", true, false);
    auto& procs = spec["channels"][0]["processes"];
    procs[0]["yield"] = {{"type", "fixed"}, {"value", 50000.0}};
    procs[1]["yield"] = {{"type", "fixed"}, {"value", 49999.0}};
    procs.push_back(procs[0]);
    procs[2]["name"] = "third";
    procs[2]["yield"] = {{"type", "fixed"}, {"value", third}};
    const std::string big = write_spec("big.json", spec);
    r = run_tarvelin({"--log-level", "info", "unbinned-fit-toys", "--config", big, "--gpu", "auto", "--set", "zz=1",
                      "--threads", "1", "-o", path("c.json")});
    EXPECT_EQ(r.exit_code, 1);
    if (third == 0.0) {
      EXPECT_NE(r.err.find("gpu=auto resolved to cpu (reason=estimated_events_per_toy_threshold) est_events=99999"),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("Error: unknown parameter name in --set: 'zz'"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find("Error: --gpu auto resolved to cuda, but this binary was built without --features cuda"),
                std::string::npos)
          << r.err;
    }
  }
}

// With the peak's position and width known (fixed), the model is regular and
// the asymptotic formulas hold at this yield: CLs = (1 - Phi(sqrt(q_obs))) /
// Phi(mu / sigma - sqrt(q_obs)), sigma the fitted uncertainty of mu. The toy
// estimate agrees within three binomial standard errors. The second case
// gives the signal yield a 10% normsys with a unit Gaussian constraint,
// which the data cannot tell from mu: its toys must draw the constraint's
// auxiliary measurement, or their q distribution is too narrow and CLs too
// large.
TEST_F(UnbinnedToys, ToyClsMatchesAsymptoticAtHighYield) {
  for (const bool with_alpha : {false, true}) {
    SCOPED_TRACE(with_alpha ? "signal normsys" : "no nuisance parameter on the signal");
    nlohmann::json spec = gauss_exp_spec("events.parquet", true, with_alpha);
    for (auto& p : spec["model"]["parameters"]) {
      const double fixed = p["name"] == "m0" ? 125.0 : p["name"] == "sigma" ? 2.5 : 0.0;
      if (fixed == 0.0) continue;
      p["init"] = fixed;
      p["bounds"] = {fixed, fixed};
    }
    spec_ = write_spec("known_peak.json", spec);
    auto r = run_tarvelin({"unbinned-fit", "--config", spec_, "--threads", "1", "-o", path("fit.json")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const double sigma = read("fit.json")["uncertainties"][0].get<double>();
    const double mu_test = 1.1;
    r = run_tarvelin({"unbinned-hypotest-toys", "--config", spec_, "--mu", "1.1", "--n-toys", "1000", "--seed", "5",
                      "--threads", "4", "--expected-set", "-o", path("cls.json"), "--json-metrics", path("m.json")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto doc = read("cls.json");
    const boost::math::normal normal;
    const double q = doc["q_obs"].get<double>();
    const double clsb_asym = 1.0 - boost::math::cdf(normal, std::sqrt(q));
    const double clb_asym = boost::math::cdf(normal, mu_test / sigma - std::sqrt(q));
    const double cls_asym = clsb_asym / clb_asym;
    const double cls = doc["cls"].get<double>();
    const double n = 1000.0;
    EXPECT_NEAR(cls, cls_asym, 3.0 * std::sqrt(cls_asym * (1.0 - cls_asym) / n) + 0.005)
        << "toys " << cls << " asymptotic " << cls_asym << " q_obs " << q << "\n"
        << doc.dump(1);
    EXPECT_GT(doc["clb"].get<double>(), 0.99);
    EXPECT_EQ(doc["n_toys"], nlohmann::json({{"b", 1000}, {"sb", 1000}}));
    EXPECT_EQ(doc["expected_set"]["nsigma_order"], nlohmann::json({2, 1, 0, -1, -2}));
    const auto band = doc["expected_set"]["cls"].get<std::vector<double>>();
    for (std::size_t i = 1; i < band.size(); ++i) EXPECT_LE(band[i - 1], band[i]);
    EXPECT_EQ(read("m.json")["metrics"],
              nlohmann::json({{"cls", doc["cls"]}, {"mu_test", 1.1}, {"n_toys", 1000}, {"poi_index", 0}, {"seed", 5}}));
  }
}

// The signal yield carries a normsys "alpha" with a unit Gaussian
// constraint, which the data cannot tell from mu: alpha's estimate in a toy
// is that toy's drawn constraint mean, and mu's uncertainty includes
// alpha's. With the auxiliary measurement drawn in every toy, both pulls are
// standard normal; toys that kept the observed constraint mean would give
// alpha pulls near 0 and mu pulls narrower than 1.
TEST_F(UnbinnedToys, ConstrainedNuisanceParameterPullsAreStandardNormal) {
  spec_ = write_spec("alpha.json", gauss_exp_spec("events.parquet", true, true));
  const auto r = run_tarvelin({"unbinned-fit-toys", "--config", spec_, "--n-toys", "200", "--seed", "21", "--threads",
                               "4", "--poi-pull-std-range", "0", "100", "-o", path("toys.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = read("toys.json");
  const auto names = doc["parameter_names"].get<std::vector<std::string>>();
  const auto alpha = static_cast<std::size_t>(std::find(names.begin(), names.end(), "alpha") - names.begin());
  ASSERT_LT(alpha, names.size());
  const auto& by_param = doc["summary"]["pulls_by_param"];
  ASSERT_GE(by_param["n_ok"][alpha].get<int>(), 190) << by_param.dump();
  const double bound = 4.0 / std::sqrt(200.0);
  EXPECT_NEAR(by_param["mean"][alpha].get<double>(), 0.0, bound) << by_param.dump();
  EXPECT_NEAR(by_param["std"][alpha].get<double>(), 1.0, 0.15) << by_param.dump();
  const auto& pull = doc["summary"]["pull"];
  EXPECT_NEAR(pull["mean"].get<double>(), 0.0, bound) << pull.dump();
  EXPECT_NEAR(pull["std"].get<double>(), 1.0, 0.15) << pull.dump();
}

}  // namespace
}  // namespace qx::cli::testing
