// The saturated-model goodness of fit through the built program, against
// tests/cli/reference/goodness_of_fit_reference.py (scipy; its printed
// numbers are goodness_of_fit_reference.json beside it) on the workspaces of
// tests/cli/fixtures/goodness_of_fit: constraint terms enter the deviance
// with their auxiliary measurements, and only free parameters without a
// constraint term are subtracted from the bins ("n_floating"). constrained
// holds normsys, lumi, staterror and shapesys constraints beside two free
// normalisations (10 free parameters for 6 bins, 4 degrees of freedom);
// settings holds a Gamma-constrained normalisation, a normsys made uniform
// (free) and one held fixed (neither free nor subtracted). Tolerances: 1e-7
// relative on chi2 and p_value (both fits stop within 1e-9 of the minimum).
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../scratch_dir.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::cli::testing::run_tarvelin;

const fs::path kGofFixtures = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/goodness_of_fit";
const fs::path kGofReference = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/reference/goodness_of_fit_reference.json";

json goodness_of_fit(const fs::path& input) {
  const auto r = run_tarvelin({"--interp-defaults", "pyhf", "goodness-of-fit", "-i", input.string()});
  EXPECT_EQ(r.exit_code, 0) << input << "\n" << r.err;
  if (r.exit_code != 0) return json::object();
  return json::parse(r.out);
}

TEST(GoodnessOfFitReference, ConstraintTermsEnterTheDevianceAndTheDegreesOfFreedom) {
  std::ifstream in(kGofReference);
  const json reference = json::parse(in);
  ASSERT_EQ(reference["cases"].size(), 2u);
  for (const json& want : reference["cases"]) {
    const std::string name = want["workspace"];
    const json got = goodness_of_fit(kGofFixtures / name);
    EXPECT_EQ(got["n_bins"], want["n_bins"]) << name;
    EXPECT_EQ(got["n_floating"], want["n_floating"]) << name;
    EXPECT_EQ(got["ndof"], want["ndof"]) << name;
    const double chi2 = want["chi2"];
    const double p = want["p_value"];
    EXPECT_NEAR(got["chi2"].get<double>(), chi2, 1e-7 * chi2) << name;
    EXPECT_NEAR(got["p_value"].get<double>(), p, 1e-7 * p) << name;
    EXPECT_NEAR(got["chi2_per_ndof"].get<double>(), chi2 / want["ndof"].get<double>(), 1e-7 * chi2) << name;
    EXPECT_TRUE(got["converged"].get<bool>()) << name;
  }
}

// Observed counts equal to the nominal expectation: the best fit is the
// nominal point with every constraint at its auxiliary value, and the
// likelihood is the saturated one.
TEST(GoodnessOfFitReference, DataAtTheNominalExpectationGiveChi2ZeroAndPValueOne) {
  qx::cli::testing::ScratchDir dir("qx_gof_nominal");
  std::ifstream in(kGofFixtures / "constrained.json");
  json ws = json::parse(in);
  ws["observations"] = json::parse(R"([{"name": "CR", "data": [200.0, 150.0]},
                                       {"name": "SR", "data": [52.0, 45.0, 38.0, 23.0]}])");
  const json got = goodness_of_fit(dir.write("nominal.json", ws.dump()));
  EXPECT_NEAR(got["chi2"].get<double>(), 0.0, 1e-8);
  EXPECT_NEAR(got["p_value"].get<double>(), 1.0, 1e-8);
  EXPECT_EQ(got["ndof"], 4);
}

}  // namespace
