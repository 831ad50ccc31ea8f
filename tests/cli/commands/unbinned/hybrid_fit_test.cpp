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
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "Hybrid model: 2 binned params + 5 unbinned params \u2192 7 global (0 shared)\n");
  // The two parts name different POIs: the command says which it uses.
  EXPECT_NE(r.err.find("WARN the binned workspace's POI 'mu' and the unbinned specification's POI 'mu_u' differ: the "
                       "fit's POI is 'mu', the binned one"),
            std::string::npos)
      << r.err;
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

// A name one letter away from a name of the other part would make two
// parameters of what was meant as one: refused, naming both. A POI the two
// parts share draws no note.
TEST_F(HybridFit, OneLetterSlipInASharedNameIsRefused) {
  for (const std::string slip : {"bkg_nrom", "bkg_norn", "Bkg_norm", "bkg_nor"}) {
    nlohmann::json spec = load_json(unbinned_spec("mu"));
    spec["model"]["parameters"][4]["name"] = slip;  // n_b
    spec["channels"][0]["processes"][1]["yield"]["name"] = slip;
    auto r = run_tarvelin(
        {"hybrid-fit", "--binned", binned_, "--unbinned", write_spec("slip.json", spec), "-o", path("h.json")});
    EXPECT_EQ(r.exit_code, 1) << slip;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "Error: Validation error: unbinned parameter '" + slip +
                  "' is one letter away from binned parameter 'bkg_norm' (did you mean `bkg_norm`?): the two parts "
                  "would fit them as two parameters; a parameter they share takes one name in both, and two "
                  "parameters take names further apart")
        << slip;
    EXPECT_FALSE(fs::exists(path("h.json")));
  }
  // Letter case alone is a slip in a short name too: the unbinned POI `Mu`
  // beside the binned `mu` made two signal strengths.
  const auto mu =
      run_tarvelin({"hybrid-fit", "--binned", binned_, "--unbinned", unbinned_spec("Mu"), "-o", path("h.json")});
  EXPECT_EQ(mu.exit_code, 1);
  EXPECT_NE(mu.err.find("unbinned parameter 'Mu' is one letter away from binned parameter 'mu' (did you mean `mu`?)"),
            std::string::npos)
      << mu.err;
  EXPECT_FALSE(fs::exists(path("h.json")));
  auto r = run_tarvelin({"hybrid-fit", "--binned", binned_, "--unbinned", unbinned_spec("mu"), "-o", path("h.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("POI"), std::string::npos) << r.err;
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
