// The binned commands end to end through the built program: results and
// their layout, metrics and bundles, and the failures (exit codes, messages,
// no partial output).
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../scratch_dir.hpp"
#include "core/sha256.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::slurp;

// Several expectations below rest on what this example holds: its two channels `control_region`
// and `signal_region`, 6 bins in total, the POI `mu` and the modifiers `wjets_shape` and
// `wjets_norm`. A change to the example means going through those numbers and names again. The
// tests pass it as input and write their results elsewhere.
const std::string kExample = std::string(TARVELIN_SOURCE_DIR) + "/examples/two_channel_workspace.json";

// pyhf's documented two-bin example: signal [12, 11], background [50, 52]
// with shapesys [3, 7], observed [60, 65].
const char* kTwoBin = R"({"channels":[{"name":"singlechannel","samples":[
 {"name":"signal","data":[12.0,11.0],"modifiers":[{"name":"mu","type":"normfactor","data":null}]},
 {"name":"background","data":[50.0,52.0],"modifiers":[{"name":"uncorr_bkguncrt","type":"shapesys","data":[3.0,7.0]}]}]}],
 "observations":[{"name":"singlechannel","data":[60.0,65.0]}],
 "measurements":[{"name":"Measurement","config":{"poi":"mu","parameters":[]}}],"version":"1.0.0"})";

// Gives each test an empty directory of its own, so a test can ask whether a file exists, or count
// the files, without seeing what another test wrote. The helpers return strings because they go
// straight into argument lists and expected messages.
class BinnedCommands : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test and calls this before the body, so `dir_`
  // is set by the time `write` or `path` uses it.
  void SetUp() override {
    // The process id keeps parallel test processes apart, and the test name keeps the tests of one
    // process apart.
    dir_ = fs::temp_directory_path() / ("tarvelin_cmd_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run skips TearDown, and a later process can get the same id, so leftovers are
    // cleared first. Removing a path that does not exist is no error.
    // BadInputsFailCleanlyWithoutOutputFile counts the entries and needs an empty start.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Runs after a failed ASSERT too, since that only returns from the test body.
  void TearDown() override { fs::remove_all(dir_); }
  // The stream is a temporary: it is destroyed at the end of its statement, which flushes and
  // closes the file before the path is returned, so the program started next reads the full text.
  // Writing a name a second time replaces the earlier content, which the loop over modifier kinds
  // in the combine tests relies on.
  std::string write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << text;
    return p.string();
  }
  // Only joins the names and creates nothing, so it serves for output targets and for inputs that
  // are meant to be absent.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(BinnedCommands, FitWritesSortedResultWithoutTrailingNewlineToFile) {
  const auto out = path("fit.json");
  const auto r = run_tarvelin({"fit", "--input", kExample, "--output", out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // With an output file given, the result must not be printed as well.
  EXPECT_EQ(r.out, "");
  const std::string text = slurp(out);
  // Has to stop the test here: `back()` on an empty string is undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '}');
  const auto doc = nlohmann::json::parse(text);
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  // The comparison is for equality, so a key added to the fit result fails here as much as one
  // that is lost. This list then has to change with it.
  const std::vector<std::string> expected{"bestfit",
                                          "converged",
                                          "covariance",
                                          "edm",
                                          "final_grad_norm",
                                          "fit_regions",
                                          "flat_directions",
                                          "initial_nll",
                                          "interpolation_codes",
                                          "n_active_bounds",
                                          "n_evaluations",
                                          "n_fev",
                                          "n_gev",
                                          "n_iter",
                                          "nll",
                                          "on_bound",
                                          "on_kink",
                                          "parameter_names",
                                          "poi_index",
                                          "profile_intervals",
                                          "termination_reason",
                                          "twice_nll",
                                          "uncertainties",
                                          "validation_regions",
                                          "warnings"};
  EXPECT_EQ(keys, expected);
  // The file lists keys in that order too (the parser above sorts on its own).
  EXPECT_LT(text.find("\"bestfit\""), text.find("\"validation_regions\""));
  EXPECT_EQ(doc["poi_index"], 0);
  EXPECT_TRUE(doc["fit_regions"].is_null());
  // The covariance is one flat array, not nested rows: n parameters give n * n numbers, so 3
  // parameters would give 9.
  EXPECT_EQ(doc["covariance"].size(), doc["bestfit"].size() * doc["bestfit"].size());
  EXPECT_DOUBLE_EQ(doc["twice_nll"].get<double>(), 2.0 * doc["nll"].get<double>());
}

// Result and metrics are two documents with two destinations. The result goes to a file here,
// which leaves standard output to the metrics alone.
TEST_F(BinnedCommands, FitMetricsOnStandardOutputBesideTheResultFile) {
  qx::cli::testing::ScratchDir dir("qx_binned_metrics");
  const std::string result = dir.path("fit.json").string();
  // The `-` after `--json-metrics` stands for standard output.
  const auto r = run_tarvelin({"fit", "--input", kExample, "-o", result, "--json-metrics", "-", "--threads", "0"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Unlike the result file, which ends at its closing brace, the printed metrics end with a
  // newline.
  ASSERT_EQ(r.out.back(), '\n');
  EXPECT_TRUE(nlohmann::json::parse(slurp(result)).contains("bestfit"));
  // The parser throws on any text after the first document, so this also shows that nothing else
  // was printed to standard output.
  const auto metrics = nlohmann::json::parse(r.out);
  EXPECT_EQ(metrics["schema_version"], "tarvelin_metrics_v0");
  EXPECT_EQ(metrics["command"], "fit");
  // The thread count is reported as it was given: 0 stays 0 and is not replaced by the number of
  // threads in use.
  EXPECT_EQ(metrics["threads"], 0);
  EXPECT_EQ(metrics["parity"], false);
  // Compares the whole object, so a successful run may carry no other key beside `ok`.
  EXPECT_EQ(metrics["status"], nlohmann::json({{"ok", true}}));
  EXPECT_TRUE(metrics["warnings"].empty());
  EXPECT_TRUE(metrics["timing"]["wall_time_s"].is_number());
  for (const char* key : {"converged", "nll", "poi_hat", "poi_index", "poi_sigma", "twice_nll"}) {
    EXPECT_TRUE(metrics["metrics"].contains(key)) << key;
  }
}

TEST_F(BinnedCommands, FitRegionSelectionAndAsimov) {
  // One channel in both selections is contradictory. No output file is named, so the refusal is
  // seen in the exit code and the full error text.
  auto r = run_tarvelin(
      {"fit", "--input", kExample, "--fit-regions", "signal_region", "--validation-regions", "signal_region"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Validation error: channel cannot be both fit and validation: signal_region\n");
  // The names are given as nowhere, elsewhere and come back as elsewhere, nowhere: the message
  // sorts them, and so does not depend on the order of the option. The list of the model's own
  // channels that follows is left open here.
  r = run_tarvelin({"fit", "--input", kExample, "--validation-regions", "nowhere,elsewhere"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("unknown channel(s) in fit/validation selection: elsewhere, nowhere; the model's channels are "),
            std::string::npos)
      << r.err;
  // A slip of a channel's name is named with the channel meant; a selection
  // that leaves no channel to fit is refused, not fitted to the constraints
  // alone.
  r = run_tarvelin({"fit", "--input", kExample, "--fit-regions", "Signal_region", "-o", path("unused.json")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("unknown channel(s) in fit/validation selection: Signal_region (did you mean `signal_region`?)"),
            std::string::npos)
      << r.err;
  // The example has just these two channels, so holding out both leaves nothing to fit.
  r = run_tarvelin(
      {"fit", "--input", kExample, "--validation-regions", "control_region,signal_region", "-o", path("unused.json")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("the validation regions take every channel of the model"), std::string::npos) << r.err;
  // Covers both refused runs above, as they were given the same output path.
  EXPECT_FALSE(fs::exists(path("unused.json")));
  // Holding out one of the two channels is allowed, since `signal_region` is left to fit. The fit
  // uses Asimov data in place of the observed counts.
  r = run_tarvelin({"fit", "--input", kExample, "--asimov", "--validation-regions", "control_region"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["validation_regions"], nlohmann::json::array({"control_region"}));
  // Asimov data at the initial values: the POI comes back at its initial value.
  EXPECT_NEAR(doc["bestfit"][0].get<double>(), 1.0, 1e-3);
}

// Runs a table of failing commands against one shared output path. Every case must give its exit
// code, its message and no file, whether it fails on reading, parsing, model checks or option
// values.
TEST_F(BinnedCommands, BadInputsFailCleanlyWithoutOutputFile) {
  const auto out = path("never.json");
  // `message_part` is searched for within the error text and need not be all of it. `name` labels
  // a failure of the loop below.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    std::string message_part;
  };
  // Cut off inside an array, so the JSON parser itself fails and gives a position.
  const std::string invalid_json = write("invalid.json", "{\"channels\": [");
  // Well-formed JSON that breaks a rule of the model: the channel has 2 bins, but `hi_data` has 1
  // value against 2 in `lo_data`. It gets past the parser and fails in validation.
  const std::string bad_rule = write("bad_rule.json",
                                     R"({"channels":[{"name":"c","samples":[{"name":"s","data":[1.0,2.0],"modifiers":[
      {"name":"mu","type":"normfactor","data":null},
      {"name":"h","type":"histosys","data":{"hi_data":[1.0],"lo_data":[1.0,2.0]}}]}]}],
      "observations":[{"name":"c","data":[1.0,2.0]}],
      "measurements":[{"name":"m","config":{"poi":"mu","parameters":[]}}],"version":"1.0.0"})");
  // Exit code 2 marks a command line that cannot be read, such as a thread count of `many`. Values
  // that can be read but are out of range, such as 1 scan point or an alpha of 1, end with 1 like
  // the failures on input files.
  const std::vector<Case> cases{
      {"missing file",
       {"fit", "--input", path("absent.json"), "--output", out},
       1,
       "Error: cannot read " + path("absent.json") + ": No such file or directory (os error 2)"},
      {"invalid json", {"fit", "--input", invalid_json, "--output", out}, 1, " at line 1 column"},
      {"rule broken", {"fit", "--input", bad_rule, "--output", out}, 1, "Caused by:\n    Validation error: "},
      {"bad option value", {"fit", "--input", kExample, "--threads", "many", "--output", out}, 2, "--threads"},
      {"scan points", {"scan", "--input", kExample, "--points", "1", "--output", out}, 1, "Error: points must be >= 2"},
      {"upper-limit scan points",
       {"upper-limit", "--input", kExample, "--scan-start", "0", "--scan-stop", "5", "--scan-points", "1", "--output",
        out},
       1,
       "Error: scan_points must be >= 2"},
      {"upper-limit alpha",
       {"upper-limit", "--input", kExample, "--alpha", "1", "--output", out},
       1,
       "alpha must be in (0,1), got 1"},
      {"toys count",
       {"hypotest-toys", "--input", kExample, "--mu", "1", "--n-toys", "0", "--output", out},
       1,
       "n_toys must be > 0"},
  };
  for (const auto& c : cases) {
    const auto r = run_tarvelin(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message_part), std::string::npos) << c.name << ": " << r.err;
    // Checked after each case, so the first one to leave an output file is named.
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
  // Nothing but the failed targets: no temporary files left behind either.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(BinnedCommands, SignificanceUsesDiscoveryStatistic) {
  // Reference values of pyhf's documentation for this example.
  const auto ws = write("two_bin.json", kTwoBin);
  // `--interp-defaults` is a global option and stands before the subcommand. It selects the pyhf
  // conventions that the reference numbers belong to.
  const auto r = run_tarvelin({"--interp-defaults", "pyhf", "significance", "--input", ws});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  // The observed numbers hang together: z_obs is the square root of q0, 1.727251 squared being
  // about 2.9834, and p0 is the upper tail of the standard normal at z_obs, about 0.04206. A
  // change that moves one of them alone breaks that relation.
  EXPECT_NEAR(doc["q0"].get<double>(), 2.983394, 1e-5);
  EXPECT_NEAR(doc["z_obs"].get<double>(), 1.727251, 1e-5);
  EXPECT_NEAR(doc["p0"].get<double>(), 0.0420613, 1e-6);
  EXPECT_NEAR(doc["z_exp"].get<double>(), 1.822076, 2e-5);
  EXPECT_EQ(doc["command"], "significance");
  EXPECT_TRUE(doc.contains("q0_asimov") && doc.contains("wall_time_s") && doc.contains("mu_hat"));
}

// Takes three commands over small workspaces and checks the shape of their documents, then the
// counting of degrees of freedom in the goodness-of-fit test at one and at zero.
TEST_F(BinnedCommands, HypotestScanAndGoodnessOfFitDocuments) {
  const auto ws = write("two_bin.json", kTwoBin);
  auto r = run_tarvelin({"hypotest", "--input", ws, "--mu", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  // Without `--expected-set` the key is still there, with null as its value.
  EXPECT_TRUE(doc["expected_set"].is_null());
  r = run_tarvelin({"hypotest", "--input", ws, "--mu", "1", "--expected-set"});
  doc = nlohmann::json::parse(r.out);
  // The order runs from +2 to -2 sigma. The five `cls` values have no labels of their own, so a
  // reader of the result needs this list to tell them apart.
  EXPECT_EQ(doc["expected_set"]["nsigma_order"], nlohmann::json::parse("[2,1,0,-1,-2]"));
  EXPECT_EQ(doc["expected_set"]["cls"].size(), 5u);

  // A start above the stop is accepted and scans downwards: 3 points from 2 to 0, with the order
  // of the result following the options.
  r = run_tarvelin({"scan", "--input", ws, "--start", "2", "--stop", "0", "--points", "3"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["points"].size(), 3u);
  EXPECT_EQ(doc["points"][0]["mu"], 2.0);
  EXPECT_EQ(doc["points"][2]["mu"], 0.0);
  // The statistic is one-sided. The observed 60 and 65 lie above the background of 50 and 52, so
  // the best fit is above 0, and a tested value below the best fit gives exactly 0.
  EXPECT_EQ(doc["points"][2]["q_mu"], 0.0);  // below the best fit

  // The two ShapeSys gammas bring their auxiliary measurements along: only
  // the POI is subtracted from the two bins.
  r = run_tarvelin({"goodness-of-fit", "--input", ws});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["command"], "goodness_of_fit");
  // 2 bins less 1 floating parameter leave 1 degree of freedom. Had the two gammas been counted as
  // floating, there would be 3 parameters for 2 bins.
  EXPECT_EQ(doc["n_bins"], 2);
  EXPECT_EQ(doc["n_floating"], 1);
  EXPECT_EQ(doc["ndof"], 1);
  // With a degree of freedom left, the warning expected of the next workspace must stay away.
  EXPECT_EQ(r.err.find("degrees of freedom"), std::string::npos) << r.err;

  // Two free normalisations without constraints for two bins: the saturated
  // test has no degrees of freedom, which the result says (ndof 0, no
  // p-value) and the command warns about, in place of a p-value with one
  // made-up degree.
  const auto free_two = write("free_two.json", R"({"channels":[{"name":"c","samples":[
   {"name":"signal","data":[12.0,11.0],"modifiers":[{"name":"mu","type":"normfactor","data":null}]},
   {"name":"background","data":[50.0,40.0],"modifiers":[{"name":"b","type":"normfactor","data":null}]}]}],
   "observations":[{"name":"c","data":[60.0,65.0]}],
   "measurements":[{"name":"m","config":{"poi":"mu","parameters":[]}}],"version":"1.0.0"})");
  // The result goes to standard output and the metrics to a file this time, so the undefined
  // p-value can be checked in both.
  r = run_tarvelin({"goodness-of-fit", "--input", free_two, "--json-metrics", path("gof_metrics.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  doc = nlohmann::json::parse(r.out);
  // Neither normfactor has a constraint, so both count: 2 bins less 2 parameters give 0.
  EXPECT_EQ(doc["n_floating"], 2);
  EXPECT_EQ(doc["ndof"], 0);
  // Null says that the value is undefined, which a 0 or a 1 would not. The chi2 itself still
  // exists and is reported as a number.
  EXPECT_TRUE(doc["p_value"].is_null());
  EXPECT_TRUE(doc["chi2_per_ndof"].is_null());
  EXPECT_TRUE(doc["chi2"].is_number());
  EXPECT_NE(r.err.find("the test has no degrees of freedom: 2 free parameters without a constraint term for 2 bins"),
            std::string::npos)
      << r.err;
  const auto metrics = nlohmann::json::parse(slurp(path("gof_metrics.json")))["metrics"];
  EXPECT_EQ(metrics["ndof"], 0);
  EXPECT_TRUE(metrics["p_value"].is_null());

  // One bin more than parameters: one degree of freedom and its p-value.
  const auto three_bins = write("three_bin.json", R"({"channels":[{"name":"c","samples":[
   {"name":"signal","data":[12.0,11.0,8.0],"modifiers":[{"name":"mu","type":"normfactor","data":null}]},
   {"name":"background","data":[50.0,52.0,40.0],"modifiers":[{"name":"b","type":"normfactor","data":null}]}]}],
   "observations":[{"name":"c","data":[60.0,65.0,41.0]}],
   "measurements":[{"name":"m","config":{"poi":"mu","parameters":[]}}],"version":"1.0.0"})");
  r = run_tarvelin({"goodness-of-fit", "--input", three_bins});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  doc = nlohmann::json::parse(r.out);
  // Three bins less the two free normalisations.
  EXPECT_EQ(doc["ndof"], 1);
  EXPECT_EQ(r.err.find("degrees of freedom"), std::string::npos) << r.err;
  // For one degree of freedom the chi-square tail has the closed form erfc(sqrt(chi2 / 2)); a chi2
  // of 1 gives about 0.317. Both sides start from the chi2 in the document, so the tolerance
  // covers rounding and not the quality of the fit.
  EXPECT_NEAR(doc["p_value"].get<double>(), std::erfc(std::sqrt(doc["chi2"].get<double>() / 2.0)), 1e-12);
}

// The scan options choose the mode: without them the limit is found by bisection, with them from a
// grid of points. The two documents differ in their keys, so a reader has to look at `mode` first.
TEST_F(BinnedCommands, UpperLimitModes) {
  const auto ws = write("two_bin.json", kTwoBin);
  auto r = run_tarvelin({"upper-limit", "--input", ws});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["mode"], "bisection");
  EXPECT_TRUE(doc["exp_limits"].is_null());
  EXPECT_EQ(doc["bracket"]["hi"], 10.0);  // the POI's upper bound
  // One limit under two names; they must not drift apart.
  EXPECT_EQ(doc["mu_up"], doc["obs_limit"]);
  // 21 points from 0 to 5 are 20 steps of 0.25.
  r = run_tarvelin({"upper-limit", "--input", ws, "--scan-start", "0", "--scan-stop", "5", "--scan-points", "21"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["mode"], "scan");
  // One limit for each of the five expected bands. Bisection without further options gives null
  // here.
  EXPECT_EQ(doc["exp_limits"].size(), 5u);
  EXPECT_FALSE(doc.contains("bracket"));
  // An empty range is refused as well: the stop must be strictly above the start.
  r = run_tarvelin({"upper-limit", "--input", ws, "--scan-start", "2", "--scan-stop", "2", "--scan-points", "11"});
  EXPECT_EQ(r.err, "Error: scan_stop must be > scan_start\n");
}

TEST_F(BinnedCommands, HypotestToysDocument) {
  const auto ws = write("two_bin.json", kTwoBin);
  // 40 toys keep the test quick. That is too few for a precise CLs, so the value is checked for
  // its range alone.
  const auto r =
      run_tarvelin({"hypotest-toys", "--input", ws, "--mu", "1", "--n-toys", "40", "--expected-set", "--threads", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  // `--n-toys` counts per hypothesis and is not divided between them: 40 for `b` and another 40
  // for `sb`.
  EXPECT_EQ(doc["n_toys"], nlohmann::json({{"b", 40}, {"sb", 40}}));
  // No seed was given, so this is the default. Changing it would change the results of every run
  // that does not name one.
  EXPECT_EQ(doc["seed"], 42);
  EXPECT_EQ(doc["expected_set"]["cls"].size(), 5u);
  const double cls = doc["cls"];
  EXPECT_GE(cls, 0.0);
  EXPECT_LE(cls, 1.0);
}

// The bundle must describe itself truthfully: the manifest's sizes and digests are worked out
// again from the files on disk, and the copies are compared with their sources. Then the same
// directory is offered again, and a plain file in its place.
TEST_F(BinnedCommands, BundleHoldsDigestsInManifestOrderAndRefusesNonEmptyDir) {
  const auto bundle = path("bundle");
  const auto r = run_tarvelin({"--bundle", bundle, "fit", "--input", kExample, "--output", path("fit.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto manifest = nlohmann::json::parse(slurp(bundle + "/manifest.json"));
  EXPECT_EQ(manifest["bundle_version"], 1);
  std::vector<std::string> paths;
  // The paths are relative to the bundle, so it can be moved as a whole.
  for (const auto& f : manifest["files"]) {
    paths.push_back(f["path"]);
    const std::string bytes = slurp(bundle + "/" + f["path"].get<std::string>());
    EXPECT_EQ(f["bytes"], bytes.size());
    EXPECT_EQ(f["sha256"], qx::core::sha256_hex(std::string_view(bytes)));
  }
  // The files are listed by path in alphabetical order, and the manifest does not list itself,
  // since it could not hold its own digest.
  const std::vector<std::string> expected{"inputs/data.json", "inputs/input.json", "inputs/model_spec.json",
                                          "meta.json", "outputs/result.json"};
  EXPECT_EQ(paths, expected);
  // The input is kept byte for byte and not written out anew from the parsed model, so its digest
  // matches that of the user's file.
  EXPECT_EQ(slurp(bundle + "/inputs/input.json"), slurp(kExample));
  EXPECT_EQ(slurp(bundle + "/outputs/result.json"), slurp(path("fit.json")));
  const std::string meta_text = slurp(bundle + "/meta.json");
  const auto meta = nlohmann::json::parse(meta_text);
  EXPECT_EQ(meta["command"], "fit");
  // No thread count was given, so the recorded 1 is the default. The comparison is with the whole
  // object: other arguments do not appear in it.
  EXPECT_EQ(meta["args"], nlohmann::json({{"threads", 1}}));
  EXPECT_EQ(meta["reproducibility"]["platform"], "linux/x86_64");
  EXPECT_EQ(meta["reproducibility"]["bundle_schema_version"], 2);
  // The raw text is searched because the parser sorts keys and would hide the order in the file.
  // Sorted, `created_unix_ms` would come first; the file puts `tool_version` before it.
  EXPECT_LT(meta_text.find("\"tool_version\""), meta_text.find("\"created_unix_ms\""));
  const auto data = nlohmann::json::parse(slurp(bundle + "/inputs/data.json"));
  EXPECT_EQ(data["observations"][0]["name"], "control_region");  // sorted by name
  // This digest can be recomputed from the bundle alone, as it is taken over the bytes of the
  // stored data.json.
  EXPECT_EQ(meta["input"]["data_sha256"], qx::core::sha256_hex(slurp(bundle + "/inputs/data.json")));

  // Everything but the output name is as before. The first run filled the directory, and a second
  // bundle must not mix its files with those.
  const auto again = run_tarvelin({"--bundle", bundle, "fit", "--input", kExample, "--output", path("fit2.json")});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "Error: bundle directory must be empty: " + bundle + "\n");
  const auto file = write("plain_file", "x");
  const auto not_dir = run_tarvelin({"--bundle", file, "fit", "--input", kExample, "--output", path("fit3.json")});
  EXPECT_EQ(not_dir.err, "Error: bundle path exists but is not a directory: " + file + "\n");
}

TEST_F(BinnedCommands, CombineConflictsPrefixesAndMergesSettings) {
  // The same workspace twice, so the channel names are bound to clash, while the measurements
  // agree and can be merged.
  const auto a = write("a.json", kTwoBin);
  const auto b = write("b.json", kTwoBin);
  // No input at all reaches the command and gets its own message, while a single input is turned
  // down as a usage error with exit code 2.
  auto r = run_tarvelin({"combine"});
  EXPECT_EQ(r.err, "Error: combine requires at least 2 input workspaces\n");
  EXPECT_EQ(run_tarvelin({"combine", a}).exit_code, 2);
  r = run_tarvelin({"combine", a, b});
  EXPECT_EQ(r.err,
            "Error: channel name conflicts: [\"singlechannel\"]. Use --prefix-channels to auto-prefix, or rename "
            "channels in inputs.\n");
  // A read or parse failure names the input and keeps the underlying error
  // as its cause.
  r = run_tarvelin({"combine", a, path("missing.json")});
  EXPECT_EQ(r.exit_code, 1);
  // The text appears twice in the output: once in the headline after the input's name, and once as
  // the cause.
  const std::string named = "cannot read " + path("missing.json") + ": No such file or directory (os error 2)";
  EXPECT_EQ(r.err, "Error: failed to read " + path("missing.json") + ": " + named + "\n\nCaused by:\n    " + named +
                       "\n");
  // Valid JSON of the wrong shape, a number where the channels should be an array. The failure
  // therefore comes from reading the model and not from the JSON syntax.
  const auto broken = write("broken.json", "{\"channels\": 3}");
  r = run_tarvelin({"combine", a, broken});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: failed to parse " + broken + ": ")) << r.err;
  EXPECT_NE(r.err.find("\n\nCaused by:\n    "), std::string::npos) << r.err;
  r = run_tarvelin({"combine", a, b, "--prefix-channels"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  // The prefix counts the inputs from 0 in the order of the command line. The observations must
  // take it too, as they find their channel by name.
  EXPECT_EQ(doc["channels"][0]["name"], "ws0_singlechannel");
  EXPECT_EQ(doc["channels"][1]["name"], "ws1_singlechannel");
  EXPECT_EQ(doc["observations"][1]["name"], "ws1_singlechannel");
  // Both inputs bring a measurement named `Measurement`. They become one, under the new name
  // `combined`.
  EXPECT_EQ(doc["measurements"].size(), 1u);
  EXPECT_EQ(doc["measurements"][0]["name"], "combined");
  EXPECT_EQ(doc["measurements"][0]["config"]["poi"], "mu");
  EXPECT_EQ(doc["version"], "1.0.0");
  // The combined workspace fits.
  const auto combined = write("combined.json", r.out);
  EXPECT_EQ(run_tarvelin({"fit", "--input", combined}).exit_code, 0);
}

// A one-channel workspace: signal with the POI's normfactor and a lumi
// modifier, background with a staterror named after the channel.
std::string combine_input(const std::string& channel, int bins, const std::string& poi, const std::string& settings,
                          bool shapesys = false) {
  std::string signal, background, errors, observed;
  for (int i = 0; i < bins; ++i) {
    // A comma before each value but the first, so that no list ends in one, which JSON forbids.
    const std::string sep = i ? "," : "";
    signal += sep + "5";
    background += sep + "50";
    errors += sep + "3";
    observed += sep + "56";
  }
  // Tests find modifiers by position, so the order here matters: on the signal the POI is 0 and
  // the lumi 1, on the background the staterror is 0 and the optional shapesys 1.
  return R"({"channels":[{"name":")" + channel + R"(","samples":[
   {"name":"signal","data":[)" + signal + R"(],"modifiers":[{"name":")" + poi + R"(","type":"normfactor","data":null},
     {"name":"lumi","type":"lumi","data":null}]},
   {"name":"background","data":[)" + background + R"(],"modifiers":[{"name":"staterror_)" + channel +
         R"(","type":"staterror","data":[)" + errors + R"(]})" +
         (shapesys ? R"(,{"name":"shape_)" + channel + R"(","type":"shapesys","data":[)" + errors + "]}" : "") +
         R"(]}]}],
   "observations":[{"name":")" + channel + R"(","data":[)" + observed + R"(]}],
   "measurements":[{"name":"meas","config":{"poi":")" + poi + R"(","parameters":[)" + settings + R"(]}}],
   "version":"1.0.0"})";
}

// The channels are named SR and CR, so no channel conflict gets in the way and each refusal comes
// from the measurements: a parameter set in two ways, or two different POIs.
TEST_F(BinnedCommands, CombineRefusesWhatItCannotMerge) {
  // Differs from the usual setting in `sigmas` alone, 0.5 against 0.017; one differing field is
  // enough for a conflict.
  const std::string lumi_wide = R"({"name":"lumi","auxdata":[1.0],"sigmas":[0.5]})";
  const std::string lumi = R"({"name":"lumi","auxdata":[1.0],"sigmas":[0.017]})";
  const auto sr = write("sr.json", combine_input("SR", 2, "mu", lumi));
  const auto cr_wide = write("cr_wide.json", combine_input("CR", 2, "mu", lumi_wide));
  const auto cr_mu2 = write("cr_mu2.json", combine_input("CR", 2, "mu2", lumi));
  const auto cr = write("cr.json", combine_input("CR", 2, "mu", lumi));
  struct Case {
    std::vector<std::string> inputs;
    std::string err;
  };
  // The errors are compared in full. They name both inputs by number, path and measurement, so
  // that the user knows which files to change.
  const std::vector<Case> cases = {
      {{sr, cr_wide},
       "Error: parameter 'lumi' is set differently by input 0 '" + sr + "', measurement 'meas' and by input 1 '" +
           cr_wide + "', measurement 'meas'; a combined measurement holds one setting per parameter: make them "
           "agree before combining\n"},
      {{sr, cr_mu2},
       "Error: the inputs name different parameters of interest: 'mu' (input 0 '" + sr +
           "', measurement 'meas') and 'mu2' (input 1 '" + cr_mu2 +
           "', measurement 'meas'); a combined measurement has one: give them one name before combining\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"combine"};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    args.insert(args.end(), {"-o", path("combined.json")});
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(path("combined.json"))) << c.err;
  }
  // The same setting twice is one setting.
  const auto same = run_tarvelin({"combine", sr, cr});
  ASSERT_EQ(same.exit_code, 0) << same.err;
  EXPECT_EQ(nlohmann::json::parse(same.out)["measurements"][0]["config"]["parameters"].size(), 1u);
}

// Without the prefix, a shapesys or staterror of one name in channels of two
// inputs would join the two channels' statistical parameters bin by bin:
// refused, naming the modifier, both channels and both inputs (pyhf refuses
// the shapesys, and keeps a staterror's channels apart). The prefix keeps
// each input's own (CombinePrefixesEveryPerBinModifier).
TEST_F(BinnedCommands, CombineRefusesPerBinModifiersOfOneNameInTwoInputs) {
  const std::string lumi = R"({"name":"lumi","auxdata":[1.0],"sigmas":[0.017]})";
  // The search goes on behind the inserted text, so it ends even if `to` contains `from`. `from`
  // must not be empty, as an empty string matches everywhere.
  const auto renamed = [](std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
    return text;
  };
  const std::string sr = combine_input("SR", 2, "mu", lumi, true);
  const std::string cr = combine_input("CR", 2, "mu", lumi, true);
  // Each case gives a common name to one kind of modifier, while the other kind keeps its channel
  // in its name. The refusal can then only be about the kind under test.
  const struct {
    const char* kind;
    std::string name, a, b;
  } cases[] = {
      {"shapesys", "shape", renamed(sr, "shape_SR", "shape"), renamed(cr, "shape_CR", "shape")},
      {"staterror", "staterror", renamed(sr, "staterror_SR", "staterror"), renamed(cr, "staterror_CR", "staterror")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto a = write("a.json", c.a);
    const auto b = write("b.json", c.b);
    auto r = run_tarvelin({"combine", a, b, "-o", path("combined.json")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: " + std::string(c.kind) + " '" + c.name + "' stands in channel 'SR' of input 0 '" + a +
                         "' and in channel 'CR' of input 1 '" + b +
                         "': its parameters are the bins of its own channel, and combined under one name the two "
                         "channels would share them bin by bin. Use --prefix-channels, which gives each input's "
                         "shapesys and staterror modifiers its prefix, or rename one of them\n");
    EXPECT_FALSE(fs::exists(path("combined.json")));
    r = run_tarvelin({"combine", a, b, "--prefix-channels"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The quotes are part of the search, so the name must end there: `ws1_shape` counts, a longer
    // name that starts with it does not.
    EXPECT_NE(r.out.find("\"ws1_" + c.name + "\""), std::string::npos) << r.out;
  }
  // Other kinds of one name stay shared, as one parameter: the POI, the lumi.
  const auto a = write("a.json", sr);
  const auto b = write("b.json", cr);
  EXPECT_EQ(run_tarvelin({"combine", a, b}).exit_code, 0);
}

TEST_F(BinnedCommands, CombinePrefixesEveryPerBinModifier) {
  // Two inputs with a channel SR of 2 and 3 bins: their staterrors and
  // shapesys, named after SR, stay apart (one shared set of 2 and 3 bins
  // cannot be built), and a setting of the second input's staterror follows it.
  const auto a = write("a.json", combine_input("SR", 2, "mu", "", true));
  // The settings start with the staterror's, which carries the modifier's old name. It has to be
  // renamed together with the modifier, or it would refer to a parameter that no longer exists.
  const auto b = write("b.json", combine_input("SR", 3, "mu",
                                               R"({"name":"staterror_SR","bounds":[[0.5,2.0]]},
                                        {"name":"lumi","auxdata":[1.0],"sigmas":[0.017]})",
                                               true));
  const auto r = run_tarvelin({"combine", a, b, "--prefix-channels", "-o", path("combined.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = nlohmann::json::parse(slurp(path("combined.json")));
  EXPECT_EQ(doc["channels"][0]["name"], "ws0_SR");
  EXPECT_EQ(doc["channels"][0]["samples"][1]["modifiers"][0]["name"], "ws0_staterror_SR");
  EXPECT_EQ(doc["channels"][1]["samples"][1]["modifiers"][0]["name"], "ws1_staterror_SR");
  EXPECT_EQ(doc["channels"][0]["samples"][1]["modifiers"][1]["name"], "ws0_shape_SR");
  EXPECT_EQ(doc["channels"][1]["samples"][1]["modifiers"][1]["name"], "ws1_shape_SR");
  // Other modifiers keep their names: the lumi and the POI stay shared.
  EXPECT_EQ(doc["channels"][1]["samples"][0]["modifiers"][1]["name"], "lumi");
  // The second input's setting under its new name. The first input has no settings, so this one
  // comes first.
  EXPECT_EQ(doc["measurements"][0]["config"]["parameters"][0]["name"], "ws1_staterror_SR");
  const auto fit = run_tarvelin({"fit", "-i", path("combined.json")});
  ASSERT_EQ(fit.exit_code, 0) << fit.err;
  const auto names = nlohmann::json::parse(fit.out)["parameter_names"];
  // Index 2 is the third bin. It exists for the second input with its 3 bins, while the first
  // input's parameters end at index 1, so this shows that each input kept its own number of bins.
  EXPECT_NE(std::find(names.begin(), names.end(), "ws1_staterror_SR[2]"), names.end()) << names.dump();
  EXPECT_NE(std::find(names.begin(), names.end(), "ws1_shape_SR[2]"), names.end()) << names.dump();

  // A shapesys named after its sample (the example's wjets_shape) is as
  // much its channel's: two copies of one workspace keep a set each, where
  // one set across both signal regions is a model pyhf refuses.
  const auto twice = run_tarvelin({"combine", kExample, kExample, "--prefix-channels", "-o", path("twice.json")});
  ASSERT_EQ(twice.exit_code, 0) << twice.err;
  const auto both = run_tarvelin({"fit", "-i", path("twice.json")});
  ASSERT_EQ(both.exit_code, 0) << both.err;
  const auto all = nlohmann::json::parse(both.out)["parameter_names"];
  for (const char* name : {"ws0_wjets_shape[3]", "ws1_wjets_shape[3]", "ws0_staterror_signal_region[0]"}) {
    EXPECT_NE(std::find(all.begin(), all.end(), name), all.end()) << name << " " << all.dump();
  }
  // A name without a prefix would mean that some shapesys is still shared between the copies.
  for (const auto& name : all) EXPECT_FALSE(name.get<std::string>().starts_with("wjets_shape")) << all.dump();
  // The normalisation systematics stay shared: one parameter each.
  EXPECT_EQ(std::count(all.begin(), all.end(), "wjets_norm"), 1) << all.dump();
}

TEST_F(BinnedCommands, AuditTextJsonAndRefusals) {
  auto r = run_tarvelin({"audit", "--input", kExample});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Fixed to the line, path and counts included, so a change to the example shows here first.
  EXPECT_NE(r.out.find("Workspace: " + kExample + "\n  Channels: 2, Bins: 6, Samples: 5, Modifiers: 16\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nMeasurements:\n  - NormalMeasurement (POI: mu, 0 fixed params)\n"), std::string::npos);
  EXPECT_NE(r.out.find("  + lumi (x4)\n"), std::string::npos) << r.out;
  // Left out altogether when there is nothing to warn about, with no empty heading.
  EXPECT_EQ(r.out.find("Warnings:"), std::string::npos);

  const auto out = path("audit.json");
  r = run_tarvelin({"audit", "--input", kExample, "--format", "json", "--output", out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string text = slurp(out);
  EXPECT_EQ(text.back(), '}');
  // Sorted by name, `channel_count` would stand first, so this shows that the order is the
  // program's own.
  EXPECT_LT(text.find("\"measurements\""), text.find("\"channel_count\""));  // declared order
  EXPECT_EQ(nlohmann::json::parse(text)["parameter_count_estimate"], 9);

  const auto hs3 = write("hs3.json", R"({"distributions": [], "metadata": {"hs3_version": "0.2"}})");
  r = run_tarvelin({"audit", "--input", hs3});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(
      r.err,
      "Error: `audit` requires pyhf or simplified-likelihood JSON input; HS3 is not supported for this command\n");
  const auto broken = write("broken.json", "[1,");
  r = run_tarvelin({"audit", "--input", broken});
  EXPECT_EQ(r.exit_code, 1);
  // `rfind` with position 0 can match at the start alone, so this tests for a prefix without
  // searching the whole text. What the JSON parser says after it is left open.
  EXPECT_EQ(r.err.rfind("Error: failed to load the model in " + broken + "\n\nCaused by:\n    JSON error: ", 0), 0u)
      << r.err;
}

// Audit must not accept a workspace that fit then rejects. Both commands get the same broken file,
// and their errors must be equal.
TEST_F(BinnedCommands, AuditRefusesWhatFitRefuses) {
  // The two-bin example broken as a user might: a sample with a bin more than
  // its channel, a histosys template one bin short.
  auto broken = [&](const std::string& from, const std::string& to) {
    std::string text = kTwoBin;
    const auto at = text.find(from);
    // An ASSERT cannot be used here, as it returns nothing from a function that has to return a
    // string. If the text is not found, `replace` throws on the invalid position, so no unbroken
    // workspace gets through.
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sample bins", broken("[12.0,11.0]", "[12.0,11.0,3.0]")},
      {"histosys one short",
       broken(R"({"name":"uncorr_bkguncrt","type":"shapesys","data":[3.0,7.0]})",
              R"({"name":"uncorr_bkguncrt","type":"shapesys","data":[3.0,7.0]},)"
              R"({"name":"shape","type":"histosys","data":{"hi_data":[52.0],"lo_data":[48.0,50.0]}})")},
  };
  for (const auto& [label, text] : cases) {
    const auto ws = write(label + ".json", text);
    // Fit goes first because its message is the reference for the audit below. Both runs see the
    // same path, so the messages can be compared whole.
    const auto fit = run_tarvelin({"fit", "--input", ws});
    ASSERT_EQ(fit.exit_code, 1) << label;
    const auto audit = run_tarvelin({"audit", "--input", ws, "--output", path("audit.txt")});
    EXPECT_EQ(audit.exit_code, 1) << label;
    EXPECT_EQ(audit.err, fit.err) << label;
    EXPECT_NE(audit.err.find("Channel 'singlechannel' sample"), std::string::npos) << label << ": " << audit.err;
    EXPECT_FALSE(fs::exists(path("audit.txt"))) << label;
  }
}

TEST_F(BinnedCommands, MassScanOrdersFilesAndChecksOptionsFirst) {
  // The directory does not exist, yet the error is about the option: options are checked before
  // the directory is read. One option is given at a time, and the others keep their defaults.
  for (const auto& [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--scan-start", "5"}, "Error: scan_stop must be > scan_start\n"},
           {{"--alpha", "1"}, "Error: alpha must be in (0, 1)\n"},
           {{"--rtol", "-1"}, "Error: Validation error: rtol must be a finite number >= 0, got -1\n"}}) {
    std::vector<std::string> full = {"mass-scan", "--workspaces-dir", path("nowhere")};
    full.insert(full.end(), args.begin(), args.end());
    const auto refused = run_tarvelin(full);
    EXPECT_EQ(refused.exit_code, 1) << err;
    EXPECT_EQ(refused.err, err);
  }
  // Where upper-limit refuses a single scan point, mass-scan merely warns, because the number does
  // not enter its search for the limit.
  auto r = run_tarvelin({"mass-scan", "--workspaces-dir", path("nowhere"), "--scan-points", "1"});
  EXPECT_NE(r.err.find("WARN --scan-points 1 has no effect: each limit is found as upper-limit finds it"),
            std::string::npos)
      << r.err;
  // Two of the four files count as workspaces. `upper.JSON` is passed over because the extension
  // is compared with its case, and `.json` because a name that starts with its only dot has no
  // extension.
  fs::create_directories(dir_ / "points");
  std::ofstream(dir_ / "points" / "m9.json") << kTwoBin;
  std::ofstream(dir_ / "points" / "m10.json") << kTwoBin;
  std::ofstream(dir_ / "points" / "upper.JSON") << kTwoBin;
  std::ofstream(dir_ / "points" / ".json") << kTwoBin;
  // Files in natural order (m9 before m10); a label list must name every
  // file, in that order, before any fit.
  for (const std::string labels : {"ten", "nine,ten,eleven"}) {
    r = run_tarvelin({"mass-scan", "--workspaces-dir", path("points"), "--labels", labels, "-o", path("mass.json")});
    EXPECT_EQ(r.exit_code, 1) << labels;
    EXPECT_NE(r.err.find(" workspace file(s) in " + path("points") +
                         ": give one label per file, in the files' order (m9.json, m10.json)\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(path("mass.json")));
  }
  r = run_tarvelin({"mass-scan", "--workspaces-dir", path("points"), "--labels", "nine,ten"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["n_mass_points"], 2);
  // Compared as plain text, m10.json would come before m9.json, because 1 sorts before 9. Natural
  // order compares the numbers, and the labels are handed out in that order.
  EXPECT_EQ(doc["mass_points"][0]["workspace"], "m9.json");
  EXPECT_EQ(doc["mass_points"][0]["label"], "nine");
  EXPECT_EQ(doc["mass_points"][1]["workspace"], "m10.json");
  EXPECT_EQ(doc["mass_points"][1]["label"], "ten");
  EXPECT_EQ(doc["mass_points"][1]["converged"], true);
  EXPECT_EQ(doc["mass_points"][1]["exp_limits"].size(), 5u);
  r = run_tarvelin({"mass-scan", "--workspaces-dir", path("points")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  doc = nlohmann::json::parse(r.out);
  // Without labels, each point takes its file name without the extension.
  EXPECT_EQ(doc["mass_points"][0]["label"], "m9");
  EXPECT_EQ(doc["mass_points"][1]["label"], "m10");
  // The directory exists but holds no workspace, which is an error and not an empty result.
  fs::create_directories(dir_ / "empty");
  r = run_tarvelin({"mass-scan", "--workspaces-dir", path("empty")});
  EXPECT_EQ(r.err, "Error: No .json workspace files found in " + path("empty") + "\n");
}

}  // namespace
