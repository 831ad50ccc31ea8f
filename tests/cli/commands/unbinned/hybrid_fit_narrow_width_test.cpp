// hybrid-fit takes its uncertainties with the Hessian rule of unbinned-fit:
// a Gaussian peak of width 0.02 on [0, 1] beside an exponential background,
// joined with a one-bin counting workspace that shares no parameter. The
// joint Hessian is then block diagonal, and the unbinned block's
// uncertainties are unbinned-fit's on the same events. A forward difference
// with the step max(|x|, 1) 1e-4 (half a percent of the width) reads the
// width's uncertainty about 0.5% high; the central one agrees with
// unbinned-fit to the rounding of the two minima.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "unbinned_fixture.hpp"

namespace qx::cli::testing {
namespace {

constexpr const char* kCountingWorkspace = R"({"channels": [{"name": "c", "samples": [
    {"name": "s", "data": [10.0], "modifiers": [{"name": "mu_b", "type": "normfactor", "data": null}]},
    {"name": "b", "data": [50.0], "modifiers": [
      {"name": "b_norm", "type": "normsys", "data": {"hi": 1.1, "lo": 0.9}}]}]}],
  "observations": [{"name": "c", "data": [57.0]}],
  "measurements": [{"name": "m", "config": {"poi": "mu_b", "parameters": []}}], "version": "1.0.0"})";

// 400 peak events N(0.5, 0.02) and 600 background events of density
// proportional to exp(-1.5 x) on [0, 1], from a fixed mt19937_64 stream.
std::vector<double> narrow_peak_events() {
  std::mt19937_64 rng(20261219);
  auto uniform = [&rng] { return (static_cast<double>(rng() >> 11) + 0.5) * 0x1.0p-53; };
  std::vector<double> x;
  while (x.size() < 400) {
    const double v = 0.5 + 0.02 * std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * std::numbers::pi * uniform());
    if (v > 0.0 && v < 1.0) x.push_back(v);
  }
  const double lam = -1.5;
  for (int i = 0; i < 600; ++i) x.push_back(std::log(1.0 + uniform() * (std::exp(lam) - 1.0)) / lam);
  return x;
}

nlohmann::json narrow_peak_spec() {
  auto param = [](const char* name, double init, double lo, double hi) {
    return nlohmann::json{{"name", name}, {"init", init}, {"bounds", {lo, hi}}};
  };
  const nlohmann::json params = {param("n_s", 300.0, 0.0, 5000.0), param("m0", 0.45, 0.3, 0.7),
                                 param("width", 0.03, 0.005, 0.2), param("lam", -1.0, -10.0, 10.0),
                                 param("n_bkg", 700.0, 0.0, 5000.0)};
  const nlohmann::json sig = {{"name", "sig"},
                              {"pdf", {{"type", "gaussian"}, {"observable", "x"}, {"params", {"m0", "width"}}}},
                              {"yield", {{"type", "parameter"}, {"name", "n_s"}}}};
  const nlohmann::json bkg = {{"name", "bkg"},
                              {"pdf", {{"type", "exponential"}, {"observable", "x"}, {"params", {"lam"}}}},
                              {"yield", {{"type", "parameter"}, {"name", "n_bkg"}}}};
  return {{"schema_version", "tarvelin_unbinned_spec_v0"},
          {"model", {{"parameters", params}}},
          {"channels",
           {{{"name", "sr"},
             {"data", {{"file", "narrow.parquet"}}},
             {"observables", {{{"name", "x"}, {"bounds", {0.0, 1.0}}}}},
             {"processes", {sig, bkg}}}}}};
}

class HybridNarrowWidth : public UnbinnedDir {};

TEST_F(HybridNarrowWidth, UncertaintiesAreUnbinnedFitsOnTheSameEvents) {
  write_events("narrow.parquet", narrow_peak_events(), 0.0, 1.0);
  const std::string spec = write_spec("narrow.json", narrow_peak_spec());
  const std::string binned = write("counting.json", kCountingWorkspace);
  auto h = run_tarvelin({"hybrid-fit", "--binned", binned, "--unbinned", spec, "-o", path("h.json")});
  ASSERT_EQ(h.exit_code, 0) << h.err;
  auto u = run_tarvelin({"unbinned-fit", "--config", spec, "--threads", "1", "-o", path("u.json")});
  ASSERT_EQ(u.exit_code, 0) << u.err;
  const auto hybrid = read("h.json"), alone = read("u.json");
  ASSERT_TRUE(hybrid["converged"].get<bool>());
  ASSERT_TRUE(alone["converged"].get<bool>());
  ASSERT_EQ(hybrid["n_shared"], 0);
  const auto names = alone["parameter_names"].get<std::vector<std::string>>();
  ASSERT_EQ(names.size(), 5u);
  // The hybrid's order: the binned parameters (mu_b, b_norm), then the
  // unbinned ones in their own order.
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(hybrid["parameter_names"][i + 2], names[i]);
    const double want = alone["uncertainties"][i].get<double>();
    EXPECT_NEAR(hybrid["bestfit"][i + 2].get<double>(), alone["bestfit"][i].get<double>(), 1e-3 * want) << names[i];
    EXPECT_NEAR(hybrid["uncertainties"][i + 2].get<double>() / want, 1.0, 1e-5) << names[i];
  }
  // The width is near 0.02 and known to a few percent: the case the forward
  // difference misread.
  EXPECT_NEAR(alone["bestfit"][2].get<double>(), 0.02, 0.003);
}

}  // namespace
}  // namespace qx::cli::testing
