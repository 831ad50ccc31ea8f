// unbinned-fit of 100,000 events with free yields far larger than the shape
// parameters (a background yield near 1e5, a signal strength in [0, 1000],
// a width near 2.5 and a slope near -0.03) against the scipy minimum of
// tools/reference/unbinned/large_yield_fit_reference.py
// (golden/unbinned/large_yield_fit_reference.json). The events are drawn
// here as the script draws them (peak_events.hpp).
// Tolerances: NLL within 1e-6 of scipy's and never above it by more; best
// fit within a hundredth of each parameter's uncertainty.
#include "peak_events.hpp"

namespace qx::cli::testing {
namespace {

const nlohmann::json& large_golden() {
  static const nlohmann::json doc = load_json(std::filesystem::path(TARVELIN_SOURCE_DIR) /
                                              "tests/cli/golden/unbinned/large_yield_fit_reference.json");
  return doc;
}

std::vector<double> large_yield_events() {
  const auto& gen = large_golden()["generator"];
  return peak_events(gen["seed"].get<std::uint64_t>(), gen["n_signal"].get<std::size_t>(),
                     gen["n_background"].get<std::size_t>());
}

nlohmann::json large_yield_spec(const std::string& data_file) {
  return peak_over_exponential_spec(large_golden(), "x", data_file);
}

class LargeYieldFit : public UnbinnedDir {};

// Yields of 1e5 beside shape parameters of 1e-2 are a badly scaled problem
// for a quasi-Newton search, which then creeps for hundreds of iterations;
// the default path, like the smooth bounds, reaches the minimum in tens of
// iterations and says converged.
TEST_F(LargeYieldFit, DefaultAndSmoothBoundsReachTheScipyMinimumInTensOfIterations) {
  const auto events = large_yield_events();
  ASSERT_EQ(events.size(), large_golden()["n_events"].get<std::size_t>());
  write_events("events.parquet", events);
  const std::string spec = write_spec("spec.json", large_yield_spec("events.parquet"));
  const auto& want = large_golden();
  for (const bool smooth : {false, true}) {
    SCOPED_TRACE(smooth ? "smooth bounds" : "default");
    std::vector<std::string> args = {"unbinned-fit", "--config", spec, "--threads", "1", "-o", path("fit.json")};
    if (smooth) args.push_back("--opt-smooth-bounds");
    const auto r = run_tarvelin(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto doc = read("fit.json");
    EXPECT_TRUE(doc["converged"].get<bool>()) << doc["termination_reason"];
    EXPECT_LT(doc["n_iter"].get<int>(), 100);
    EXPECT_LT(doc["nll"].get<double>(), want["nll"].get<double>() + 1e-6);
    EXPECT_NEAR(doc["nll"].get<double>(), want["nll"].get<double>(), 1e-6);
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_NEAR(doc["bestfit"][i].get<double>(), want["bestfit"][i].get<double>(),
                  0.01 * want["uncertainties"][i].get<double>())
          << want["parameter_names"][i];
      EXPECT_NEAR(doc["uncertainties"][i].get<double>(), want["uncertainties"][i].get<double>(),
                  0.01 * want["uncertainties"][i].get<double>())
          << want["parameter_names"][i];
    }
  }
}

}  // namespace
}  // namespace qx::cli::testing
