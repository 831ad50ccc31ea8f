// hybrid-fit of a two-bin counting workspace and an unbinned peak that share
// their signal strength, in three units (1, 1e3, 1e6) of the observable and
// of the signal strength, against the scipy fits of
// tools/reference/unbinned/hybrid_fit_reference.py
// (golden/unbinned/hybrid_fit_reference.json), whose uncertainties come from
// central differences of the analytic gradient at 0.01 standard errors. The
// events are drawn here as the script draws them (peak_events.hpp).
// Tolerances: NLL never above scipy's by more than 1e-6 (plus the rounding of
// an NLL of 4e4), and within that of it; best fit within a hundredth of each
// uncertainty; uncertainties within 1e-4 relative.
#include <algorithm>

#include "peak_events.hpp"

namespace qx::cli::testing {
namespace {

const nlohmann::json& hybrid_golden() {
  static const nlohmann::json doc =
      load_json(std::filesystem::path(TARVELIN_SOURCE_DIR) / "tests/cli/golden/unbinned/hybrid_fit_reference.json");
  return doc;
}

std::vector<double> hybrid_events(double unit) {
  std::vector<double> out = generator_events(hybrid_golden()["generator"], 5.0, 5.6);
  for (double& x : out) x *= unit;
  return out;
}

// Parameter i in the unit s is parameter i at unit 1 times this (the
// reference's global order: mu, bkg_norm, m0, sigma, lam, n_b).
std::vector<double> unit_factors(double s) { return {s, 1.0, s, s, 1.0 / s, 1.0}; }

// The reference's start and bounds of parameter i in the unit s.
std::pair<double, std::pair<double, double>> scaled_parameter(std::size_t i, double s) {
  const auto& g = hybrid_golden();
  const double f = unit_factors(s)[i];
  const double a = g["bounds"][i][0].get<double>() * f, b = g["bounds"][i][1].get<double>() * f;
  return {g["init"][i].get<double>() * f, {std::min(a, b), std::max(a, b)}};
}

// The binned part: signal / s scaled by mu, background with a symmetric
// normsys, mu's start and bounds in the unit s.
nlohmann::json counting_workspace(double s) {
  const auto& b = hybrid_golden()["binned"];
  nlohmann::json signal = nlohmann::json::array();
  for (const auto& v : b["signal"]) signal.push_back(v.get<double>() / s);
  const double hi = b["normsys_hi"].get<double>();
  const auto [init, bounds] = scaled_parameter(0, s);
  return {{"channels",
           {{{"name", "counts"},
             {"samples",
              {{{"name", "signal"},
                {"data", signal},
                {"modifiers", {{{"name", "mu"}, {"type", "normfactor"}, {"data", nullptr}}}}},
               {{"name", "background"},
                {"data", b["background"]},
                {"modifiers",
                 {{{"name", "bkg_norm"}, {"type", "normsys"}, {"data", {{"hi", hi}, {"lo", 1.0 / hi}}}}}}}}}}}},
          {"observations", {{{"name", "counts"}, {"data", b["observed"]}}}},
          {"measurements",
           {{{"name", "m"},
             {"config",
              {{"poi", "mu"},
               {"parameters", {{{"name", "mu"}, {"inits", {init}}, {"bounds", {{bounds.first, bounds.second}}}}}}}}}}},
          {"version", "1.0.0"}};
}

// The unbinned part in the unit s: a peak of base_signal / s mu events.
nlohmann::json peak_part(double s, const std::string& data_file) {
  nlohmann::json g = hybrid_golden();
  g["generator"]["base_signal"] = g["generator"]["base_signal"].get<double>() / s;
  nlohmann::json names = nlohmann::json::array(), init = nlohmann::json::array(), bounds = nlohmann::json::array();
  for (std::size_t i = 0; i < g["parameter_names"].size(); ++i) {
    if (g["parameter_names"][i] == "bkg_norm") continue;
    const auto [x0, b] = scaled_parameter(i, s);
    names.push_back(g["parameter_names"][i]);
    init.push_back(x0);
    bounds.push_back({b.first, b.second});
  }
  g["parameter_names"] = names;
  g["init"] = init;
  g["bounds"] = bounds;
  g["observable"]["bounds"] = {5.0 * s, 5.6 * s};
  return peak_over_exponential_spec(g, "x", data_file);
}

class HybridFitUnits : public UnbinnedDir {};

// Before, the joint search ran in the parameters' own units and at 1e6 stopped
// after 13 iterations without convergence, its NLL 104 above scipy's; and
// the LU's rank test, relative to the largest pivot of a Hessian whose
// diagonal spans 1e-9 to 1e14, called the matrix singular and fell back to
// the diagonal (mu's uncertainty 1.2% low). The search now runs in variables
// scaled by each parameter's spread, as unbinned-fit's does, and the matrix
// is inverted at a diagonal near 1: the same minimum and uncertainties
// whatever the units of the observable and of the shared signal strength.
TEST_F(HybridFitUnits, MinimumAndUncertaintiesAgreeWithScipyInEveryUnit) {
  const auto& names = hybrid_golden()["parameter_names"];
  for (const auto& want : hybrid_golden()["fits"]) {
    const double s = want["unit"].get<double>();
    SCOPED_TRACE("unit " + std::to_string(s));
    write_events("events.parquet", hybrid_events(s), 5.0 * s, 5.6 * s);
    const std::string binned = write("binned.json", counting_workspace(s).dump(1));
    const std::string spec = write_spec("spec.json", peak_part(s, "events.parquet"));
    const auto r = run_tarvelin({"--interp-defaults", "pyhf", "hybrid-fit", "--binned", binned, "--unbinned", spec,
                                 "-o", path("fit.json")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Nothing but the model line: no diagonal fallback of the covariance.
    EXPECT_EQ(r.err, "Hybrid model: 2 binned params + 5 unbinned params \u2192 6 global (1 shared)\n");
    const auto doc = read("fit.json");
    EXPECT_TRUE(doc["converged"].get<bool>()) << doc["termination_reason"];
    EXPECT_EQ(doc["n_shared"], 1);
    const double nll = want["nll"].get<double>(), tol = 1e-6 + 1e-14 * std::fabs(nll);
    EXPECT_LT(doc["nll"].get<double>(), nll + tol);
    EXPECT_NEAR(doc["nll"].get<double>(), nll, tol);
    const auto got_names = doc["parameter_names"].get<std::vector<std::string>>();
    ASSERT_EQ(got_names.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto at = static_cast<std::size_t>(std::find(got_names.begin(), got_names.end(), names[i]) -
                                               got_names.begin());
      ASSERT_LT(at, got_names.size()) << names[i];
      const double sigma = want["uncertainties"][i].get<double>();
      EXPECT_NEAR(doc["bestfit"][at].get<double>(), want["bestfit"][i].get<double>(), 0.01 * sigma) << names[i];
      EXPECT_NEAR(doc["uncertainties"][at].get<double>(), sigma, 1e-4 * sigma) << names[i];
    }
  }
}

}  // namespace
}  // namespace qx::cli::testing
