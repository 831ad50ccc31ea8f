// `import cabinetry` end to end on a small analysis (tests/cli/fixtures/
// cabinetry): the workspace in declared member order, observations from a
// data sample's own file and from the "{region}_data.json" fallback, a fit of
// the result, the failures (exit 1, nothing written), and the slips in
// histogram files and bin edges that would change the model in silence.
#include <cmath>
#include <filesystem>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_binary.hpp"
#include "scratch_dir.hpp"
#include "slips.hpp"
#include "test_paths.hpp"

namespace qx::cli {
namespace {

namespace fs = std::filesystem;
using testing::run_tarvelin;

// The analysis the tests start from, read in place from the source tree: config.yml beside a
// histograms folder. Tests that need a change make it in a copy from copy_fixture, so this tree
// stays as it is.
const fs::path kFixture = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/cabinetry";

// Gives each modifier as "type:name" in document order, so comparing the result with a vector
// checks the order of the modifiers as well as which are there. The type is part of the text
// because one systematic can give two modifiers of the same name, as Modeling does with normsys
// and histosys.
std::vector<std::string> modifier_names(const nlohmann::json& sample) {
  std::vector<std::string> out;
  for (const auto& m : sample["modifiers"])
    out.push_back(m["type"].get<std::string>() + ":" + m["name"].get<std::string>());
  return out;
}

// Runs the import with the info log on, checks the written workspace first as text and then as
// parsed JSON, and hands the same file to `fit`. The counts checked with ASSERT come before the
// lines that index into those arrays.
TEST(ImportCabinetry, FixtureImportsAndFits) {
  testing::ScratchDir dir("qx_cabinetry");
  const fs::path out = dir.path("ws.json");
  const auto r =
      run_tarvelin({"--log-level", "info", "import", "cabinetry", "--config", (kFixture / "config.yml").string(),
                    "--histograms", (kFixture / "histograms").string(), "-o", out.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // With -o the workspace goes to the file, so standard output must stay empty; the log messages
  // looked for next belong to standard error.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("importing cabinetry config"), std::string::npos);
  EXPECT_NE(r.err.find("cabinetry config imported successfully channels=2 measurements=1"), std::string::npos) << r.err;

  const std::string text = testing::slurp(out.string());
  // Checked on the raw text because nlohmann::json sorts an object's members by key when it
  // parses: after that, neither the order they were written in nor the indentation can be seen.
  EXPECT_TRUE(text.starts_with("{\n  \"channels\": [\n    {\n      \"name\": \"SR\",\n      \"samples\": [\n"))
      << text.substr(0, 200);
  const auto ws = nlohmann::json::parse(text);
  ASSERT_EQ(ws["channels"].size(), 2u);
  const auto& sr = ws["channels"][0]["samples"];
  ASSERT_EQ(sr.size(), 2u);
  EXPECT_EQ(modifier_names(sr[0]),
            (std::vector<std::string>{"normfactor:Signal_norm", "normsys:Luminosity", "staterror:staterror_SR"}));
  EXPECT_EQ(modifier_names(sr[1]),
            (std::vector<std::string>{"normfactor:Background_norm", "normsys:Luminosity", "normsys:Modeling",
                                      "histosys:Modeling", "staterror:staterror_SR"}));
  // An exact comparison, with no tolerance: the number must come back from the JSON text as the
  // same double. The expected value is the square root of 2.5, the first nominal yield that the
  // signal files further down also use, whereas the background's entries are plain numbers.
  EXPECT_EQ(sr[0]["modifiers"][2]["data"][0].get<double>(), std::sqrt(2.5));
  EXPECT_EQ(sr[1]["modifiers"][4]["data"], nlohmann::json::parse("[0.9, 1.1, 0.8]"));
  // The signal is restricted to SR: CR holds the background only, and no
  // CR file of the signal is asked for (the fixture has none).
  ASSERT_EQ(ws["channels"][1]["samples"].size(), 1u);
  // The observations follow the order of the channels, and each has as many counts as its region
  // has bins: three for SR, two for CR. JSON equality compares numbers by value, so 12 and 12.0
  // would both match.
  EXPECT_EQ(ws["observations"], nlohmann::json::parse(R"([{"name": "SR", "data": [12.0, 20.0, 9.0]},
      {"name": "CR", "data": [51.0, 27.0]}])"));
  const auto& params = ws["measurements"][0]["config"]["parameters"];
  EXPECT_EQ(ws["measurements"][0]["config"]["poi"], "Signal_norm");
  ASSERT_EQ(params.size(), 3u);
  // Whole objects are compared: the order of the members does not matter, but an additional or
  // absent member fails the test.
  EXPECT_EQ(params[2], nlohmann::json::parse(R"({"name": "Luminosity", "inits": [0.0], "fixed": true})"));
  EXPECT_EQ(ws["version"], "1.0.0");

  const auto fit = run_tarvelin({"fit", "-i", out.string()});
  ASSERT_EQ(fit.exit_code, 0) << fit.err;
  const auto result = nlohmann::json::parse(fit.out);
  EXPECT_EQ(result["converged"], true);
  // Nine is four named parameters (Signal_norm, Background_norm, Luminosity, Modeling) and one
  // staterror parameter for each bin, three in SR and two in CR. Modeling counts once, since its
  // normsys and histosys share a parameter by name.
  EXPECT_EQ(result["parameter_names"].size(), 9u) << result["parameter_names"].dump();
}

// Every case is given the same output path. No run here may create it, so a file found after a
// case was written by that case.
TEST(ImportCabinetry, FailuresWriteNothing) {
  testing::ScratchDir dir("qx_cabinetry");
  const fs::path out = dir.path("ws.json");
  const std::string hist = (kFixture / "histograms").string();
  // The first document is complete by itself, so what is refused is the second one after the
  // "---".
  const fs::path two_docs =
      dir.write("two.yml",
                "General: {Measurement: m, InputPath: i, HistogramFolder: h}\nRegions: []\nSamples: []\n"
                "NormFactors: []\n---\nGeneral: {}\n");
  const fs::path empty = dir.write("empty.yml", "");
  // A sound configuration whose one sample has no histogram file in the folders it is tried with.
  // Three cases share it and differ in the folder alone: one with JSON files of other samples, one
  // that does not exist, and one with .npz files. Each must give its own message.
  const fs::path extra_sample =
      dir.write("extra.yml",
                "General: {Measurement: m, InputPath: i, HistogramFolder: h}\nRegions: [{Name: SR}]\n"
                "Samples: [{Name: Other}]\nNormFactors: []\n");
  const fs::path negative_dir = dir.path("neg");
  // Bins are counted from 0 in the messages: in [3, -1] the yield -1 is bin 1. The file gives no
  // stat_uncertainties, and the error speaks of the staterror, for which a negative yield has no
  // square root.
  dir.write("neg/SR_bkg.json", R"({"nominal": [3, -1]})");
  // The data sample is called d and has no SR_d.json, so its counts come from the region's
  // fallback file, SR_data.json. With that in place the negative yield is the only thing wrong.
  dir.write("neg/SR_data.json", R"({"data": [3, 1]})");
  const fs::path negative =
      dir.write("neg.yml",
                "General: {Measurement: m, InputPath: i, HistogramFolder: h}\nRegions: [{Name: SR}]\n"
                "Samples: [{Name: bkg}, {Name: d, Data: true}]\nNormFactors: []\n");
  // cabinetry's own histogram folder: one .npz file per region, sample,
  // systematic and template.
  const fs::path npz_dir = dir.path("npz");
  // Two files are written so that the choice of example is tested too: the message must quote the
  // Nominal one, although SR_Other_Modeling_Up.npz sorts before it.
  dir.write("npz/SR_Other_Nominal.npz", "PK");
  dir.write("npz/SR_Other_Modeling_Up.npz", "PK");
  struct Case {
    fs::path config;
    std::string histograms;
    // The beginning of standard error, not the whole of it: the text for the negative yield stops
    // in mid-message, while those ending in a newline reach the end of a line.
    std::string err;
  };
  const std::vector<Case> cases = {
      {dir.path("absent.yml"), hist,
       "Error: cannot read " + dir.path("absent.yml").string() + ": No such file or directory (os error 2)\n"},
      {two_docs, hist,
       "Error: failed to read cabinetry config " + two_docs.string() +
           "\n\nCaused by:\n    YAML parse error: deserializing from YAML containing more than one document is not "
           "supported\n"},
      {empty, hist,
       "Error: failed to read cabinetry config " + empty.string() +
           "\n\nCaused by:\n    YAML parse error: missing field `General`\n"},
      {extra_sample, hist, "Error: missing histogram file: " + hist + "/SR_Other.json\n"},
      {extra_sample, hist + "/no_such_folder",
       "Error: histogram folder " + hist + "/no_such_folder does not exist: the import reads one JSON file per region "
       "and sample, {region}_{sample}.json, from the folder given by --histograms\n"},
      {extra_sample, npz_dir.string(),
       "Error: missing histogram file: " + npz_dir.string() +
           "/SR_Other.json; the import reads one JSON file per region and sample, named {region}_{sample}.json and "
           "holding \"nominal\", \"stat_uncertainties\" and \"systematics\" (docs/cabinetry-import.md), not the .npz "
           "histograms cabinetry writes, such as " + npz_dir.string() + "/SR_Other_Nominal.npz\n"},
      {negative, negative_dir.string(),
       "Error: staterror of sample 'bkg' in region 'SR': bin 1 has the negative nominal yield -1"},
  };
  for (const auto& c : cases) {
    const auto r = run_tarvelin(
        {"import", "cabinetry", "--config", c.config.string(), "--histograms", c.histograms, "-o", out.string()});
    EXPECT_EQ(r.exit_code, 1) << c.err;
    EXPECT_TRUE(r.err.starts_with(c.err)) << c.err << "\n-> " << r.err;
    // Checked inside the loop, so that the failure message tells which case left a file behind.
    EXPECT_FALSE(fs::exists(out)) << c.err;
  }
}

// Without -o the workspace itself is the standard output. It must end in the closing brace and one
// newline, so nothing may be printed there after the document.
TEST(ImportCabinetry, StandardOutput) {
  const auto r = run_tarvelin({"import", "cabinetry", "--config", (kFixture / "config.yml").string(), "--histograms",
                               (kFixture / "histograms").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("\"version\": \"1.0.0\"\n}\n"));
}

// A copy of the fixture analysis in `dir`/`name`, with `changes` applied:
// a histogram file name with its new text, or "config.yml" with a
// replacement of one text by another ("from=>to").
struct Change {
  std::string file;
  // For a histogram file, the whole new content. For config.yml, "from=>to": "[200, 400,
  // 600]=>[200]" puts [200] in place of the first [200, 400, 600].
  std::string text;
};

// The changes are applied in order, each config.yml change to the text the one before it left, so
// several of them add up. Returns the root of the copy, which import_copy takes.
fs::path copy_fixture(const testing::ScratchDir& dir, const std::string& name, const std::vector<Change>& changes) {
  const fs::path root = dir.path(name);
  fs::create_directories(root);
  // Copies what is inside the fixture folder, not the folder itself, as `root` exists by now.
  // Without an overwrite option an existing file is an error, so `name` must be new within `dir`;
  // callers put a running number in it.
  fs::copy(kFixture, root, fs::copy_options::recursive);
  for (const auto& c : changes) {
    if (c.file == "config.yml") {
      std::string config = testing::slurp((root / "config.yml").string());
      // The first "=>" divides the two texts, so `from` cannot contain one. Line breaks may be
      // part of either text, which lets a change reach one block among several alike by including
      // a neighbouring line.
      const auto arrow = c.text.find("=>");
      const std::string from = c.text.substr(0, arrow);
      const auto at = config.find(from);
      // ASSERT cannot be used in a function that returns a value. If the text is not found, this
      // records which one, and the replace below then throws std::out_of_range, so a change that
      // no longer fits the fixture cannot pass as an unchanged copy.
      EXPECT_NE(at, std::string::npos) << from;
      config.replace(at, from.size(), c.text.substr(arrow + 2));
      dir.write(name + "/config.yml", config);
    } else {
      dir.write(name + "/histograms/" + c.file, c.text);
    }
  }
  return root;
}

// The output path is the caller's and separate from the copy, so many copies can share one path
// and a single existence check covers them.
testing::RunResult import_copy(const fs::path& root, const fs::path& out) {
  return run_tarvelin({"import", "cabinetry", "--config", (root / "config.yml").string(), "--histograms",
                       (root / "histograms").string(), "-o", out.string()});
}

// Each case makes one change to a fresh copy of an analysis that otherwise imports, so the refusal
// can be put down to that change. The run must exit with 1, say what is wrong and leave no
// workspace. The last part shows the permitted counterpart: an import that succeeds without
// templates.
TEST(ImportCabinetry, SlipsThatWouldChangeTheModelAreRefused) {
  testing::ScratchDir dir("qx_cabinetry");
  // A well-formed member with three bins, as SR has, and both directions. Where a case puts it in
  // the signal's or the data sample's file, only its place is wrong. The closing brace of the
  // file's object is left to the case.
  const std::string bkg_sr_shape = R"("systematics": {"Modeling": {"up": [11.5, 15, 6.2], "down": [9.5, 13.5, 5.8]}})";
  struct Case {
    const char* what;
    Change change;
    std::string err;  // a part of standard error
  };
  // Indices in the messages count from 0: in [200, 400, 300, 500], edge 2 is 300. A region has one
  // bin fewer than edges, so four edges make three bins. For the mirrored factor, the up template
  // [150, 100] sums to 250 and the nominal [48, 31] to 79; 250 / 79 is 3.1645..., and mirroring
  // about 1 gives 2 - 3.1645... = -1.1645..., which is not above 0.
  const std::vector<Case> cases = {
      {"a misspelt variation", {"SR_Background.json", R"({"nominal": [10.5, 14.25, 6], "systematics":
           {"Modelling": {"up": [11.5, 15, 6.2], "down": [9.5, 13.5, 5.8]}}})"},
       "SR_Background.json: unknown variation `Modelling` (did you mean `Modeling`?)"},
      {"no variations for an applied shape systematic", {"SR_Background.json", R"({"nominal": [10.5, 14.25, 6],
           "systematics": {}})"},
       "Error: systematic 'Modeling' (NormPlusShape) applies to sample 'Background' in region 'SR', whose histograms "
       "hold no variation 'Modeling'"},
      {"a variation of a normalisation systematic", {"CR_Background.json", R"({"nominal": [48, 31], "systematics":
           {"Modeling": {"up": [50, 32.5]}, "Luminosity": {"up": [1, 1], "down": [1, 1]}}})"},
       "CR_Background.json: variation `Luminosity` belongs to the systematic 'Luminosity' of Type Normalization"},
      {"a variation for a sample the systematic skips", {"SR_Signal.json", R"({"nominal": [2.5, 6.0, 3.5], )" +
           bkg_sr_shape + "}"},
       "SR_Signal.json: unknown variation `Modeling`: no NormPlusShape systematic applies to sample 'Signal'"},
      {"a second nominal", {"SR_Signal.json", R"({"nominal": [2.5, 6.0, 3.5], "nominal": [1, 1, 1]})"},
       "SR_Signal.json: duplicate field `nominal` at line 1 column 38"},
      {"a variation given twice", {"SR_Background.json", R"({"nominal": [10.5, 14.25, 6], "systematics":
           {"Modeling": {"up": [1, 1, 1], "down": [1, 1, 1]}, "Modeling": {"up": [2, 2, 2], "down": [2, 2, 2]}}})"},
       "duplicate field `systematics.Modeling`"},
      {"a misspelt member", {"SR_Signal.json", R"({"nominal": [2.5, 6.0, 3.5], "stat_uncertainty": [1, 1, 1]})"},
       "SR_Signal.json: unknown key `stat_uncertainty` (did you mean `stat_uncertainties`?)"},
      {"a misspelt direction", {"CR_Background.json", R"({"nominal": [48, 31], "systematics":
           {"Modeling": {"upp": [50, 32.5], "down": [46, 29.5]}}})"},
       "unknown key `upp` (did you mean `up`?)"},
      // Symmetrize: cabinetry mirrors the up template, and builds no down one.
      {"a down template of a symmetrised systematic", {"CR_Background.json", R"({"nominal": [48, 31], "systematics":
           {"Modeling": {"up": [50, 32.5], "down": [46, 29.5]}}})"},
       "CR_Background.json: `systematics.Modeling.down` is given, but the Down of systematic 'Modeling' says "
       "Symmetrize: cabinetry mirrors the up template about the nominal and builds no down template; leave \"down\" "
       "out"},
      {"no down template of a systematic not symmetrised", {"config.yml", "Symmetrize: True=>Weight: \"w_down\""},
       "SR_Background.json: `systematics.Modeling` has no \"down\" array (the Down of systematic 'Modeling' does not "
       "say Symmetrize, so its down template is one of its own)"},
      {"one direction only", {"CR_Background.json", R"({"nominal": [48, 31], "systematics":
           {"Modeling": {"down": [50, 32.5]}}})"},
       "`systematics.Modeling` has no \"up\" array"},
      {"a template that sums to nothing", {"CR_Background.json", R"({"nominal": [48, 31], "systematics":
           {"Modeling": {"up": [0, 0]}}})"},
       "Error: systematic 'Modeling' (NormPlusShape) of sample 'Background' in region 'CR': the up template sums to 0, "
       "so its normalisation (a template's sum over the nominal's) and shape (the template scaled to the nominal's "
       "sum) are undefined"},
      {"a symmetrised template whose mirrored factor is not above 0", {"CR_Background.json",
           R"({"nominal": [48, 31], "systematics": {"Modeling": {"up": [150, 100]}}})"},
       "in region 'CR': the up template's factor 3.1645569620253164 mirrors to -1.1645569620253164, no factor above 0"},
      {"a nominal that sums to nothing", {"CR_Background.json",
           R"({"nominal": [0, 0], "systematics": {"Modeling": {"up": [1, 1]}}})"},
       "of sample 'Background' in region 'CR': the nominal sums to 0, so its normalisation"},
      {"a member of the wrong type", {"SR_Signal.json", R"({"nominal": [2.5, 6.0, 3.5], "stat_uncertainties": "x"})"},
       "`stat_uncertainties` is string, not an array of numbers"},
      {"a text among the bins", {"SR_Signal.json", R"({"nominal": [2.5, "6.0", 3.5]})"},
       "element 1 of `nominal` is string, not a number"},
      {"more bins than the Binning", {"SR_Signal.json", R"({"nominal": [2.5, 6.0, 3.5, 1]})"},
       "SR_Signal.json: `nominal` has 4 bins, but region 'SR' has 3 (its Binning has 4 edges)"},
      {"uncertainties of another length", {"SR_Signal.json", R"({"nominal": [2.5, 6.0, 3.5],
           "stat_uncertainties": [1, 1]})"},
       "`stat_uncertainties` has 2 bins, but region 'SR' has 3"},
      {"a negative uncertainty", {"SR_Signal.json", R"({"nominal": [2.5, 6.0, 3.5],
           "stat_uncertainties": [1, -0.5, 1]})"},
       "element 1 of `stat_uncertainties` is -0.5: an uncertainty is not negative"},
      {"a template of another length", {"CR_Background.json", R"({"nominal": [48, 31], "systematics":
           {"Modeling": {"up": [50]}}})"},
       "`systematics.Modeling.up` has 1 bins, but region 'CR' has 2"},
      {"observed counts of another length", {"CR_data.json", R"({"data": [51]})"},
       "CR_data.json: `data` has 1 bins, but region 'CR' has 2"},
      {"a misspelt data member", {"CR_data.json", R"({"date": [51, 27]})"},
       "CR_data.json: unknown key `date` (did you mean `data`?)"},
      {"templates in a data sample's file", {"SR_Data.json", R"({"nominal": [12, 20, 9], )" + bkg_sr_shape + "}"},
       "SR_Data.json: `systematics` has no use in the file of data sample 'Data'"},
      {"edges out of order", {"config.yml", "[200, 300, 400, 500]=>[200, 400, 300, 500]"},
       "Regions[0].Binning: bin edges must increase strictly: edge 2 (300) follows 400"},
      {"an edge repeated", {"config.yml", "[200, 400, 600]=>[200, 400, 400]"},
       "Regions[1].Binning: bin edges must increase strictly: edge 2 (400) follows 400"},
      {"an edge not finite", {"config.yml", "[200, 400, 600]=>[200, .nan, 600]"},
       "Regions[1].Binning: bin edge 1 is NaN: bin edges must be finite"},
      {"one edge", {"config.yml", "[200, 400, 600]=>[200]"}, "a binning needs at least two edges, got 1"},
      {"a Binning of other bins than the histograms", {"config.yml", "[200, 400, 600]=>[200, 400, 600, 800]"},
       "CR_data.json: `data` has 2 bins, but region 'CR' has 3 (its Binning has 4 edges)"},
      // Numbers the fit could not start from, or a factor that empties a sample.
      {"bounds reversed", {"config.yml", "Bounds: [0, 10]=>Bounds: [10, 0]"},
       "NormFactors[0].Bounds: invalid value: [10, 0], expected finite bounds with the lower one not above the upper one"},
      {"a nominal outside the bounds", {"config.yml", "Nominal: 1\n    Bounds: [0.1, 5]=>Nominal: 7\n    Bounds: [0.1, 5]"},
       "NormFactors[1]: Nominal 7 lies outside Bounds [0.1, 5]"},
      {"a normalisation that empties the sample", {"config.yml", "Normalization: -0.05=>Normalization: -1"},
       "Systematics[0].Down.Normalization: invalid value: -1, expected a finite relative shift above -1"},
      // What cabinetry needs or does not read: both shifts of a Normalization
      // systematic, Symmetrize in the Down of a NormPlusShape one alone.
      {"a Normalization systematic without its down shift",
       {"config.yml", "    Down:\n      Normalization: -0.05\n=>    Down: {}\n"},
       "Systematics[0].Down: missing field `Normalization`: a Normalization systematic is the normsys of 1 + "
       "Up.Normalization and 1 + Down.Normalization, and its Down gives none"},
      {"a Normalization systematic symmetrised", {"config.yml", "Normalization: -0.05=>Symmetrize: True"},
       "Systematics[0].Down.Symmetrize: Symmetrize takes no effect in a Normalization systematic, whose factors are "
       "1 + Up.Normalization and 1 + Down.Normalization as given"},
      // A block that reaches no sample but data would take no effect; the POI
      // so left would give a workspace no fit reads.
      {"a NormFactor on the data sample alone",
       {"config.yml", "    Samples: \"Background\"\n    Nominal: 1=>    Samples: \"Data\"\n    Nominal: 1"},
       "NormFactors[1] 'Background_norm' applies to no sample of any region (its Samples and Regions, and the "
       "samples' Regions, leave none, or only data samples): it would take no effect"},
      {"the POI's factor in a region its sample is not in",
       {"config.yml", "    Samples: \"Signal\"\n=>    Samples: \"Signal\"\n    Regions: \"CR\"\n"},
       "NormFactors[0] 'Signal_norm' applies to no sample of any region"},
      {"a parameter fixed at NaN", {"config.yml", "Value: 0.0=>Value: .nan"},
       "General.Fixed[0].Value: invalid value: NaN, expected a finite number (the value the parameter is fixed at)"},
      {"Symmetrize in Up",
       {"config.yml", "      Tree: \"background_varied\"=>      Tree: \"background_varied\"\n      Symmetrize: True"},
       "Systematics[1].Up.Symmetrize: Symmetrize is read in Down alone: there cabinetry mirrors the up template into "
       "the down one"},
      // Observed counts that cannot be: negative, none, or two sets.
      {"a negative observed count", {"CR_data.json", R"({"data": [51, -27]})"},
       "CR_data.json: element 1 of `data` is -27: an observed count is not negative"},
      {"a region without observed data", {"config.yml", "- Name: \"Data\"=>- Name: \"Dat\""},
       "region 'SR' has no observed data"},
      {"observed data twice", {"config.yml", "    Data: True=>    Data: True\n  - Name: \"Data2\"\n    Data: True"},
       "region 'CR' is given observed counts twice, by data sample 'Data2' after "},
  };
  // Shared by all cases and then by the fallback import, which does write it. That import must
  // stay after the loop, or the check that no file exists would fail.
  const fs::path out = dir.path("ws.json");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The index makes each folder name new, as copy_fixture requires, and keeps cases apart that
    // change the same file.
    const fs::path root = copy_fixture(dir, "case" + std::to_string(i), {c.change});
    const auto r = import_copy(root, out);
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.err;
    // Searched for anywhere in the text, since many of the expected parts begin with a bare file
    // name or stop before the message ends.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << "\n-> " << r.err;
    EXPECT_FALSE(fs::exists(out)) << c.what;
  }
  // A shape systematic without templates still falls back on Up and Down
  // when both give a Normalization.
  const fs::path fallback = copy_fixture(
      dir, "fallback",
      {{"SR_Background.json", R"({"nominal": [10.5, 14.25, 6], "systematics": {}})"},
       {"CR_Background.json", R"({"nominal": [48, 31], "systematics": {"Modeling": {"up": [50, 32.5],
           "down": [46, 29.5]}}})"},
       {"config.yml", "    Up:\n      Tree: \"background_varied\"=>    Up:\n      Normalization: 0.1"},
       {"config.yml", "    Down:\n      Symmetrize: True=>    Down:\n      Normalization: -0.1"}});
  const auto r = import_copy(fallback, out);
  // The two config.yml changes build on each other: Up gets the shift 0.1 and Down gets -0.1 in
  // place of Symmetrize. As Down is then no longer symmetrised, the templates still given for CR
  // need a "down" of their own, which the changed CR file supplies.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto ws = nlohmann::json::parse(testing::slurp(out.string()));
  // Index 2 follows the normfactor and the Luminosity normsys. SR has no templates here, so the
  // factors come from the configuration: 1 + 0.1 = 1.1 for hi and 1 - 0.1 = 0.9 for lo.
  EXPECT_EQ(ws["channels"][0]["samples"][1]["modifiers"][2],
            nlohmann::json::parse(R"({"name": "Modeling", "type": "normsys", "data": {"hi": 1.1, "lo": 0.9}})"));
}

// cabinetry's own example configuration (reference/cabinetry), over
// histograms written for it (tests/cli/fixtures/cabinetry_example): each
// NormPlusShape systematic becomes cabinetry's normsys of the templates'
// sums and histosys of their shapes, the symmetrised one (Modeling) with its
// up template normalised and then mirrored; the numbers are those of the
// script of cabinetry's rules (tools/reference/cabinetry/norm_plus_shape.py),
// to 1e-12 relative. The workspace fits.
TEST(ImportCabinetry, CabinetrysExampleBuildsCabinetrysModifiers) {
  const fs::path config = fs::path(TARVELIN_REFERENCE_DIR) / "cabinetry/config_example.yml";
  // An absent reference folder is a failure, not a skip, so the comparison cannot drop out
  // unnoticed.
  ASSERT_TRUE(fs::exists(config)) << "reference/cabinetry not found at " << config;
  testing::ScratchDir dir("qx_cabinetry");
  const fs::path out = dir.path("ws.json");
  const fs::path histograms = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/cabinetry_example/histograms";
  const auto r = run_tarvelin(
      {"import", "cabinetry", "--config", config.string(), "--histograms", histograms.string(), "-o", out.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto ws = nlohmann::json::parse(testing::slurp(out.string()));
  // The expected numbers are looked up by sample and then by systematic: hi and lo for the
  // normsys, hi_data and lo_data for the histosys. Each sample of the workspace needs an entry,
  // since a lookup in a const json requires the key to exist.
  const auto expected = nlohmann::json::parse(
      testing::slurp((fs::path(TARVELIN_SOURCE_DIR) / "tools/reference/cabinetry/norm_plus_shape.json").string()));
  const auto close = [](const nlohmann::json& a, const nlohmann::json& e, const std::string& what) {
    const double x = a.get<double>();
    const double y = e.get<double>();
    // The tolerance scales with the expected value: for 50 it is 5e-11, and for an expected 0 the
    // result must be exactly 0. A NaN fails, because the comparison with it is false.
    EXPECT_LE(std::fabs(x - y), 1e-12 * std::fabs(y)) << what << ": " << x << " vs " << y;
  };
  // Only channel 0 is walked below, so a second channel would go unchecked without this.
  ASSERT_EQ(ws["channels"].size(), 1u);
  std::size_t checked = 0;
  for (const auto& sample : ws["channels"][0]["samples"]) {
    const auto& want = expected["samples"][sample["name"].get<std::string>()];
    // A set, because a shape systematic appears twice under one name, as normsys and as histosys,
    // and counts once against the reference.
    std::set<std::string> systematics;
    for (const auto& m : sample["modifiers"]) {
      const std::string name = m["name"];
      const std::string type = m["type"];
      // The normfactors and staterrors are passed over; the reference is consulted for these two
      // types only.
      if (type != "normsys" && type != "histosys") continue;
      systematics.insert(name);
      ASSERT_TRUE(want.contains(name)) << name;
      const std::string what = sample["name"].get<std::string>() + " " + type + " " + name;
      if (type == "normsys") {
        close(m["data"]["hi"], want[name]["hi"], what + " hi");
        close(m["data"]["lo"], want[name]["lo"], what + " lo");
      } else {
        for (const char* side : {"hi_data", "lo_data"}) {
          // The loop below indexes both arrays with the same k, so their lengths must agree first.
          ASSERT_EQ(m["data"][side].size(), want[name][side].size()) << what;
          for (std::size_t k = 0; k < m["data"][side].size(); ++k) {
            close(m["data"][side][k], want[name][side][k], what + " " + side + "[" + std::to_string(k) + "]");
          }
        }
      }
      // Counts modifiers, not names. If a histosys were lost, its systematic would still be in the
      // set through the normsys, and only this total would show it.
      ++checked;
    }
    // Each name was already found in the reference, so equal sizes mean that the two sets of
    // systematics are the same and none is left out of the workspace.
    EXPECT_EQ(systematics.size(), want.size()) << sample["name"];
  }
  EXPECT_EQ(checked, 6u);  // Luminosity twice, a normsys and a histosys for each shape systematic
  const auto fit = run_tarvelin({"fit", "-i", out.string()});
  ASSERT_EQ(fit.exit_code, 0) << fit.err;
  EXPECT_EQ(nlohmann::json::parse(fit.out)["converged"], true);
}

// Every key of every histogram file of the fixture, changed by one letter,
// is refused naming the changed key; every number given a junk suffix is
// refused naming the file. (The unchanged fixture imports: FixtureImportsAndFits.)
TEST(ImportCabinetry, EveryNameAndNumberOfTheHistogramFilesIsRead) {
  testing::ScratchDir dir("qx_cabinetry");
  const fs::path out = dir.path("ws.json");
  // Matches a quoted name followed by a colon, so string values are not taken for keys. The raw
  // string needs its own delimiter because the pattern contains a bracket followed by a quote,
  // which would end a plain one.
  const std::regex key_pattern(R"re("([A-Za-z_]+)"\s*:)re");
  // Matches the last digit of a number that a comma or closing bracket follows directly: in "[48,
  // 31]" the 8 and the 1, not the 4 or the 3. The lookahead leaves the comma or bracket out of the
  // match.
  const std::regex number_pattern(R"re([0-9](?=[,\]]))re");
  // One counter for both kinds of change and for all files, so no folder name is used twice.
  int run = 0;
  // Walks the folder rather than a list of names, so a histogram file added to the fixture is
  // tested as well. The order of the files is unspecified and nothing here depends on it.
  for (const auto& entry : fs::directory_iterator(kFixture / "histograms")) {
    const std::string file = entry.path().filename().string();
    const std::string text = testing::slurp(entry.path().string());
    std::set<std::string> keys;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), key_pattern); it != std::sregex_iterator(); ++it) {
      keys.insert((*it)[1]);
    }
    // Without keys the loop below would do nothing and the file would pass untested.
    ASSERT_FALSE(keys.empty()) << file;
    for (const std::string& key : keys) {
      for (const std::string& slip : testing::one_letter_slips(key)) {
        std::string changed = text;
        // The quotes are part of the search, so a short key such as up is not found inside a
        // longer word; the 2 in the length covers them. A key that occurs several times is changed
        // at its first place only.
        changed.replace(changed.find("\"" + key + "\""), key.size() + 2, "\"" + slip + "\"");
        const auto r = import_copy(copy_fixture(dir, "k" + std::to_string(run++), {{file, changed}}), out);
        EXPECT_EQ(r.exit_code, 1) << file << ": " << key << " -> " << slip;
        // The exit code alone could come from the original key now being absent. The changed
        // spelling in backquotes shows that the unknown key itself was noticed.
        EXPECT_NE(r.err.find("`" + slip + "`"), std::string::npos) << file << ": " << slip << "\n" << r.err;
      }
    }
    // Every number, a junk suffix after its last digit.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number_pattern); it != std::sregex_iterator(); ++it) {
      std::string changed = text;
      // The position is that of the matched digit, counted from the start of the text, so one more
      // is just behind it: "2.5," becomes "2.5abc,". Each round starts from the unchanged text,
      // which keeps the positions valid.
      changed.insert(static_cast<std::size_t>(it->position() + 1), "abc");
      const auto r = import_copy(copy_fixture(dir, "n" + std::to_string(run++), {{file, changed}}), out);
      EXPECT_EQ(r.exit_code, 1) << file << ": " << changed;
      EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
    }
  }
  // One check at the end covers all the runs: they share this path and the test never removes a
  // file, so a workspace written by one of them would still be found.
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace qx::cli
