// The measurement-combination commands through the built program:
// - combine-measurements against the independent scipy numbers of
//   tests/combination/reference/gvm_reference.json (the closed-form
//   cases, the error-on-error toys, the eight-measurement case and the two
//   15-measurement cases shaped like the top-quark mass combinations), under
//   every solver;
// - the specification builder from four tables, a YAML and a JSON manifest
//   (same bytes; the tables add up to the covariance of the two-measurement
//   example of Lyons et al., NIM A270 (1988) 110: 9.428571 +- 0.736788);
// - the frame: standard output and files, the metrics document, bad input;
// - the whole chain from calibrate to portfolio-stability, the two parity
//   paths, the same bytes at 1 and 4 threads, and the stored-document
//   commands byte for byte against golden/combination/ (inputs: the reports
//   in fixtures/combination/, written once by the run commands).
//
// Set TARVELIN_UPDATE_GOLDEN=1 to rewrite the golden files after a deliberate
// change; check the difference by hand before committing it.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../work_dir.hpp"
#include "cli/commands/combination_frame.hpp"
#include "cli/commands/combination_labels.hpp"
#include "core/error.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::RunResult;
using qx::cli::testing::slurp;
using qx::cli::testing::WorkDir;

// Fixtures and golden files are found from the source directory, so the tests can use plain
// relative names for what they write. The next two constants are built from this one, and within a
// file such objects are initialised in the order of their definition, so it has to stay first.
const fs::path kSource = fs::path(TARVELIN_SOURCE_DIR);
const fs::path kFixtures = kSource / "tests/cli/fixtures/combination";
const fs::path kGolden = kSource / "tests/cli/golden/combination";

// The name is appended as it stands. With a trailing slash, as in fixture("tables/"), the result
// serves as a prefix to which file names can be added.
std::string fixture(const std::string& name) { return (kFixtures / name).string(); }

// Compares a text byte for byte with the golden file of that name. With the update variable set it
// writes the file and returns without comparing, so such a run proves nothing about the text. The
// variable counts as set whatever its value, even 0.
void expect_golden(const std::string& name, const std::string& text) {
  const fs::path path = kGolden / name;
  if (std::getenv("TARVELIN_UPDATE_GOLDEN") != nullptr) {
    fs::create_directories(kGolden);
    // Binary mode keeps line feeds untranslated on platforms that would otherwise turn them into
    // two characters, which the byte comparison would notice.
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  EXPECT_EQ(text, slurp(path.string())) << name;
}

// The run succeeded; its standard error is shown otherwise.
RunResult ok_run(const std::vector<std::string>& args) {
  // EXPECT is used because ASSERT needs a function that returns void. A failed command is
  // therefore recorded, but the caller goes on with whatever output there is. The argument list
  // must not be empty, as its first word is used in the message.
  RunResult r = run_tarvelin(args);
  EXPECT_EQ(r.exit_code, 0) << args.front() << ": " << r.err;
  return r;
}

// Malformed text makes the parser throw, which GoogleTest reports as a failure of the running
// test. This type keeps object keys sorted, so the order in which the file lists them is lost;
// checks of that order go through text_keys_sorted.
json read_json(const std::string& path) { return json::parse(slurp(path)); }

// Every object of the text, at every depth, lists its keys in ascending
// byte order.
bool keys_sorted_everywhere(const nlohmann::ordered_json& v) {
  // Walks the tree depth first and stops at the first pair of keys out of order.
  if (v.is_object()) {
    std::string previous;
    // The flag is needed for an object whose first key is the empty string: compared with the
    // initial previous, "" < "" is false and the object would be rejected.
    bool first = true;
    for (const auto& [key, value] : v.items()) {
      if (!first && !(previous < key)) return false;
      previous = key;
      first = false;
      if (!keys_sorted_everywhere(value)) return false;
    }
  }
  if (v.is_array()) {
    // The order of array elements is free; they are visited for the objects they may contain.
    for (const auto& e : v) {
      if (!keys_sorted_everywhere(e)) return false;
    }
  }
  // Numbers, strings, booleans and null have no keys, and empty objects and arrays end here too.
  return true;
}
// The text must be parsed as ordered_json, which keeps the keys as written. A plain json would
// sort them while parsing, and the check would pass for any input.
bool text_keys_sorted(const std::string& text) { return keys_sorted_everywhere(nlohmann::ordered_json::parse(text)); }

// The metrics document with its clock readings masked.
std::string masked_metrics(std::string text) {
  // Both patterns expect exactly one space after the colon, as the pretty writer puts it. With
  // another spacing the readings would stay in the text and the golden comparison would fail. The
  // second pattern also covers exponents, so 1.2e-05 becomes 0.0.
  text = std::regex_replace(text, std::regex(R"("created_unix_ms": \d+)"), R"("created_unix_ms": 0)");
  return std::regex_replace(text, std::regex(R"("wall_time_s": [-+.0-9eE]+)"), R"("wall_time_s": 0.0)");
}

// Two documents alike: the same shape and texts, numbers equal within
// 1e-13 of their size (at least 1e-13 absolutely).
void expect_documents_close(const json& a, const json& b, const std::string& where) {
  // This comes before the comparison of types, because the parser gives 1 and 1.0 different types
  // while a report may rightly hold either for the same value.
  if (a.is_number() && b.is_number()) {
    const double x = a.get<double>(), y = b.get<double>();
    // The 1.0 in the maximum keeps the bound from shrinking to nothing near zero: 0 against 5e-14
    // passes, although no relative bound would allow it. For values around 1000 the bound grows to
    // 1e-10.
    EXPECT_LE(std::fabs(x - y), 1e-13 * std::max({1.0, std::fabs(x), std::fabs(y)})) << where;
    return;
  }
  // A failure here ends the comparison of this subtree only; siblings are still compared by the
  // caller.
  ASSERT_EQ(a.type(), b.type()) << where;
  if (a.is_object()) {
    // The loop below looks for the keys of a in b. The size check covers the other direction, a
    // key that b has and a lacks.
    ASSERT_EQ(a.size(), b.size()) << where;
    for (const auto& [key, value] : a.items()) {
      // The check guards the access in the next line, as operator[] on a const object must not be
      // given a missing key.
      ASSERT_TRUE(b.contains(key)) << where << "." << key;
      expect_documents_close(value, b[key], where + "." + key);
    }
  } else if (a.is_array()) {
    // Guards b[i] in the loop, which runs over the length of a.
    ASSERT_EQ(a.size(), b.size()) << where;
    for (std::size_t i = 0; i < a.size(); ++i)
      expect_documents_close(a[i], b[i], where + "[" + std::to_string(i) + "]");
  } else {
    EXPECT_EQ(a, b) << where;
  }
}

// ---- combine-measurements against the independent references

json reference() { return json::parse(slurp((kSource / "tests/combination/reference/gvm_reference.json").string())); }

// Builds a complete input document around the given numbers. The measurements are named m0, m1 and
// so on in the order of values, so the rows of stat and the magnitudes and corr of each systematic
// must follow the same order. A systematic must have name, magnitudes and corr; error_on_error and
// aux_mean default to 0.
json spec_document(const std::vector<double>& values, const json& stat, const json& systematics) {
  json measurements = json::array();
  for (std::size_t i = 0; i < values.size(); ++i)
    measurements.push_back({{"name", "m" + std::to_string(i)}, {"value", values[i]}});
  // Starting from json::array() makes a specification without systematics carry an empty list; a
  // default json would be written as null.
  json systs = json::array();
  for (const auto& s : systematics) {
    systs.push_back({{"name", s["name"]},
                     {"magnitudes", s["magnitudes"]},
                     {"corr", s["corr"]},
                     {"error_on_error", s.value("error_on_error", 0.0)},
                     {"aux_mean", s.value("aux_mean", 0.0)}});
  }
  // A braced list of pairs that each start with a string becomes a JSON object, whereas the
  // numeric lists used for matrices become arrays of arrays.
  return {{"schema_version", "tarvelin_measurement_combination_v0"},
          {"poi", "mu"},
          {"measurements", measurements},
          {"stat_covariance", stat},
          {"systematics", systs}};
}

// y = (1.5, -1.5), unit statistical variances, one systematic (0.5, 1) with
// correlation rho and error on error eps.
json two_measurement_toy(double rho, double eps = 0.0) {
  // With rho = 0.75 the systematic adds 0.25 and 1 to the variances and 0.75 * 0.5 * 1 = 0.375 to
  // the covariance, so the total is [[1.25, 0.375], [0.375, 2]]. With rho = 1 the correlation
  // matrix is singular, which is a case of its own below. The default eps of 0 leaves a problem
  // with a closed form.
  return spec_document({1.5, -1.5}, json{{1.0, 0.0}, {0.0, 1.0}},
                       json::array({{{"name", "syst"},
                                     {"magnitudes", {0.5, 1.0}},
                                     {"corr", {{1.0, rho}, {rho, 1.0}}},
                                     {"error_on_error", eps}}}));
}

// A test that loops over these names must allow for analytic-perturbative refusing a case with
// error on error, while auto is expected to find a way through.
const std::vector<std::string> kSolvers = {"numerical", "numerical-paper", "analytic-perturbative", "auto"};

// Without error on error the choice of solver must not matter: all the solvers have to end in the
// same closed form and hit the reference to 1e-12. The metrics must still name the solver that was
// asked for.
TEST(CombineMeasurementsCommand, ClosedFormCasesUnderEverySolver) {
  WorkDir dir;
  const json ref = reference()["closed_form"];
  // Each name is both the key of the expected values in the reference file and the stem of the
  // input file. The first case puts the whole covariance into the statistical part and has no
  // systematics; the others split it between the two.
  const std::pair<std::string, json> cases[] = {
      {"lyons_two", spec_document({10.0, 11.0}, json{{1.0, 1.8}, {1.8, 4.0}}, json::array())},
      {"toy_identity", two_measurement_toy(0.0)},
      {"toy_rho075", two_measurement_toy(0.75)},
      {"toy_full", two_measurement_toy(1.0)},
  };
  for (const auto& [name, spec] : cases) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the program reads it.
    std::ofstream(name + ".json") << spec.dump();
    for (const auto& solver : kSolvers) {
      const RunResult r =
          ok_run({"combine-measurements", "-i", name + ".json", "--solver", solver, "--json-metrics", "m.json"});
      const json out = json::parse(r.out);
      const json& e = ref[name];
      EXPECT_NEAR(out["mu_hat"].get<double>(), e["mu_hat"].get<double>(), 1e-12) << name << " " << solver;
      EXPECT_NEAR(out["confidence_interval"]["sigma"].get<double>(), e["sigma"].get<double>(), 1e-12) << name;
      EXPECT_NEAR(out["goodness_of_fit"]["chi2"].get<double>(), e["chi2"].get<double>(), 1e-12) << name;
      // The method in the output shows which path really ran, which a matching number alone would
      // not.
      EXPECT_EQ(out["optimizer"]["method"], "closed_form_blue") << name << " " << solver;
      // The metrics carry the solver asked for, although the closed form ran.
      const json metrics = read_json("m.json")["metrics"];
      EXPECT_EQ(metrics["solver"], solver) << name;
      EXPECT_EQ(metrics["requested_error_on_error"], false) << name;
    }
  }
}

// Runs each reference case under each solver and chooses the tolerance by the method that the
// output reports, not by the solver that was requested, because auto may end on either path.
TEST(CombineMeasurementsCommand, ErrorOnErrorCasesUnderEverySolver) {
  WorkDir dir;
  const json cases = reference()["gvm"];
  // Without this check a reference file that had lost cases, or all of them, would let the loop
  // pass with less tested.
  ASSERT_EQ(cases.size(), 12u);
  for (const auto& c : cases) {
    const std::string name = c["name"];
    std::ofstream(name + ".json")
        << spec_document(c["values"].get<std::vector<double>>(), c["stat_covariance"], c["systematics"]).dump();
    // std::to_string writes six decimals, so a level of 0.95 reaches the program as 0.950000.
    const std::string ci = std::to_string(c["ci_level"].get<double>());
    const double mu = c["mu_hat"], lower = c["lower"], upper = c["upper"];
    // The reference stores the minimum of the negative log-likelihood; the program reports chi2,
    // which is twice that.
    const double chi2 = 2.0 * c["profiled_nll_min"].get<double>();
    // The largest error on error sets the scale of the analytic path's deviation. With 0.2 and 0.3
    // among the systematics eps2 is 0.09, and the tolerance below becomes 0.05 * 0.09 = 0.0045 of
    // the closed-form sigma.
    double eps2 = 0.0;
    for (const auto& s : c["systematics"]) eps2 = std::max(eps2, std::pow(s.value("error_on_error", 0.0), 2));
    const double sigma = c["blue"]["sigma"];
    for (const auto& solver : kSolvers) {
      // ok_run would record a failure for a non-zero exit code, but here a refusal can be a
      // correct answer, so the program is run directly.
      const RunResult r = run_tarvelin({"combine-measurements", "-i", name + ".json", "--solver", solver, "--ci-level",
                                        ci, "--json-metrics", "m.json"});
      // The solver name is part of the condition: a refusal under any other name, auto included,
      // goes on to the ASSERT below and fails.
      if (solver == "analytic-perturbative" && r.exit_code != 0) {
        // Outside its validity radius the analytic path refuses; auto then
        // falls back to the numerical-paper fit (checked below).
        EXPECT_EQ(r.exit_code, 1) << name;
        EXPECT_EQ(r.err,
                  "Error: Computation error: analytic perturbative path is outside the Eq. (29)/(60) validity radius\n")
            << name;
        // A refused run printed no result, so there is nothing to parse for this solver.
        continue;
      }
      // This stops the whole test, since parsing the output of a failed run would just throw.
      ASSERT_EQ(r.exit_code, 0) << name << " " << solver << ": " << r.err;
      const json out = json::parse(r.out);
      const double got_mu = out["mu_hat"], got_lower = out["confidence_interval"]["lower"],
                   got_upper = out["confidence_interval"]["upper"], got_chi2 = out["goodness_of_fit"]["chi2"];
      // m.json is written again by each successful run, so it has to be read before the next
      // solver starts.
      EXPECT_EQ(read_json("m.json")["metrics"]["solver"], solver) << name;
      EXPECT_EQ(read_json("m.json")["metrics"]["requested_error_on_error"], true) << name;
      const bool analytic = out["optimizer"]["method"] == "analytic_perturbative_order_eps2";
      if (analytic) {
        // The analytic path agrees with the exact profile to order eps^2.
        const double tol = 0.05 * eps2 * sigma;
        // The tolerance for mu_hat and the interval ends carries sigma because these are in the
        // units of the measurements. The one for chi2 further down has no unit and is eps2 alone.
        EXPECT_NEAR(got_mu, mu, tol) << name << " " << solver;
        EXPECT_NEAR(got_lower, lower, tol) << name << " " << solver;
        EXPECT_NEAR(got_upper, upper, tol) << name << " " << solver;
        EXPECT_NEAR(got_chi2, chi2, eps2) << name << " " << solver;
        continue;
      }
      // Reached by results that did not come from the analytic path. They are held to fixed
      // absolute tolerances that do not grow with eps.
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
  // The count also protects the access to cases[4] at the end of the test.
  ASSERT_EQ(cases.size(), 5u);
  // Results are kept by case name and then by solver, so that runs of different cases can be
  // compared after the loop. A solver that refused a case has no entry.
  std::map<std::string, std::map<std::string, json>> results;
  for (const auto& c : cases) {
    const std::string name = c["name"];
    std::ofstream(name + ".json")
        << spec_document(c["values"].get<std::vector<double>>(), c["stat_covariance"], c["systematics"]).dump();
    // The error of the first systematic stands for the case in the tolerances below, so each case
    // needs at least one systematic.
    const double eps = c["systematics"][0]["error_on_error"];
    for (const auto& solver : kSolvers) {
      const RunResult r = run_tarvelin({"combine-measurements", "-i", name + ".json", "--solver", solver});
      // A refusal is accepted only with this exit code and this reason together. Any other failure
      // of the analytic solver falls through to the ASSERT.
      if (solver == "analytic-perturbative" && r.exit_code == 1 &&
          r.err.find("outside the Eq. (29)/(60) validity radius") != std::string::npos) {
        continue;
      }
      ASSERT_EQ(r.exit_code, 0) << name << " " << solver << ": " << r.err;
      // Warnings go to standard error and leave the exit code at 0, so an empty text is what
      // proves that there were none.
      EXPECT_EQ(r.err, "") << name << " " << solver;
      const json out = json::parse(r.out);
      EXPECT_TRUE(out["converged"].get<bool>()) << name << " " << solver;
      // Decides the tolerance. With eps = 1e-3 the analytic allowance is 0.05 * 1e-6 * sigma, or
      // 5e-8 * sigma, so for a sigma below 20 the floor of 1e-6 applies and both kinds of result
      // are held to the same bound.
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
      // Stored after the exit code has been asserted, so an entry stands for a run that succeeded.
      results[name][solver] = out;
    }
  }
  // The reversed order reproduces the forward one under each solver.
  for (const auto& [solver, forward] : results["aux_mean_3"]) {
    // Both orders must have been accepted by the same solvers. For a missing entry
    // std::map::operator[] would insert a null, and reading mu_hat from that throws and fails the
    // test.
    const json& reversed = results["aux_mean_3_reversed"][solver];
    EXPECT_NEAR(forward["mu_hat"].get<double>(), reversed["mu_hat"].get<double>(), 1e-6) << solver;
    EXPECT_NEAR(forward["goodness_of_fit"]["chi2"].get<double>(), reversed["goodness_of_fit"]["chi2"].get<double>(),
                1e-6)
        << solver;
  }
  // At eps 1e-8 every solver gives the closed form (within the analytic
  // path's golden-section tolerance, 1e-6).
  for (const auto& [solver, out] : results["small_eps_1e-08"]) {
    // The case is taken by its position in the reference file, while the results are looked up by
    // name. Index 4 must therefore remain the small_eps_1e-08 case.
    const json& blue = cases[4]["blue"];
    EXPECT_NEAR(out["mu_hat"].get<double>(), blue["mu_hat"].get<double>(), 1e-6) << solver;
    // The reported sigma follows the confidence level through q: the closed-form sigma is
    // multiplied by sqrt(q), so a q of 4 would double it.
    EXPECT_NEAR(out["confidence_interval"]["sigma"].get<double>(),
                std::sqrt(cases[4]["q"].get<double>()) * blue["sigma"].get<double>(), 1e-7)
        << solver;
  }
}

// ---- combine-measurements-build-spec

TEST(CombineMeasurementsBuildSpec, TablesYamlAndJsonManifestGiveTheSameSpec) {
  // The same specification is built three times: from single table options, from a YAML manifest
  // and from a JSON manifest. The first file is the yardstick for the other two and also the one
  // checked against the golden file.
  WorkDir dir;
  const std::string t = fixture("tables/");
  ok_run({"combine-measurements-build-spec", "--poi", "m_top", "--measurements", t + "measurements.csv",
          "--stat-covariance", t + "stat_covariance.csv", "--systematics", t + "systematics.csv", "--correlations",
          t + "correlations.csv", "-o", "direct.json"});
  ok_run({"combine-measurements-build-spec", "--manifest", t + "manifest.yaml", "-o", "yaml.json"});
  const RunResult json_manifest = ok_run({"combine-measurements-build-spec", "--manifest", t + "manifest.json"});
  const std::string direct = slurp("direct.json");
  // The comparison is on the text and not on parsed documents, so key order and number formatting
  // have to agree as well.
  EXPECT_EQ(slurp("yaml.json"), direct);
  // Standard output gets one line feed after the document, which the file does not have.
  EXPECT_EQ(json_manifest.out, direct + "\n");
  // Sources in name order, "res" with the identity it was given by default.
  expect_golden("spec_from_tables.json", direct);

  // The tables add up to the covariance [[1, 1.8], [1.8, 4]].
  const json result = json::parse(ok_run({"combine-measurements", "-i", "direct.json"}).out);
  // For variances 1 and 4 and covariance 1.8 the determinant is 4 - 3.24 = 0.76 and the weights
  // are 2.2/1.4 and -0.8/1.4. With 10 and 11 that gives (22 - 8.8)/1.4 = 9.428571, below both
  // measurements because one weight is negative, and sigma = sqrt(0.76/1.4) = 0.736788.
  EXPECT_NEAR(result["mu_hat"].get<double>(), 9.42857142857143, 1e-12);
  EXPECT_NEAR(result["confidence_interval"]["sigma"].get<double>(), 0.7367883976130073, 1e-12);
  // The name given by --poi has to survive the way through the specification into the result.
  EXPECT_EQ(result["poi"], "m_top");

  // Without --poi the direct way names it "mu"; no systematics give [].
  const json bare = json::parse(ok_run({"combine-measurements-build-spec", "--measurements", t + "measurements.csv",
                                        "--stat-covariance", t + "stat_covariance.csv"})
                                    .out);
  EXPECT_EQ(bare["poi"], "mu");
  EXPECT_EQ(bare["systematics"], json::array());
}

// The files named in these cases do not exist. A command that opened one too early would complain
// about the missing file instead of the options, so the exact message shows the order of the
// checks.
TEST(CombineMeasurementsBuildSpec, OptionChecksComeBeforeAnyRead) {
  WorkDir dir;
  // One message serves each option that clashes with --manifest; it lists them all and does not
  // say which one was given.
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
      // The measurements table is read first; the path is not named.
      {{"--measurements", "absent.csv", "--stat-covariance", "absent2.csv"},
       "Error: No such file or directory (os error 2)\n"},
      {{"--manifest", "absent.yaml"},
       "Error: Validation error: failed to read measurement-combination manifest 'absent.yaml': No such file or "
       "directory (os error 2)\n"},
  };
  for (const auto& c : cases) {
    // The output option is given in each case, so that the absence of spec.json after a failure
    // means something.
    std::vector<std::string> args = {"combine-measurements-build-spec", "-o", "spec.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_EQ(r.err, c.error);
    // No case may write the file, so a single check per round is enough: a file left by one round
    // would also fail the rounds after it.
    EXPECT_FALSE(fs::exists("spec.json")) << c.error;
  }
}

// ---- the frame

TEST(CombinationFrame, StandardOutputAndFileTargets) {
  WorkDir dir;
  const std::string spec = fixture("spec_gvm.json");
  // Only the document, pretty, with one line feed.
  const RunResult plain = ok_run({"combine-measurements", "-i", spec});
  // The same command with and without -o. The two texts may differ in the closing line feed alone,
  // which is added on standard output.
  ok_run({"combine-measurements", "-i", spec, "-o", "result.json"});
  EXPECT_EQ(plain.out, slurp("result.json") + "\n");
  EXPECT_TRUE(text_keys_sorted(plain.out));

  // --output - is a file named "-"; --json-metrics - is standard output,
  // after the document.
  const RunResult dash = ok_run({"combine-measurements", "-i", spec, "-o", "-", "--json-metrics", "-"});
  // The document went into a file whose name is a dash, so standard output holds nothing but the
  // metrics and can be parsed as one document in the next step.
  EXPECT_EQ(slurp("-"), slurp("result.json"));
  const json metrics = json::parse(dash.out);
  EXPECT_EQ(metrics["schema_version"], "tarvelin_metrics_v0");
  const RunResult both = ok_run({"combine-measurements", "-i", spec, "--json-metrics", "-"});
  // rfind with position 0 looks at the start of the text only, so a result of 0 means that the
  // output begins with the document. It is an ASSERT because the next line cuts the text at that
  // length.
  ASSERT_EQ(both.out.rfind(plain.out, 0), 0u);
  EXPECT_EQ(json::parse(both.out.substr(plain.out.size()))["command"], "combine-measurements");

  // Markdown: the renderer's text exactly, on standard output as in a file.
  const RunResult md = ok_run({"combine-measurements-calibration-campaign-summarize", "-i",
                               fixture("campaign_lhs.json"), "--format", "markdown"});
  // Unlike JSON, Markdown gets no extra line feed on standard output, so the two texts are
  // compared without adding one.
  ok_run({"combine-measurements-calibration-campaign-summarize", "-i", fixture("campaign_lhs.json"), "--format",
          "markdown", "-o", "digest.md"});
  EXPECT_EQ(md.out, slurp("digest.md"));
  // An image extension draws the warning for JSON only; the file is written.
  const RunResult png_json = ok_run(
      {"combine-measurements-calibration-campaign-summarize", "-i", fixture("campaign_lhs.json"), "-o", "d.png"});
  // The warning goes to standard error and the command still succeeds, which ok_run has checked.
  EXPECT_NE(png_json.err.find("output path has image extension .png"), std::string::npos) << png_json.err;
  const RunResult png_md = ok_run({"combine-measurements-calibration-campaign-summarize", "-i",
                                   fixture("campaign_lhs.json"), "--format", "markdown", "-o", "d2.png"});
  EXPECT_EQ(png_md.err, "");
  // The extension has no influence on the content: d2.png holds the same Markdown as digest.md.
  EXPECT_EQ(slurp("d2.png"), slurp("digest.md"));
}

// The metrics are compared with a golden file after the clock readings have been masked. The rest
// of the test checks the fields that depend on the command and its options: threads, parity,
// timing and the solver.
TEST(CombinationFrame, MetricsDocument) {
  WorkDir dir;
  ok_run({"combine-measurements-build-spec", "--manifest", fixture("tables/manifest.json"), "-o", "spec.json"});
  ok_run({"combine-measurements", "-i", "spec.json", "--ci-level", "0.95", "--json-metrics", "metrics.json"});
  expect_golden("combine_metrics.json", masked_metrics(slurp("metrics.json")));
  EXPECT_TRUE(text_keys_sorted(slurp("metrics.json")));

  // Run handlers: the --threads value and parity exactly for 1.
  const struct {
    // The value 0 is passed on as 0 and not replaced by a number of workers, and it does not count
    // as parity; a value of 1 does.
    const char* threads;
    int expected;
    bool parity;
  } cases[] = {{"1", 1, true}, {"4", 4, false}, {"0", 0, false}};
  for (const auto& c : cases) {
    ok_run({"combine-measurements", "-i", "spec.json", "--threads", c.threads, "--json-metrics", "m.json"});
    const json m = read_json("m.json");
    EXPECT_EQ(m["threads"], c.expected) << c.threads;
    EXPECT_EQ(m["parity"], c.parity) << c.threads;
    // With the size fixed at 1, the access in the next line also shows that wall_time_s is the one
    // entry.
    EXPECT_EQ(m["timing"].size(), 1u);
    EXPECT_GE(m["timing"]["wall_time_s"].get<double>(), 0.0);
  }

  // auto is reported as asked, also when the analytic path refused and the
  // numerical-paper fit ran.
  std::ofstream("wide.json") << two_measurement_toy(0.0, 0.6).dump();
  // An error on error of 0.6 is large enough for the analytic path to refuse. The diagnostics of
  // the result name the solver that ran, the metrics the one that was requested, here the default
  // auto.
  const RunResult fallback = ok_run({"combine-measurements", "-i", "wide.json", "--json-metrics", "m.json"});
  EXPECT_EQ(json::parse(fallback.out)["diagnostics"]["effective_solver"], "numerical-paper");
  EXPECT_EQ(read_json("m.json")["metrics"]["solver"], "auto");

  // Post-processing handlers report threads 1 and parity true.
  ok_run({"combine-measurements-calibration-campaign-summarize", "-i", fixture("campaign_lhs.json"), "-o", "d.json",
          "--json-metrics", "m.json"});
  const json post = read_json("m.json");
  EXPECT_EQ(post["threads"], 1);
  EXPECT_EQ(post["parity"], true);
  EXPECT_EQ(post["command"], "combine-measurements-calibration-campaign-summarize");
}

// Each case fails with exit code 1 (2 for command-line errors), the message
// shown, and leaves neither the output nor the metrics file.
TEST(CombinationFrame, BadInputFailsWithoutWritingAnything) {
  // The input files are written first, then a table of commands is run against them. The expected
  // messages include positions in the files, so both the fixtures and the literals here are tied
  // to the table.
  WorkDir dir;
  const std::string spec = fixture("spec_gvm.json");
  std::ofstream("trailing.json") << slurp(spec) << "{}";
  // The 1 is the twentieth character of this text, which is the column in the expected message.
  std::ofstream("bad_type.json") << R"({"schema_version": 1})";
  // A valid specification whose error on error is 0, so it loads and is refused later, by the
  // calibration.
  std::ofstream("closed.json") << two_measurement_toy(0.5).dump();
  std::ofstream("empty_scenarios.json")
      << R"({"schema_version": "tarvelin_measurement_combination_scenarios_v0", "scenarios": []})";
  std::ofstream("wrong_scenarios.json")
      << R"({"schema_version": "tarvelin_measurement_combination_v0", "scenarios": []})";
  // The byte 0xff cannot occur in UTF-8, so the file has to be rejected before it is parsed as
  // JSON.
  std::ofstream("not_utf8.json") << "{\"a\": \"\xff\"}";
  std::ofstream("empty.json") << "";
  // Reports whose schema_version names another kind of document.
  const auto relabel = [](const std::string& from, const std::string& old_schema, const std::string& new_schema,
                          const std::string& to) {
    // The old name must occur in the fixture: find would otherwise return npos and replace would
    // throw. The first occurrence is replaced, and the quotes passed with the name keep a longer
    // name with the same beginning from matching.
    std::string text = slurp(fixture(from));
    text.replace(text.find(old_schema), old_schema.size(), new_schema);
    std::ofstream(to) << text;
  };
  // Both documents keep their original fields and change in the schema name alone. A reader that
  // needs fields the document lacks fails while parsing; one that finds its fields gets as far as
  // the schema check.
  relabel("scenario_study_rhs.json", "\"tarvelin_measurement_combination_scenario_study_v0\"",
          "\"tarvelin_measurement_combination_calibration_campaign_v0\"", "relabelled_study.json");
  relabel("campaign_lhs.json", "\"tarvelin_measurement_combination_calibration_campaign_v0\"",
          "\"tarvelin_measurement_combination_scenario_study_v0\"", "relabelled_campaign.json");
  // For exit code 1 the whole of standard error must match. Several cases combine two problems,
  // such as absent files with a wrong number of labels, and the message shows which check comes
  // first.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string error;  // standard error, or its first line for exit code 2
  } cases[] = {
      {{"combine-measurements", "-i", "absent.json"}, 1, "Error: No such file or directory (os error 2)\n"},
      {{"combine-measurements", "-i", "not_utf8.json"}, 1, "Error: stream did not contain valid UTF-8\n"},
      {{"combine-measurements", "-i", "trailing.json"}, 1, "Error: trailing characters at line 17 column 1\n"},
      {{"combine-measurements", "-i", "bad_type.json"},
       1,
       "Error: invalid type: integer `1`, expected a string at line 1 column 20\n"},
      {{"combine-measurements", "-i", spec, "--ci-level", "1.5"},
       1,
       "Error: Validation error: ci_level must satisfy 0 < ci_level < 1, got=1.5\n"},
      {{"combine-measurements", "-i", spec, "--ci-level", "0"},
       1,
       "Error: Validation error: ci_level must satisfy 0 < ci_level < 1, got=0\n"},
      {{"combine-measurements", "-i", spec, "--solver", "fast"},
       2,
       "error: invalid value 'fast' for '--solver <SOLVER>'"},
      {{"combine-measurements-calibrate", "-i", spec, "--n-toys", "0"},
       1,
       "Error: Validation error: n_toys must be >= 1\n"},
      {{"combine-measurements-calibrate", "-i", "closed.json", "--solver", "numerical"},
       1,
       "Error: Validation error: toy calibration requires at least one systematic with error_on_error > 0\n"},
      {{"combine-measurements-calibrate-study", "-i", spec, "--seeds", "1,x"},
       2,
       "error: invalid value 'x' for '--seeds <SEEDS>...': invalid digit found in string"},
      // The specification fails before the scenarios file is opened.
      {{"combine-measurements-scenario-study", "-i", "absent.json", "--scenarios", "bad_type.json"},
       1,
       "Error: No such file or directory (os error 2)\n"},
      {{"combine-measurements-scenario-study", "-i", spec, "--scenarios", "absent.json"},
       1,
       "Error: No such file or directory (os error 2)\n"},
      {{"combine-measurements-scenario-study", "-i", spec, "--scenarios", "empty_scenarios.json"},
       1,
       "Error: Validation error: scenario study requires at least one scenario\n"},
      {{"combine-measurements-calibration-campaign", "-i", spec, "--scenarios", "wrong_scenarios.json", "--seeds", "1"},
       1,
       "Error: Validation error: unsupported scenario study schema_version 'tarvelin_measurement_combination_v0'\n"},
      // Both stored reports are read before either is parsed.
      {{"combine-measurements-solver-parity-scenario-study-from-reports", "--lhs", "bad_type.json", "--rhs",
        "absent.json"},
       1,
       "Error: No such file or directory (os error 2)\n"},
      // A scenario-study report is no campaign report: its aggregate lacks
      // the campaign's fields.
      {{"combine-measurements-solver-parity-calibration-campaign-from-reports", "--lhs",
        fixture("scenario_study_lhs.json"), "--rhs", fixture("scenario_study_rhs.json")},
       1,
       "Error: missing field `all_calibration_sigma_star_ge_sigma_fraction_ge_0_99` at line 13 column 3\n"},
      {{"combine-measurements-solver-parity-scenario-study-from-reports", "--lhs", fixture("scenario_study_lhs.json"),
        "--rhs", "relabelled_study.json"},
       1,
       "Error: Validation error: unsupported rhs scenario study schema_version "
       "'tarvelin_measurement_combination_calibration_campaign_v0'\n"},
      {{"combine-measurements-solver-parity-calibration-campaign-from-reports", "--lhs", fixture("campaign_lhs.json"),
        "--rhs", fixture("campaign_b.json")},
       1,
       "Error: Computation error: campaign solver parity reports produced different scenario counts\n"},
      {{"combine-measurements-calibration-campaign-summarize", "-i", "relabelled_study.json"},
       1,
       "Error: missing field `all_calibration_sigma_star_ge_sigma_fraction_ge_0_99` at line 13 column 3\n"},
      {{"combine-measurements-calibration-campaign-summarize", "-i", "relabelled_campaign.json"},
       1,
       "Error: Validation error: unsupported calibration campaign schema_version "
       "'tarvelin_measurement_combination_scenario_study_v0'\n"},
      // Labels are checked before any file is opened.
      {{"combine-measurements-calibration-campaign-brief", "-i", "absent1.json", "-i", "absent2.json", "--label", "x"},
       1,
       "Error: --label must be omitted or provided exactly once per --input (got 1 labels for 2 inputs)\n"},
      {{"combine-measurements-calibration-campaign-portfolio-stability", "-i", "absent1.json", "--label", "x",
        "--label", "y"},
       1,
       "Error: --label must be omitted or provided exactly once per --input (got 2 labels for 1 inputs)\n"},
      // A second input that is missing stops the reading; a document of
      // another kind fails in the reader.
      {{"combine-measurements-calibration-campaign-family-report", "-i", (kGolden / "brief.json").string(), "-i",
        "absent.json", "-i", fixture("campaign_b.json")},
       1,
       "Error: No such file or directory (os error 2)\n"},
      {{"combine-measurements-calibration-campaign-family-report", "-i", fixture("campaign_b.json")},
       1,
       "Error: missing field `n_artifacts` at line 12 column 3\n"},
      {{"combine-measurements-calibration-campaign-portfolio", "-i", "empty.json"},
       1,
       "Error: EOF while parsing a value at line 1 column 0\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // Each case gets both output options, so the checks at the end of the loop cover the report
    // and the metrics.
    args.insert(args.end(), {"-o", "out.json", "--json-metrics", "metrics.json"});
    const RunResult r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args.front() << ": " << r.err;
    if (c.exit_code == 2) {
      // For a command-line error, standard error can hold more than the message itself, so the
      // comparison stops at the first line feed.
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.error) << c.args.front();
    } else {
      EXPECT_EQ(r.err, c.error) << c.args.front();
    }
    EXPECT_EQ(r.out, "") << c.args.front();
    // No case may create these names, so they must be absent after each round. A file written by
    // mistake would show up in the later rounds as well.
    EXPECT_FALSE(fs::exists("out.json")) << c.error;
    EXPECT_FALSE(fs::exists("metrics.json")) << c.error;
  }
}

// The specification is valid and the metrics path is usable; the directory of the report is what
// is missing. If metrics.json existed afterwards, it would describe a result that was never
// delivered.
TEST(CombinationFrame, FailedOutputWritesNoMetrics) {
  WorkDir dir;
  const RunResult r = run_tarvelin({"combine-measurements", "-i", fixture("spec_gvm.json"), "-o",
                                    "missing_dir/out.json", "--json-metrics", "metrics.json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: --output 'missing_dir/out.json': the directory 'missing_dir' does not exist\n");
  EXPECT_FALSE(fs::exists("metrics.json"));
}

// A renderer that refuses ends the command before anything is written.
TEST(CombinationFrame, RendererRefusalWritesNothing) {
  WorkDir dir;
  namespace cc = qx::cli::commands::combination;
  const auto refuse = [](int) -> qx::core::CoreResult<std::string> {
    return qx::core::fail(qx::core::CoreError::validation("unsupported digest schema_version 'x'"));
  };
  const auto to_json = [](int v) { return json{{"v", v}}; };
  // With Markdown as the format the refusal must come back unchanged as the error of the call, and
  // out.md must not have been created, not even empty.
  const auto r = cc::write_artifact(fs::path("out.md"), qx::cli::ArtifactFormat::Markdown, 1, to_json, refuse);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().render(), "Error: Validation error: unsupported digest schema_version 'x'\n");
  EXPECT_FALSE(fs::exists("out.md"));
  // The same refusing renderer is passed for JSON, and the call still succeeds: for this format
  // the text comes from to_json and the renderer's refusal has no effect.
  ASSERT_TRUE(cc::write_artifact(fs::path("out.json"), qx::cli::ArtifactFormat::Json, 2, to_json, refuse));
  // A JSON file is indented by two spaces and has no line feed at its end, which is why the
  // comparisons with standard output elsewhere add one.
  EXPECT_EQ(slurp("out.json"), "{\n  \"v\": 2\n}");
}

// These are the default labels used when no --label is given, so a change here also changes the
// labels in the reports of the chain below.
TEST(CombinationLabels, FileStems) {
  namespace cc = qx::cli::commands::combination;
  // Only the last extension is dropped, and a leading dot does not start one. A closing slash or a
  // closing "/." is ignored, so "runs/a.json/." gives "a". A path that names no file, or a name
  // that is not valid UTF-8, falls back to "artifact".
  const std::pair<const char*, const char*> cases[] = {
      {"campaigns/run_a.json", "run_a"},
      {"campaigns/run_b.summary.json", "run_b.summary"},
      {".digest", ".digest"},
      {"digest", "digest"},
      {"d.", "d"},
      {"runs/a.json/.", "a"},
      {"runs/a.json/", "a"},
      {"x/./y.json", "y"},
      {"a/..", "artifact"},
      {".", "artifact"},
      {"/", "artifact"},
      {"", "artifact"},
      {"bad\xff.json", "artifact"},
  };
  for (const auto& [path, label] : cases) EXPECT_EQ(cc::file_stem_label(path), label) << path;
  // The two accepted situations: no labels at all, or exactly one for each input. Anything between
  // is refused, as a partial list would leave open which input a label belongs to.
  EXPECT_TRUE(cc::check_label_count(0, 3));
  EXPECT_TRUE(cc::check_label_count(3, 3));
  EXPECT_EQ(cc::check_label_count(3, 2).error().message(),
            "--label must be omitted or provided exactly once per --input (got 3 labels for 2 inputs)");
}

// ---- the chain, the parity paths and the thread counts

TEST(CombinationChain, WholeChainFromTheCommandLine) {
  // Each stage consumes the file of an earlier one under a fixed relative name, so the calls
  // cannot be reordered. Because ok_run does not stop the test, a failure early on usually shows
  // up again in the stages that read its output; the first message is the one to follow.
  WorkDir dir;
  const std::string spec = fixture("spec_gvm.json");
  const std::string toys = "8";
  ok_run({"combine-measurements-calibrate", "-i", spec, "--n-toys", toys, "--seed", "7", "-o", "cal.json",
          "--json-metrics", "cal_m.json"});
  // Repeating seed 7 checks two things at once: that the study agrees with the single calibration,
  // and that its second run does not depend on the first.
  ok_run({"combine-measurements-calibrate-study", "-i", spec, "--n-toys", toys, "--seeds", "7,7", "-o", "study.json",
          "--json-metrics", "study_m.json"});
  const json cal = read_json("cal.json"), study = read_json("study.json");
  // A study seed repeats the single calibration of that seed.
  ASSERT_EQ(study["per_seed"].size(), 2u);
  // The summaries are compared exactly. Both files come from the same writer and are read by the
  // same parser, so equal results leave no rounding difference.
  for (const auto& run : study["per_seed"]) {
    EXPECT_EQ(run["seed"], 7);
    EXPECT_EQ(run["summary"], cal["summary"]);
  }
  EXPECT_EQ(study["seeds"], json({7, 7}));
  EXPECT_EQ(study["reference"], cal["reference"]);
  const json cal_m = read_json("cal_m.json")["metrics"];
  EXPECT_EQ(cal_m["n_toys"], 8);
  EXPECT_EQ(cal_m["seed"], 7);
  EXPECT_EQ(cal_m["mean_q"], cal["summary"]["mean_q"]);
  EXPECT_EQ(cal_m["bartlett_improves_mean_q"], cal["summary"]["bartlett_improves_mean_q"]);
  EXPECT_EQ(read_json("study_m.json")["metrics"]["n_seeds"], 2);

  ok_run({"combine-measurements-scenario-study", "-i", spec, "--scenarios", fixture("scenarios_a.json"), "-o",
          "study_a.json", "--json-metrics", "ss_m.json"});
  EXPECT_EQ(read_json("ss_m.json")["metrics"]["scenario_schema_version"],
            "tarvelin_measurement_combination_scenarios_v0");
  EXPECT_EQ(read_json("ss_m.json")["metrics"]["n_scenarios"], 3);
  // Each campaign is condensed into a digest straight away; the digests, not the campaigns, are
  // the input of the briefs.
  for (const char* scen : {"scenarios_a", "scenarios_b"}) {
    ok_run({"combine-measurements-calibration-campaign", "-i", spec, "--scenarios",
            fixture(std::string(scen) + ".json"), "--n-toys", toys, "--seeds", "3,4", "-o",
            std::string("campaign_") + scen + ".json"});
    ok_run({"combine-measurements-calibration-campaign-summarize", "-i", std::string("campaign_") + scen + ".json",
            "-o", std::string("digest_") + scen + ".json"});
  }
  // The labels are left to file_stem_label, which turns the input names into digest_scenarios_a
  // and digest_scenarios_b. The check of the aggregate labels below depends on that.
  ok_run({"combine-measurements-calibration-campaign-brief", "-i", "digest_scenarios_a.json", "-i",
          "digest_scenarios_b.json", "-o", "brief_1.json"});
  ok_run({"combine-measurements-calibration-campaign-brief", "-i", "digest_scenarios_b.json", "--label", "only-b", "-o",
          "brief_2.json"});
  ok_run({"combine-measurements-calibration-campaign-family-report", "-i", "brief_1.json", "-i", "brief_2.json", "-o",
          "families.json"});
  ok_run({"combine-measurements-calibration-campaign-family-matrix", "-i", "families.json", "-o", "matrix.json"});
  // A second name for the same matrix gives the portfolio two inputs with different default labels
  // without another run of the chain.
  fs::copy_file("matrix.json", "matrix_copy.json");
  ok_run({"combine-measurements-calibration-campaign-portfolio", "-i", "matrix.json", "-i", "matrix_copy.json", "-o",
          "portfolio.json"});
  ok_run({"combine-measurements-calibration-campaign-portfolio-stability", "-i", "portfolio.json", "-o",
          "stability.json", "--json-metrics", "stability_m.json"});

  EXPECT_EQ(read_json("brief_1.json")["aggregate"]["labels"], json({"digest_scenarios_a", "digest_scenarios_b"}));
  EXPECT_EQ(read_json("families.json")["aggregate"]["family_labels"], json({"brief_1", "brief_2"}));
  EXPECT_EQ(read_json("portfolio.json")["aggregate"]["portfolio_labels"], json({"matrix", "matrix_copy"}));
  const json stability = read_json("stability.json");
  EXPECT_EQ(stability["schema_version"],
            "tarvelin_measurement_combination_calibration_campaign_portfolio_stability_v0");
  // A single portfolio was passed, so the aggregate counts one run.
  EXPECT_EQ(stability["aggregate"]["n_runs"], 1);
  EXPECT_EQ(read_json("stability_m.json")["metrics"]["n_runs"], 1);
  for (const char* name :
       {"cal.json", "study.json", "study_a.json", "campaign_scenarios_a.json", "digest_scenarios_a.json",
        "brief_1.json", "families.json", "matrix.json", "portfolio.json", "stability.json"}) {
    EXPECT_TRUE(text_keys_sorted(slurp(name))) << name;
  }
}

// The run commands write the same bytes with one worker and with four.
TEST(CombinationChain, RunCommandsRepeatAcrossThreadCounts) {
  WorkDir dir;
  const std::string spec = fixture("spec_gvm.json");
  const std::string scenarios = fixture("scenarios_a.json");
  // The lambda lets the reference case be picked and converted in place. The stream is a temporary
  // and is closed at the end of the statement, before the commands below read the file.
  std::ofstream("top.json") << [] {
    const json c = reference()["gvm"][10];  // 15 measurements, 20 sources
    return spec_document(c["values"].get<std::vector<double>>(), c["stat_covariance"], c["systematics"]).dump();
  }();
  const std::vector<std::vector<std::string>> commands = {
      {"combine-measurements", "-i", "top.json", "--solver", "numerical-paper"},
      {"combine-measurements-calibrate", "-i", spec, "--n-toys", "16"},
      {"combine-measurements-calibrate-study", "-i", spec, "--n-toys", "8", "--seeds", "1,2,3"},
      {"combine-measurements-scenario-study", "-i", spec, "--scenarios", scenarios},
      {"combine-measurements-calibration-campaign", "-i", spec, "--scenarios", scenarios, "--n-toys", "8", "--seeds",
       "3,4"},
      {"combine-measurements-solver-parity-scenario-study", "-i", spec, "--scenarios", scenarios},
      {"combine-measurements-solver-parity-calibration-campaign", "-i", spec, "--scenarios", scenarios, "--n-toys", "8",
       "--seeds", "5"},
  };
  // The two runs differ in the --threads option and nothing else. It is appended to copies, so the
  // table above stays the same for both.
  for (const auto& command : commands) {
    std::vector<std::string> one = command, four = command;
    one.insert(one.end(), {"--threads", "1"});
    four.insert(four.end(), {"--threads", "4"});
    const std::string a = ok_run(one).out, b = ok_run(four).out;
    // ok_run records a failed command but still returns. If both runs failed without output, the
    // texts would be equal, and this line keeps that from looking like agreement.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b) << command.front();
  }
}

// The in-process parity runners and the comparison of the written reports
// give the same report; numbers may differ in their last bit only, as the
// reports pass through the JSON number reader.
TEST(CombinationChain, ParityRunEqualsParityFromWrittenReports) {
  WorkDir dir;
  const std::string spec = fixture("spec_gvm.json");
  const std::string scenarios = fixture("scenarios_a.json");
  // Runs each solver by itself and stores its reports. The names carry the solver, and the
  // comparisons from reports below pick the two sides by these names.
  for (const char* solver : {"numerical-paper", "analytic-perturbative"}) {
    ok_run({"combine-measurements-scenario-study", "-i", spec, "--scenarios", scenarios, "--solver", solver, "-o",
            std::string("s_") + solver + ".json"});
    ok_run({"combine-measurements-calibration-campaign", "-i", spec, "--scenarios", scenarios, "--solver", solver,
            "--n-toys", "8", "--seeds", "5,6", "-o", std::string("c_") + solver + ".json"});
  }
  ok_run({"combine-measurements-solver-parity-scenario-study", "-i", spec, "--scenarios", scenarios, "-o", "run_s.json",
          "--json-metrics", "run_s_m.json"});
  ok_run({"combine-measurements-solver-parity-scenario-study-from-reports", "--lhs", "s_numerical-paper.json", "--rhs",
          "s_analytic-perturbative.json", "-o", "rep_s.json", "--json-metrics", "rep_s_m.json"});
  expect_documents_close(read_json("run_s.json"), read_json("rep_s.json"), "scenario parity");
  // The options repeat those of the stored campaigns, with 8 toys and seeds 5 and 6, because the
  // reports can agree only for the same calibrations.
  ok_run({"combine-measurements-solver-parity-calibration-campaign", "-i", spec, "--scenarios", scenarios, "--n-toys",
          "8", "--seeds", "5,6", "-o", "run_c.json", "--json-metrics", "run_c_m.json"});
  ok_run({"combine-measurements-solver-parity-calibration-campaign-from-reports", "--lhs", "c_numerical-paper.json",
          "--rhs", "c_analytic-perturbative.json", "-o", "rep_c.json", "--json-metrics", "rep_c_m.json"});
  expect_documents_close(read_json("run_c.json"), read_json("rep_c.json"), "campaign parity");

  const json run_s = read_json("run_s_m.json"), rep_s = read_json("rep_s_m.json");
  EXPECT_EQ(run_s["metrics"]["lhs_solver"], "numerical-paper");
  EXPECT_EQ(run_s["metrics"]["rhs_solver"], "analytic-perturbative");
  // The runner that solves in process adds max_q_star_abs_diff to its metrics; the comparison of
  // stored reports has neither that field nor ci_level.
  EXPECT_TRUE(run_s["metrics"].contains("max_q_star_abs_diff"));
  EXPECT_FALSE(rep_s["metrics"].contains("max_q_star_abs_diff"));
  EXPECT_FALSE(rep_s["metrics"].contains("ci_level"));
  EXPECT_EQ(rep_s["threads"], 1);
  EXPECT_EQ(rep_s["parity"], true);
  EXPECT_EQ(read_json("rep_c_m.json")["metrics"]["n_seeds"], 2);
  EXPECT_EQ(read_json("run_c_m.json")["metrics"]["n_toys"], 8);

  // Labels only name the two sides.
  const RunResult labelled =
      ok_run({"combine-measurements-solver-parity-scenario-study-from-reports", "--lhs", "s_numerical-paper.json",
              "--rhs", "s_numerical-paper.json", "--lhs-solver", "auto", "--rhs-solver", "numerical"});
  // A report compared with itself must give a difference of exactly 0.0, whatever the sides are
  // called.
  EXPECT_EQ(json::parse(labelled.out)["lhs_solver"], "auto");
  EXPECT_EQ(json::parse(labelled.out)["aggregate"]["max_mu_abs_diff"], 0.0);
}

// The stored-document commands on the committed reports, byte for byte.
TEST(CombinationChain, StoredDocumentsAgainstGoldenFiles) {
  WorkDir dir;
  // The table is a small pipeline: a step may read only fixtures and files that earlier steps have
  // written. Inputs such as digest_a.json are the fresh outputs in the working directory, not the
  // golden copies, so an update run rewrites the whole set consistently.
  const struct {
    std::vector<std::string> args;
    const char* golden;  // also the output file name
  } steps[] = {
      {{"combine-measurements-calibration-campaign-summarize", "-i", fixture("campaign_lhs.json")}, "digest_a.json"},
      {{"combine-measurements-calibration-campaign-summarize", "-i", fixture("campaign_b.json")}, "digest_b.json"},
      {{"combine-measurements-calibration-campaign-brief", "-i", "digest_a.json", "-i", "digest_b.json"}, "brief.json"},
      {{"combine-measurements-calibration-campaign-brief", "-i", "digest_b.json", "--label", "b-alone"},
       "brief_b.json"},
      {{"combine-measurements-calibration-campaign-family-report", "-i", "brief.json", "-i", "brief_b.json"},
       "family_report.json"},
      {{"combine-measurements-calibration-campaign-family-matrix", "-i", "family_report.json"}, "family_matrix.json"},
      {{"combine-measurements-calibration-campaign-portfolio", "-i", "family_matrix.json", "-i", "family_matrix.json",
        "--label", "night", "--label", "day"},
       "portfolio.json"},
      {{"combine-measurements-calibration-campaign-portfolio-stability", "-i", "portfolio.json", "-i",
        "portfolio.json"},
       "portfolio_stability.json"},
      {{"combine-measurements-solver-parity-scenario-study-from-reports", "--lhs", fixture("scenario_study_lhs.json"),
        "--rhs", fixture("scenario_study_rhs.json")},
       "scenario_parity.json"},
      {{"combine-measurements-solver-parity-calibration-campaign-from-reports", "--lhs", fixture("campaign_lhs.json"),
        "--rhs", fixture("campaign_rhs.json")},
       "campaign_parity.json"},
      {{"combine-measurements-solver-parity-scenario-study-summarize", "-i", "scenario_parity.json"},
       "scenario_parity_digest.json"},
      {{"combine-measurements-solver-parity-calibration-campaign-summarize", "-i", "campaign_parity.json"},
       "campaign_parity_digest.json"},
  };
  for (const auto& step : steps) {
    std::vector<std::string> as_json = step.args;
    // The golden name doubles as the output name, which is what makes the file available to later
    // steps.
    as_json.insert(as_json.end(), {"-o", step.golden});
    ok_run(as_json);
    const std::string text = slurp(step.golden);
    EXPECT_TRUE(text_keys_sorted(text)) << step.golden;
    expect_golden(step.golden, text);
    // The Markdown rendering, exactly as the renderer gives it.
    std::vector<std::string> as_markdown = step.args;
    // Standard output is used for the Markdown run, so that it does not replace the JSON file that
    // a later step needs.
    as_markdown.insert(as_markdown.end(), {"--format", "markdown"});
    // For brief.json the expected Markdown is in brief.md, so each step is backed by two golden
    // files.
    const std::string md_name = fs::path(step.golden).replace_extension(".md").string();
    expect_golden(md_name, ok_run(as_markdown).out);
  }
}

}  // namespace
