// combine-measurements on combinations in which some or all measurements have
// no statistical error, so that their whole error is a systematic whose size
// is itself uncertain, against the scipy numbers of
// tools/reference/combination_uncertain_only/uncertain_only_reference.json
// (the gamma-variance likelihood minimised from many starts with the
// residuals of those measurements held at 0; Cowan's closed form where there
// is one):
// - "basic": four measurements, each with only its own uncertain systematic.
//   Every solver used to print the mu bounds [-109.8, 132.6] as the interval
//   with converged true and stability stable, and mu 10.86 or 9.23 where the
//   closed form gives 10.791: the precision of a zero statistical covariance
//   is 0, so the data weighed nothing;
// - "mixed": three measurements, two without statistical error, an ordinary
//   common systematic: mu came out 5.405 [5.115, 5.702] (0.17 sigma off)
//   with converged true, those two measurements' constraint dropped;
// - "single", "blue" (error on error 0, the covariance-weighted mean) and
//   "partial" (statistical errors, an uncertain systematic on two of three
//   measurements), the neighbouring cases;
// - "nearly_exact": "basic" with statistical errors of 1e-6, 2e-6 of its
//   systematics: the joint fit of mu and the thetas stopped in the narrow
//   valley of the thetas at mu 10.862 (0.25 sigma off) with converged true,
//   and the Bartlett factors, whose information matrix lost the direction
//   tying mu to the thetas, jumped (b_mu_theta 5e-12 where the limit of
//   "basic" is 0.435); now they are those of "basic".
// Each in units 1e-6, 1 and 1e6, under every solver, and with every
// systematic's correlation written two ways towards the measurements it does
// not act on (where its magnitude is 0), which leaves its covariance as it
// is: the number of its nuisance parameters was the rank of the correlation,
// 4 for the identity and 1 for ones, and "partial" gave mu 7.2669 for the one
// spelling against 7.2627 for the other. Both spellings now give the same
// numbers, the diagnostics included (theta norms are taken over the
// measurements a systematic acts on).
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "combination_test_support.hpp"

namespace {

using namespace qx::cli::testing::combination;

const std::vector<std::string> kEverySolver = {"numerical", "numerical-paper", "analytic-perturbative", "auto"};

json uncertain_only_reference() {
  return json::parse(
      slurp((kSource / "tools/reference/combination_uncertain_only/uncertain_only_reference.json").string()));
}

// The systematic with entry (i, j) of its correlation taken from
// (p(i), p(j)), p(i) = i where it acts (magnitude not 0) and the first
// measurement it acts on elsewhere: the same covariance, another matrix
// (ones for a systematic of one measurement, rank 2 for "partial").
json respelled(json syst) {
  const std::vector<double> m = syst["magnitudes"];
  std::vector<std::size_t> p(m.size());
  const auto first =
      static_cast<std::size_t>(std::find_if(m.begin(), m.end(), [](double x) { return x != 0.0; }) - m.begin());
  for (std::size_t i = 0; i < m.size(); ++i) p[i] = m[i] != 0.0 ? i : first;
  const json c = syst["corr"];
  for (std::size_t i = 0; i < m.size(); ++i) {
    for (std::size_t j = 0; j < m.size(); ++j) syst["corr"][i][j] = c[p[i]][p[j]];
  }
  return syst;
}

// Case c in units s (values and magnitudes times s, covariances times s^2),
// its correlations respelled or not, its statistical variances raised by
// extra (in units 1).
json document(const json& c, double s, bool respell, double extra = 0.0) {
  std::vector<double> values;
  for (double v : c["values"]) values.push_back(v * s);
  json stat = c["stat_covariance"];
  for (std::size_t i = 0; i < stat.size(); ++i) {
    for (std::size_t j = 0; j < stat.size(); ++j)
      stat[i][j] = (stat[i][j].get<double>() + (i == j ? extra : 0.0)) * s * s;
  }
  json systs = json::array();
  for (json syst : c["systematics"]) {
    for (auto& x : syst["magnitudes"]) x = x.get<double>() * s;
    systs.push_back(respell ? respelled(syst) : syst);
  }
  return spec_document(values, stat, systs);
}

TEST(CombineMeasurementsExact, EverySolverGivesTheReferenceInEveryUnitAndSpelling) {
  WorkDir dir;
  const json ref = uncertain_only_reference();
  struct Case {
    std::string name;
    std::string reference;
    double extra;
  };
  const Case cases[] = {{"basic", "basic", 0.0}, {"single", "single", 0.0},   {"mixed", "mixed", 0.0},
                        {"blue", "blue", 0.0},   {"partial", "partial", 0.0}, {"nearly_exact", "basic", 1e-12}};
  std::map<std::string, json> limit;  // the Bartlett factors of "basic" by spelling, unit and solver
  // The diagnostics of one spelling are those of the other: variance
  // scales, theta norms, validity conditions and Bartlett factors, to the
  // precision of the fits (mu to a few 1e-6 of sigma).
  const auto same_diagnostics = [](const json& a, const json& b, const std::string& at) {
    const auto near = [&](const json& x, const json& y, const std::string& what) {
      ASSERT_EQ(x.size(), y.size()) << at << " " << what;
      for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(x[i].get<double>(), y[i].get<double>(), 1e-5 * std::max(1.0, std::fabs(y[i].get<double>())))
            << at << " " << what << "[" << i << "]";
      }
    };
    near(a["profiled_variance_scales"], b["profiled_variance_scales"], "variance scales");
    near(a["theta_l2_norms"], b["theta_l2_norms"], "theta norms");
    near(a["perturbative_validity"]["condition_values"], b["perturbative_validity"]["condition_values"], "conditions");
    for (const char* factor : {"b_mu_theta", "b_tilde_theta", "b_q"}) {
      if (!b["bartlett"][factor].is_number()) continue;
      near(json::array({a["bartlett"][factor]}), json::array({b["bartlett"][factor]}), factor);
    }
  };
  for (const Case& k : cases) {
    std::map<std::string, json> as_written;  // by unit and solver
    const json& c = ref[k.reference];
    const double sigma = (c["upper"].get<double>() - c["lower"].get<double>()) / 2.0;
    double eps = 0.0;
    for (const auto& syst : c["systematics"]) eps = std::max(eps, syst["error_on_error"].get<double>());
    const bool closed_form = eps == 0.0;
    const double want[] = {c["mu_hat"], c["lower"], c["upper"]};
    const char* names[] = {"mu_hat", "lower", "upper"};
    for (const bool respell : {false, true}) {
      for (const double s : {1.0, 1e-6, 1e6}) {
        std::ofstream("spec.json") << document(c, s, respell, k.extra).dump();
        for (const auto& solver : kEverySolver) {
          const std::string at = k.name + (respell ? " respelled " : " ") + solver + " at scale " + std::to_string(s);
          const RunResult r = run_tarvelin({"combine-measurements", "-i", "spec.json", "--solver", solver});
          if (solver == "analytic-perturbative" && r.exit_code == 1) {
            // Outside its validity radius the analytic path refuses ("basic").
            EXPECT_EQ(r.err,
                      "Error: Computation error: analytic perturbative path is outside the Eq. (29)/(60) validity "
                      "radius\n")
                << at;
            EXPECT_EQ(k.reference, "basic") << at;
            continue;
          }
          ASSERT_EQ(r.exit_code, 0) << at << ": " << r.err;
          EXPECT_EQ(r.err, "") << at;
          const json out = json::parse(r.out);
          EXPECT_TRUE(out["converged"].get<bool>()) << at;
          EXPECT_EQ(out["stability"], "stable") << at;
          const std::string method = out["optimizer"]["method"];
          EXPECT_EQ(method == "closed_form_blue", closed_form) << at << " " << method;
          const bool analytic = method == "analytic_perturbative_order_eps2";
          const json& ci = out["confidence_interval"];
          const double got[] = {out["mu_hat"].get<double>() / s, ci["lower"].get<double>() / s,
                                ci["upper"].get<double>() / s};
          for (int i = 0; i < 3; ++i) {
            // In standard errors: the analytic path is exact to order eps^2,
            // the fits pin mu to a few 1e-6 of sigma.
            const double tol = (analytic ? 0.05 * eps * eps : i == 0 ? 5e-6 : 1e-6) * sigma;
            EXPECT_NEAR(got[i], want[i], tol) << at << " " << names[i];
          }
          EXPECT_NEAR(out["goodness_of_fit"]["chi2"].get<double>(), c["chi2"].get<double>(),
                      analytic ? eps * eps : 1e-6)
              << at;
          const std::string unit_solver = solver + std::to_string(s);
          if (!respell) as_written[unit_solver] = out["diagnostics"];
          if (respell) same_diagnostics(out["diagnostics"], as_written[unit_solver], at);
          const std::string key = std::string(respell ? "respelled " : "") + unit_solver;
          const json& bartlett = out["diagnostics"]["bartlett"];
          if (k.name == "basic") limit[key] = bartlett;
          if (k.name != "nearly_exact") continue;
          for (const char* factor : {"b_mu_theta", "b_q", "sigma_star"}) {
            const double want_b = limit[key][factor];
            EXPECT_NEAR(bartlett[factor].get<double>(), want_b, 1e-6 * std::fabs(want_b)) << at << " " << factor;
          }
        }
      }
    }
  }
}

// A measurement without statistical error and without any systematic would
// fix mu exactly; the pseudo-inverse of the total covariance dropped it
// instead and combined the others (mu 2.0, exit 0, a warning calling it a
// copy of another). Now it is refused, naming it, with or without an error
// on error, and nothing is written.
TEST(CombineMeasurementsExact, MeasurementWithoutAnyErrorIsRefused) {
  WorkDir dir;
  for (const double eps : {0.0, 0.3}) {
    std::ofstream("spec.json") << spec_document({1.0, 2.0}, json{{0.0, 0.0}, {0.0, 0.0}},
                                                json::array({{{"name", "s"},
                                                              {"magnitudes", {0.0, 0.5}},
                                                              {"corr", {{1.0, 0.0}, {0.0, 1.0}}},
                                                              {"error_on_error", eps}}}))
                                      .dump();
    const RunResult r = run_tarvelin({"combine-measurements", "-i", "spec.json", "-o", "out.json"});
    EXPECT_EQ(r.exit_code, 1) << eps;
    EXPECT_EQ(r.err,
              "Error: Validation error: the covariance of measurements `m0` leaves a combination of them without any "
              "uncertainty (a variance below 1e-10 of the largest), which would fix mu exactly: every measurement "
              "needs a statistical error or a systematic\n")
        << eps;
    EXPECT_FALSE(fs::exists("out.json")) << eps;
  }
}

// One measurement without statistical error, error on error 2: the profile
// is Cowan's closed form (1 + 1/(2 eps^2)) ln(1 + 2 eps^2 t^2), t = (y - mu)/s,
// so the interval is y -+ s sqrt((exp(q / (1 + 1/(2 eps^2))) - 1) / (2 eps^2)):
// +-0.257 at level 0.68, +-147.6 at 0.9999. The latter lies beyond the bounds
// of mu the fits explore (y -+ 25), and every solver printed those bounds,
// [-24, 26], as the interval with converged true. Now it is refused, naming
// the bound.
TEST(CombineMeasurementsExact, IntervalBeyondTheBoundsOfTheFitsIsRefused) {
  WorkDir dir;
  const double y = 1.0, size = 0.5, eps = 2.0;
  std::ofstream("spec.json")
      << spec_document(
             {y}, json{{0.0}},
             json::array({{{"name", "s"}, {"magnitudes", {size}}, {"corr", {{1.0}}}, {"error_on_error", eps}}}))
             .dump();
  const double q = uncertain_only_reference()["q"];
  const double half = size * std::sqrt(std::expm1(q / (1.0 + 1.0 / (2.0 * eps * eps))) / (2.0 * eps * eps));
  for (const auto& solver : kEverySolver) {
    const RunResult ok = run_tarvelin({"combine-measurements", "-i", "spec.json", "--solver", solver});
    if (solver == "analytic-perturbative" && ok.exit_code == 1) continue;  // outside its validity radius
    ASSERT_EQ(ok.exit_code, 0) << solver << ": " << ok.err;
    const json out = json::parse(ok.out);
    EXPECT_NEAR(out["confidence_interval"]["lower"].get<double>(), y - half, 1e-6 * half) << solver;
    EXPECT_NEAR(out["confidence_interval"]["upper"].get<double>(), y + half, 1e-6 * half) << solver;

    const RunResult wide =
        run_tarvelin({"combine-measurements", "-i", "spec.json", "--solver", solver, "--ci-level", "0.9999"});
    EXPECT_EQ(wide.exit_code, 1) << solver;
    if (solver == "analytic-perturbative") continue;
    EXPECT_EQ(wide.err,
              "Error: Computation error: the profile-likelihood interval of mu at level 0.9999 reaches the lower "
              "bound of the fits, -24, before the profile likelihood reaches the level: the interval is wider than "
              "the fits explore, 50 spreads of the measurements on either side\n")
        << solver;
  }
}

}  // namespace
