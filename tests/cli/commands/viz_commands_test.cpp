// The viz subcommands end to end through the built program: the shared
// output and bundle conventions, the fit-document checks and alignment of
// the fit-based artifacts, the summary labels, the signal samples of the
// separation, the built-in render path, and a table of failures (message,
// exit code, nothing written).
#include <unistd.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../scratch_dir.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::cli::testing::model_load_error;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::ScratchDir;
using qx::cli::testing::slurp;

// The workspace the shared fit is made of. Tests that pass the shared fit.json with --fit also
// pass this file with -i, because the commands match the fit's parameters to the model's by name
// and refuse a fit of another model.
const std::string kVizCommandsExample = std::string(TARVELIN_SOURCE_DIR) + "/examples/two_channel_workspace.json";

// Two channels whose samples named "signal" carry the POI's normfactor in
// the first two; in the third a "signal" sample has none, and a sample
// "Signal" has a normfactor named "MU".
const char* kSignalWorkspace = R"({"channels":[
 {"name":"A","samples":[{"name":"signal","data":[5.0,1.0],"modifiers":[{"name":"mu","type":"normfactor","data":null}]},
                        {"name":"bkg","data":[10.0,10.0],"modifiers":[]}]},
 {"name":"B","samples":[{"name":"signal","data":[2.0],"modifiers":[{"name":"mu","type":"normfactor","data":null}]},
                        {"name":"Signal","data":[3.0],"modifiers":[{"name":"MU","type":"normfactor","data":null}]},
                        {"name":"bkg","data":[4.0],"modifiers":[]}]},
 {"name":"C","samples":[{"name":"signal","data":[1.0],"modifiers":[]},{"name":"bkg","data":[1.0],"modifiers":[]}]}],
 "observations":[{"name":"A","data":[15.0,11.0]},{"name":"B","data":[9.0]},{"name":"C","data":[2.0]}],
 "measurements":[{"name":"m","config":{"poi":"mu","parameters":[]}}],"version":"1.0.0"})";

// A one-channel HS3 document with the POI's normfactor on sample "s".
const char* kHs3 = R"({"distributions":[{"name":"c","type":"histfactory_dist","axes":[{"name":"x"}],"samples":[
 {"name":"s","data":{"contents":[10,12]},"modifiers":[{"type":"normfactor","name":"mu","parameter":"mu"}]},
 {"name":"b","data":{"contents":[50,40]},"modifiers":[]}]}],
 "data":[{"name":"obs","type":"binned","contents":[61,50]}],"domains":[],
 "parameter_points":[{"name":"default_values","parameters":[]}],
 "analyses":[{"name":"a","likelihood":"lh","parameters_of_interest":["mu"],"domains":[]}],
 "likelihoods":[{"name":"lh","distributions":["c"],"data":["obs"]}],"metadata":{"hs3_version":"0.2"}})";

// nlohmann's default object is a sorted map, so the keys come back in byte order whatever order
// the text had. Comparing with this list checks which keys exist; their order in the output is
// checked by keys_sorted_in_text on the raw text.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// True when every object's keys appear in byte order in the text itself.
bool keys_sorted_in_text(const std::string& text) {
  // One list per object still open, holding its keys seen so far. Square brackets are ignored, so
  // after a nested array or object ends, the next key is compared with the last key of the object
  // that encloses it.
  std::vector<std::vector<std::string>> stack;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '{') {
      stack.emplace_back();
    } else if (c == '}') {
      stack.pop_back();
    } else if (c == '"') {
      // The next quote is taken as the string's end, so the scan relies on text whose strings hold
      // no escaped quotes.
      const std::size_t end = text.find('"', i + 1);
      const std::string s = text.substr(i + 1, end - i - 1);
      // Continuing from the closing quote keeps braces inside a string from opening or closing an
      // object on the stack; the increment at the end of the loop then steps past the quote.
      i = end;
      // A string counts as a key when a colon and a space follow it, as in the pretty-printed
      // artifacts. In compact text, such as json::dump() gives without an indent, no string would
      // qualify and the function would return true.
      if (text.compare(i + 1, 2, ": ") == 0 && !stack.empty()) {
        // The comparison is strict, so a repeated key fails as well as one out of order: "mu_hat"
        // then "mu_values" passes, while "points" then "mu" or "mu" then "mu" does not.
        if (!stack.back().empty() && !(stack.back().back() < s)) return false;
        stack.back().push_back(s);
      }
    }
    ++i;
  }
  return true;
}

// One fit of the example workspace is made for the whole suite and kept both as a file (for --fit)
// and parsed (for expected values). Tests read it and change copies, never *fit_ itself, since a
// change would reach the tests that run after. Files a test writes go to dir_, which belongs to
// that test alone.
class VizCommands : public ::testing::Test {
 protected:
  // Runs once, before the suite's first test. The assertion returns from this function when the
  // fit fails, which leaves fit_ null, so a failure here is the one to look at before those of the
  // tests that dereference it.
  static void SetUpTestSuite() {
    shared_ = new ScratchDir("qx_viz_shared");
    const auto r = run_tarvelin({"fit", "-i", kVizCommandsExample, "-o", (shared_->root() / "fit.json").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    fit_ = new json(json::parse(slurp((shared_->root() / "fit.json").string())));
  }
  // Runs after the suite's last test, so the shared fit.json and its directory are there for as
  // long as a test may name them. Deleting a null fit_, left by a failed setup, does nothing.
  static void TearDownTestSuite() {
    delete fit_;
    delete shared_;
  }
  // Returns the path as a string so that a call can stand directly in an argument list, as in the
  // pie and summary tests.
  std::string write(const std::string& name, const std::string& text) { return dir_.write(name, text).string(); }
  std::string write_json(const std::string& name, const json& doc) { return write(name, doc.dump()); }
  std::string path(const std::string& name) const { return dir_.path(name).string(); }
  // The fit document with its parameters in reverse order, optionally with
  // an extra one the model does not have.
  static json reversed_fit(bool extra_parameter = false) {
    // The copy in r keeps every other key as it was, poi_index included. After the reversal that
    // index points at a different parameter unless the parameter of interest sits in the middle,
    // so a command that took it from the document without matching names would give another
    // artifact.
    const json& f = *fit_;
    const std::size_t n = f["parameter_names"].size();
    json r = f;
    r["parameter_names"] = json::array();
    r["bestfit"] = json::array();
    r["uncertainties"] = json::array();
    r["covariance"] = json::array();
    // The test happens before the decrement, so the unsigned index runs n-1 down to 0 without
    // wrapping: for n = 3 the body sees 2, 1, 0. The three lists are filled in one loop because
    // entry i of each must describe the same parameter.
    for (std::size_t a = n; a-- > 0;) {
      r["parameter_names"].push_back(f["parameter_names"][a]);
      r["bestfit"].push_back(f["bestfit"][a]);
      r["uncertainties"].push_back(f["uncertainties"][a]);
    }
    const std::size_t m = extra_parameter ? n + 1 : n;
    // The extra parameter gets a value in every list, so the lengths still agree and the document
    // can be refused for its name alone, not for a length mismatch.
    if (extra_parameter) {
      r["parameter_names"].push_back("not_in_model");
      r["bestfit"].push_back(123.0);
      r["uncertainties"].push_back(9.0);
    }
    for (std::size_t p = 0; p < m; ++p) {
      for (std::size_t q = 0; q < m; ++q) {
        // True on the last row and column when the extra parameter is present; without it p and q
        // stop at n-1 and it stays false. The conditional below then skips the index arithmetic,
        // where n - 1 - p would wrap for p = n.
        const bool extra = p == n || q == n;
        // The covariance is a flat row-major list. Position (p, q) of the reversed order is
        // (n-1-p, n-1-q) of the original: for n = 3, entry (0, 1) is read from 2 * 3 + 1 = 7, the
        // covariance of parameters 2 and 1.
        r["covariance"].push_back(extra ? json(0.5) : f["covariance"][(n - 1 - p) * n + (n - 1 - q)]);
      }
    }
    return r;
  }
  // Two runs of one command differ in the creation time, so it is removed before whole artifacts
  // are compared. The document is taken by value, which leaves the caller's untouched, and one
  // without "meta" comes back as it was.
  static json strip_time(json doc) {
    if (doc.contains("meta")) doc["meta"].erase("created_unix_ms");
    return doc;
  }

  // Not static: GoogleTest builds a new fixture object for each test, so the same file names can
  // be used in several tests and the checks that a file does not exist start from a fresh object.
  ScratchDir dir_{"qx_viz"};
  // Plain pointers, filled in SetUpTestSuite, so that no directory is made and no program is run
  // during static initialisation.
  static inline ScratchDir* shared_ = nullptr;
  static inline json* fit_ = nullptr;
};

// The same scan is run twice, once to standard output and once to a file with a bundle, so that
// the two outputs can be compared byte for byte and the bundle's result against both.
TEST_F(VizCommands, StandardOutputFileAndBundleConventions) {
  const std::vector<std::string> args = {"viz", "profile", "-i", kVizCommandsExample, "--points", "2", "--start",
                                         "1",   "--stop",  "3"};
  const auto to_stdout = run_tarvelin(args);
  ASSERT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
  ASSERT_EQ(to_stdout.out.back(), '\n');
  const json doc = json::parse(to_stdout.out);
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"mu_hat", "mu_values", "nll_hat", "poi_index", "points",
                                                    "q_mu_values", "twice_delta_nll"}));
  // Both ends belong to the scan: two points from 1 to 3 are 1 + 0 * 2 and 1 + 1 * 2. The
  // arguments above give the ends as integers; the artifact is compared by value, where nlohmann
  // treats 1 and 1.0 as equal.
  EXPECT_EQ(doc["mu_values"], json::parse("[1.0, 3.0]"));
  EXPECT_EQ(keys_of(doc["points"][0]), (std::vector<std::string>{"converged", "mu", "n_iter", "nll_mu", "q_mu"}));

  // The global option after the subcommand's own options is honoured.
  std::vector<std::string> to_file = args;
  // --threads comes after the subcommand's own -o on purpose, and the bundle's meta.json must then
  // record 0, so an option that was accepted but dropped would be noticed.
  to_file.insert(to_file.end(), {"-o", path("p.json"), "--threads", "0", "--bundle", path("bundle")});
  const auto r = run_tarvelin(to_file);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string text = slurp(path("p.json"));
  EXPECT_EQ(text.back(), '}');
  // The bytes are the same except for the final newline, which standard output gets and the file
  // does not. Both sides therefore have to change together if that convention changes.
  EXPECT_EQ(text + "\n", to_stdout.out);
  const json meta = json::parse(slurp(path("bundle/meta.json")));
  EXPECT_EQ(meta["command"], "viz_profile");
  EXPECT_EQ(meta["args"], json::parse(R"({"points": 2, "start": 1.0, "stop": 3.0, "threads": 0})"));
  // Compared as parsed documents, so the bundle's copy may differ from the output file in layout
  // but not in content.
  EXPECT_EQ(json::parse(slurp(path("bundle/outputs/result.json"))), doc);
}

// The commands write to standard output because the check needs the text itself: once parsed, an
// object's keys are sorted and their original order is lost. The shared fit is passed where a
// command takes one, which spares ranking its own nominal fit.
TEST_F(VizCommands, EveryArtifactListsItsKeysSorted) {
  const std::string fit = (shared_->root() / "fit.json").string();
  const std::vector<std::vector<std::string>> commands = {
      {"viz", "cls", "-i", kVizCommandsExample, "--scan-points", "3"},
      {"viz", "ranking", "-i", kVizCommandsExample, "--fit", fit},
      {"viz", "pulls", "-i", kVizCommandsExample, "--fit", fit},
      {"viz", "gammas", "-i", kVizCommandsExample, "--fit", fit},
      {"viz", "corr", "-i", kVizCommandsExample, "--fit", fit, "--include-covariance"},
      {"viz", "separation", "-i", kVizCommandsExample},
      {"viz", "summary", "--fits", fit},
      {"viz", "pie", "-i", kVizCommandsExample, "--fit", fit},
  };
  for (const auto& c : commands) {
    const auto r = run_tarvelin(c);
    ASSERT_EQ(r.exit_code, 0) << c[1] << ": " << r.err;
    EXPECT_TRUE(keys_sorted_in_text(r.out)) << c[1];
    // JSON has no NaN, so a value that is not a number must not be written as that word in an
    // artifact.
    EXPECT_EQ(r.out.find("NaN"), std::string::npos) << c[1];
  }
}

// A fit document in reverse parameter order, with a parameter the model
// lacks, gives the same artifacts as the one `fit` wrote.
TEST_F(VizCommands, FitDocumentsAreAlignedByName) {
  const std::string in_order = (shared_->root() / "fit.json").string();
  // Called without the extra parameter, so this covers the order alone. A document with a
  // parameter the model lacks is refused by these four commands, which Failures checks with
  // reversed_fit(true).
  const std::string reversed = write_json("reversed.json", reversed_fit());
  // The covariance is requested for corr so that the matrix is compared too: its rows and columns
  // both have to be put back into the model's order, which a list with one value per parameter
  // would not show.
  for (const std::string kind : {"pulls", "gammas", "corr", "pie"}) {
    std::vector<std::string> base = {"viz", kind, "-i", kVizCommandsExample};
    if (kind == "corr") base.push_back("--include-covariance");
    // Runs one command with the given fit and returns its artifact without the creation time. The
    // comparison after it is exact, with no tolerance, so aligning the document may move numbers
    // but must not change them.
    auto with = [&](const std::string& fit) {
      auto args = base;
      args.insert(args.end(), {"--fit", fit});
      const auto r = run_tarvelin(args);
      EXPECT_EQ(r.exit_code, 0) << kind << ": " << r.err;
      return strip_time(json::parse(r.out));
    };
    EXPECT_EQ(with(in_order), with(reversed)) << kind;
  }
}

// The example's ShapeSys gammas (wjets_shape, tau = (data/sigma)^2 of its
// modifier) are pulled and listed like the staterror ones: a Poisson
// constraint about 1 of width 1/sqrt(tau), in the channel and bin of the
// modifier; the correlation artifact names the parameter of interest.
TEST_F(VizCommands, ShapeSysGammasArePulledAndListed) {
  const std::string fit = (shared_->root() / "fit.json").string();
  const json& f = *fit_;
  // Parameter name to best-fit value and uncertainty, so the expected numbers below do not depend
  // on the order in which the fit lists its parameters.
  std::map<std::string, std::pair<double, double>> fitted;
  for (std::size_t i = 0; i < f["parameter_names"].size(); ++i) {
    fitted[f["parameter_names"][i]] = {f["bestfit"][i].get<double>(), f["uncertainties"][i].get<double>()};
  }
  const json ws = json::parse(slurp(kVizCommandsExample));
  // With tau = (nominal / sigma)^2 the width 1/sqrt(tau) is simply sigma / nominal: a nominal
  // yield of 100 with sigma 10 gives tau = 100 and a width of 0.1. The expected widths thus come
  // from the workspace and not from the artifacts under test.
  std::vector<double> widths;  // sigma / nominal of each bin
  for (const auto& sample : ws["channels"][0]["samples"]) {
    for (const auto& m : sample["modifiers"]) {
      if (m["type"] != "shapesys") continue;
      for (std::size_t b = 0; b < m["data"].size(); ++b) {
        widths.push_back(m["data"][b].get<double>() / sample["data"][b].get<double>());
      }
    }
  }
  // The position in widths is used below as the bin number in "wjets_shape[b]". That holds while
  // the first channel has a single shapesys modifier; a second one added to the example would
  // append its bins here and fail this count first.
  ASSERT_EQ(widths.size(), 4u);

  auto r = run_tarvelin({"viz", "pulls", "-i", kVizCommandsExample, "--fit", fit});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json pulls_doc = json::parse(r.out);
  std::map<std::string, json> pulls;
  // Entries are looked up by name from here on, so their order in the artifact is not checked by
  // this test.
  for (const auto& e : pulls_doc["entries"]) pulls[e["name"]] = e;
  r = run_tarvelin({"viz", "gammas", "-i", kVizCommandsExample, "--fit", fit});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json gammas_doc = json::parse(r.out);
  std::map<std::string, json> gammas;
  for (const auto& e : gammas_doc["entries"]) gammas[e["name"]] = e;
  EXPECT_TRUE(gammas.contains("staterror_signal_region[0]"));
  for (std::size_t b = 0; b < widths.size(); ++b) {
    const std::string name = "wjets_shape[" + std::to_string(b) + "]";
    ASSERT_TRUE(pulls.contains(name) && gammas.contains(name)) << name;
    // at() throws if the fit does not list the parameter, while operator[] would add it with zeros
    // and give misleading differences.
    const auto [v, s] = fitted.at(name);
    EXPECT_EQ(pulls[name]["kind"], "nuisance");
    EXPECT_NEAR(pulls[name]["prefit_sigma"].get<double>(), widths[b], 1e-12) << name;
    // The pull is the shift from the nominal 1 in units of the prefit width, and the constraint is
    // the postfit uncertainty in the same units. With v = 1.05, s = 0.08 and a width of 0.1 they
    // are 0.5 and 0.8.
    EXPECT_NEAR(pulls[name]["pull"].get<double>(), (v - 1.0) / widths[b], 1e-9) << name;
    EXPECT_NEAR(pulls[name]["constraint"].get<double>(), s / widths[b], 1e-9) << name;
    EXPECT_NEAR(gammas[name]["prefit_sigma"].get<double>(), widths[b], 1e-12) << name;
    // Exact, unlike the lines around it: the postfit value is the fit's number handed on, whereas
    // pull, constraint and width are the results of a division and need a tolerance.
    EXPECT_EQ(gammas[name]["postfit_value"].get<double>(), v) << name;
    EXPECT_EQ(gammas[name]["channel"], "signal_region") << name;
    EXPECT_EQ(gammas[name]["bin_index"], b) << name;
  }
  r = run_tarvelin({"viz", "corr", "-i", kVizCommandsExample, "--fit", fit});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["poi_name"], "mu");
}

TEST_F(VizCommands, CorrelationCovarianceSwitchAndBundleArgs) {
  const std::string fit = (shared_->root() / "fit.json").string();
  auto plain = run_tarvelin({"viz", "corr", "-i", kVizCommandsExample, "--fit", fit});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  // The matrix is left out unless asked for, so a reader of the artifact has to test for the key.
  EXPECT_FALSE(json::parse(plain.out).contains("covariance"));
  auto with = run_tarvelin({"viz", "corr", "-i", kVizCommandsExample, "--fit", fit, "--include-covariance", "-o",
                            path("corr.json"), "--bundle", path("b")});
  ASSERT_EQ(with.exit_code, 0) << with.err;
  const json doc = json::parse(slurp(path("corr.json")));
  const std::size_t n = (*fit_)["parameter_names"].size();
  ASSERT_EQ(doc["covariance"].size(), n);
  // The artifact holds the covariance as a list of rows, the fit document as one flat list: row 1,
  // column 0 is at index 1 * n + 0 = n there. An entry off the diagonal is used because it also
  // depends on how the rows are cut.
  EXPECT_EQ(doc["covariance"][1][0], (*fit_)["covariance"][n]);
  // The bundle records the fit's path as it was given and a thread count of 1 although the command
  // had no --threads, so the default is written out. The input workspace and the output path are
  // not among the arguments.
  EXPECT_EQ(json::parse(slurp(path("b/meta.json")))["args"],
            (json{{"fit", fit}, {"include_covariance", true}, {"threads", 1}}));
}

// Four fits are summarised in one run, one of them with most optional keys removed, to check
// labels, fallbacks and the bundle together; two shorter runs follow for --labels and for a
// parameter of interest with another name.
TEST_F(VizCommands, SummaryLabelsPoiAndBundle) {
  json fit = *fit_;
  const std::string a = write_json("a.json", fit);
  fs::create_directories(dir_.path("results"));
  // Only the last extension is dropped to make a label, and the directory does not appear:
  // "results/fit.final.json" becomes "fit.final". A leading dot does not start an extension, so
  // ".hidden" keeps its whole name.
  const std::string final_fit = write_json("results/fit.final.json", fit);
  json no_mu = fit;
  // Changes the case of the first parameter's name. If that parameter is "mu", the document has no
  // "mu" left, which shows that the search by name is case-sensitive; if it is another one, "mu"
  // is still found. The expectation on mu_hat below covers both.
  no_mu["parameter_names"][0] = "MU";
  no_mu.erase("poi_index");  // without it the parameter is looked for by the name "mu"
  no_mu.erase("uncertainties");
  no_mu.erase("nll");
  no_mu.erase("converged");
  const std::string hidden = write_json(".hidden", no_mu);
  const std::string plain = write_json("noext", fit);
  // --fits is repeated and takes several files each time; the entries must follow the order on the
  // command line across both uses.
  auto r = run_tarvelin({"viz", "summary", "--fits", a, final_fit, "--fits", hidden, plain, "--bundle", path("b")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json doc = json::parse(r.out);
  std::vector<std::string> labels;
  for (const auto& e : doc["entries"]) labels.push_back(e["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"a", "fit.final", ".hidden", "noext"}));
  // The position is searched for and not written as a constant, so the expectations hold wherever
  // the fit puts "mu".
  const auto poi =
      std::find(fit["parameter_names"].begin(), fit["parameter_names"].end(), "mu") - fit["parameter_names"].begin();
  EXPECT_EQ(doc["entries"][0]["mu_hat"], fit["bestfit"][poi]);
  EXPECT_EQ(doc["entries"][0]["sigma"], fit["uncertainties"][poi]);
  // json() is null: when "mu" was the first parameter it has been renamed and no estimate can be
  // reported. The run still succeeds, since one document without the parameter must not stop the
  // summary of the others.
  EXPECT_EQ(doc["entries"][2]["mu_hat"], poi == 0 ? json() : fit["bestfit"][poi]);
  EXPECT_TRUE(doc["entries"][2]["sigma"].is_null());
  // The defaults differ by key: a missing uncertainty becomes null, but a missing nll becomes 0
  // and a missing converged flag becomes false. A reader cannot tell this 0 from a fitted value.
  EXPECT_EQ(doc["entries"][2]["nll"], 0.0);
  EXPECT_EQ(doc["entries"][2]["converged"], false);
  EXPECT_EQ(doc["meta"]["poi_name"], "mu");
  EXPECT_EQ(doc["schema_version"], "tarvelin_summary_v0");
  // The arguments record the number of fits and not their paths, and the bundle's input file is a
  // copy of the first document given, byte for byte.
  EXPECT_EQ(json::parse(slurp(path("b/meta.json")))["args"], (json{{"n_fits", 4}}));
  EXPECT_EQ(slurp(path("b/inputs/input.json")), slurp(a));

  r = run_tarvelin({"viz", "summary", "--fits", a, a, "--labels", "A, B"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  doc = json::parse(r.out);
  // Labels are split at the comma and not trimmed, so the space stays. The same file is given
  // twice here, which is allowed: entries are not merged.
  EXPECT_EQ(doc["entries"][1]["label"], " B");

  // A POI of another name is found by the document's poi_index.
  json renamed = fit;
  renamed["parameter_names"][poi] = "signal_strength";
  r = run_tarvelin({"viz", "summary", "--fits", write_json("renamed.json", renamed)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  doc = json::parse(r.out);
  EXPECT_EQ(doc["meta"]["poi_name"], "signal_strength");
  EXPECT_EQ(doc["entries"][0]["mu_hat"], fit["bestfit"][poi]);
  EXPECT_EQ(doc["entries"][0]["sigma"], fit["uncertainties"][poi]);
}

// Covers three ways of naming the signal: found from the workspace, given for a pyhf workspace,
// and given for an HS3 document, where it has to be given (Failures checks the refusal without
// it).
TEST_F(VizCommands, SeparationSignalSamples) {
  const std::string ws = write("signal.json", kSignalWorkspace);
  auto auto_found = run_tarvelin({"viz", "separation", "-i", ws});
  ASSERT_EQ(auto_found.exit_code, 0) << auto_found.err;
  const json doc = json::parse(auto_found.out);
  // "signal" is signal in every channel, "Signal" (normfactor "MU") is not.
  EXPECT_EQ(doc["channels"][1]["signal_shape"], json::parse("[1.0]"));
  // Channel C's "signal" has no normfactor at all, so it can be signal here only because the name
  // was recognised in the other channels.
  EXPECT_EQ(doc["channels"][2]["signal_shape"], json::parse("[1.0]"));
  // Shapes are normalised to their own sum: channel A's signal of 5 and 1 gives 5 / (5 + 1) for
  // the first bin.
  EXPECT_DOUBLE_EQ(doc["channels"][0]["signal_shape"][0].get<double>(), 5.0 / 6.0);
  for (const auto& c : doc["channels"]) EXPECT_FALSE(c.contains("bin_edges"));

  // A comma-separated list and a repeated option add up, and a name that no sample has ("nothing")
  // is no error. In channel B the signal is then "Signal" + "bkg" = 3 + 4 and the background is
  // "signal" = 2; each is a single bin, so both shapes are 1.
  auto given = run_tarvelin({"viz", "separation", "-i", ws, "--signal-samples", "Signal,nothing", "--signal-samples",
                             "bkg", "--bundle", path("b")});
  ASSERT_EQ(given.exit_code, 0) << given.err;
  const json g = json::parse(given.out);
  EXPECT_DOUBLE_EQ(g["channels"][1]["signal_shape"][0].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(g["channels"][1]["background_shape"][0].get<double>(), 1.0);
  // The given sample names are not recorded in the bundle's arguments; the thread count is all
  // there is.
  EXPECT_EQ(json::parse(slurp(path("b/meta.json")))["args"], (json{{"threads", 1}}));

  const std::string hs3 = write("hs3.json", kHs3);
  auto explicit_hs3 = run_tarvelin({"viz", "separation", "-i", hs3, "--signal-samples", "s"});
  ASSERT_EQ(explicit_hs3.exit_code, 0) << explicit_hs3.err;
  EXPECT_EQ(json::parse(explicit_hs3.out)["channels"][0]["signal_shape"].size(), 2u);
}

// Simplified-likelihood input: the document is read and parsed once, by the
// model loader, and the warnings that the ranked names are reduced
// coordinates follow it, once each, before the ranking runs.
TEST_F(VizCommands, RankingOfASimplifiedLikelihoodWarns) {
  // No fit is passed to the command below, so the ranking has to announce its own nominal fit;
  // that line marks the point before which the warnings must appear.
  const std::string doc = write("sl.json", R"({
    "schema_version": "tarvelin_simplified_likelihood_v0",
    "metadata": {"experiment": "EXP", "analysis_id": "A", "source_format": "covariance", "reference": "r"},
    "poi": {"name": "mu", "init": 1.0, "bounds": [0.0, 10.0]},
    "bins": [{"channel": "SR", "name": "bin0"}, {"channel": "SR", "name": "bin1"}],
    "observed": [12, 7], "background_nominal": [10.0, 5.0], "signal_nominal": [2.0, 1.5],
    "uncertainty_model": {"kind": "covariance", "total_covariance": [[1.0, 0.2], [0.2, 0.5]]}})");
  const auto r = run_tarvelin({"viz", "ranking", "-i", doc, "--log-level", "info"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Each message is located by its position in standard error, so that the order can be checked by
  // comparing offsets. The info level is needed because three of the five lines are INFO lines.
  const auto loading = r.err.find("INFO loading workspace");
  const auto detected = r.err.find("INFO detected simplified-likelihood format");
  const auto first = r.err.find("WARN simplified-likelihood ranking operates on reduced nuisance coordinates");
  const auto second = r.err.find("WARN covariance-form simplified-likelihood has no source-level nuisance identity");
  const auto ranking = r.err.find("INFO no --fit provided, performing full nominal fit (this may be slow)");
  // A message that is absent gives npos, the largest value of its type. For the three in the
  // middle this makes the comparison with the next one fail, since nothing is greater than npos.
  // The last has no successor, so "second < ranking" would hold without it; that is why it gets
  // its own check against npos.
  ASSERT_NE(loading, std::string::npos);
  EXPECT_LT(loading, detected);
  EXPECT_LT(detected, first);
  EXPECT_LT(first, second);
  EXPECT_LT(second, ranking);
  EXPECT_NE(ranking, std::string::npos);
  // Searching again from one past the first match finds a repetition, so these two checks mean
  // that the line occurs once.
  EXPECT_EQ(r.err.find("INFO detected simplified-likelihood format", detected + 1), std::string::npos);
  EXPECT_EQ(r.err.find("WARN simplified-likelihood ranking operates", first + 1), std::string::npos);
  EXPECT_EQ(r.err.find("derived_from_workspace"), std::string::npos);
  const json ranking_doc = json::parse(r.out);
  EXPECT_EQ(ranking_doc["names"].size(), ranking_doc["pull"].size());
}

TEST_F(VizCommands, PieAcceptsHs3AndOrdersSlices) {
  auto r = run_tarvelin({"viz", "pie", "-i", write("hs3.json", kHs3)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json doc = json::parse(r.out);
  EXPECT_EQ(doc["schema_version"], "tarvelin_pie_v0");
  EXPECT_EQ(doc["yields"], "pre-fit");  // at the initial values: no --fit
  // The document lists "s" first, yet "b" must lead the slices. The yields are 50 + 40 = 90 for b
  // and 10 + 12 = 22 for s, a total of 112, so b's share is 90 / 112, about 0.80. The observed 61
  // + 50 = 111 plays no part.
  const auto& slices = doc["channels"][0]["slices"];
  EXPECT_EQ(slices[0]["sample_name"], "b");
  EXPECT_DOUBLE_EQ(slices[0]["fraction"].get<double>(), 90.0 / 112.0);
  EXPECT_DOUBLE_EQ(doc["channels"][0]["total_yield"].get<double>(), 112.0);
}

TEST_F(VizCommands, BuiltInRenderer) {
  const std::string fit = (shared_->root() / "fit.json").string();
  ASSERT_EQ(run_tarvelin({"viz", "pulls", "-i", kVizCommandsExample, "--fit", fit, "-o", path("pulls.json")}).exit_code,
            0);
  // Renders the same pulls artifact with further options and returns the picture's width in
  // pixels, which is how the effect of the resolution is measured without decoding the image.
  auto png_width = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"viz", "render", "--kind", "pulls", "-i", path("pulls.json"), "-o", path("p.png")};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string png = slurp(path("p.png"));
    EXPECT_TRUE(png.starts_with("\x89PNG"));
    // In a PNG the 8-byte signature and the 8 bytes of chunk length and type come before the
    // width, a big-endian number in bytes 16 to 19. The lower two bytes are enough below 65536
    // pixels. The casts matter where char is signed: a byte of 0x80 or more would otherwise turn
    // negative.
    return (static_cast<unsigned char>(png[18]) << 8) | static_cast<unsigned char>(png[19]);
  };
  const int at_default = png_width({});
  const int at_300 = png_width({"--dpi", "300", "--corr-top-n", "10", "--title", "ignored"});
  // The width scales with the resolution, whose default is thus 220 dpi: 300 / 220 is about 1.364.
  // The tolerance leaves room for rounding to whole pixels. The other two options in the second
  // call are accepted for this kind and must not change the width.
  EXPECT_NEAR(static_cast<double>(at_300) / at_default, 300.0 / 220.0, 0.01);

  const std::string config = write("plot.yaml", "output:\n  dpi: 300\n");
  // The resolution from a configuration file gives exactly the width that --dpi gave, so both
  // settings have to lead to the same calculation.
  EXPECT_EQ(png_width({"--config", config}), at_300);

  // The output name has no extension, and the result must then be an SVG.
  const auto svg = run_tarvelin({"viz", "render", "--kind", "pulls", "-i", path("pulls.json"), "-o", path("p")});
  ASSERT_EQ(svg.exit_code, 0) << svg.err;
  EXPECT_NE(slurp(path("p")).find("<svg"), std::string::npos);
  // No input gave an energy or a luminosity: none is drawn. A configuration
  // that gives them has them drawn, and a misspelt key is refused, naming
  // the file, the key and the name meant, with nothing drawn.
  EXPECT_EQ(slurp(path("p")).find("\u221As"), std::string::npos);
  EXPECT_EQ(slurp(path("p")).find("fb\u207B\u00B9"), std::string::npos);
  const std::string lumi = write("lumi.yaml", "experiment: {sqrt_s_tev: 13.6, lumi_fb_inv: 62.3}\n");
  const auto drawn = run_tarvelin(
      {"viz", "render", "--kind", "pulls", "-i", path("pulls.json"), "-o", path("l.svg"), "--config", lumi});
  ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
  EXPECT_NE(slurp(path("l.svg")).find("\u221As = 13.6 TeV, 62.3 fb\u207B\u00B9"), std::string::npos);
  const std::string typo = write("typo.yaml", "experiment: {sqrt_s_tev: 13.6, lumi_fbinv: 62.3}\n");
  const auto told = run_tarvelin(
      {"viz", "render", "--kind", "pulls", "-i", path("pulls.json"), "-o", path("t.svg"), "--config", typo});
  EXPECT_EQ(told.exit_code, 1);
  // The whole message is compared, position included. In the one-line file "experiment: {" takes
  // 13 characters and "sqrt_s_tev: 13.6, " another 18, so the misspelt key starts at column 32.
  // Changing the text of that file moves the column.
  EXPECT_EQ(told.err, "Error: failed to parse plot configuration " + typo +
                          "\n\nCaused by:\n    experiment.lumi_fbinv: unknown key `lumi_fbinv` (did you mean "
                          "`lumi_fb_inv`?) at line 1 column 32\n");
  EXPECT_FALSE(fs::exists(path("t.svg")));
}

// A correlation artifact whose matrix does not fit its names is refused
// before the most correlated parameters are chosen, whether or not a choice
// is made, and nothing is drawn.
TEST_F(VizCommands, CorrelationMatrixOfAnotherShapeIsRefused) {
  const std::string fit = (shared_->root() / "fit.json").string();
  ASSERT_EQ(run_tarvelin({"viz", "corr", "-i", kVizCommandsExample, "--fit", fit, "-o", path("corr.json")}).exit_code,
            0);
  const json corr = json::parse(slurp(path("corr.json")));
  // Writes a correlation artifact with the given numbers of names and rows. Every row is as long
  // as the list of names, so the row count is the one thing wrong with it. Both numbers go into
  // the file name because all cases are written before the first one runs.
  const auto with_names = [&](std::size_t names, std::size_t rows) {
    json doc = corr;
    doc["parameter_names"] = json::array();
    for (std::size_t i = 0; i < names; ++i) doc["parameter_names"].push_back("p" + std::to_string(i));
    doc["corr"] = json::array();
    for (std::size_t i = 0; i < rows; ++i) doc["corr"].push_back(std::vector<double>(names, 0.1));
    return write_json("corr_" + std::to_string(names) + "_" + std::to_string(rows) + ".json", doc);
  };
  struct Case {
    std::string input;
    std::vector<std::string> more;
    std::string err_part;
  };
  // By default a plot shows at most 30 parameters, so 47 names lead to a choice, with or without
  // --corr-top-n, while 16 names are drawn without one. With just 2 rows present, choosing first
  // would look up rows that do not exist.
  const std::vector<Case> cases = {
      {with_names(47, 2), {}, "corr has 2 rows but the artifact names 47 parameters"},
      {with_names(47, 2), {"--corr-top-n", "5"}, "corr has 2 rows but the artifact names 47 parameters"},
      {with_names(16, 2), {}, "the corr artifact: corr has 2 rows but the artifact names 16 parameters"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"viz", "render", "--kind", "corr", "-i", c.input, "-o", path("c.svg")};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 1) << c.err_part;
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("c.svg"))) << c.err_part;
  }
}

// An artifact whose names and numbers, bins and per-bin lists, or x and y
// values disagree in count, or whose index points outside its list, is
// refused naming the artifact and both counts, for every kind that has such
// lists (the renderer's fixtures, each changed in one list).
TEST(VizRenderCounts, ListsThatDisagreeAreRefused) {
  // A plain test and not one of the fixture, because it works on stored artifacts and needs no
  // fit.
  ScratchDir dir("qx_viz_counts");
  const fs::path data = fs::path(TARVELIN_SOURCE_DIR) / "tests/viz_render/data";
  // Parses the file again on each call, so every case starts from an unchanged artifact and the
  // change made for one case cannot reach another.
  const auto fixture = [&](const std::string& name) { return json::parse(slurp((data / name).string())); };
  json corr = fixture("corr.json");
  corr["parameter_names"] = json::array();
  corr["corr"] = json::array();
  // Eight rows of eight values with seven names: the matrix is square in itself and disagrees only
  // with the names. The stored artifact is not used for this, since its own lists agree.
  for (int i = 0; i < 8; ++i) {
    if (i < 7) corr["parameter_names"].push_back("p" + std::to_string(i));
    corr["corr"].push_back(std::vector<double>(8, i == 0 ? 1.0 : 0.1));
  }
  const struct {
    const char* kind;
    json doc;
    std::string message;
  } cases[] = {
      {"corr", corr, "the corr artifact: corr has 8 rows but the artifact names 7 parameters"},
      {"corr",
       [&] {
         json d = fixture("corr.json");
         // The artifact shows 3 parameters, and the total counts those that could have been shown,
         // so a total of 2 is impossible.
         d["total_parameters"] = 2;
         return d;
       }(),
       "the corr artifact: `total_parameters` is 2, fewer than the 3 parameters it shows"},
      {"ranking",
       [&] {
         json d = fixture("ranking.json");
         d["pull"].push_back(0.1);
         return d;
       }(),
       "the ranking artifact: `pull` has 4 entries, but `names` has 3 entries (one value per name)"},
      {"profile",
       [&] {
         json d = fixture("profile.json");
         d["twice_delta_nll"].erase(0);
         return d;
       }(),
       "the profile artifact: `twice_delta_nll` has 5 entries, but `mu_values` has 6 entries (one value per "
       "mu_values entry)"},
      {"cls",
       [&] {
         json d = fixture("cls.json");
         // Removes the last of four values; most other cases remove the first. Which one goes does
         // not matter, since the check is on the counts.
         d["cls_obs"].erase(3);
         return d;
       }(),
       "the cls artifact: `cls_obs` has 3 entries, but `mu_values` has 4 entries (one value per mu_values entry)"},
      {"injection",
       [&] {
         json d = fixture("injection.json");
         d["mu_hat_std_values"].erase(0);
         return d;
       }(),
       "the injection artifact: `mu_hat_std_values` has 3 entries, but `mu_injected_values` has 4 entries"},
      {"significance",
       [&] {
         json d = fixture("significance.json");
         // Three scan values have the indices 0 to 2, so 3 is the first index outside the list.
         d["best_index"] = 3;
         return d;
       }(),
       "the significance artifact: `best_index` is 3, but `scan_values` has 3 entries"},
      {"contour",
       [&] {
         json d = fixture("contour.json");
         // The second contour is damaged while the first stays intact, so every contour has to be
         // checked, and the message must give both its index and its label.
         d["contours"][1]["y"].erase(0);
         return d;
       }(),
       "the contour artifact, contour 1 ('95%'): `y` has 4 entries, but `x` has 5 entries (one y per x)"},
      {"morphing",
       [&] {
         json d = fixture("morphing.json");
         // Six edges bound five bins, so five interpolated values are needed and four are left.
         // The message spells out both the edges and the bins they make.
         d["interpolated"].erase(0);
         return d;
       }(),
       "the morphing artifact: `interpolated` has 4 entries, but `bin_edges` has 6 entries, so 5 bins"},
      {"separation",
       [&] {
         json d = fixture("separation.json");
         d["channels"][0]["background_shape"].push_back(0.1);
         return d;
       }(),
       "the separation artifact, channel 'SR': `background_shape` has 3 entries, but `signal_shape` has 2 entries "
       "(one value per bin)"},
      {"distributions",
       [&] {
         json d = fixture("distributions.json");
         // The expected text stops at the quote before the channel's name, so this case checks the
         // artifact and the level named but neither the name nor the counts.
         d["channels"][0]["samples"][0]["postfit_y"].erase(0);
         return d;
       }(),
       "the distributions artifact, channel '"},
      {"response-matrix",
       [&] {
         json d = fixture("response_matrix.json");
         // Three rows need four edges. After the removal there are three, equal to the number of
         // rows, so a check that compared the two counts directly would let this case through.
         d["reco_bin_edges"].erase(0);
         return d;
       }(),
       "the response-matrix artifact: `reco_bin_edges` has 3 entries, but `matrix` has 3 rows (one per "
       "reconstructed bin)"},
      {"unfolding",
       [&] {
         json d = fixture("unfolded_spectrum.json");
         d["truth_values"].push_back(1.0);
         return d;
       }(),
       "the unfolded-spectrum artifact: `truth_values` has 3 entries, but `values` has 2 entries (one per bin)"},
  };
  // All cases use the same input and output names. That works because every one of them is
  // refused: a plot left by one case would make the check for the absent file fail in the next.
  for (const auto& c : cases) {
    const std::string in = dir.write("a.json", c.doc.dump()).string();
    const std::string out = dir.path("a.svg").string();
    const auto r = run_tarvelin({"viz", "render", "--kind", c.kind, "-i", in, "-o", out});
    EXPECT_EQ(r.exit_code, 1) << c.kind << ": " << c.message;
    EXPECT_NE(r.err.find("layout error: " + c.message), std::string::npos) << c.kind << "\n-> " << r.err;
    EXPECT_FALSE(fs::exists(out)) << c.kind;
  }
}

// Every colour of a plot configuration that is not six hexadecimal digits is
// refused, as a short one is: read as 0 it would be drawn black.
TEST(VizRenderCounts, ColoursThatDoNotParseAreRefused) {
  ScratchDir dir("qx_viz_colours");
  const std::string in = (fs::path(TARVELIN_SOURCE_DIR) / "tests/viz_render/data/pulls.json").string();
  // The refused values fail in different ways: letters beyond F, three digits, eight digits, and
  // six characters with signs or a space that a lenient number parser might accept. The good
  // colour has to stay last: its plot is written to the same p.svg whose absence is checked after
  // each refusal.
  for (const std::string colour : {"#GG0000", "#F00", "#1D4ED8FF", "+f+f+f", "#12 456", "#a1B2c3"}) {
    // The colour is quoted because in YAML a # after a space starts a comment, which would leave
    // the key without a value.
    const std::string config = dir.write("c.yaml", "colors:\n  positive_pull: '" + colour + "'\n").string();
    const std::string out = dir.path("p.svg").string();
    const auto r = run_tarvelin({"viz", "render", "--kind", "pulls", "-i", in, "-o", out, "--config", config});
    if (colour == "#a1B2c3") {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      // a1, B2 and c3 are 161, 178 and 195, so mixed case is read correctly. The text is matched
      // up to the comma before the opacity, which is left open.
      EXPECT_NE(slurp(out).find("rgba(161,178,195,"), std::string::npos);  // the pull bars are translucent
      continue;
    }
    EXPECT_EQ(r.exit_code, 1) << colour;
    EXPECT_NE(r.err.find("colors.positive_pull: invalid value: string \"" + colour +
                         "\", expected a colour of six hexadecimal digits such as \"#1D4ED8\""),
              std::string::npos)
        << colour << "\n-> " << r.err;
    EXPECT_FALSE(fs::exists(out)) << colour;
  }
}

// Plots of a six-channel synthetic workspace (pyhf-synthetic ws_21), drawn
// by the built-in renderer: every channel in the pie, stat gammas in bin
// order without the POI among the pulls, the 95 % CL line of the profile,
// the correlation filters, and the POI of fit documents found by index.
TEST_F(VizCommands, PlotsOfASyntheticWorkspace) {
  const fs::path ws = fs::path(TARVELIN_REFERENCE_DIR) / "pyhf-synthetic/ws_21_6x15x5.json";
  // A missing reference is a failure and not a skipped test, so an incomplete checkout is noticed.
  if (!fs::exists(ws)) FAIL() << "reference workspace absent: " << ws;
  // This workspace needs its own fit: the shared one belongs to the two-channel example and its
  // parameters would not match.
  ASSERT_EQ(run_tarvelin({"fit", "-i", ws.string(), "-o", path("fit.json")}).exit_code, 0);
  // Renders an artifact and returns the bytes of the picture. It uses EXPECT because GoogleTest's
  // ASSERT macros return without a value and cannot be used in a function that returns one; after
  // a failure the test therefore goes on.
  const auto render = [&](const std::string& kind, const std::string& artifact, const std::string& out,
                          std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"viz", "render", "--kind", kind, "-i", path(artifact), "-o", path(out)};
    args.insert(args.end(), more.begin(), more.end());
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 0) << kind << ": " << r.err;
    return slurp(path(out));
  };

  ASSERT_EQ(
      run_tarvelin({"viz", "pie", "-i", ws.string(), "--fit", path("fit.json"), "-o", path("pie.json")}).exit_code, 0);
  const std::string pie = render("pie", "pie.json", "pie.svg");
  // Each title says the shares are post-fit (the artifact records it).
  EXPECT_EQ(json::parse(slurp(path("pie.json")))["yields"], "post-fit");
  for (int c = 0; c < 6; ++c) {
    EXPECT_NE(pie.find(">ch00" + std::to_string(c) + " (post-fit)<"), std::string::npos) << c;
  }

  ASSERT_EQ(
      run_tarvelin({"viz", "pulls", "-i", ws.string(), "--fit", path("fit.json"), "-o", path("pulls.json")}).exit_code,
      0);
  const json pulls = json::parse(slurp(path("pulls.json")));
  std::vector<std::string> gammas;
  for (const auto& e : pulls["entries"]) {
    const std::string name = e["name"];
    if (name.starts_with("staterror_ch000[")) gammas.push_back(name);
  }
  ASSERT_EQ(gammas.size(), 15u);
  // The order is by bin number: [10] follows [9]. Sorting the names as text would put [10] right
  // after [1] and fail here, which takes a channel with more than ten bins to show.
  for (std::size_t b = 0; b < gammas.size(); ++b) EXPECT_EQ(gammas[b], "staterror_ch000[" + std::to_string(b) + "]");
  const std::string pulls_svg = render("pulls", "pulls.json", "pulls.svg");
  EXPECT_EQ(pulls_svg.find(">mu</text>"), std::string::npos);
  EXPECT_NE(pulls_svg.find(">alpha_norm_1</text>"), std::string::npos);
  EXPECT_TRUE(render("pulls", "pulls.json", "pulls.png").starts_with("\x89PNG"));

  ASSERT_EQ(
      run_tarvelin({"viz", "profile", "-i", ws.string(), "--points", "7", "--stop", "3", "-o", path("profile.json")})
          .exit_code,
      0);
  const std::string profile = render("profile", "profile.json", "profile.svg");
  EXPECT_NE(profile.find(">95% CL</text>"), std::string::npos);
  EXPECT_EQ(profile.find(">2\u03C3</text>"), std::string::npos);
  EXPECT_TRUE(render("profile", "profile.json", "profile.pdf").starts_with("%PDF"));

  ASSERT_EQ(
      run_tarvelin({"viz", "corr", "-i", ws.string(), "--fit", path("fit.json"), "-o", path("corr.json")}).exit_code,
      0);
  const json names = json::parse(slurp(path("corr.json")))["parameter_names"];
  // Counts the parameters whose name appears as a complete label. The delimiters on both sides
  // keep "alpha_norm_1" from being found inside a longer name such as "alpha_norm_10".
  const auto shown = [&](const std::string& svg) {
    std::size_t k = 0;
    for (const auto& name : names) k += svg.find(">" + name.get<std::string>() + "</text>") != std::string::npos;
    return k;
  };
  const std::string all = render("corr", "corr.json", "corr_all.svg");
  const std::string top = render("corr", "corr.json", "corr_top.svg", {"--corr-top-n", "10"});
  const std::string alpha =
      render("corr", "corr.json", "corr_alpha.svg", {"--corr-include", "^alpha_", "--corr-exclude", "shape"});
  // A large matrix draws its 30 most correlated parameters unless the plot
  // configuration asks for all of them.
  ASSERT_GT(names.size(), 30u);
  EXPECT_EQ(shown(all), 30u);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the renderer opens it. A null limit means no limit, unlike leaving the key out,
  // which keeps the default of 30.
  std::ofstream(path("corr_all.yaml")) << "corr:\n  top_n: null\n";
  EXPECT_EQ(shown(render("corr", "corr.json", "corr_every.svg", {"--config", path("corr_all.yaml")})), names.size());
  EXPECT_EQ(shown(top), 10u);
  // "alpha_shape_0" matches both patterns and must be absent, so an exclusion wins over an
  // inclusion; "mu" is absent because it does not match the inclusion.
  EXPECT_NE(alpha.find(">alpha_norm_1</text>"), std::string::npos);
  EXPECT_EQ(alpha.find(">alpha_shape_0</text>"), std::string::npos);
  EXPECT_EQ(alpha.find(">mu</text>"), std::string::npos);
  // "([" is not a valid regular expression. The message must name the option it came from, because
  // --corr-exclude takes a pattern as well.
  const auto bad = run_tarvelin(
      {"viz", "render", "--kind", "corr", "-i", path("corr.json"), "-o", path("bad.svg"), "--corr-include", "(["});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("--corr-include"), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(path("bad.svg")));

  // A fit document whose POI is not called mu: found by its index.
  json fit = json::parse(slurp(path("fit.json")));
  const std::size_t poi = fit["poi_index"];
  // Only the name changes and poi_index stays, so the index is the one way left to find the
  // parameter.
  fit["parameter_names"][poi] = "signal_strength";
  const std::string renamed = write_json("renamed.json", fit);
  const auto summary = run_tarvelin({"viz", "summary", "--fits", renamed, "-o", path("summary.json")});
  ASSERT_EQ(summary.exit_code, 0) << summary.err;
  const json doc = json::parse(slurp(path("summary.json")));
  EXPECT_EQ(doc["meta"]["poi_name"], "signal_strength");
  // The fit document's numbers are read with the documents' float rule
  // (not always the nearest double): within a few units in the last place.
  EXPECT_DOUBLE_EQ(doc["entries"][0]["mu_hat"].get<double>(), fit["bestfit"][poi].get<double>());
  const std::string summary_svg = render("summary", "summary.json", "summary.svg");
  EXPECT_EQ(summary_svg.find("No summary data"), std::string::npos);
  EXPECT_NE(summary_svg.find(">signal_strength</text>"), std::string::npos);
}

// A 200,000-character experiment name is cut before it is drawn: the SVG
// holds the cut text and the PNG is made from it at once (uncut, the
// converter's text layout took over 30 s and 384 MB).
TEST_F(VizCommands, LongLabelsAreCutBeforeConversion) {
  const std::string fit = (shared_->root() / "fit.json").string();
  ASSERT_EQ(run_tarvelin({"viz", "pulls", "-i", kVizCommandsExample, "--fit", fit, "-o", path("pulls.json")}).exit_code,
            0);
  const std::string config = write("plot.yaml", "experiment:\n  name: \"" + std::string(200000, 'X') + "\"\n");
  // The name is cut for all three formats. The PNG and the PDF matter most here, since they are
  // converted from the SVG text.
  for (const char* out : {"long.svg", "long.png", "long.pdf"}) {
    const auto r = run_tarvelin(
        {"viz", "render", "--kind", "pulls", "-i", path("pulls.json"), "-o", path(out), "--config", config});
    ASSERT_EQ(r.exit_code, 0) << out << ": " << r.err;
  }
  const std::string svg = slurp(path("long.svg"));
  // No run of 1000 letters may be left anywhere in the file, so the full name must not survive
  // outside the visible label either; the next check finds the cut label by its ellipsis.
  EXPECT_EQ(svg.find(std::string(1000, 'X')), std::string::npos);
  EXPECT_NE(svg.find("XXX\u2026</text>"), std::string::npos);
  EXPECT_TRUE(slurp(path("long.png")).starts_with("\x89PNG"));
}

// Failures: the message, exit code 1 (2 for the parser's own), nothing on
// standard output, no output file and no bundle.
TEST_F(VizCommands, Failures) {
  // Each document below differs from the shared fit in one respect, so the message a case expects
  // can have one cause. Most are copies changed in place.
  json no_unc = *fit_;
  no_unc.erase("uncertainties");
  json no_cov = *fit_;
  no_cov.erase("covariance");
  json short_unc = *fit_;
  short_unc["uncertainties"].erase(short_unc["uncertainties"].size() - 1);
  json missing = *fit_;
  // A copy and not a reference: the element is erased on the next line, and the name is needed
  // later for the expected message.
  const std::string first = missing["parameter_names"][0];
  // The name and its value go together so that these two lists still agree in length, and the
  // report is about the missing parameter.
  missing["parameter_names"].erase(0);
  missing["bestfit"].erase(0);
  json bad_cov = *fit_;
  // Three numbers can never be the n * n values of a full matrix unless n * n were 3; the message
  // gives both counts.
  bad_cov["covariance"] = json::parse("[1.0, 0.0, 1.0]");
  const std::string f_no_unc = write_json("no_unc.json", no_unc);
  const std::string f_no_cov = write_json("no_cov.json", no_cov);
  const std::string f_short = write_json("short.json", short_unc);
  const std::string f_missing = write_json("missing.json", missing);
  const std::string f_bad_cov = write_json("bad_cov.json", bad_cov);
  // A fit of a larger model: its extra names show it is another model's.
  const std::string f_extra = write_json("extra.json", reversed_fit(true));
  const std::string extra_error =
      "Error: fit result has parameters the model does not have: not_in_model (a fit of another model?)\n";
  // The list is opened and then met by the closing brace, which is the 22nd character: the
  // position the parse error has to report.
  const std::string f_garbage = write("garbage.json", "{\"parameter_names\": [}");
  const std::string hs3 = write("hs3.json", kHs3);
  const std::string bad_config = write("bad.yaml", "output:\n  dpi: [\n");
  // Starts from a complete example artifact, so the unknown error model is all there is to refuse.
  // The value is close to a valid one, and the message must list the valid names.
  json distributions = json::parse(slurp(std::string(TARVELIN_SOURCE_DIR) + "/examples/artifacts/distributions.json"));
  distributions["channels"][0]["data_error_model"] = "garwood";
  const std::string f_error_model = write_json("error_model.json", distributions);
  const std::size_t n = (*fit_)["parameter_names"].size();
  const std::string fit = (shared_->root() / "fit.json").string();
  const std::string out = path("out.json");

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // whole standard error, or its start when it ends in "..."
  };
  // Many cases name an input that does not exist and still expect a message about an option, so
  // the options must be checked before the input is read; "viz profile" with valid options gets
  // the message about the file. Where two options are wrong the order counts too: for cls the
  // number of points is reported before the ends. A NaN start for cls falls under "scan_stop must
  // be > scan_start", because comparing with NaN is false.
  const std::vector<Case> cases = {
      {{"viz", "profile", "-i", "nowhere.json", "--points", "1"}, 1, "Error: points must be >= 2\n"},
      // Two equal ends (a "--stop 3" written for "--stop 30") scan nothing.
      {{"viz", "profile", "-i", "nowhere.json", "--start", "3", "--stop", "3"},
       1,
       "Error: --start and --stop are both 3: the scan would repeat one point; give two different ends\n"},
      {{"scan", "-i", "nowhere.json", "--start", "0.5", "--stop", "0.5", "--points", "4"},
       1,
       "Error: --start and --stop are both 0.5: the scan would repeat one point; give two different ends\n"},
      // An end that is not finite gives a grid of NaN.
      {{"scan", "-i", "nowhere.json", "--start", "0", "--stop", "inf", "--points", "4"},
       1,
       "Error: --stop is inf: a scan's ends must be finite\n"},
      {{"viz", "profile", "-i", "nowhere.json", "--start", "nan", "--stop", "1"},
       1,
       "Error: --start is NaN: a scan's ends must be finite\n"},
      {{"viz", "profile", "-i", "nowhere.json"},
       1,
       "Error: cannot read nowhere.json: No such file or directory (os error 2)\n"},
      {{"viz", "cls", "-i", "nowhere.json", "--scan-points", "1", "--scan-start", "5", "--scan-stop", "1"},
       1,
       "Error: scan_points must be >= 2\n"},
      {{"viz", "cls", "-i", "nowhere.json", "--scan-start", "5", "--scan-stop", "5"},
       1,
       "Error: scan_stop must be > scan_start\n"},
      {{"viz", "cls", "-i", "nowhere.json", "--scan-start", "NaN"}, 1, "Error: scan_stop must be > scan_start\n"},
      {{"viz", "cls", "-i", kVizCommandsExample, "--scan-points", "2", "--alpha", "1"},
       1,
       "Error: Validation error: alpha must be in (0,1), got 1\n"},
      {{"viz", "pulls", "-i", kVizCommandsExample, "--fit", f_no_unc},
       1,
       "Error: fit result missing `uncertainties` (required for pulls)\n"},
      {{"viz", "gammas", "-i", kVizCommandsExample, "--fit", f_no_unc},
       1,
       "Error: fit result missing `uncertainties` (required for gammas)\n"},
      {{"viz", "ranking", "-i", kVizCommandsExample, "--fit", f_no_unc},
       1,
       "Error: fit result missing `uncertainties` (required for ranking)\n"},
      {{"viz", "corr", "-i", kVizCommandsExample, "--fit", f_no_unc},
       1,
       "Error: fit result missing `uncertainties` (required for corr)\n"},
      {{"viz", "corr", "-i", kVizCommandsExample, "--fit", f_no_cov},
       1,
       "Error: fit result missing `covariance` (required for corr)\n"},
      {{"viz", "corr", "-i", kVizCommandsExample, "--fit", f_bad_cov},
       1,
       "Error: Validation error: covariance length mismatch: got=3 expected=" + std::to_string(n * n) + "\n"},
      {{"viz", "pulls", "-i", kVizCommandsExample, "--fit", f_short},
       1,
       "Error: fit result length mismatch: parameter_names=" + std::to_string(n) +
           " uncertainties=" + std::to_string(n - 1) + "\n"},
      {{"viz", "pie", "-i", kVizCommandsExample, "--fit", f_missing},
       1,
       "Error: fit result missing parameter: " + first + "\n"},
      {{"viz", "pulls", "-i", kVizCommandsExample, "--fit", f_extra}, 1, extra_error},
      {{"viz", "gammas", "-i", kVizCommandsExample, "--fit", f_extra}, 1, extra_error},
      {{"viz", "corr", "-i", kVizCommandsExample, "--fit", f_extra}, 1, extra_error},
      {{"viz", "ranking", "-i", kVizCommandsExample, "--fit", f_extra}, 1, extra_error},
      {{"viz", "pie", "-i", kVizCommandsExample, "--fit", f_extra}, 1, extra_error},
      {{"viz", "pulls", "-i", kVizCommandsExample, "--fit", f_garbage},
       1,
       qx::cli::testing::document_error("fit result", f_garbage, "expected value at line 1 column 22")},
      {{"viz", "pulls", "-i", kVizCommandsExample, "--fit", path("none.json")},
       1,
       "Error: cannot read " + path("none.json") + ": No such file or directory (os error 2)\n"},
      {{"viz", "distributions", "-i", hs3, "--histfactory-xml", "x.xml"},
       1,
       model_load_error(path("hs3.json"),
                        "`this command` requires pyhf JSON input; HS3 is not supported for this command")},
      {{"viz", "distributions", "-i", kVizCommandsExample, "--histfactory-xml", path("none.xml")},
       1,
       "Error: XML error: reading " + path("none.xml") + ": cannot read " + path("none.xml") +
           ": No such file or directory (os error 2)\n"},
      {{"viz", "separation", "-i", hs3},
       1,
       "Error: auto signal-sample detection for `viz separation` requires pyhf JSON; for HS3 input pass "
       "--signal-samples explicitly\n"},
      {{"viz", "summary", "--fits", "x.json", "y.json", "z.json", "--labels", "A,B"},
       1,
       "Error: --labels count (2) must match number of fit files (3)\n"},
      {{"viz", "summary", "--fits", fit, path("none.json")},
       1,
       "Error: cannot read " + path("none.json") + ": No such file or directory (os error 2)\n"},
      {{"viz", "render", "--kind", "pulls", "-i", fit, "-o", path("x.svg"), "--config", bad_config},
       1,
       "Error: failed to parse plot configuration " + bad_config +
           "\n\nCaused by:\n    did not find expected node content at line 3 column 1, while parsing a flow node\n"},
      {{"viz", "render", "--kind", "distributions", "-i", f_error_model, "-o", path("x.svg")},
       1,
       "Error: failed to parse distributions artifact " + f_error_model +
           "\n\nCaused by:\n    deserialization error: unknown variant `garwood`, expected `garwood_poisson_68` or "
           "`sqrt_y_fallback` at line 1 column ..."},
      {{"viz", "render", "--kind", "pulls", "-i", path("none.json"), "-o", path("x.svg")},
       1,
       "Error: cannot read " + path("none.json") + ": No such file or directory (os error 2)\n"},
      {{"viz", "render", "--kind", "bars", "-i", fit, "-o", path("x.svg")}, 2, "error: invalid value 'bars' ..."},
      {{"viz", "render", "--kind", "pulls", "-i", fit, "-o", path("x.svg"), "--dpi", "4294967296"},
       2,
       "error: invalid value '4294967296' for '--dpi <DPI>': number too large to fit in target type\n..."},
      {{"viz", "pulls", "-i", kVizCommandsExample},
       2,
       "error: the following required arguments were not provided:\n..."},
      {{"viz", "profile", "-i", kVizCommandsExample, "--threads", "x"}, 2, "error: invalid value 'x' ..."},
      {{"viz"}, 2, "Visualization artifacts (plot-friendly JSON)\n\nUsage: tarvelin viz [OPTIONS] <COMMAND>\n..."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // Commands that should fail with code 1 get an output file and a bundle to write, so that
    // finding neither afterwards means something. This includes the "scan" cases. Render cases
    // bring their own -o, and those refused by the argument parser are run as they stand so that
    // their message is not changed by further options.
    const bool artifact = c.args.size() > 1 && c.args[1] != "render" && c.code == 1;
    if (artifact) args.insert(args.end(), {"-o", out, "--bundle", path("bundle")});
    const auto r = run_tarvelin(args);
    // The label names the subcommand and the expected message, since all cases run through the
    // same lines. Arguments are indexed only after their number is checked: the bare "viz" case
    // has one.
    const std::string label = c.args.size() > 1 ? c.args[1] + " " + c.err : c.err;
    EXPECT_EQ(r.exit_code, c.code) << label << r.err;
    EXPECT_EQ(r.out, "") << label;
    // A message ending in "..." is compared as a prefix, for texts whose rest is the parser's
    // usage help or a column number. The three dots are cut off first, and a newline before them
    // remains part of what must match.
    if (c.err.ends_with("...")) {
      EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 3))) << label << "\n" << r.err;
    } else {
      EXPECT_EQ(r.err, c.err) << label;
    }
    // The paths are the same for every case, so a file written by one would also fail the cases
    // after it; the first failure is the one to look at.
    EXPECT_FALSE(fs::exists(out)) << label;
    EXPECT_FALSE(fs::exists(path("bundle"))) << label;
    EXPECT_FALSE(fs::exists(path("x.svg"))) << label;
  }
}

// The workspace and the command are valid, so the output path is the only reason to fail. The
// bundle's own path could be written, and it must still be absent: a bundle must not be left
// behind by a run whose output was refused.
TEST_F(VizCommands, UnwritableOutputWritesNoBundle) {
  const auto r = run_tarvelin(
      {"viz", "separation", "-i", kVizCommandsExample, "-o", path("no/such/dir/out.json"), "--bundle", path("bundle")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: --output '" + path("no/such/dir/out.json") + "': the directory '" + path("no/such/dir") +
                       "' does not exist\n");
  EXPECT_FALSE(fs::exists(path("bundle")));
}

}  // namespace
