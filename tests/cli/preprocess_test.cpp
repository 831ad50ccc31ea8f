// `preprocess smooth` and `preprocess prune` end to end: the workspace
// written with sorted keys, never over the input (an --output naming it, by
// any spelling, is refused and the input stays as it was), the counts in the log, the formats refused before parsing,
// thresholds that are no relative effect refused, and a warning when every systematic goes.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_binary.hpp"
#include "scratch_dir.hpp"

namespace qx::cli {
namespace {

namespace fs = std::filesystem;
using testing::run_tarvelin;

// Five flat bins of 10, so a relative effect reads straight off the numbers. "shape" moves a bin
// by up to 80% (18 against 10), "tiny" by 0.1% (10.01 or 9.99) and "xsec" by 0.4% up and 0.3%
// down; "mu" is a free normalisation without data. The tests below rest on this spread and on the
// order of the four modifiers, which they address by index: a change here moves the expected
// counts, the smoothed bins and the list of kept names.
constexpr const char* kPreprocessWorkspace = R"({
  "channels": [{"name": "SR", "samples": [
    {"name": "bkg", "data": [10, 10, 10, 10, 10], "modifiers": [
      {"name": "shape", "type": "histosys", "data": {"hi_data": [18, 13, 10, 13, 18], "lo_data": [10, 10, 10, 15, 10]}},
      {"name": "tiny", "type": "histosys", "data": {"hi_data": [10.01, 10, 10, 10, 10], "lo_data": [10, 10, 10, 10, 9.99]}},
      {"name": "xsec", "type": "normsys", "data": {"hi": 1.004, "lo": 0.997}},
      {"name": "mu", "type": "normfactor", "data": null}
    ]}
  ]}],
  "observations": [{"name": "SR", "data": [10, 11, 9, 10, 12]}],
  "measurements": [{"name": "m", "config": {"poi": "mu", "parameters": []}}],
  "version": "1.0.0"
})";

// Runs the command once, then checks the raw text for its layout and the parsed document for its
// numbers, since parsing loses the key order that the first check is about.
TEST(Preprocess, SmoothWithSortedKeys) {
  testing::ScratchDir dir("qx_preprocess");
  const fs::path ws = dir.write("ws.json", kPreprocessWorkspace);
  const fs::path smoothed = dir.path("smoothed.json");
  // The info level is needed for the count looked up below: at the default level a successful run
  // can leave standard error empty, as the last check of PruningEverySystematicWarns shows for
  // `prune`.
  const auto r = run_tarvelin({"--log-level", "info", "preprocess", "smooth", "--input", ws.string(), "--output",
                               smoothed.string(), "--max-variation", "0.2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Two, for the HistoSys modifiers "shape" and "tiny"; the NormSys and the NormFactor hold no
  // bins to smooth.
  EXPECT_NE(r.err.find("smoothing complete n_smoothed=2"), std::string::npos) << r.err;
  const std::string text = testing::slurp(smoothed.string());
  // Compared as text because nlohmann::json sorts object keys itself when it parses. The fixture
  // puts a sample's "name" before its "data", so "data" coming first here shows that the writer
  // sorted the keys and did not echo the input. The prefix also pins the two-space indent.
  EXPECT_TRUE(
      text.starts_with("{\n  \"channels\": [\n    {\n      \"name\": \"SR\",\n      \"samples\": [\n        {\n"
                       "          \"data\": ["))
      << text.substr(0, 200);
  const auto out = nlohmann::json::parse(text);
  const auto& shape = out["channels"][0]["samples"][0]["modifiers"][0]["data"];
  // Differences 8, 3, 0, 3, 8 smooth to 8, 3.3125, 1.75, 3.3125, 8; the cap
  // 0.2 holds every bin of nominal 10 within [8, 12].
  EXPECT_EQ(shape["hi_data"], nlohmann::json::parse("[12.0, 12.0, 11.75, 12.0, 12.0]"));
  // The lone spike of lo_data (differences 0, 0, 0, 5, 0) is smoothed away entirely. The cap
  // cannot account for this: by itself it would have left that bin at 12.
  EXPECT_EQ(shape["lo_data"], nlohmann::json::parse("[10.0, 10.0, 10.0, 10.0, 10.0]"));
  // The NormSys at index 2 comes through with its values unchanged, in its old place among the
  // modifiers.
  EXPECT_EQ(out["channels"][0]["samples"][0]["modifiers"][2]["data"],
            nlohmann::json::parse(R"({"hi": 1.004, "lo": 0.997})"));
}

TEST(Preprocess, AnOutputOverTheInputIsRefused) {
  testing::ScratchDir dir("qx_preprocess");
  const fs::path ws = dir.write("ws.json", kPreprocessWorkspace);
  // The folder must exist for "sub/../ws.json" to resolve: a POSIX path lookup fails on a missing
  // component even when ".." follows it.
  fs::create_directories(dir.path("sub"));
  fs::create_symlink(ws, dir.path("link.json"));
  for (const char* command : {"smooth", "prune"}) {
    // Three spellings of one file: the same path, a detour through a subfolder and a symbolic
    // link. A plain comparison of the path strings would catch just the first.
    for (const fs::path& over : {ws, dir.path("sub/../ws.json"), dir.path("link.json")}) {
      const auto r = run_tarvelin({"preprocess", command, "-i", ws.string(), "-o", over.string()});
      EXPECT_EQ(r.exit_code, 1) << command << " " << over;
      // The whole of standard error is compared, so nothing else may be printed, and both paths
      // must appear as they were typed, not resolved.
      EXPECT_EQ(r.err, "Error: --output '" + over.string() + "' is the file --input '" + ws.string() +
                           "' that the command reads; writing there would replace it\n")
          << command;
      // Checked after each run, byte for byte, because all the runs share this input: a write by
      // one of them would otherwise spoil the cases that follow.
      EXPECT_EQ(testing::slurp(ws.string()), kPreprocessWorkspace) << command << " " << over;
    }
  }
}

TEST(Preprocess, PruneToStandardOutput) {
  testing::ScratchDir dir("qx_preprocess");
  const fs::path ws = dir.write("ws.json", kPreprocessWorkspace);
  // Without --output the workspace goes to standard output while the log goes to standard error,
  // so the output can be parsed whole even at the info level.
  const auto r = run_tarvelin({"--log-level", "info", "preprocess", "prune", "--input", ws.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // "tiny" (0.1%) and "xsec" (0.4% at its larger side) fall under the default threshold; "shape"
  // at 80% stays.
  EXPECT_NE(r.err.find("pruning complete n_pruned=2"), std::string::npos) << r.err;
  ASSERT_TRUE(r.out.ends_with("}\n"));
  const auto out = nlohmann::json::parse(r.out);
  std::vector<std::string> kept;
  for (const auto& m : out["channels"][0]["samples"][0]["modifiers"]) kept.push_back(m["name"]);
  EXPECT_EQ(kept, (std::vector<std::string>{"shape", "mu"}));
  // Threshold 0 is valid and prunes nothing: even the 0.1% effect of "tiny" is kept, so all four
  // modifiers remain.
  const auto zero = run_tarvelin({"preprocess", "prune", "--input", ws.string(), "--threshold", "0"});
  EXPECT_EQ(nlohmann::json::parse(zero.out)["channels"][0]["samples"][0]["modifiers"].size(), 4u);
}

// A threshold of 0.9 (an effect of 90%) removes every HistoSys and NormSys
// of the fixture (the largest moves a bin by 80%). The workspace is still
// written as the threshold asks (a stat-only workspace is a choice), with a
// warning saying so.
TEST(Preprocess, PruningEverySystematicWarns) {
  testing::ScratchDir dir("qx_preprocess");
  const fs::path ws = dir.write("ws.json", kPreprocessWorkspace);
  const auto r = run_tarvelin({"preprocess", "prune", "--input", ws.string(), "--threshold", "0.9"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The 3 counts "shape", "tiny" and "xsec". No --log-level is given, so the warning must show at
  // the default level.
  EXPECT_NE(r.err.find("WARN --threshold 0.9 removed every HistoSys and NormSys modifier (3): the workspace written "
                       "has no shape or normalisation systematic left"),
            std::string::npos)
      << r.err;
  const auto out = nlohmann::json::parse(r.out);
  // An ASSERT, since the next line indexes element 0 and nlohmann's const operator[] does not
  // check the bounds of an array.
  ASSERT_EQ(out["channels"][0]["samples"][0]["modifiers"].size(), 1u);
  EXPECT_EQ(out["channels"][0]["samples"][0]["modifiers"][0]["name"], "mu");
  // The default threshold keeps one and says nothing.
  const auto kept = run_tarvelin({"preprocess", "prune", "--input", ws.string()});
  ASSERT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_EQ(kept.err, "");
}

TEST(Preprocess, RefusalsBeforeAnyWrite) {
  testing::ScratchDir dir("qx_preprocess");
  // The HS3 and simplified-likelihood inputs are bare stubs, valid as JSON but without the content
  // of a workspace: the refusal must name the format and not complain of a missing field.
  const fs::path hs3 = dir.write("hs3.json", R"({"distributions": [], "metadata": {"hs3_version": "0.2"}})");
  const fs::path simplified = dir.write("sl.json", R"({"schema_version": "tarvelin_simplified_likelihood_v0"})");
  const fs::path broken = dir.write("broken.json", R"({"channels": [}")");
  const fs::path ws = dir.write("ws.json", kPreprocessWorkspace);
  const fs::path out = dir.path("out.json");
  // `args` is what follows "preprocess"; `err` is the start that standard error must have, which
  // lets a case stop before a detail it does not pin, such as the JSON parser's own message.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The cases on option values use the valid workspace, so the value is the sole cause of the
  // refusal. The message prints the number as parsed: "nan" on the command line comes back as
  // "NaN".
  const std::vector<Case> cases = {
      {{"smooth", "--input", hs3.string()},
       testing::read_error("workspace", hs3.string(),
                           "`preprocess smooth` requires pyhf JSON input; HS3 is not supported for this command")},
      {{"prune", "--input", hs3.string()},
       testing::read_error("workspace", hs3.string(),
                           "`preprocess prune` requires pyhf JSON input; HS3 is not supported for this command")},
      {{"smooth", "--input", simplified.string()},
       testing::read_error("workspace", simplified.string(),
                           "`preprocess smooth` requires pyhf JSON input; simplified-likelihood JSON is not "
                           "supported for this command")},
      {{"prune", "--input", simplified.string()},
       testing::read_error("workspace", simplified.string(),
                           "`preprocess prune` requires pyhf JSON input; simplified-likelihood JSON is not supported "
                           "for this command")},
      {{"smooth", "--input", broken.string()},
       "Error: failed to read workspace " + broken.string() + "\n\nCaused by:\n    "},
      {{"prune", "--input", dir.path("absent.json").string()},
       "Error: cannot read " + dir.path("absent.json").string() + ": No such file or directory (os error 2)\n"},
      {{"prune", "--input", ws.string(), "--threshold", "NaN"},
       "Error: invalid --threshold NaN: the threshold must be a number\n"},
      // A threshold is a fraction in [0, 1): 100 (a percent given where a
      // fraction is meant) removed six of the example's sixteen modifiers.
      {{"prune", "--input", ws.string(), "--threshold=-0.01"},
       "Error: invalid --threshold -0.01: the threshold is a relative effect (0.005 stands for 0.5%) and must lie "
       "in [0, 1)\n"},
      {{"prune", "--input", ws.string(), "--threshold", "inf"},
       "Error: invalid --threshold inf: the threshold is a relative effect (0.005 stands for 0.5%) and must lie "
       "in [0, 1)\n"},
      {{"prune", "--input", ws.string(), "--threshold", "100"},
       "Error: invalid --threshold 100: the threshold is a relative effect (0.005 stands for 0.5%) and must lie "
       "in [0, 1)\n"},
      {{"prune", "--input", ws.string(), "--threshold", "1"},
       "Error: invalid --threshold 1: the threshold is a relative effect (0.005 stands for 0.5%) and must lie "
       "in [0, 1)\n"},
      // A cap below 0 or not a number is no cap, not "off" (0 is).
      {{"smooth", "--input", ws.string(), "--max-variation=-1"},
       "Error: invalid --max-variation -1: the cap is a relative deviation from the nominal (0.2 stands for 20%) "
       "and must be a finite number >= 0 (0 switches it off)\n"},
      {{"smooth", "--input", ws.string(), "--max-variation", "nan"},
       "Error: invalid --max-variation NaN: the cap is a relative deviation from the nominal (0.2 stands for 20%) "
       "and must be a finite number >= 0 (0 switches it off)\n"},
      {{"smooth", "--input", ws.string(), "--max-variation", "inf"}, "Error: invalid --max-variation inf: "},
  };
  // Each case gets the same -o path, which does not exist at the start. A refusal must leave it
  // absent, and a file written by one case would make the later ones fail as well.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"preprocess"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("-o");
    args.push_back(out.string());
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 1) << c.err;
    EXPECT_TRUE(r.err.starts_with(c.err)) << c.err << "\n-> " << r.err;
    EXPECT_FALSE(fs::exists(out)) << c.err;
  }
}

}  // namespace
}  // namespace qx::cli
