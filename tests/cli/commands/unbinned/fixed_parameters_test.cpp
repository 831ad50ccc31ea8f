// Held parameters on the unbinned and hybrid roads: a Crystal Ball tail
// exponent held by equal bounds takes no part in the uncertainties of
// `unbinned-fit` (against scipy: golden/fixed_parameters/
// crystal_ball_fixed_n.json from tools/reference/fixed_parameters/
// unbinned_reference.py, the inverse of a central-difference Hessian of an
// independent extended likelihood over the six free parameters at steps of
// 0.001 standard errors, within 2e-3), toy fits of the same model give POI pulls of unit width, and `hybrid-fit`
// holds a fixed binned parameter the same way.
#include "unbinned_fixture.hpp"
#include "test_paths.hpp"

namespace qx::cli::testing {
namespace {

const nlohmann::json& crystal_ball_golden() {
  static const nlohmann::json doc = load_json(std::filesystem::path(TARVELIN_SOURCE_DIR) /
                                              "tests/cli/golden/fixed_parameters/crystal_ball_fixed_n.json");
  return doc;
}

// The model of unbinned_reference.py: mu scales a Crystal Ball peak of
// `base_signal` events over an exponential background of n_b events.
nlohmann::json crystal_ball_spec(const std::string& data_file) {
  const auto& g = crystal_ball_golden();
  nlohmann::json params = nlohmann::json::array();
  for (std::size_t i = 0; i < g["parameter_names"].size(); ++i) {
    params.push_back({{"name", g["parameter_names"][i]}, {"init", g["init"][i]}, {"bounds", g["bounds"][i]}});
  }
  const nlohmann::json sig = {
      {"name", "sig"},
      {"pdf", {{"type", "crystal_ball"}, {"observable", "x"}, {"params", {"m0", "sigma", "alpha", "n"}}}},
      {"yield", {{"type", "scaled"}, {"base_yield", g["base_signal"]}, {"scale", "mu"}}}};
  const nlohmann::json bkg = {{"name", "bkg"},
                              {"pdf", {{"type", "exponential"}, {"observable", "x"}, {"params", {"lam"}}}},
                              {"yield", {{"type", "parameter"}, {"name", "n_b"}}}};
  return {{"schema_version", "tarvelin_unbinned_spec_v0"},
          {"model", {{"parameters", params}, {"poi", "mu"}}},
          {"channels",
           {{{"name", "sr"},
             {"data", {{"file", data_file}}},
             {"observables", {{{"name", "x"}, {"bounds", g["observable"]["bounds"]}}}},
             {"processes", {sig, bkg}}}}}};
}

class UnbinnedFixedParameters : public UnbinnedDir {
 protected:
  void SetUp() override {
    UnbinnedDir::SetUp();
    write_events("cb.parquet", crystal_ball_golden()["events"].get<std::vector<double>>());
    spec_ = write_spec("cb.json", crystal_ball_spec("cb.parquet"));
  }
  std::string spec_;
};

TEST_F(UnbinnedFixedParameters, HeldTailExponentTakesNoPartInTheUnbinnedFit) {
  const auto r = run_tarvelin({"unbinned-fit", "--config", spec_, "--threads", "1", "-o", path("fit.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = read("fit.json");
  const auto& g = crystal_ball_golden();
  const auto& want = g["fit"];
  EXPECT_TRUE(doc["converged"].get<bool>());
  EXPECT_EQ(doc["parameter_names"], g["parameter_names"]);
  EXPECT_LE(std::fabs(doc["nll"].get<double>() - want["nll"].get<double>()), 1e-6);
  const std::size_t n = g["parameter_names"].size();
  ASSERT_EQ(doc["covariance"].size(), n * n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string name = g["parameter_names"][i];
    const double best = want["bestfit"][i].get<double>();
    EXPECT_NEAR(doc["bestfit"][i].get<double>(), best, 1e-4 * std::max(1.0, std::fabs(best))) << name;
    const double sigma = want["uncertainties_spread_step"][i].get<double>();
    if (name == "n") {
      EXPECT_EQ(doc["bestfit"][i].get<double>(), 3.0);
      EXPECT_EQ(doc["uncertainties"][i].get<double>(), 0.0);
      for (std::size_t j = 0; j < n; ++j) {
        EXPECT_EQ(doc["covariance"][i * n + j].get<double>(), 0.0) << j;
        EXPECT_EQ(doc["covariance"][j * n + i].get<double>(), 0.0) << j;
      }
    } else {
      // The Crystal Ball's second derivative jumps where the core meets the
      // tail, so a difference Hessian here depends on its step once the
      // step spans events at the junction (percents at 0.01 standard
      // errors); the peer's steps of 0.001 standard errors, as the
      // program's, see it at the point. The tight checks of the difference
      // rule are on smooth densities (UnbinnedFit.MatchesScipyReference,
      // PreciseMassFit, VoigtFit).
      EXPECT_NEAR(doc["uncertainties"][i].get<double>() / sigma, 1.0, 2e-3) << name;
    }
  }
}

// 200 toys generated and fitted with the same model: the POI pulls have mean
// 0 within 3 / sqrt(200) and unit spread, which the pull guardrails check
// themselves; the held exponent has no pulls at all.
TEST_F(UnbinnedFixedParameters, ToyPullsOfAModelWithAHeldParameterHaveUnitWidth) {
  const auto r = run_tarvelin({"unbinned-fit-toys", "--config", spec_, "--n-toys", "200", "--seed", "17", "--threads",
                               "3", "--max-abs-poi-pull-mean", "0.2121", "--poi-pull-std-range", "0.85", "1.15", "-o",
                               path("toys.json")});
  const auto doc = read("toys.json");
  ASSERT_EQ(r.exit_code, 0) << r.err << doc["guardrails"].dump();
  const auto& res = doc["results"];
  EXPECT_GE(res["n_converged"].get<int>(), 196);
  const auto& pull = doc["summary"]["pull"];
  EXPECT_LT(std::fabs(pull["mean"].get<double>()), 3.0 / std::sqrt(200.0));
  EXPECT_GT(pull["std"].get<double>(), 0.85);
  EXPECT_LT(pull["std"].get<double>(), 1.15);
  EXPECT_TRUE(doc["guardrails"]["passed"].get<bool>());
  const auto& by_param = doc["summary"]["pulls_by_param"];
  EXPECT_TRUE(by_param["std"][4].is_null());
  EXPECT_TRUE(by_param["n_ok"][4].is_null());
}

TEST_F(UnbinnedFixedParameters, HybridFitHoldsAFixedBinnedParameter) {
  // One bin, 100 observed over 10 mu + 90 background whose NormSys is held:
  // sigma(mu_b) = sqrt(100) / 10 = 1.
  const std::string binned = write("binned.json", R"({
    "channels": [{"name": "sr", "samples": [
      {"name": "signal", "data": [10.0], "modifiers": [{"name": "mu_b", "type": "normfactor", "data": null}]},
      {"name": "background", "data": [90.0],
       "modifiers": [{"name": "syst", "type": "normsys", "data": {"hi": 1.1, "lo": 0.9}}]}]}],
    "observations": [{"name": "sr", "data": [100.0]}],
    "measurements": [{"name": "m", "config": {"poi": "mu_b", "parameters": [{"name": "syst", "fixed": true}]}}],
    "version": "1.0.0"})");
  const auto r = run_tarvelin({"hybrid-fit", "--binned", binned, "--unbinned", spec_, "-o", path("h.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto h = read("h.json");
  const auto& names = h["parameter_names"];
  const std::size_t n = names.size();
  ASSERT_EQ(h["covariance"].size(), n * n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string name = names[i];
    const double sigma = h["uncertainties"][i].get<double>();
    if (name == "syst" || name == "n") {
      EXPECT_EQ(sigma, 0.0) << name;
      for (std::size_t j = 0; j < n; ++j) {
        EXPECT_EQ(h["covariance"][i * n + j].get<double>(), 0.0) << name << " " << j;
        EXPECT_EQ(h["covariance"][j * n + i].get<double>(), 0.0) << name << " " << j;
      }
    } else if (name == "mu_b") {
      EXPECT_NEAR(sigma, 1.0, 1e-4);
    } else if (name == "mu") {
      // No shared names: the unbinned part is the unbinned fit alone.
      EXPECT_NEAR(sigma / crystal_ball_golden()["fit"]["uncertainties_spread_step"][0].get<double>(), 1.0, 2e-3);
    } else {
      EXPECT_GT(sigma, 0.0) << name;
    }
  }
}

}  // namespace
}  // namespace qx::cli::testing
