// `fit` of a small binned workspace whose signal yields are given in three
// units (k = 1, 1e3, 1e6: the signal strength and its uncertainty 1 / k
// times those at k = 1) against the exact-Hessian fits of
// tools/reference/fit_units/binned_units.py
// (golden/fit_units/binned_units.json). Tolerances: best fit within a
// thousandth of each uncertainty, uncertainties within 1e-5 relative.
#include <cmath>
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
using qx::cli::testing::run_tarvelin;

nlohmann::json units_golden() {
  std::ifstream in(fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/golden/fit_units/binned_units.json");
  return nlohmann::json::parse(in);
}

// The script's workspace in the unit k, its search started at `start` (mu,
// then the three gammas).
nlohmann::json units_workspace(const nlohmann::json& g, double k, const nlohmann::json& start) {
  nlohmann::json signal = nlohmann::json::array();
  for (const auto& v : g["signal"]) signal.push_back(v.get<double>() * k);
  return {{"channels",
           {{{"name", "sr"},
             {"samples",
              {{{"name", "signal"},
                {"data", signal},
                {"modifiers", {{{"name", "mu"}, {"type", "normfactor"}, {"data", nullptr}}}}},
               {{"name", "background"},
                {"data", g["background"]},
                {"modifiers", {{{"name", "staterror_sr"}, {"type", "staterror"}, {"data", g["stat_unc"]}}}}}}}}}},
          {"observations", {{{"name", "sr"}, {"data", g["observed"]}}}},
          {"measurements",
           {{{"name", "m"},
             {"config",
              {{"poi", "mu"},
               {"parameters",
                {{{"name", "mu"}, {"bounds", {{0.0, 10.0 / k}}}, {"inits", {start[0]}}},
                 {{"name", "staterror_sr"}, {"inits", {start[1], start[2], start[3]}}}}}}}}}},
          {"version", "1.0.0"}};
}

// Before, the Hessian's step was max(|x|, 1) 1e-4 in each parameter's own
// unit: at k = 1e6 that is 170 standard errors of mu, whose uncertainty came
// out 4.2 times too large and the gammas' a third too small. The search
// starts at the reference minimum, so that the uncertainties alone are
// judged (from the usual start the search at k = 1e6 stops short of the
// minimum, by 0.005 standard errors, and says so).
TEST(FitUnits, UncertaintiesDoNotDependOnTheSignalsUnit) {
  const nlohmann::json g = units_golden();
  const qx::cli::testing::ScratchDir dir("fit_units");
  for (const auto& want : g["fits"]) {
    const double k = want["unit"].get<double>();
    SCOPED_TRACE("unit " + std::to_string(k));
    const fs::path ws = dir.write("ws.json", units_workspace(g, k, want["bestfit"]).dump(1));
    const auto r = run_tarvelin({"fit", "--input", ws.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto fit = nlohmann::json::parse(r.out);
    EXPECT_TRUE(fit["converged"].get<bool>());
    const auto& names = fit["parameter_names"];
    ASSERT_EQ(names.size(), 4u);
    // mu, then the three staterror gammas in bin order.
    std::size_t mu = 0;
    while (mu < names.size() && names[mu] != "mu") ++mu;
    ASSERT_LT(mu, names.size());
    std::size_t r_idx = 1;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::size_t w = i == mu ? 0 : r_idx++;
      const double sigma = want["uncertainties"][w].get<double>();
      EXPECT_NEAR(fit["bestfit"][i].get<double>(), want["bestfit"][w].get<double>(), 1e-3 * sigma) << names[i];
      EXPECT_NEAR(fit["uncertainties"][i].get<double>(), sigma, 1e-5 * sigma) << names[i];
    }
  }
}

}  // namespace
