// Messages that name the right thing, through the built program: a sample
// whose bin count differs from its channel's, bounds that cannot hold a
// parameter, negative values of numeric options, an artifact of another kind
// than the one asked for, an image format the renderer does not write, and
// a workspace named without its option.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_binary.hpp"
#include "scratch_dir.hpp"
#include "test_paths.hpp"

namespace qx::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::model_load_error_of;
using testing::run_tarvelin;

// One channel SR of two bins: signal (normfactor mu) and background.
json two_bin_workspace() {
  return json::parse(R"({
    "channels": [{"name": "SR", "samples": [
      {"name": "sig", "data": [1.0, 2.0], "modifiers": [{"name": "mu", "type": "normfactor", "data": null}]},
      {"name": "bkg", "data": [5.0, 6.0], "modifiers": []}]}],
    "observations": [{"name": "SR", "data": [6.0, 8.0]}],
    "measurements": [{"name": "meas", "config": {"poi": "mu", "parameters": []}}],
    "version": "1.0.0"})");
}

TEST(Messages, ModelFaultsNameTheirEntry) {
  testing::ScratchDir dir("qx_messages");
  const struct {
    const char* what;
    void (*edit)(json&);
    const char* message;
  } cases[] = {
      {"short first sample", [](json& j) { j["channels"][0]["samples"][0]["data"] = {1.0}; },
       "Error: Validation error: Channel 'SR' sample 'sig' bin length mismatch: expected 2 (the channel's "
       "observations), got 1\n"},
      {"long second sample",
       [](json& j) {
         j["channels"][0]["samples"][1]["data"] = {1.0, 2.0, 3.0};
       },
       "Error: Validation error: Channel 'SR' sample 'bkg' bin length mismatch: expected 2 (the channel's "
       "observations), got 3\n"},
      {"long observation",
       [](json& j) {
         j["observations"][0]["data"] = {1.0, 2.0, 3.0};
       },
       "Error: Validation error: Channel 'SR' observations length mismatch: expected 2 (the bins of its samples), "
       "got 3\n"},
      {"one short sample",
       [](json& j) {
         j["channels"][0]["samples"].erase(1);
         j["channels"][0]["samples"][0]["data"] = {1.0};
       },
       "Error: Validation error: Channel 'SR' observations length mismatch: expected 1 (the bins of sample 'sig'), "
       "got 2\n"},
      {"reversed bounds",
       [](json& j) {
         j["measurements"][0]["config"]["parameters"] = json::parse(R"([{"name": "mu", "bounds": [[5, 1]]}])");
       },
       "Error: Validation error: Invalid bounds for parameter 'mu' (index 0): lo must not exceed hi and neither may "
       "be NaN\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json ws = two_bin_workspace();
    c.edit(ws);
    const fs::path path = dir.write("ws.json", ws.dump());
    const auto r = run_tarvelin({"fit", "-i", path.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, model_load_error_of(path.string(), c.message));
    EXPECT_EQ(r.out, "");
  }
}

// A parameter of interest may be negative: every numeric option takes a
// negative number as its value, in the next word as after "=".
TEST(Messages, NegativeNumbersAreValues) {
  testing::ScratchDir dir("qx_messages");
  json ws = two_bin_workspace();
  ws["measurements"][0]["config"]["parameters"] = json::parse(R"([{"name": "mu", "bounds": [[-5, 5]]}])");
  const std::string path = dir.write("ws.json", ws.dump()).string();

  // The value reaches the command, which refuses a test below 0 (q-tilde
  // is not defined there) naming it: no command-line error.
  const auto hypotest = run_tarvelin({"hypotest", "-i", path, "--mu", "-0.5"});
  EXPECT_EQ(hypotest.exit_code, 1) << hypotest.err;
  EXPECT_TRUE(hypotest.err.starts_with("Error: Validation error: mu_test=-0.5 lies below 0")) << hypotest.err;
  const auto zero = run_tarvelin({"hypotest", "-i", path, "--mu", "-0"});
  ASSERT_EQ(zero.exit_code, 0) << zero.err;
  EXPECT_EQ(json::parse(zero.out)["mu_test"], 0.0);

  const auto scan = run_tarvelin({"scan", "-i", path, "--start", "-1", "--stop", "1", "--points", "3"});
  ASSERT_EQ(scan.exit_code, 0) << scan.err;
  const json points = json::parse(scan.out)["points"];
  std::vector<double> mus;
  for (const auto& p : points) mus.push_back(p["mu"]);
  EXPECT_EQ(mus, (std::vector<double>{-1.0, 0.0, 1.0}));

  // An unsigned option given a negative number names the fault in the value,
  // and a word that is no number is still an option.
  const auto threads = run_tarvelin({"fit", "-i", path, "--threads", "-1"});
  EXPECT_EQ(threads.exit_code, 2);
  EXPECT_TRUE(
      threads.err.starts_with("error: invalid value '-1' for '--threads <THREADS>': invalid digit found in string\n"))
      << threads.err;
  const auto missing = run_tarvelin({"hypotest", "-i", path, "--mu", "-i", path});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_TRUE(missing.err.starts_with("error: a value is required for '--mu <MU>' but none was supplied\n"))
      << missing.err;
}

TEST(Messages, RenderNamesTheKindFoundAndTheFormats) {
  testing::ScratchDir dir("qx_messages");
  const fs::path artifacts = fs::path(TARVELIN_SOURCE_DIR) / "examples/artifacts";
  const struct {
    const char* kind;
    const char* input;
    const char* output;
    const char* message_start;
  } cases[] = {
      {"pulls", "cls.json", "p.svg",
       "deserialization error: the input is a cls artifact, not a pulls artifact: unknown key `alpha` "
       "(expected one of `schema_version`, `meta`, `ordering_policy`, `entries`, `fit_regions`, `bin_parameters`) at "
       "line "},
      {"unfolding", "yields.json", "p.svg",
       "deserialization error: the input is a yields artifact, not an unfolding artifact: unknown key "
       "`channels` "},
      {"response-matrix", "ranking.json", "p.svg",
       "deserialization error: the input is a ranking artifact, not a response-matrix artifact: "},
      {"pulls", "pulls.json", "p.jpg",
       "Error: unknown output format 'jpg': the output file's extension names the format, one of svg, png, pdf\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const fs::path out = dir.path(c.output);
    const auto r =
        run_tarvelin({"viz", "render", "--kind", c.kind, "-i", (artifacts / c.input).string(), "-o", out.string()});
    EXPECT_EQ(r.exit_code, 1);
    // A refusal of the artifact's text names the file, the reader's message below.
    const std::string start = std::string(c.message_start);
    const std::string want = start.starts_with("deserialization")
                                 ? "Error: failed to parse " + std::string(c.kind) + " artifact " +
                                       (artifacts / c.input).string() + "\n\nCaused by:\n    " + start
                                 : start;
    EXPECT_TRUE(r.err.starts_with(want)) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
  // Text that is no artifact of any kind keeps the reader's own message,
  // followed by the command that writes the artifact of the kind asked for.
  const fs::path other = dir.write("other.json", "{\"a\": 1}");
  const auto r =
      run_tarvelin({"viz", "render", "--kind", "pulls", "-i", other.string(), "-o", dir.path("x.svg").string()});
  EXPECT_EQ(r.err, testing::document_error(
                       "pulls artifact", other.string(),
                       "deserialization error: unknown key `a` (expected one of `schema_version`, "
                       "`meta`, `ordering_policy`, `entries`, `fit_regions`, `bin_parameters`) at line 1 column "
                       "4 (`tarvelin viz "
                       "pulls` writes the artifact `viz render --kind pulls` draws; the result "
                       "document of another command, such as that of `scan` or `fit`, is not "
                       "one)"));
}

// A workspace named as the first word, as other tools take it.
TEST(Messages, BareWorkspacePointsToTheInputOption) {
  const auto r = run_tarvelin({"fit", "ws.json"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(
      r.err.starts_with("error: unexpected argument 'ws.json' found\n\n"
                        "  tip: to read 'ws.json' as the input, use '-i ws.json'\n"))
      << r.err;
  // A command without an input option gets no tip.
  const auto v = run_tarvelin({"version", "x"});
  EXPECT_TRUE(v.err.starts_with("error: unexpected argument 'x' found\n\nUsage:")) << v.err;
}

// pyhf's name of the tested value points to this program's, with the value
// given (either spelling), or its placeholder.
TEST(Messages, PyhfTestPoiPointsToMu) {
  const struct {
    std::vector<std::string> args;
    std::string tip;
  } cases[] = {
      {{"hypotest", "-i", "ws.json", "--test-poi", "1"}, "use '--mu 1'"},
      {{"hypotest", "-i", "ws.json", "--test-poi=1.5"}, "use '--mu 1.5'"},
      {{"hypotest", "-i", "ws.json", "--test-poi"}, "use '--mu <MU>'"},
  };
  for (const auto& c : cases) {
    const auto r = run_tarvelin(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.starts_with("error: unexpected argument '" + c.args[3] + "' found\n\n"
                                  "  tip: '--test-poi' is '--mu' here: " + c.tip + "\n"))
        << r.err;
  }
}

}  // namespace
}  // namespace qx::cli
