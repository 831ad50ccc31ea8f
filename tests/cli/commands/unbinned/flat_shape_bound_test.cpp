// unbinned-fit of a Gaussian peak over an exponential background where the
// data dip under the peak: the signal yield n_s ends on its lower bound 0
// with the NLL still falling below it, and there the likelihood does not
// depend on the peak's position or width at all. Held n_s left those two
// with no curvature, and the inversion's ridge gave them an uncertainty of
// its own making (325 for both, scaled by the other parameters' curvature,
// not theirs). They now have none (null), take no part in the covariance,
// and a warning names each. The reference is
// tools/reference/bound_covariance/flat_shape_bound.py
// (golden/unbinned/flat_shape_bound.json): the background-only fit and the
// Hessian of (lam, n_b) from an independent numpy likelihood, at the units
// 1e-6, 1 and 1e6 of the observable. The events are drawn here as the
// script draws them.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "peak_events.hpp"

namespace qx::cli::testing {
namespace {

const nlohmann::json& flat_golden() {
  static const nlohmann::json doc =
      load_json(std::filesystem::path(TARVELIN_SOURCE_DIR) / "tests/cli/golden/unbinned/flat_shape_bound.json");
  return doc;
}

std::vector<double> dip_events(double unit) {
  const auto& g = flat_golden()["generator"];
  const double lo = flat_golden()["range"][0].get<double>(), hi = flat_golden()["range"][1].get<double>();
  SplitMix64 rng(g["seed"].get<std::uint64_t>());
  std::vector<double> drawn;
  draw_background(rng, g["n_drawn"].get<std::size_t>(), drawn, g["slope"].get<double>(), lo, hi);
  const double at = g["dip_at"].get<double>(), half = g["dip_half_width"].get<double>();
  const double drop = g["dip_drop"].get<double>();
  std::vector<double> out;
  for (const double x : drawn) {
    const double u = rng.uniform();
    if (std::fabs(x - at) < half && u < drop) continue;
    out.push_back(x * unit);
  }
  return out;
}

nlohmann::json dip_spec(double unit, const std::string& data_file) {
  const auto& g = flat_golden();
  const nlohmann::json params = parameters_in_unit(g, unit);
  const nlohmann::json sig = {{"name", "sig"},
                              {"pdf", {{"type", "gaussian"}, {"observable", "x"}, {"params", {"m0", "sigma"}}}},
                              {"yield", {{"type", "parameter"}, {"name", "n_s"}}}};
  const nlohmann::json bkg = {{"name", "bkg"},
                              {"pdf", {{"type", "exponential"}, {"observable", "x"}, {"params", {"lam"}}}},
                              {"yield", {{"type", "parameter"}, {"name", "n_b"}}}};
  const double lo = g["range"][0].get<double>() * unit, hi = g["range"][1].get<double>() * unit;
  return {{"schema_version", "tarvelin_unbinned_spec_v0"},
          {"model", {{"parameters", params}, {"poi", "n_s"}}},
          {"channels",
           {{{"name", "sr"},
             {"data", {{"file", data_file}}},
             {"observables", {{{"name", "x"}, {"bounds", {lo, hi}}}}},
             {"processes", {sig, bkg}}}}}};
}

class FlatShapeBound : public UnbinnedDir {};

TEST_F(FlatShapeBound, ShapeOfAYieldHeldAtZeroHasNoUncertaintyInEveryUnit) {
  const auto& g = flat_golden();
  const std::size_t n = g["parameter_names"].size();
  ASSERT_EQ(n, 5u);
  constexpr std::size_t kM0 = 0, kSigma = 1, kLam = 2, kNs = 3, kNb = 4;
  for (const auto& want : g["fits"]) {
    const double unit = want["unit"].get<double>();
    SCOPED_TRACE("unit " + std::to_string(unit));
    const double lo = g["range"][0].get<double>() * unit, hi = g["range"][1].get<double>() * unit;
    const std::vector<double> events = dip_events(unit);
    ASSERT_EQ(events.size(), g["n_events"].get<std::size_t>());
    write_events("events.parquet", events, lo, hi);
    const std::string spec = write_spec("spec.json", dip_spec(unit, "events.parquet"));
    const auto r = run_tarvelin({"unbinned-fit", "--config", spec, "--threads", "1", "-o", path("fit.json")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto doc = read("fit.json");
    EXPECT_TRUE(doc["converged"].get<bool>()) << doc["termination_reason"];
    const double nll_want = g["nll_unit_1"].get<double>() + want["nll_shift"].get<double>();
    EXPECT_NEAR(doc["nll"].get<double>(), nll_want, 1e-7 * std::fabs(nll_want));
    EXPECT_EQ(doc["bestfit"][kNs].get<double>(), 0.0);
    const double sl = want["sigma_lam"].get<double>(), sb = want["sigma_n_b"].get<double>();
    EXPECT_NEAR(doc["bestfit"][kLam].get<double>(), want["lam"].get<double>(), 1e-3 * sl);
    EXPECT_NEAR(doc["bestfit"][kNb].get<double>(), want["n_b"].get<double>(), 1e-3 * sb);
    EXPECT_NEAR(doc["uncertainties"][kLam].get<double>(), sl, 1e-3 * sl);
    EXPECT_NEAR(doc["uncertainties"][kNb].get<double>(), sb, 1e-3 * sb);
    ASSERT_FALSE(doc["covariance"].is_null());
    EXPECT_NEAR(doc["covariance"][kLam * n + kLam].get<double>(), sl * sl, 2e-3 * sl * sl);
    EXPECT_NEAR(doc["covariance"][kNb * n + kNb].get<double>(), sb * sb, 2e-3 * sb * sb);
    EXPECT_NEAR(doc["covariance"][kLam * n + kNb].get<double>(), want["cov_lam_n_b"].get<double>(), 1e-3 * sl * sb);
    // The peak's shape and its held yield: no uncertainty, no covariance.
    for (const std::size_t i : {kM0, kSigma, kNs}) {
      EXPECT_TRUE(doc["uncertainties"][i].is_null()) << i << ": " << doc["uncertainties"][i];
      for (std::size_t j = 0; j < n; ++j) EXPECT_EQ(doc["covariance"][i * n + j].get<double>(), 0.0) << i << ", " << j;
    }
    EXPECT_NE(r.err.find("parameter 'n_s' ends on its lower bound 0 with the likelihood still falling beyond it"),
              std::string::npos)
        << r.err;
    for (const char* name : {"m0", "sigma"}) {
      EXPECT_NE(r.err.find(std::string("parameter '") + name +
                           "' does not change the likelihood at the best fit once the parameters on their bounds "
                           "are held"),
                std::string::npos)
          << name << ": " << r.err;
    }
  }
}

// The hybrid fit of the same events beside a binned workspace of its own
// parameters: the same holds for its unbinned part.
TEST_F(FlatShapeBound, HybridFitGivesTheShapeOfAYieldHeldAtZeroNoUncertainty) {
  const auto& g = flat_golden();
  const auto& want = g["fits"][1];
  ASSERT_EQ(want["unit"].get<double>(), 1.0);
  write_events("events.parquet", dip_events(1.0), g["range"][0].get<double>(), g["range"][1].get<double>());
  const std::string spec = write_spec("spec.json", dip_spec(1.0, "events.parquet"));
  const std::string binned =
      (std::filesystem::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/bound_covariance/mild_deficit.json").string();
  const auto r =
      run_tarvelin({"hybrid-fit", "--binned", binned, "--unbinned", spec, "--threads", "1", "-o", path("fit.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = read("fit.json");
  const auto names = doc["parameter_names"].get<std::vector<std::string>>();
  const std::size_t n = names.size();
  auto at = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
  };
  ASSERT_LT(at("lam"), n);
  ASSERT_LT(at("n_b"), n);
  const double sl = want["sigma_lam"].get<double>(), sb = want["sigma_n_b"].get<double>();
  EXPECT_NEAR(doc["uncertainties"][at("lam")].get<double>(), sl, 1e-3 * sl);
  EXPECT_NEAR(doc["uncertainties"][at("n_b")].get<double>(), sb, 1e-3 * sb);
  ASSERT_FALSE(doc["covariance"].is_null());
  for (const char* name : {"m0", "sigma"}) {
    const std::size_t i = at(name);
    ASSERT_LT(i, n);
    EXPECT_TRUE(doc["uncertainties"][i].is_null()) << name << ": " << doc["uncertainties"][i];
    for (std::size_t j = 0; j < n; ++j) EXPECT_EQ(doc["covariance"][i * n + j].get<double>(), 0.0) << name << ", " << j;
    EXPECT_NE(r.err.find(std::string("parameter '") + name + "' does not change the likelihood"), std::string::npos)
        << name << ": " << r.err;
  }
}

}  // namespace
}  // namespace qx::cli::testing
