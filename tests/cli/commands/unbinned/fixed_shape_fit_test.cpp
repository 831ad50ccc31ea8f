// unbinned-fit and unbinned-fit-toys of a model whose two densities have no
// free parameter (a kernel density for the peak, a histogram for the
// background; only the yields float), whose density columns are computed
// once per fit: the fit at one and at four workers reaches the scipy minimum
// of tools/reference/unbinned/fixed_shape_fit_reference.py
// (golden/unbinned/fixed_shape_fit_reference.json), and the toys, each of
// which brings its own events, are fitted to their own minima rather than
// the observed data's.
// Tolerances: NLL within 1e-6 of scipy's and never above it by more; best
// fit within a hundredth of each uncertainty.
#include "peak_events.hpp"

namespace qx::cli::testing {
namespace {

const nlohmann::json& fixed_golden() {
  static const nlohmann::json doc = load_json(std::filesystem::path(TARVELIN_SOURCE_DIR) /
                                              "tests/cli/golden/unbinned/fixed_shape_fit_reference.json");
  return doc;
}

nlohmann::json fixed_shape_spec(const std::string& data_file) {
  const auto& g = fixed_golden();
  return signal_and_background_spec(
      g, "x", data_file, {{"type", "kde"}, {"observable", "x"}, {"bandwidth", g["bandwidth"]}, {"centers", g["centers"]}},
      {{"type", "histogram"}, {"observable", "x"}, {"bin_edges", g["bin_edges"]}, {"bin_content", g["bin_content"]}});
}

class FixedShapeFit : public UnbinnedDir {
 protected:
  std::string spec() {
    const auto& gen = fixed_golden()["generator"];
    write_events("events.parquet", peak_events(gen["seed"].get<std::uint64_t>(), gen["n_signal"].get<std::size_t>(),
                                               gen["n_background"].get<std::size_t>()));
    return write_spec("spec.json", fixed_shape_spec("events.parquet"));
  }
};

TEST_F(FixedShapeFit, FitReachesTheScipyMinimumAtAnyWorkerCount) {
  const std::string config = spec();
  const auto& want = fixed_golden();
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    const auto r = run_tarvelin({"unbinned-fit", "--config", config, "--threads", threads, "-o", path("fit.json")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto doc = read("fit.json");
    EXPECT_TRUE(doc["converged"].get<bool>()) << doc["termination_reason"];
    EXPECT_LT(doc["nll"].get<double>(), want["nll"].get<double>() + 1e-6);
    EXPECT_NEAR(doc["nll"].get<double>(), want["nll"].get<double>(), 1e-6);
    for (std::size_t i = 0; i < 2; ++i) {
      const double sigma = want["uncertainties"][i].get<double>();
      EXPECT_NEAR(doc["bestfit"][i].get<double>(), want["bestfit"][i].get<double>(), 0.01 * sigma);
      EXPECT_NEAR(doc["uncertainties"][i].get<double>(), sigma, 0.01 * sigma);
    }
  }
}

// Toys drawn at the observed best fit: had a toy been evaluated on the
// observed data's columns, every toy would return the observed estimate (or
// read past a shorter column). Their estimates scatter around the truth by
// about the uncertainty instead, and every toy converges.
TEST_F(FixedShapeFit, ToysAreFittedToTheirOwnEvents) {
  const std::string config = spec();
  const auto r = run_tarvelin({"unbinned-fit-toys", "--config", config, "--n-toys", "8", "--seed", "3", "--threads",
                               "2", "--gen", "mle", "-o", path("toys.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = read("toys.json");
  const auto& res = doc["results"];
  EXPECT_EQ(res["n_converged"], 8);
  const double observed = fixed_golden()["bestfit"][0].get<double>();
  const double sigma = fixed_golden()["uncertainties"][0].get<double>();
  std::size_t away = 0;
  for (const auto& v : res["poi_hat"]) {
    const double mu = v.get<double>();
    EXPECT_LT(std::fabs(mu - observed), 6.0 * sigma) << mu;
    if (std::fabs(mu - observed) > 1e-3 * sigma) ++away;
  }
  EXPECT_EQ(away, res["poi_hat"].size());
}

}  // namespace
}  // namespace qx::cli::testing
