// hybrid-fit end to end on a binned workspace of the pyhf validation suite
// beside the Gauss+Exp specification (hybrid_fixture.hpp). Without shared
// names the joint best fit is the two separate fits (and the binned part
// pyhf's own best fit); shared bounds that do not meet are refused.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "hybrid_fixture.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(HybridFit, WithoutSharedNamesItIsTheTwoSeparateFits) {
  const std::string spec = unbinned_spec("mu_u");
  auto r = run_tarvelin({"--interp-defaults", "pyhf", "hybrid-fit", "--binned", binned_, "--unbinned", spec, "-o",
                         path("h.json"), "--json-metrics", path("m.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "Hybrid model: 2 binned params + 5 unbinned params \u2192 7 global (0 shared)\n");
  ASSERT_EQ(run_tarvelin({"--interp-defaults", "pyhf", "fit", "--input", binned_, "-o", path("b.json")}).exit_code, 0);
  ASSERT_EQ(run_tarvelin({"unbinned-fit", "--config", spec, "--threads", "1", "-o", path("u.json")}).exit_code, 0);
  const auto h = read("h.json"), b = read("b.json"), u = read("u.json");
  EXPECT_EQ(h["n_shared"], 0);
  EXPECT_EQ(h["n_binned_params"], 2);
  EXPECT_EQ(h["n_unbinned_params"], 5);
  EXPECT_TRUE(h["hybrid"].get<bool>());
  EXPECT_TRUE(h["converged"].get<bool>());
  EXPECT_EQ(h["poi_index"], 0);  // the binned POI wins
  std::vector<std::string> names = b["parameter_names"].get<std::vector<std::string>>();
  for (const auto& n : u["parameter_names"]) names.push_back(n);
  EXPECT_EQ(h["parameter_names"].get<std::vector<std::string>>(), names);
  for (std::size_t i = 0; i < 7; ++i) {
    const auto& want = i < 2 ? b["bestfit"][i] : u["bestfit"][i - 2];
    // Each fit stops at a gradient norm of 1e-6 of its own problem.
    EXPECT_NEAR(h["bestfit"][i].get<double>(), want.get<double>(), 1e-4 * std::max(1.0, std::fabs(want.get<double>())))
        << names[i];
    const auto& sigma = i < 2 ? b["uncertainties"][i] : u["uncertainties"][i - 2];
    EXPECT_NEAR(h["uncertainties"][i].get<double>() / sigma.get<double>(), 1.0, 2e-3) << names[i];
  }
  EXPECT_NEAR(h["nll"].get<double>(), b["nll"].get<double>() + u["nll"].get<double>(), 1e-7);
  // pyhf's own best fit of the binned workspace (numpy backend, scipy).
  const auto order = reference_["parameter_names"].get<std::vector<std::string>>();
  for (std::size_t k = 0; k < order.size(); ++k) {
    const auto at = std::find(names.begin(), names.end(), order[k]) - names.begin();
    EXPECT_NEAR(h["bestfit"][at].get<double>(), reference_["peer"]["bestfit"][k].get<double>(), 1e-4) << order[k];
  }
  const auto m = read("m.json");
  EXPECT_EQ(m["command"], "hybrid_fit");
  EXPECT_EQ(m["threads"], 1);
  EXPECT_EQ(m["metrics"]["n_shared"], 0);
  EXPECT_EQ(m["metrics"]["poi_hat"], h["bestfit"][0]);
}

TEST_F(HybridFit, IncompatibleSharedBoundsAndUnknownInputs) {
  const std::string spec = unbinned_spec("mu", {-5.0, -1.0});
  auto r = run_tarvelin({"hybrid-fit", "--binned", binned_, "--unbinned", spec, "-o", path("h.json")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "Error: Validation error: shared parameter 'mu' has incompatible bounds: A=(0.0, 10.0) B=(-5.0, -1.0) "
            "\u2192 empty intersection");
  EXPECT_FALSE(fs::exists(path("h.json")));
  EXPECT_EQ(run_tarvelin({"hybrid-fit", "--unbinned", spec}).exit_code, 2);
}

}  // namespace
}  // namespace qx::cli::testing
