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

}  // namespace
}  // namespace qx::cli::testing
