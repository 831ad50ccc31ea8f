// The measurement-combination commands through the built program:
// - combine-measurements against the independent scipy numbers of
//   tests/combination/reference/gvm_reference.json (the closed-form
//   cases, the error-on-error toys, the eight-measurement case and the two
//   15-measurement cases shaped like the top-quark mass combinations), under
//   every solver;
// - the specification builder from four tables, a YAML and a JSON manifest
//   (same bytes; the tables add up to the covariance of the two-measurement
//   example of Lyons et al., NIM A270 (1988) 110: 9.428571 +- 0.736788),
//   and the slips in those tables that would change the combination.
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "../slips.hpp"
#include "combination_test_support.hpp"

namespace {

using namespace qx::cli::testing::combination;
using qx::cli::testing::CsvRows;
using qx::cli::testing::join_csv_rows;
using qx::cli::testing::one_letter_slips;
using qx::cli::testing::split_csv_rows;

const std::vector<std::string> kSolvers = {"numerical", "numerical-paper", "analytic-perturbative", "auto"};

TEST(CombineMeasurementsCommand, ClosedFormCasesUnderEverySolver) {
  WorkDir dir;
  const json ref = reference()["closed_form"];
  const std::pair<std::string, json> cases[] = {
      {"lyons_two", spec_document({10.0, 11.0}, json{{1.0, 1.8}, {1.8, 4.0}}, json::array())},
      {"toy_identity", two_measurement_toy(0.0)},
      {"toy_rho075", two_measurement_toy(0.75)},
      {"toy_full", two_measurement_toy(1.0)},
  };
  for (const auto& [name, spec] : cases) {
    std::ofstream(name + ".json") << spec.dump();
    for (const auto& solver : kSolvers) {
      const RunResult r =
          ok_run({"combine-measurements", "-i", name + ".json", "--solver", solver, "--json-metrics", "m.json"});
      const json out = json::parse(r.out);
      const json& e = ref[name];
      EXPECT_NEAR(out["mu_hat"].get<double>(), e["mu_hat"].get<double>(), 1e-12) << name << " " << solver;
      EXPECT_NEAR(out["confidence_interval"]["sigma"].get<double>(), e["sigma"].get<double>(), 1e-12) << name;
      EXPECT_NEAR(out["goodness_of_fit"]["chi2"].get<double>(), e["chi2"].get<double>(), 1e-12) << name;
      EXPECT_EQ(out["optimizer"]["method"], "closed_form_blue") << name << " " << solver;
      // The metrics carry the solver asked for, although the closed form ran.
      const json metrics = read_json("m.json")["metrics"];
      EXPECT_EQ(metrics["solver"], solver) << name;
      EXPECT_EQ(metrics["requested_error_on_error"], false) << name;
    }
  }
}

TEST(CombineMeasurementsCommand, ErrorOnErrorCasesUnderEverySolver) {
  WorkDir dir;
  const json cases = reference()["gvm"];
  ASSERT_EQ(cases.size(), 12u);
  for (const auto& c : cases) {
    const std::string name = c["name"];
    std::ofstream(name + ".json")
        << spec_document(c["values"].get<std::vector<double>>(), c["stat_covariance"], c["systematics"]).dump();
    const std::string ci = std::to_string(c["ci_level"].get<double>());
    const double mu = c["mu_hat"], lower = c["lower"], upper = c["upper"];
    const double chi2 = 2.0 * c["profiled_nll_min"].get<double>();
    double eps2 = 0.0;
    for (const auto& s : c["systematics"]) eps2 = std::max(eps2, std::pow(s.value("error_on_error", 0.0), 2));
    const double sigma = c["blue"]["sigma"];
    for (const auto& solver : kSolvers) {
      const RunResult r = run_tarvelin({"combine-measurements", "-i", name + ".json", "--solver", solver, "--ci-level",
                                        ci, "--json-metrics", "m.json"});
      if (solver == "analytic-perturbative" && r.exit_code != 0) {
        // Outside its validity radius the analytic path refuses; auto then
        // falls back to the numerical-paper fit (checked below).
        EXPECT_EQ(r.exit_code, 1) << name;
        EXPECT_EQ(r.err,
                  "Error: Computation error: analytic perturbative path is outside the Eq. (29)/(60) validity radius\n")
            << name;
        continue;
      }
      ASSERT_EQ(r.exit_code, 0) << name << " " << solver << ": " << r.err;
      const json out = json::parse(r.out);
      const double got_mu = out["mu_hat"], got_lower = out["confidence_interval"]["lower"],
                   got_upper = out["confidence_interval"]["upper"], got_chi2 = out["goodness_of_fit"]["chi2"];
      EXPECT_EQ(read_json("m.json")["metrics"]["solver"], solver) << name;
      EXPECT_EQ(read_json("m.json")["metrics"]["requested_error_on_error"], true) << name;
      const bool analytic = out["optimizer"]["method"] == "analytic_perturbative_order_eps2";
      if (analytic) {
        // The analytic path agrees with the exact profile to order eps^2.
        const double tol = 0.05 * eps2 * sigma;
        EXPECT_NEAR(got_mu, mu, tol) << name << " " << solver;
        EXPECT_NEAR(got_lower, lower, tol) << name << " " << solver;
        EXPECT_NEAR(got_upper, upper, tol) << name << " " << solver;
        EXPECT_NEAR(got_chi2, chi2, eps2) << name << " " << solver;
        continue;
      }
      EXPECT_NEAR(got_mu, mu, 3e-6) << name << " " << solver;
      EXPECT_NEAR(got_lower, lower, 1e-6) << name << " " << solver;
      EXPECT_NEAR(got_upper, upper, 1e-6) << name << " " << solver;
      EXPECT_NEAR(got_chi2, chi2, 1e-6) << name << " " << solver;
    }
  }
}

// The edge cases of the error-on-error model against
// tools/gvm_reference.py ("edge_cases"):
// - a systematic whose auxiliary measurement is centred at 0.6: every solver,
//   and the same input in reversed measurement order, give the exact profile
//   (the component basis once centred its constraint at 0.6 in eigen-
//   coordinates, a different model for each order);
// - error_on_error 1e-3, 1e-5 and 1e-8: every solver tends to the closed form
//   (at 1e-5 the numerical interval was 25% narrow and not converged, at 1e-8
//   the analytic path gave mu_hat 0.017 off, both without a word), reports
//   converged, and warns about nothing.
TEST(CombineMeasurementsCommand, ErrorOnErrorEdgeCases) {
  WorkDir dir;
  const json cases = reference()["edge_cases"];
  ASSERT_EQ(cases.size(), 5u);
  std::map<std::string, std::map<std::string, json>> results;
  for (const auto& c : cases) {
    const std::string name = c["name"];
    std::ofstream(name + ".json")
        << spec_document(c["values"].get<std::vector<double>>(), c["stat_covariance"], c["systematics"]).dump();
    const double eps = c["systematics"][0]["error_on_error"];
    for (const auto& solver : kSolvers) {
      const RunResult r = run_tarvelin({"combine-measurements", "-i", name + ".json", "--solver", solver});
      if (solver == "analytic-perturbative" && r.exit_code == 1 &&
          r.err.find("outside the Eq. (29)/(60) validity radius") != std::string::npos) {
        continue;
      }
      ASSERT_EQ(r.exit_code, 0) << name << " " << solver << ": " << r.err;
      EXPECT_EQ(r.err, "") << name << " " << solver;
      const json out = json::parse(r.out);
      EXPECT_TRUE(out["converged"].get<bool>()) << name << " " << solver;
      const bool analytic = out["optimizer"]["method"] == "analytic_perturbative_order_eps2";
      // The analytic path is exact to order eps^2 (scaled by the interval's size).
      const double tol = analytic ? std::max(1e-6, 0.05 * eps * eps * c["blue"]["sigma"].get<double>()) : 1e-6;
      EXPECT_NEAR(out["mu_hat"].get<double>(), c["mu_hat"].get<double>(), tol) << name << " " << solver;
      EXPECT_NEAR(out["confidence_interval"]["lower"].get<double>(), c["lower"].get<double>(), tol)
          << name << " " << solver;
      EXPECT_NEAR(out["confidence_interval"]["upper"].get<double>(), c["upper"].get<double>(), tol)
          << name << " " << solver;
      EXPECT_NEAR(out["goodness_of_fit"]["chi2"].get<double>(), 2.0 * c["profiled_nll_min"].get<double>(),
                  analytic ? std::max(1e-6, eps * eps) : 1e-6)
          << name << " " << solver;
      results[name][solver] = out;
    }
  }
  // The reversed order reproduces the forward one under each solver.
  for (const auto& [solver, forward] : results["aux_mean_3"]) {
    const json& reversed = results["aux_mean_3_reversed"][solver];
    EXPECT_NEAR(forward["mu_hat"].get<double>(), reversed["mu_hat"].get<double>(), 1e-6) << solver;
    EXPECT_NEAR(forward["goodness_of_fit"]["chi2"].get<double>(), reversed["goodness_of_fit"]["chi2"].get<double>(),
                1e-6)
        << solver;
  }
  // At eps 1e-8 every solver gives the closed form (within the analytic
  // path's golden-section tolerance, 1e-6).
  for (const auto& [solver, out] : results["small_eps_1e-08"]) {
    const json& blue = cases[4]["blue"];
    EXPECT_NEAR(out["mu_hat"].get<double>(), blue["mu_hat"].get<double>(), 1e-6) << solver;
    EXPECT_NEAR(out["confidence_interval"]["half_width"].get<double>(),
                std::sqrt(cases[4]["q"].get<double>()) * blue["sigma"].get<double>(), 1e-7)
        << solver;
    EXPECT_NEAR(out["confidence_interval"]["sigma"].get<double>(), blue["sigma"].get<double>(), 1e-7) << solver;
  }
}

// ---- combine-measurements-build-spec

// The combination of reference case `c` written in units s: values and
// magnitudes times s, covariances times s^2.
json scaled_spec(const json& c, double s) {
  std::vector<double> values;
  for (double v : c["values"]) values.push_back(v * s);
  json stat = c["stat_covariance"];
  for (auto& row : stat) {
    for (auto& e : row) e = e.get<double>() * s * s;
  }
  json systs = c["systematics"];
  for (auto& syst : systs) {
    for (auto& m : syst["magnitudes"]) m = m.get<double>() * s;
  }
  return spec_document(values, stat, systs);
}

// The same combination written in other units: values and magnitudes times
// s, covariances times s^2, for s from 1e-6 to 1e6. The total covariance of
// "ill_conditioned" has a condition number of 2.4e9, so its inverse goes
// the eigen path, whose tolerances used to be absolute: at s = 1e-2 the
// combination was refused as "matrix must be positive semidefinite" and at
// s = 1e-6 its denominator came out 0. Now every s gives the same result in
// its own unit, that of mpmath at 50 digits
// (tools/reference/combination_scale/blue_scale_reference.json). An
// indefinite statistical covariance (eigenvalue -1/3 of its largest) is
// refused at every scale, as it was only at s >= 1e-5 before.
TEST(CombineMeasurementsCommand, ResultDoesNotDependOnTheUnit) {
  WorkDir dir;
  const json ref =
      json::parse(slurp((kSource / "tools/reference/combination_scale/blue_scale_reference.json").string()));
  const json& c = ref["ill_conditioned"];
  for (const double s : {1e-6, 1e-4, 1e-2, 1.0, 1e2, 1e4, 1e6}) {
    std::ofstream("scaled.json") << scaled_spec(c, s).dump();
    const RunResult r = ok_run({"combine-measurements", "-i", "scaled.json"});
    if (r.exit_code != 0) continue;
    const json out = json::parse(r.out);
    const std::string at = "scale " + std::to_string(s);
    // sigma and chi2 go through the covariance computed back from the
    // eigen pseudo-inverse of the precision, whose eigenvalues carry
    // rounding of 1e-16 times the condition number: a few 1e-7 of sigma.
    EXPECT_NEAR(out["mu_hat"].get<double>() / s, c["mu_hat"].get<double>(), 1e-10) << at;
    EXPECT_NEAR(out["confidence_interval"]["sigma"].get<double>() / s, c["sigma"].get<double>(), 1.5e-7) << at;
    EXPECT_NEAR(out["goodness_of_fit"]["chi2"].get<double>(), c["chi2"].get<double>(), 1e-6) << at;

    std::ofstream("indefinite.json") << spec_document({1.0 * s, 2.0 * s},
                                                      json{{1.0 * s * s, 2.0 * s * s}, {2.0 * s * s, 1.0 * s * s}},
                                                      json::array())
                                            .dump();
    const RunResult bad = run_tarvelin({"combine-measurements", "-i", "indefinite.json"});
    EXPECT_EQ(bad.exit_code, 1) << at;
    EXPECT_NE(bad.err.find("stat_covariance must be positive semidefinite"), std::string::npos) << at << bad.err;
  }
}

// The same in the error-on-error model, under every solver: two
// combinations with uncertain systematics written in units s = 1e-6 ... 1e6.
// The minimiser took mu in the unit of the values and the interval searches
// measured it against absolute widths (a 0.001 floor of the step, mu bounds
// at least 50 wide, brackets of 1e-12 and 1e-6), so that on "ill_conditioned"
// the numerical fit stopped short of the minimum at every s but 1, the
// numerical-paper fit at s = 1e-3 and 1e-6, and the analytic path was half a
// standard error off at s = 1e-6. Now every unit
// gives the result of s = 1 in that unit, and it is the mpmath profile of
// tools/reference/combination_scale/gvm_scale_reference.json. Tolerances are
// in standard errors sigma: the ends, sigma and the half-width to 1e-6; mu to 5e-6, since
// the fit's cost tolerance (1e-10 on the negative log-likelihood) pins the
// minimum along its flattest direction only to about 1e-5 of sigma; chi2 to
// 1e-6. The analytic path, exact to order eps^2, is held to 0.05 eps^2 sigma
// of the reference and to 1e-6 sigma of its own result at s = 1.
// "outside_radius" lies outside the analytic path's validity radius at every
// s, so that path refuses and auto falls back to numerical-paper. The
// Bartlett diagnostics inverted the information matrix of mu and the thetas
// with mu in the unit of the values, and the inverse's relative tolerance
// then dropped the thetas in small units and mu in large ones: their factors
// changed with s, and at s = 1e-6 they failed as "non-positive Bartlett
// profile scale". Now they agree with those of s = 1 to 1e-6.
TEST(CombineMeasurementsCommand, ErrorOnErrorResultDoesNotDependOnTheUnit) {
  WorkDir dir;
  const json ref =
      json::parse(slurp((kSource / "tools/reference/combination_scale/gvm_scale_reference.json").string()));
  for (const std::string name : {"ill_conditioned", "outside_radius"}) {
    const json& c = ref[name];
    const double sigma = c["sigma"];
    double eps = 0.0;
    for (const auto& syst : c["systematics"]) eps = std::max(eps, syst["error_on_error"].get<double>());
    std::map<std::string, json> at_one;
    for (const double s : {1.0, 1e-6, 1e-3, 1e3, 1e6}) {
      std::ofstream("scaled.json") << scaled_spec(c, s).dump();
      for (const auto& solver : kSolvers) {
        const std::string at = name + " " + solver + " at scale " + std::to_string(s);
        const RunResult r = run_tarvelin({"combine-measurements", "-i", "scaled.json", "--solver", solver});
        if (name == "outside_radius" && solver == "analytic-perturbative") {
          EXPECT_EQ(r.exit_code, 1) << at;
          EXPECT_NE(r.err.find("outside the Eq. (29)/(60) validity radius"), std::string::npos) << at << r.err;
          continue;
        }
        ASSERT_EQ(r.exit_code, 0) << at << ": " << r.err;
        EXPECT_EQ(r.err, "") << at;  // no warning of a fit stopped short
        const json out = json::parse(r.out);
        EXPECT_TRUE(out["converged"].get<bool>()) << at;
        if (solver == "auto" && name == "outside_radius") {
          EXPECT_EQ(out["diagnostics"]["effective_solver"], "numerical-paper") << at;
        }
        const json& ci = out["confidence_interval"];
        const double got[] = {out["mu_hat"].get<double>() / s, ci["lower"].get<double>() / s,
                              ci["upper"].get<double>() / s, ci["sigma"].get<double>() / s,
                              ci["half_width"].get<double>() / s};
        const double chi2 = out["goodness_of_fit"]["chi2"];
        const double want[] = {c["mu_hat"], c["lower"], c["upper"], c["sigma"], c["half_width"]};
        const char* names[] = {"mu_hat", "lower", "upper", "sigma", "half_width"};
        const bool analytic = out["optimizer"]["method"] == "analytic_perturbative_order_eps2";
        const json& bartlett = out["diagnostics"]["bartlett"];
        EXPECT_TRUE(bartlett["supported"].get<bool>()) << at << " " << bartlett["unsupported_reason"];
        if (s == 1.0) at_one[solver] = json{{"got", got}, {"chi2", chi2}, {"bartlett", bartlett}};
        const json& one = at_one[solver];
        // The Bartlett factors have no unit; sigma_star has that of mu.
        for (const char* key : {"b_mu_theta", "b_tilde_theta", "b_q", "q_star", "sigma_star"}) {
          if (!bartlett[key].is_number() || !one["bartlett"][key].is_number()) {
            ADD_FAILURE() << at << " bartlett " << key << " missing";
            continue;
          }
          const double unit = std::string(key) == "sigma_star" ? s : 1.0;
          const double want_b = one["bartlett"][key];
          EXPECT_NEAR(bartlett[key].get<double>() / unit, want_b, 1e-6 * std::max(1.0, std::fabs(want_b)))
              << at << " bartlett " << key;
        }
        for (int k = 0; k < 5; ++k) {
          const double tol = (analytic ? 0.05 * eps * eps : k == 0 ? 5e-6 : 1e-6) * sigma;
          EXPECT_NEAR(got[k], want[k], tol) << at << " " << names[k];
          EXPECT_NEAR(got[k], one["got"][k].get<double>(), (k == 0 && !analytic ? 5e-6 : 1e-6) * sigma)
              << at << " " << names[k] << " against scale 1";
        }
        EXPECT_NEAR(chi2, c["chi2"].get<double>(), analytic ? eps * eps : 1e-6) << at;
        EXPECT_NEAR(chi2, one["chi2"].get<double>(), 1e-6) << at << " against scale 1";
      }
    }
  }
}

// Four measurements of which the second is a copy of the first: the total
// covariance has rank 3. The combination used to count n - 1 = 3 degrees of
// freedom (p 0.6098) without a word; the pseudo-inverse estimate of numpy
// (tools/reference/combination_singular/singular_blue_reference.json) has
// rank - 1 = 2 (p 0.4018). Now the estimate is numpy's in every unit, with
// 2 degrees of freedom and a warning naming the two dependent measurements.
// With an error on error, every solver counts the same 2 and gives the
// combination of the three distinct measurements.
TEST(CombineMeasurementsCommand, SingularCovarianceUsesItsRank) {
  WorkDir dir;
  const json c =
      json::parse(slurp((kSource / "tools/reference/combination_singular/singular_blue_reference.json").string()));
  for (const double s : {1.0, 1e3, 1e6}) {
    const std::string at = "scale " + std::to_string(s);
    std::ofstream("singular.json") << scaled_spec(c, s).dump();
    const RunResult r = ok_run({"combine-measurements", "-i", "singular.json"});
    const json out = json::parse(r.out);
    EXPECT_NEAR(out["mu_hat"].get<double>() / s, c["mu_hat"].get<double>(), 1e-10) << at;
    EXPECT_NEAR(out["confidence_interval"]["sigma"].get<double>() / s, c["sigma"].get<double>(), 1e-10) << at;
    EXPECT_NEAR(out["goodness_of_fit"]["chi2"].get<double>(), c["chi2"].get<double>(), 1e-8) << at;
    EXPECT_EQ(out["goodness_of_fit"]["df"], c["df"]) << at;
    EXPECT_NEAR(out["goodness_of_fit"]["p_value"].get<double>(), c["p_value"].get<double>(), 1e-9) << at;
    EXPECT_NE(r.err.find("WARN the covariance of measurements `m0`, `m1` is singular (rank 3 of 4)"), std::string::npos)
        << at << ": " << r.err;
  }

  json with_copy = c;
  with_copy["systematics"][0]["error_on_error"] = 0.3;
  json without_copy = with_copy;
  const std::vector<std::size_t> keep = {0, 2, 3};
  auto pick = [&](const json& m) {
    json out = json::array();
    for (std::size_t i : keep) {
      json row = json::array();
      for (std::size_t j : keep) row.push_back(m[i][j]);
      out.push_back(row);
    }
    return out;
  };
  without_copy["values"] = json::array();
  without_copy["systematics"][0]["magnitudes"] = json::array();
  for (std::size_t i : keep) {
    without_copy["values"].push_back(c["values"][i]);
    without_copy["systematics"][0]["magnitudes"].push_back(c["systematics"][0]["magnitudes"][i]);
  }
  without_copy["stat_covariance"] = pick(c["stat_covariance"]);
  without_copy["systematics"][0]["corr"] = pick(c["systematics"][0]["corr"]);
  std::ofstream("with_copy.json") << scaled_spec(with_copy, 1.0).dump();
  std::ofstream("without_copy.json") << scaled_spec(without_copy, 1.0).dump();
  for (const auto& solver : kSolvers) {
    const json a = json::parse(ok_run({"combine-measurements", "-i", "with_copy.json", "--solver", solver}).out);
    const json b = json::parse(ok_run({"combine-measurements", "-i", "without_copy.json", "--solver", solver}).out);
    EXPECT_EQ(a["goodness_of_fit"]["df"], 2) << solver;
    EXPECT_NEAR(a["mu_hat"].get<double>(), b["mu_hat"].get<double>(), 1e-6) << solver;
    EXPECT_NEAR(a["goodness_of_fit"]["chi2"].get<double>(), b["goodness_of_fit"]["chi2"].get<double>(), 1e-6) << solver;
    EXPECT_NEAR(a["goodness_of_fit"]["p_value"].get<double>(), b["goodness_of_fit"]["p_value"].get<double>(), 1e-6)
        << solver;
  }
}

// A correlation outside [-1, 1] is a slip: it was regularised and combined
// (exit 0). Now it is refused, naming the entry, and nothing is written.
TEST(CombineMeasurementsCommand, CorrelationOutsideItsRangeIsRefused) {
  WorkDir dir;
  std::ofstream("bad.json")
      << spec_document(
             {1.0, 2.0}, json{{1.0, 0.0}, {0.0, 1.0}},
             json::array({{{"name", "syst"}, {"magnitudes", {0.5, 1.0}}, {"corr", {{1.0, 1.5}, {1.5, 1.0}}}}}))
             .dump();
  const RunResult r = run_tarvelin({"combine-measurements", "-i", "bad.json", "-o", "out.json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Validation error: systematics[0].corr[0][1] must be a correlation in [-1, 1], got 1.5\n");
  EXPECT_FALSE(fs::exists("out.json"));
}

// A correlation matrix with a negative eigenvalue (-0.8 of the equal
// off-diagonals -0.9, or the singular +-1 form with -1) was used as written
// without an error on its error and lifted by 0.8 on its diagonal with one,
// both in silence (0.92290 against 0.98634): the systematic's variance grew
// 80%. It is refused, naming the systematic and the eigenvalue, with or
// without an error on its error, and from the tables as well.
TEST(CombineMeasurementsCommand, CorrelationThatIsNotPositiveSemidefiniteIsRefused) {
  WorkDir dir;
  const json stat = {{0.04, 0.0, 0.0}, {0.0, 0.05, 0.0}, {0.0, 0.0, 0.06}};
  const json equal = {{1.0, -0.9, -0.9}, {-0.9, 1.0, -0.9}, {-0.9, -0.9, 1.0}};
  const json signs = {{1.0, 1.0, -1.0}, {1.0, 1.0, 1.0}, {-1.0, 1.0, 1.0}};
  for (const auto& [corr, eigenvalue] : {std::pair{equal, "-0.8"}, std::pair{signs, "-1"}}) {
    for (const double eps : {0.0, 0.3}) {
      const json systs =
          json::array({{{"name", "width"},
                        {"magnitudes", {0.1, 0.2, 0.15}},
                        {"corr", {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}}},
                       {{"name", "scale"}, {"magnitudes", {0.2, 0.3, 0.25}}, {"corr", corr}, {"error_on_error", eps}}});
      std::ofstream("bad.json") << spec_document({1.0, 1.1, 0.9}, stat, systs).dump();
      const RunResult r = run_tarvelin({"combine-measurements", "-i", "bad.json", "-o", "out.json"});
      EXPECT_EQ(r.exit_code, 1) << eigenvalue << " " << eps;
      EXPECT_EQ(r.err, std::string("Error: Validation error: systematics[1].corr must be positive semidefinite, as a "
                                   "correlation matrix is: systematic 'scale' has the smallest eigenvalue ") +
                           eigenvalue + "\n")
          << eps;
      EXPECT_FALSE(fs::exists("out.json"));
    }
  }
  std::ofstream("m.csv") << "name,value\na,1.0\nb,1.1\nc,0.9\n";
  std::ofstream("s.csv") << "measurement,a,b,c\na,0.04,0,0\nb,0,0.05,0\nc,0,0,0.06\n";
  std::ofstream("sys.csv") << "systematic,measurement,magnitude,error_on_error,aux_mean\n"
                              "scale,a,0.2,,\nscale,b,0.3,,\nscale,c,0.25,,\n";
  std::ofstream("corr.csv") << "systematic,row_measurement,col_measurement,corr\n"
                               "scale,a,b,-0.9\nscale,a,c,-0.9\nscale,b,c,-0.9\n";
  const RunResult b =
      run_tarvelin({"combine-measurements-build-spec", "--measurements", "m.csv", "--stat-covariance", "s.csv",
                    "--systematics", "sys.csv", "--correlations", "corr.csv", "-o", "spec.json"});
  EXPECT_EQ(b.exit_code, 1);
  EXPECT_EQ(b.err,
            "Error: failed to build the combination from the tables (measurements m.csv, stat_covariance s.csv, "
            "systematics sys.csv, correlations corr.csv)\n\nCaused by:\n    Validation error: systematics[0].corr must "
            "be positive semidefinite, as a correlation matrix is: systematic 'scale' has the smallest eigenvalue "
            "-0.8\n");
  EXPECT_FALSE(fs::exists("spec.json"));
}

// A fixed systematic's aux_mean was ignored while an uncertain one's centred
// its nuisance parameters: the result jumped 0.75 sigma between
// error_on_error 0 and 1e-4. Now both move the
// measurements by aux_mean times the magnitudes: the closed form is scipy's
// BLUE of the shifted values under every solver, error_on_error 1e-4 gives
// nearly the same, and the spec built from tables with an aux_mean column
// combines alike (tests/combination/reference/gvm_reference.json,
// "fixed_aux_mean").
TEST(CombineMeasurementsCommand, FixedSystematicIsCentredAtItsAuxMean) {
  WorkDir dir;
  const json ref = reference()["fixed_aux_mean"];
  const json& closed = ref["closed_form"];
  const json& gvm = ref["gvm"];
  std::ofstream("fixed.json") << spec_document(closed["values"].get<std::vector<double>>(), closed["stat_covariance"],
                                               closed["systematics"])
                                     .dump();
  std::ofstream("uncertain.json")
      << spec_document(gvm["values"].get<std::vector<double>>(), gvm["stat_covariance"], gvm["systematics"]).dump();
  for (const auto& solver : kSolvers) {
    const json f = json::parse(ok_run({"combine-measurements", "-i", "fixed.json", "--solver", solver}).out);
    EXPECT_NEAR(f["mu_hat"].get<double>(), closed["mu_hat"].get<double>(), 1e-12) << solver;
    EXPECT_NEAR(f["confidence_interval"]["sigma"].get<double>(), closed["sigma"].get<double>(), 1e-12) << solver;
    EXPECT_NEAR(f["goodness_of_fit"]["chi2"].get<double>(), closed["chi2"].get<double>(), 1e-10) << solver;
    const json u = json::parse(ok_run({"combine-measurements", "-i", "uncertain.json", "--solver", solver}).out);
    EXPECT_NEAR(u["mu_hat"].get<double>(), gvm["mu_hat"].get<double>(), 1e-6) << solver;
    EXPECT_NEAR(u["mu_hat"].get<double>(), f["mu_hat"].get<double>(), 1e-3 * closed["sigma"].get<double>()) << solver;
  }
  EXPECT_GT(std::fabs(closed["mu_hat"].get<double>() - closed["unshifted"]["mu_hat"].get<double>()),
            0.7 * closed["sigma"].get<double>());

  const json& s = closed["systematics"];
  std::ofstream("m.csv") << "name,value\nm0,1.10\nm1,0.95\nm2,1.02\n";
  std::ofstream("s.csv") << "measurement,m0,m1,m2\nm0,0.010,0.002,0\nm1,0.002,0.012,0\nm2,0,0,0.008\n";
  std::ofstream("sys.csv") << "systematic,measurement,magnitude,error_on_error,aux_mean\n"
                              "calib,m0,0.03,0,1.6\ncalib,m1,0.02,0,1.6\ncalib,m2,0.04,0,1.6\n"
                              "lumi,m0,0.02,0,0\nlumi,m1,0.02,0,0\nlumi,m2,0.02,0,0\n";
  std::ofstream("corr.csv") << "systematic,row_measurement,col_measurement,corr\n"
                               "calib,m0,m1,0.5\ncalib,m0,m2,0.3\ncalib,m1,m2,0.4\n"
                               "lumi,m0,m1,1\nlumi,m0,m2,1\nlumi,m1,m2,1\n";
  ok_run({"combine-measurements-build-spec", "--measurements", "m.csv", "--stat-covariance", "s.csv", "--systematics",
          "sys.csv", "--correlations", "corr.csv", "-o", "built.json"});
  const json built = read_json("built.json");
  EXPECT_EQ(built["systematics"][0]["aux_mean"], 1.6);
  EXPECT_EQ(built["systematics"][0]["corr"], s[0]["corr"]);
  const json b = json::parse(ok_run({"combine-measurements", "-i", "built.json"}).out);
  EXPECT_NEAR(b["mu_hat"].get<double>(), closed["mu_hat"].get<double>(), 1e-12);
}

// confidence_interval.sigma was the standard error for the closed form and
// half the requested interval for the error-on-error solvers (about 2 sigma
// at --ci-level 0.95). Now sigma is the standard error under every solver
// (the closed form's, or half the 68.27% profile interval) and half_width
// half the requested one, against scipy (gvm_reference.json, "level_0.95").
TEST(CombineMeasurementsCommand, SigmaIsTheStandardErrorAtEveryLevel) {
  WorkDir dir;
  const json c = reference()["level_0.95"];
  std::ofstream("wide.json")
      << spec_document(c["values"].get<std::vector<double>>(), c["stat_covariance"], c["systematics"]).dump();
  const double width = (c["upper"].get<double>() - c["lower"].get<double>()) / 2.0;
  // The analytic path is exact to order eps^2, scaled by the interval's size.
  const double tol_analytic = 0.05 * 0.09 * width;
  for (const auto& solver : kSolvers) {
    const json out =
        json::parse(ok_run({"combine-measurements", "-i", "wide.json", "--solver", solver, "--ci-level", "0.95"}).out);
    const json& ci = out["confidence_interval"];
    const double tol = out["optimizer"]["method"] == "analytic_perturbative_order_eps2" ? tol_analytic : 1e-6;
    EXPECT_NEAR(ci["lower"].get<double>(), c["lower"].get<double>(), tol) << solver;
    EXPECT_NEAR(ci["upper"].get<double>(), c["upper"].get<double>(), tol) << solver;
    EXPECT_NEAR(ci["half_width"].get<double>(), width, tol) << solver;
    EXPECT_NEAR(ci["sigma"].get<double>(), c["standard_error"].get<double>(), tol) << solver;
  }
  std::ofstream("closed.json") << two_measurement_toy(0.75).dump();
  const json ref = reference()["closed_form"]["toy_rho075"];
  const json out = json::parse(ok_run({"combine-measurements", "-i", "closed.json", "--ci-level", "0.95"}).out);
  EXPECT_NEAR(out["confidence_interval"]["sigma"].get<double>(), ref["sigma"].get<double>(), 1e-12);
  EXPECT_NEAR(out["confidence_interval"]["half_width"].get<double>(), 1.959963984540054 * ref["sigma"].get<double>(),
              1e-12);
}

// Inside its validity radius the analytic path was taken by auto whatever
// the error on error: at eps 5 it gave sigma 0.0887 where the profile
// likelihood gives 0.1282 (scipy, tools/reference/combination_large_eoe).
// Auto now keeps it only where the exact profile agrees at its interval's
// ends, else it profiles the likelihood; a small eps stays analytic.
TEST(CombineMeasurementsCommand, AutoSolverFollowsTheLikelihoodAtLargeErrorsOnErrors) {
  WorkDir dir;
  const json ref =
      read_json((kSource / "tools/reference/combination_large_eoe/large_eoe_reference.json").string());
  for (const auto& fit : ref["fits"]) {
    const double eps = fit["error_on_error"];
    std::ofstream("spec.json") << spec_document(ref["values"].get<std::vector<double>>(), ref["stat_covariance"],
                                                json::array({{{"name", "model"},
                                                              {"magnitudes", ref["magnitudes"]},
                                                              {"corr", ref["corr"]},
                                                              {"error_on_error", eps}}}))
                                      .dump();
    const json out = json::parse(ok_run({"combine-measurements", "-i", "spec.json"}).out);
    const std::string at = "eps " + fit["error_on_error"].dump();
    const json& ci = out["confidence_interval"];
    EXPECT_EQ(out["diagnostics"]["effective_solver"], eps < 0.5 ? "analytic-perturbative" : "numerical-paper") << at;
    // The analytic path is the profile to order eps^2; a profiled one to its fits.
    const double tol = (eps < 0.5 ? 1e-3 : 1e-5) * fit["standard_error"].get<double>();
    EXPECT_NEAR(out["mu_hat"].get<double>(), fit["mu_hat"].get<double>(), tol) << at;
    EXPECT_NEAR(ci["sigma"].get<double>(), fit["standard_error"].get<double>(), tol) << at;
    EXPECT_NEAR(ci["half_width"].get<double>(), fit["half_width_068"].get<double>(), tol)
        << at;
  }
}

// The calibration drew toys with the quoted systematic errors held at the
// spec's, which calibrates a model without uncertain errors: E[q] near df
// (2.09) where toys of the model as written, every quoted variance drawn
// from its gamma distribution, give 2.86 and the Bartlett factor predicts
// 2.87, so the summary said the Bartlett correction made things worse. Now
// the quoted variances are drawn (numpy toys of the same model and
// generation point: tools/reference/combination_calibration).
TEST(CombineMeasurementsCalibrate, ToysDrawTheQuotedVariances) {
  WorkDir dir;
  const json ref = read_json((kSource / "tools/reference/combination_calibration/calibration_reference.json").string());
  std::ofstream("spec.json") << ref["spec"].dump();
  const json out = json::parse(ok_run({"combine-measurements-calibrate", "-i", "spec.json", "--solver",
                                       "numerical-paper", "--n-toys", "3000", "--seed", "11"})
                                   .out);
  const json& summary = out["summary"];
  const json& bartlett = out["reference"]["diagnostics"]["bartlett"];
  EXPECT_NEAR(out["reference"]["mu_hat"].get<double>(), ref["mu_hat"].get<double>(), 1e-6);
  EXPECT_NEAR(bartlett["sigma2_unbiased_estimates"][0].get<double>(), ref["variance_truth"].get<double>(), 1e-6);
  EXPECT_NEAR(2.0 * bartlett["q_scale"].get<double>(), ref["bartlett_mean_q"].get<double>(), 1e-6);
  const double sem = std::hypot(summary["sem_q"].get<double>(), ref["sem_q_drawn_quoted_variance"].get<double>());
  EXPECT_NEAR(summary["mean_q"].get<double>(), ref["mean_q_drawn_quoted_variance"].get<double>(), 3.0 * sem);
  EXPECT_GT(summary["mean_q"].get<double>() - ref["mean_q_held_quoted_variance"].get<double>(), 10.0 * sem);
  EXPECT_TRUE(summary["bartlett_improves_mean_q"].get<bool>());
  EXPECT_EQ(summary["toy_generation_method"],
            "measurement_side_gvm_unbiased_sigma2_star_gamma_quoted_variance_normalized_spec_original_theta");
}

// An uncertain systematic's nuisance parameters are centred at its aux_mean:
// aux_mean u with every measurement moved by u times the magnitudes is the
// same combination as u = 0. The fit was, but the unbiased variance
// estimates and the analytic path's validity radius took the distance of
// the thetas from 0, not from u (the analytic solver refused a fit well
// within its radius, and auto fell back), and the calibration toys were
// drawn about mu_gen without u's shift (E[q] 4.04 against 3.92, the mean
// sigma 0.583 against 0.557, in every solver and in the campaigns).
TEST(CombineMeasurementsCalibrate, UncertainSystematicIsCentredAtItsAuxMean) {
  WorkDir dir;
  const json block = {{1, 0.5, 0.5, 0.5}, {0.5, 1, 0.5, 0.5}, {0.5, 0.5, 1, 0.5}, {0.5, 0.5, 0.5, 1}};
  const json identity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const json full = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
  const std::vector<double> scale = {0.8, 0.6, 0.9, 0.5};
  const auto spec_with = [&](double u) {
    std::vector<double> values = {10.3, 9.1, 11.2, 10.0};
    for (std::size_t i = 0; i < values.size(); ++i) values[i] += u * scale[i];
    return spec_document(
        values, json{{0.5, 0, 0, 0}, {0, 0.5, 0, 0}, {0, 0, 0.5, 0}, {0, 0, 0, 0.5}},
        json::array({{{"name", "scale"}, {"magnitudes", scale}, {"corr", block}, {"error_on_error", 0.4}, {"aux_mean", u}},
                     {{"name", "model"}, {"magnitudes", {0.5, 0.7, 0.3, 0.6}}, {"corr", identity}, {"error_on_error", 0.3}},
                     {{"name", "lumi"}, {"magnitudes", {0.2, 0.2, 0.2, 0.2}}, {"corr", full}}}));
  };
  std::ofstream("centred.json") << spec_with(0.0).dump();
  std::ofstream("moved.json") << spec_with(0.8).dump();
  const auto near = [](const json& a, const json& b, double tol, const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i].get<double>(), b[i].get<double>(), tol) << what << i;
  };
  for (const auto& solver : kSolvers) {
    const json c = json::parse(ok_run({"combine-measurements", "-i", "centred.json", "--solver", solver}).out);
    const json m = json::parse(ok_run({"combine-measurements", "-i", "moved.json", "--solver", solver}).out);
    EXPECT_EQ(m["optimizer"]["method"], c["optimizer"]["method"]) << solver;
    EXPECT_NEAR(m["mu_hat"].get<double>(), c["mu_hat"].get<double>(), 1e-6) << solver;
    EXPECT_NEAR(m["confidence_interval"]["sigma"].get<double>(), c["confidence_interval"]["sigma"].get<double>(), 1e-7)
        << solver;
    near(m["diagnostics"]["bartlett"]["sigma2_unbiased_estimates"],
         c["diagnostics"]["bartlett"]["sigma2_unbiased_estimates"], 1e-7, solver + " sigma2_unbiased_estimates ");
    near(m["diagnostics"]["perturbative_validity"]["condition_values"],
         c["diagnostics"]["perturbative_validity"]["condition_values"], 1e-7, solver + " condition_values ");
  }
  for (const std::string solver : {"numerical", "numerical-paper", "auto"}) {
    const auto summary = [&](const std::string& spec) {
      return json::parse(ok_run({"combine-measurements-calibrate", "-i", spec, "--solver", solver, "--n-toys", "200",
                                 "--threads", "2"})
                             .out)["summary"];
    };
    const json c = summary("centred.json");
    const json m = summary("moved.json");
    for (const char* key : {"mean_q", "mean_q_star", "mean_sigma", "mean_sigma_star"})
      EXPECT_NEAR(m[key].get<double>(), c[key].get<double>(), 1e-6 * c[key].get<double>()) << solver << " " << key;
  }
  std::ofstream("scenarios.json") << json{{"schema_version", "tarvelin_measurement_combination_scenarios_v0"},
                                          {"scenarios",
                                           {{{"name", "both"},
                                             {"error_on_error",
                                              {{{"systematic", "scale"}, {"value", 0.4}},
                                               {{"systematic", "model"}, {"value", 0.3}}}}}}}}
                                         .dump();
  const auto campaign = [](const std::string& spec) {
    return json::parse(ok_run({"combine-measurements-calibration-campaign", "-i", spec, "--scenarios",
                               "scenarios.json", "--n-toys", "100", "--seeds", "1", "2", "--threads", "2"})
                           .out)["scenarios"][0]["calibration"];
  };
  const json c = campaign("centred.json");
  const json m = campaign("moved.json");
  EXPECT_NEAR(m["mean_of_mean_q"].get<double>(), c["mean_of_mean_q"].get<double>(),
              1e-6 * c["mean_of_mean_q"].get<double>());
}

// A name given twice would stand for two rows of one table (and a scenario
// naming a systematic would reach both).
TEST(CombineMeasurementsCommand, NamesGivenTwiceAreRefused) {
  WorkDir dir;
  const json syst = {{"name", "syst"}, {"magnitudes", {0.5, 1.0}}, {"corr", {{1.0, 0.0}, {0.0, 1.0}}}};
  json twice_measured = two_measurement_toy(0.0);
  twice_measured["measurements"][1]["name"] = "m0";
  const std::vector<std::pair<json, std::string>> cases = {
      {twice_measured, "duplicate measurement name 'm0'"},
      {spec_document({1.5, -1.5}, json{{1.0, 0.0}, {0.0, 1.0}}, json::array({syst, syst})),
       "duplicate systematic name 'syst'"},
  };
  for (const auto& [doc, message] : cases) {
    std::ofstream("twice.json") << doc.dump();
    const RunResult r = run_tarvelin({"combine-measurements", "-i", "twice.json", "-o", "out.json"});
    EXPECT_EQ(r.exit_code, 1) << message;
    EXPECT_EQ(r.err, "Error: Validation error: " + message + "\n");
    EXPECT_FALSE(fs::exists("out.json")) << message;
  }
}

TEST(CombineMeasurementsBuildSpec, TablesYamlAndJsonManifestGiveTheSameSpec) {
  WorkDir dir;
  const std::string t = fixture("tables/");
  ok_run({"combine-measurements-build-spec", "--poi", "m_top", "--measurements", t + "measurements.csv",
          "--stat-covariance", t + "stat_covariance.csv", "--systematics", t + "systematics.csv", "--correlations",
          t + "correlations.csv", "-o", "direct.json"});
  ok_run({"combine-measurements-build-spec", "--manifest", t + "manifest.yaml", "-o", "yaml.json"});
  const RunResult json_manifest = ok_run({"combine-measurements-build-spec", "--manifest", t + "manifest.json"});
  const std::string direct = slurp("direct.json");
  EXPECT_EQ(slurp("yaml.json"), direct);
  EXPECT_EQ(json_manifest.out, direct + "\n");
  // Sources in name order, "res" with the identity it was given by default.
  expect_golden("spec_from_tables.json", direct);

  // The tables add up to the covariance [[1, 1.8], [1.8, 4]].
  const json result = json::parse(ok_run({"combine-measurements", "-i", "direct.json"}).out);
  EXPECT_NEAR(result["mu_hat"].get<double>(), 9.42857142857143, 1e-12);
  EXPECT_NEAR(result["confidence_interval"]["sigma"].get<double>(), 0.7367883976130073, 1e-12);
  EXPECT_EQ(result["poi"], "m_top");

  // Without --poi the direct way names it "mu"; no systematics give [].
  const json bare = json::parse(ok_run({"combine-measurements-build-spec", "--measurements", t + "measurements.csv",
                                        "--stat-covariance", t + "stat_covariance.csv"})
                                    .out);
  EXPECT_EQ(bare["poi"], "mu");
  EXPECT_EQ(bare["systematics"], json::array());
}

TEST(CombineMeasurementsBuildSpec, OptionChecksComeBeforeAnyRead) {
  WorkDir dir;
  const std::string kCombined =
      "Error: --manifest cannot be combined with --poi, --measurements, --stat-covariance, --systematics, or "
      "--correlations\n";
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--manifest", "absent.yaml", "--poi", "x"}, kCombined},
      {{"--manifest", "absent.yaml", "--correlations", "absent.csv"}, kCombined},
      {{}, "Error: --measurements is required unless --manifest is provided\n"},
      {{"--stat-covariance", "absent.csv"}, "Error: --measurements is required unless --manifest is provided\n"},
      {{"--measurements", "absent.csv"}, "Error: --stat-covariance is required unless --manifest is provided\n"},
      // The measurements table is read first.
      {{"--measurements", "absent.csv", "--stat-covariance", "absent2.csv"},
       "Error: cannot read absent.csv: No such file or directory (os error 2)\n"},
      {{"--manifest", "absent.yaml"},
       "Error: Validation error: failed to read measurement-combination manifest 'absent.yaml': cannot read "
       "absent.yaml: No such file or "
       "directory (os error 2)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"combine-measurements-build-spec", "-o", "spec.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_EQ(r.err, c.error);
    EXPECT_FALSE(fs::exists("spec.json")) << c.error;
  }
}

// The four fixture tables, with one of them replaced, through the direct
// way; writes spec.json in the working directory on success.
const std::array<const char*, 4> kTables = {"measurements.csv", "stat_covariance.csv", "systematics.csv",
                                            "correlations.csv"};

RunResult build_spec_with(const std::string& table, const std::string& text) {
  std::vector<std::string> paths;
  for (const char* t : kTables) {
    const std::string name = t;
    if (name == table) {
      std::ofstream(name, std::ios::binary) << text;
      paths.push_back(name);
    } else {
      paths.push_back(fixture("tables/" + name));
    }
  }
  return run_tarvelin({"combine-measurements-build-spec", "--poi", "m_top", "--measurements", paths[0],
                       "--stat-covariance", paths[1], "--systematics", paths[2], "--correlations", paths[3], "-o",
                       "spec.json"});
}

// One text replaced by another, once, in the fixture table.
std::string fixture_table_with(const std::string& table, const std::string& from, const std::string& to) {
  std::string text = slurp(fixture("tables/" + table));
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << table << ": " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(CombineMeasurementsBuildSpec, TableSlipsAreRefused) {
  WorkDir dir;
  struct Case {
    const char* table;
    const char* from;  // nullptr: `to` is the whole table
    const char* to;
    std::string err;
  };
  const Case cases[] = {
      // Dropped, the row would leave bkg uncorrelated and move m_top from
      // 9.4286 +- 0.7368 to 9.8644 +- 0.9781.
      {"correlations.csv", "bkg,atlas", "bkgg,atlas",
       "Validation error: correlations table references unknown systematic 'bkgg' (did you mean 'bkg'?)"},
      {"correlations.csv", "corr", "cor",
       "Validation error: invalid correlations table: CSV deserialize error: record 1 (line: 2, byte: 47): "
       "unknown column `cor` (did you mean `corr`?)"},
      {"systematics.csv", "magnitude", "magnitud", "unknown column `magnitud` (did you mean `magnitude`?)"},
      {"systematics.csv", "aux_mean\n", "magnitude\n", "duplicate field `magnitude`"},
      {"systematics.csv", "bkg,cms", "bkg,cmss",
       "Validation error: systematics table references unknown measurement 'cmss' (did you mean 'cms'?)"},
      {"systematics.csv", nullptr,
       "systematic,measurement,magnitude,error_on_error\nscale,atlas,0.6,0\nscale,cms,1.2,0\nbkg,atlas,0.6,-0.1\n"
       "bkg,cms,0.8,-0.1\n",
       "Validation error: systematics[0].error_on_error must be >= 0"},
      {"systematics.csv", "res,cms,0,0,0", "res,cms,0,0", "found record with 4 fields, but the previous record has 5"},
      {"measurements.csv", nullptr, "name,value,unit\natlas,10,GeV\ncms,11,GeV\n",
       "unknown column `unit` (expected one of `name`, `value`)"},
      {"measurements.csv", "cms,11", "cms,11,5", "found record with 3 fields"},
      {"measurements.csv", "cms,11", "cms,11abc", "field 1: invalid float literal"},
      {"stat_covariance.csv", "atlas,cms\n", "atlas,cms,cms\n",
       "Validation error: stat_covariance header names measurement 'cms' more than once"},
      {"stat_covariance.csv", "atlas,cms\n", "atlsa,cms\n",
       "Validation error: stat_covariance header names unknown measurement 'atlsa' (did you mean 'atlas'?)"},
      {"stat_covariance.csv", "cms,0.6", "cmss,0.6",
       "Validation error: stat_covariance row 'cmss' does not match any measurement name (did you mean 'cms'?)"},
      {"stat_covariance.csv", "0.28", "0.28.5", "stat_covariance contains a non-numeric entry: invalid float literal"},
      {"stat_covariance.csv", "0.28", "-0.28", "Validation error: stat_covariance must be positive semidefinite"},
  };
  for (const auto& c : cases) {
    fs::remove("spec.json");
    const RunResult r = build_spec_with(c.table, c.from ? fixture_table_with(c.table, c.from, c.to) : c.to);
    EXPECT_EQ(r.exit_code, 1) << c.table << ": " << c.to;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.table << ": " << c.to << "\n-> " << r.err;
    // The files are named with the tables they hold.
    EXPECT_NE(r.err.find("failed to build the combination from the tables (measurements "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists("spec.json")) << c.to;
  }
  // Through a manifest, the manifest and its tables are named.
  for (const char* table : kTables) {
    fs::copy_file(fixture(std::string("tables/") + table), table, fs::copy_options::overwrite_existing);
  }
  std::ofstream("correlations.csv", std::ios::binary)
      << fixture_table_with("correlations.csv", "bkg,atlas", "bkgg,atlas");
  std::ofstream("manifest.yaml", std::ios::binary) << slurp(fixture("tables/manifest.yaml"));
  const RunResult r =
      run_tarvelin({"combine-measurements-build-spec", "--manifest", "manifest.yaml", "-o", "spec.json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error: Validation error: the tables of measurement-combination manifest 'manifest.yaml' "
                       "(measurements 'measurements.csv', stat_covariance 'stat_covariance.csv', systematics "
                       "'systematics.csv', correlations 'correlations.csv'): correlations table references unknown "
                       "systematic 'bkgg' (did you mean 'bkg'?)"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists("spec.json"));
}

// Every header name of the fixture tables changed by one letter is refused
// naming it, and every number given a junk suffix is refused; the unchanged
// tables build (TablesYamlAndJsonManifestGiveTheSameSpec). The first header
// cell of the covariance table labels its row-name column and is not read.
TEST(CombineMeasurementsBuildSpec, EveryHeaderAndNumberOfTheTablesIsRead) {
  WorkDir dir;
  for (const char* table : kTables) {
    const CsvRows rows = split_csv_rows(slurp(fixture(std::string("tables/") + table)));
    const bool labelled = std::string(table) == "stat_covariance.csv";
    for (std::size_t j = labelled ? 1 : 0; j < rows[0].size(); ++j) {
      const std::string name = rows[0][j];
      for (const std::string& slip : one_letter_slips(name)) {
        auto changed = rows;
        changed[0][j] = slip;
        const RunResult r = build_spec_with(table, join_csv_rows(changed));
        EXPECT_EQ(r.exit_code, 1) << table << ": " << name << " -> " << slip;
        EXPECT_NE(r.err.find(slip), std::string::npos) << table << ": " << slip << "\n" << r.err;
      }
    }
    for (std::size_t i = 1; i < rows.size(); ++i) {
      for (std::size_t j = 0; j < rows[i].size(); ++j) {
        const std::string& cell = rows[i][j];
        if (cell.empty() || cell.find_first_not_of("0123456789.-") != std::string::npos) continue;
        auto changed = rows;
        changed[i][j] += "x";
        const RunResult r = build_spec_with(table, join_csv_rows(changed));
        EXPECT_EQ(r.exit_code, 1) << table << ": " << changed[i][j];
        EXPECT_NE(r.err.find("invalid float literal"), std::string::npos) << table << ": " << r.err;
      }
    }
  }
}

}  // namespace
