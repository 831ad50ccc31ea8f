// hybrid-fit with the shared mu of hybrid_fixture.hpp confined above its
// best fit: mu ends on its lower bound with the joint NLL still falling
// below it. The others' uncertainties and covariance are those of the same
// fit with mu held there (its bounds equal), and a warning names mu.
#include <cmath>
#include <string>
#include <vector>

#include "hybrid_fixture.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(HybridFit, ParameterEndingOnItsBoundIsHeldForTheOthersCovariance) {
  constexpr double kLower = 1.5;
  const std::string spec = unbinned_spec("mu", {kLower, 5.0});
  const auto r = run_tarvelin({"--interp-defaults", "pyhf", "hybrid-fit", "--binned", binned_, "--unbinned", spec,
                               "-o", path("bounded.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string held_spec = unbinned_spec("mu", {kLower, kLower});
  const auto f = run_tarvelin({"--interp-defaults", "pyhf", "hybrid-fit", "--binned", binned_, "--unbinned",
                               held_spec, "-o", path("held.json")});
  ASSERT_EQ(f.exit_code, 0) << f.err;
  const auto bounded = read("bounded.json"), held = read("held.json");
  const auto names = bounded["parameter_names"].get<std::vector<std::string>>();
  ASSERT_EQ(names, held["parameter_names"].get<std::vector<std::string>>());
  const std::size_t n = names.size(), poi = bounded["poi_index"].get<std::size_t>();
  ASSERT_EQ(names[poi], "mu");
  EXPECT_TRUE(bounded["converged"].get<bool>());
  EXPECT_EQ(bounded["bestfit"][poi].get<double>(), kLower);
  ASSERT_FALSE(bounded["covariance"].is_null());
  for (std::size_t i = 0; i < n; ++i) {
    if (i == poi) continue;
    const double sigma = held["uncertainties"][i].get<double>();
    EXPECT_NEAR(bounded["bestfit"][i].get<double>(), held["bestfit"][i].get<double>(), 1e-3 * sigma) << names[i];
    EXPECT_NEAR(bounded["uncertainties"][i].get<double>(), sigma, 1e-3 * sigma) << names[i];
    for (std::size_t j = 0; j < n; ++j) {
      const double c = held["covariance"][i * n + j].get<double>();
      EXPECT_NEAR(bounded["covariance"][i * n + j].get<double>(), c,
                  2e-3 * sigma * std::max(held["uncertainties"][j].get<double>(), 1e-300))
          << names[i] << ", " << names[j];
    }
  }
  // mu's own uncertainty reaches into its range only.
  EXPECT_GT(bounded["uncertainties"][poi].get<double>(), 0.0);
  EXPECT_NE(r.err.find("WARN parameter 'mu' ends on its lower bound 1.5 with the likelihood still falling beyond it"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(f.err.find("still falling beyond"), std::string::npos) << f.err;
}

// A binned POI at 0 with a positive definite Hessian there keeps the whole
// inverse in `fit` (as pyhf and MINUIT report it); hybrid-fit of the same
// workspace beside an unbinned model that shares no parameter printed the
// one-sided width instead and moved the other binned uncertainties. One
// convention now for a parameter of the binned part, in both commands, and
// both documents name it: against tools/reference/bound_covariance/
// binned_full_inverse.py mild_deficit.json (mu 0.6886078325, bkg_norm
// 0.9556763984, their covariance -0.3700467427).
TEST_F(HybridFit, ABinnedPoiAtZeroKeepsTheFullInverseBesideAnUnbinnedModel) {
  const std::string binned = (fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/bound_covariance/mild_deficit.json").string();
  const std::string spec = unbinned_spec("mu_u");
  const auto h = run_tarvelin({"hybrid-fit", "--binned", binned, "--unbinned", spec, "-o", path("h.json")});
  ASSERT_EQ(h.exit_code, 0) << h.err;
  const auto f = run_tarvelin({"fit", "--input", binned, "-o", path("f.json")});
  ASSERT_EQ(f.exit_code, 0) << f.err;
  const auto hybrid = read("h.json"), fit = read("f.json");
  const std::size_t n = hybrid["parameter_names"].size();
  ASSERT_EQ(hybrid["parameter_names"][0], "mu");
  ASSERT_EQ(hybrid["parameter_names"][1], "bkg_norm");
  EXPECT_EQ(hybrid["bestfit"][0].get<double>(), 0.0);
  const double want[2] = {0.6886078325, 0.9556763984};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(hybrid["uncertainties"][i].get<double>(), want[i], 1e-3 * want[i]) << i;
    EXPECT_NEAR(fit["uncertainties"][i].get<double>(), want[i], 1e-4 * want[i]) << i;
  }
  EXPECT_NEAR(hybrid["covariance"][1].get<double>(), -0.3700467427, 1e-3 * want[0] * want[1]);
  EXPECT_NEAR(hybrid["covariance"][n].get<double>(), -0.3700467427, 1e-3 * want[0] * want[1]);
  const auto on_bound = nlohmann::json::parse(R"([{"name": "mu", "rule": "full_inverse", "side": "lower"}])");
  EXPECT_EQ(hybrid["on_bound"], on_bound);
  EXPECT_EQ(fit["on_bound"], on_bound);
  EXPECT_EQ(h.err.find("still falling beyond"), std::string::npos) << h.err;
}

}  // namespace
}  // namespace qx::cli::testing
