// combine-measurements on combinations with a precise outlier whose error is
// uncertain, against Cowan's closed form of the profile likelihood
// (tools/reference/combination_outlier/outlier_reference.json):
// - "outlier" (values 0, 0.5, 6; the 6 ten times as precise) and "four"
//   (0, 0, 0 and a precise 8): every solver reported the outlier's own
//   minimum, mu 5.966 and 7.981, with converged true, where the profile's
//   minimum is 0.340 and 0.241 and the outlier's lies 36.7 and 3.6 above it
//   in -2 ln L: the joint fit started from the covariance-weighted estimate,
//   which the outlier pulls into its own basin. The fits now start from every
//   measurement value too and keep the lowest minimum;
// - "split" (0 and 10, error on error 1): the confidence set at 0.68 is two
//   intervals, the second minimum only 0.54 above the first; the interval of
//   the first was printed as the whole set. It is refused, naming the second
//   region.
// Each in units 1e-6, 1 and 1e6, under every solver that takes it (the
// analytic path refuses these, outside its validity radius).
#include <cmath>
#include <string>
#include <vector>

#include "combination_test_support.hpp"

namespace {

using namespace qx::cli::testing::combination;

json outlier_reference() {
  return json::parse(slurp((kSource / "tools/reference/combination_outlier/outlier_reference.json").string()));
}

// Each measurement's whole error its own uncertain systematic, in unit s.
json own_errors_document(const json& c, double s) {
  const std::size_t n = c["values"].size();
  std::vector<double> values;
  json stat = json::array();
  json systs = json::array();
  for (std::size_t i = 0; i < n; ++i) {
    values.push_back(c["values"][i].get<double>() * s);
    stat.push_back(std::vector<double>(n, 0.0));
    std::vector<double> m(n, 0.0);
    m[i] = c["magnitudes"][i].get<double>() * s;
    json corr = json::array();
    for (std::size_t j = 0; j < n; ++j) {
      std::vector<double> row(n, 0.0);
      row[j] = 1.0;
      corr.push_back(row);
    }
    systs.push_back({{"name", "s" + std::to_string(i)},
                     {"magnitudes", m},
                     {"corr", corr},
                     {"error_on_error", c["error_on_error"][i]}});
  }
  return spec_document(values, stat, systs);
}

const std::vector<std::string> kOutlierSolvers = {"numerical", "numerical-paper", "analytic-perturbative", "auto"};
const char* const kOutsideRadius =
    "Error: Computation error: analytic perturbative path is outside the Eq. (29)/(60) validity radius\n";

TEST(CombineMeasurementsOutlier, FitsReachTheProfileMinimumNotTheOutliers) {
  WorkDir dir;
  const json ref = outlier_reference();
  for (const char* name : {"outlier", "four"}) {
    const json& c = ref["cases"][name];
    ASSERT_EQ(c["pieces"].size(), 1u) << name;
    const double lower = c["pieces"][0][0], upper = c["pieces"][0][1];
    const double sigma = (upper - lower) / 2.0;
    for (const double s : {1.0, 1e-6, 1e6}) {
      std::ofstream("spec.json") << own_errors_document(c, s).dump();
      for (const auto& solver : kOutlierSolvers) {
        const std::string at = std::string(name) + " " + solver + " at scale " + std::to_string(s);
        const RunResult r = run_tarvelin({"combine-measurements", "-i", "spec.json", "--solver", solver});
        if (solver == "analytic-perturbative") {
          EXPECT_EQ(r.exit_code, 1) << at;
          EXPECT_EQ(r.err, kOutsideRadius) << at;
          continue;
        }
        ASSERT_EQ(r.exit_code, 0) << at << ": " << r.err;
        const json out = json::parse(r.out);
        EXPECT_TRUE(out["converged"].get<bool>()) << at;
        EXPECT_NEAR(out["mu_hat"].get<double>() / s, c["mu_hat"].get<double>(), 1e-5 * sigma) << at;
        EXPECT_NEAR(out["confidence_interval"]["lower"].get<double>() / s, lower, 1e-5 * sigma) << at;
        EXPECT_NEAR(out["confidence_interval"]["upper"].get<double>() / s, upper, 1e-5 * sigma) << at;
      }
    }
  }
}

TEST(CombineMeasurementsOutlier, ConfidenceSetOfTwoIntervalsIsRefused) {
  WorkDir dir;
  const json c = outlier_reference()["cases"]["split"];
  ASSERT_EQ(c["pieces"].size(), 2u);
  const double second = c["minima"][1]["mu"];
  const double sigma = (c["pieces"][0][1].get<double>() - c["pieces"][0][0].get<double>()) / 2.0;
  const std::string prefix =
      "Error: Computation error: the profile-likelihood confidence set of mu at level 0.68 is "
      "not one interval: besides [";
  for (const double s : {1.0, 1e-6, 1e6}) {
    std::ofstream("spec.json") << own_errors_document(c, s).dump();
    for (const auto& solver : kOutlierSolvers) {
      const std::string at = solver + " at scale " + std::to_string(s);
      const RunResult r =
          run_tarvelin({"combine-measurements", "-i", "spec.json", "--solver", solver, "-o", "out.json"});
      EXPECT_EQ(r.exit_code, 1) << at;
      EXPECT_FALSE(fs::exists("out.json")) << at;
      if (solver == "analytic-perturbative") {
        EXPECT_EQ(r.err, kOutsideRadius) << at;
        continue;
      }
      ASSERT_EQ(r.err.rfind(prefix, 0), 0u) << at << ": " << r.err;
      const std::size_t around = r.err.find("around mu = ");
      ASSERT_NE(around, std::string::npos) << r.err;
      EXPECT_NEAR(std::stod(r.err.substr(around + 12)) / s, second, 1e-4 * sigma) << at;
    }
  }
}

}  // namespace
