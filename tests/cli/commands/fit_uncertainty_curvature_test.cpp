// The uncertainties of `fit` are the curvature of the NLL at its minimum,
// through the built program. The fixture (tests/cli/fixtures/normsys_curvature/
// asymmetric_code4.json, default codes) has a signal and a control region
// whose background carries NormSys with (hi, lo) = (2.0, 0.3), (1.05, 0.05)
// and (1.3, 1.1) and whose signal carries (1.8, 0.35): the polynomial of the
// (1.05, 0.05) one has a large third derivative, and the background
// parameters are tightly correlated. The reference is the inverse of a
// finite-difference Hessian of the NLL itself at its lowest minimum
// (tools/reference/normsys_curvature/curvature.py, numpy; README there).
#include <cmath>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using qx::cli::testing::run_tarvelin;

// The Hessian used to be a forward difference of the gradient, the
// curvature half a step beside the minimum: 0.7284 for bkg_steep and 0.8081
// for bkg_wide.
TEST(FitUncertainties, AreTheCurvatureAtTheMinimumOfAnAsymmetricNormSys) {
  const fs::path ws = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/normsys_curvature/asymmetric_code4.json";
  const auto r = run_tarvelin({"fit", "--input", ws.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto fit = nlohmann::json::parse(r.out);
  EXPECT_TRUE(fit["converged"].get<bool>());
  const struct {
    const char* name;
    double sigma;
  } expected[] = {
      {"mu", 1.174428}, {"sig_theory", 0.999999}, {"bkg_wide", 0.790858}, {"bkg_steep", 0.712596},
      {"bkg_shift", 0.979602},
  };
  const auto& names = fit["parameter_names"];
  for (const auto& e : expected) {
    std::size_t k = 0;
    while (k < names.size() && names[k].get<std::string>() != e.name) ++k;
    ASSERT_LT(k, names.size()) << e.name;
    // The reference's steps of 3e-4 and 1e-4 agree to 5e-5; its minimum lies
    // along the flat mu-sig_theory direction a little away from the fit's.
    EXPECT_NEAR(fit["uncertainties"][k].get<double>(), e.sigma, 2e-4) << e.name;
  }
}

}  // namespace
