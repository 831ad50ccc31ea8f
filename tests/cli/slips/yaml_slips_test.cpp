// The YAML documents the program reads, each fixture changed by one slip at
// a time: every key name changed by one letter and every number given a
// junk suffix must be refused (exit 1, the slipped text on stderr), and the
// fixture as it stands accepted. Beside it, the slips found by hand that
// changed a model or unblinded a region in silence.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../commands/unbinned/unbinned_fixture.hpp"
#include "../run_binary.hpp"
#include "document_slips.hpp"
#include "test_paths.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;

// Root for all the fixtures read here. The tests read or copy from below it and write the altered
// documents into their own folder, so the source tree keeps its files as they are.
const fs::path kSlipSource = fs::path(TARVELIN_SOURCE_DIR);

// Replaces every occurrence of both marks, the document's before the folder's: with the folder
// /tmp/x, "{dir}/plot.svg" becomes "/tmp/x/plot.svg", and an argument without a mark comes back as
// it was. Each search starts again at the front of the string, so a value must not contain its own
// mark, or the loop would not end.
std::string substitute(std::string arg, const std::string& doc, const fs::path& dir) {
  // The first pair spells out its type because the braced list takes its element type from it; the
  // second pair is then converted to the same type.
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{doc}", doc}, {"{dir}", dir.string()}}) {
    for (std::size_t at = arg.find(mark); at != std::string::npos; at = arg.find(mark)) arg.replace(at, mark.size(), value);
  }
  return arg;
}

// A document the program reads, where it stands, and the command that reads
// it ("{doc}": the document, "{dir}": its folder).
struct SlipFixture {
  // Used only to label failures, so that a slip can be traced to its fixture.
  std::string name;
  std::string document;  // file name within the folder
  // The text the program must accept unchanged. Every slip is made from a copy of it, never from
  // the text of the slip before.
  std::string text;
  // The marks stay in place here, since the folder is known only when the test runs; silent_slips
  // fills them in once and uses the same arguments for each run.
  std::vector<std::string> args;
};

// Runs every slip of the fixture; returns those accepted in silence (or
// refused without naming the slip), one line each.
std::vector<std::string> silent_slips(const SlipFixture& f, const fs::path& dir) {
  // The slips are all written to the same path, so one argument list serves the accepted run and
  // the refused ones alike.
  std::vector<std::string> args;
  for (const std::string& a : f.args) args.push_back(substitute(a, (dir / f.document).string(), dir));
  // The stream is a temporary: it truncates the old document and is flushed and closed at the end
  // of the statement, so the child started next reads the whole new text.
  const auto write = [&](const std::string& text) { std::ofstream(dir / f.document, std::ios::binary) << text; };
  write(f.text);
  // The control run. Without it a command that fails for some other reason, such as a missing
  // input, could look like a refusal of the slips. The check doesn't stop the function, so the
  // slips are still run after a failure here.
  const auto clean = run_tarvelin(args);
  EXPECT_EQ(clean.exit_code, 0) << f.name << " as it stands:\n" << clean.err;
  std::vector<std::string> silent;
  // With `true` the numbers are changed as well as the keys: `points: 2` gives one copy with
  // `pointx: 2` and another with `points: 2abc`.
  const auto slips = document_slips(f.text, true);
  // Guards against a test that passes by doing nothing. read_source returns an empty string for a
  // file it can't open, and an empty document has no slips to run.
  EXPECT_FALSE(slips.empty()) << f.name;
  for (const DocumentSlip& slip : slips) {
    write(slip.text);
    const auto r = run_tarvelin(args);
    // Exit 1 is the only code taken as a refusal, so a child that died of a signal (128 and more)
    // or could not be started (127) is listed too. The slipped text must also appear on stderr,
    // which shows that the program objected to this slip and not to something else.
    if (r.exit_code != 1 || r.err.find(slip.changed) == std::string::npos) {
      silent.push_back(f.name + ": " + slip.was + " -> " + slip.changed + " (exit " + std::to_string(r.exit_code) +
                       ")\n" + r.err);
    }
  }
  // Leaves the accepted text in the folder, not the last slip, for anything that reads the
  // document afterwards.
  write(f.text);
  return silent;
}

std::string read_source(const std::string& relative) { return slurp((kSlipSource / relative).string()); }

// The TREx YAML inputs of the pipeline's example inside a specification.
std::string trex_yaml_spec() {
  // The example is nested by its indentation: `trex_config_yaml:` stands at two spaces, so each
  // line of the example is moved four to the right, which keeps the relative depth of its own
  // blocks.
  std::string inputs;
  const std::string example = read_source("tests/pipeline/golden/trex_yaml_example.yaml");
  for (std::size_t at = 0; at < example.size();) {
    // A last line without a newline gives npos here; substr then takes the rest of the text and
    // `at` moves to the end, which stops the loop. When the text does end in a newline, no extra
    // blank line is added.
    const std::size_t end = example.find('\n', at);
    inputs += "    " + example.substr(at, end - at) + "\n";
    at = end == std::string::npos ? example.size() : end + 1;
  }
  // Stages that are switched off are still written out with their keys and numbers, because
  // document_slips can change only what stands in the text. The `report` mapping runs over three
  // lines, which the scan follows by counting open brackets from line to line.
  return "schema_version: trex_analysis_spec_v0\n"
         "analysis: {name: n, description: d}\n"
         "inputs:\n"
         "  mode: trex_config_yaml\n"
         "  trex_config_yaml:\n" +
         inputs +
         "execution:\n"
         "  determinism: {threads: 1}\n"
         "  import: {enabled: true, output_json: out/workspace.json}\n"
         "  fit: {enabled: false, output_json: out/fit.json}\n"
         "  profile_scan: {enabled: false, start: 0, stop: 1, points: 2, output_json: out/scan.json}\n"
         "  report: {enabled: false, out_dir: out/report, overwrite: false, include_covariance: false,\n"
         "           histfactory_xml: null, render: {enabled: false}, skip_uncertainty: true,\n"
         "           uncertainty_grouping: prefix_1}\n"
         "gates:\n"
         "  baseline_compare: {enabled: false, baseline_dir: b, require_same_host: false, max_slowdown: 1.5}\n";
}

// Adds nothing to UnbinnedDir but a name: GoogleTest takes the suite name from the fixture class,
// so these tests are listed and filtered as YamlSlips.
class YamlSlips : public UnbinnedDir {};

TEST_F(YamlSlips, EveryKeyAndNumberSlipOfEachDocumentIsRefused) {
  // The example specification names its workspace by a bare file name, so a copy is put in the
  // folder where silent_slips writes the document. The distributions artifact is the `--input` of
  // the plot fixture.
  fs::copy_file(kSlipSource / "examples/two_channel_workspace.json", dir_ / "two_channel_workspace.json");
  fs::copy_file(kSlipSource / "examples/artifacts/distributions.json", dir_ / "distributions.json");
  const std::string cabinetry = (kSlipSource / "tests/cli/fixtures/cabinetry").string();
  const std::string churn = (kSlipSource / "tests/cli/fixtures/churn_customers.parquet").string();
  for (const auto& table : fs::directory_iterator(kSlipSource / "tests/cli/fixtures/combination/tables")) {
    // Only the tables are copied. The manifest beside them is the document under test, and
    // silent_slips writes it to the folder itself, under the same name.
    if (table.path().extension() == ".csv") fs::copy_file(table.path(), dir_ / table.path().filename());
  }
  // Each entry costs one run of the program as it stands and one more for each slip. The JSON
  // specification has to be dumped with an indent: that form puts a space after each colon, and
  // document_slips takes a text for a key only when its colon is followed by a space or the end of
  // the line. A compact dump would offer it no keys to change.
  const std::vector<SlipFixture> fixtures = {
      {"run specification", "run_analysis.yaml", read_source("examples/run_analysis.yaml"),
       {"validate", "--config", "{doc}"}},
      {"TREx YAML inputs", "trex_yaml.yaml", trex_yaml_spec(), {"validate", "--config", "{doc}"}},
      {"plot configuration", "plot.yaml", read_source("tests/cli/fixtures/plot_config.yaml"),
       {"viz", "render", "--kind", "distributions", "--input", "{dir}/distributions.json", "--config", "{doc}", "-o",
        "{dir}/plot.svg"}},
      {"unbinned specification", "spec.json", gauss_exp_spec(path("events.parquet")).dump(1),
       {"unbinned-fit", "--config", "{doc}", "--threads", "1"}},
      {"cabinetry configuration", "cabinetry.yml", read_source("tests/cli/fixtures/cabinetry/config.yml"),
       {"import", "cabinetry", "--config", "{doc}", "--histograms", cabinetry + "/histograms", "-o",
        "{dir}/cabinetry_ws.json"}},
      {"churn column mapping", "mapping.yaml", read_source("tests/cli/fixtures/churn_customers.yaml"),
       {"churn", "ingest", "-i", churn, "-m", "{doc}"}},
      {"combination manifest", "manifest.yaml", read_source("tests/cli/fixtures/combination/tables/manifest.yaml"),
       {"combine-measurements-build-spec", "--manifest", "{doc}", "-o", "{dir}/combination.json"}},
  };
  // All fixtures are run even when one fails, and the slips that passed are gathered into one
  // message per fixture, so a single test run shows everything that has to be looked at.
  for (const SlipFixture& f : fixtures) {
    const std::vector<std::string> silent = silent_slips(f, dir_);
    std::string listed;
    for (const std::string& s : silent) listed += s + "\n";
    EXPECT_TRUE(silent.empty()) << silent.size() << " slips passed:\n" << listed;
  }
}

// The slips found by hand, each of which once passed with exit 0: a blinded
// region drawn with its data, a sample put into every region, a parameter
// left free.
TEST_F(YamlSlips, NamedSlipsAreRefusedWithTheNearestName) {
  // The example workspace's channels, in a distributions artifact.
  nlohmann::json artifact = load_json(kSlipSource / "examples/artifacts/distributions.json");
  // The renamed channels let the plot cases use the names of the workspace. With the third channel
  // erased, the artifact holds exactly the two names that the first case expects the refusal to
  // list.
  artifact["channels"][0]["channel_name"] = "signal_region";
  artifact["channels"][1]["channel_name"] = "control_region";
  artifact["channels"].erase(2);
  write("distributions.json", artifact.dump());
  fs::copy_file(kSlipSource / "examples/two_channel_workspace.json", dir_ / "two_channel_workspace.json");
  const std::string spec = read_source("examples/run_analysis.yaml");
  // Changes the first match only. If `from` is no longer in the example, find returns npos and
  // replace throws std::out_of_range, so an edit of the example that breaks a case fails the test
  // instead of running the unaltered text.
  const auto spec_with = [&](const std::string& from, const std::string& to) {
    std::string text = spec;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string cabinetry = read_source("tests/cli/fixtures/cabinetry/config.yml");
  // Works as spec_with does, on the cabinetry file. The match for `Luminosity` reaches over the
  // line break to `Value`, which ties it to the entry under `Fixed`, where the expected message
  // places it (`General.Fixed[0].Name`), and not to another entry with that name. Line breaks and
  // indentation in that file therefore matter.
  const auto cabinetry_with = [&](const std::string& from, const std::string& to) {
    std::string text = cabinetry;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::vector<std::string> render = {"viz",    "render",   "--kind", "distributions", "--input",
                                           "{dir}/distributions.json", "--config", "{doc}", "-o", "{dir}/plot.svg"};
  const std::vector<std::string> import_cabinetry = {
      "import", "cabinetry", "--config", "{doc}", "--histograms",
      (kSlipSource / "tests/cli/fixtures/cabinetry/histograms").string(), "-o", "{dir}/ws.json"};
  struct Case {
    std::string name;
    std::string document;
    std::string text;
    std::vector<std::string> args;
    // Every piece must be found, each on its own and in any order, so a case can check the
    // headline and the cause without fixing the text between them.
    std::vector<std::string> told;  // on stderr
  };
  // Each document has a single thing wrong, so the refusal can have only one cause: `blind_region:
  // [signal_region]` names a real channel under a wrong key, while `blind_regions: [signal_regon]`
  // has the right key and a wrong name. Numbers are put just outside their range, as with `points:
  // 1` where at least 2 are needed.
  const std::vector<Case> cases = {
      {"plot channel misspelt",
       "plot.yaml",
       "channels: {signal_regon: {blinded: true}}\n",
       render,
       {"names what is not drawn",
        "channels.signal_regon: unknown channel `signal_regon` (did you mean "
        "`signal_region`?); the artifact's channels are `control_region`, `signal_region`"}},
      {"plot channel in another case",
       "plot.yaml",
       "channels: {Signal_Region: {blinded: true}}\n",
       render,
       {"unknown channel `Signal_Region` (did you mean `signal_region`?)"}},
      {"plot blinding key misspelt",
       "plot.yaml",
       "channels: {signal_region: {blind: true}}\n",
       render,
       {"failed to parse plot configuration", "unknown key `blind` (did you mean `blinded`?)"}},
      {"plot sample misspelt",
       "plot.yaml",
       "sample_colors: {tbar: '#000000'}\n",
       render,
       {"sample_colors.tbar: unknown sample `tbar` (did you mean `ttbar`?)"}},
      // A name of the few the renderer draws, misspelt, would be drawn as the
      // default.
      {"plot palette misspelt",
       "plot.yaml",
       "palette: tableau\n",
       render,
       {"palette: unknown palette `tableau` (did you mean `tableau10`?)"}},
      {"plot tick direction misspelt",
       "plot.yaml",
       "axes: {tick_direction: inn}\n",
       render,
       {"axes.tick_direction: unknown tick direction `inn` (did you mean `in`?)"}},
      {"plot colour map not drawn",
       "plot.yaml",
       "corr: {cmap: viridis}\n",
       render,
       {"corr.cmap: unknown colour map `viridis` (expected one of `RdBu_r`)"}},
      {"plot raster of no pixels",
       "plot.yaml",
       "output: {dpi: 0}\n",
       render,
       {"output.dpi: invalid value: integer `0`, expected a resolution of at least 1"}},
      {"run input mode misspelt",
       "run.yaml",
       spec_with("mode: workspace_json", "mode: workspace_jsn"),
       {"validate", "--config", "{doc}"},
       {"inputs.mode: unknown input mode `workspace_jsn` (did you mean `workspace_json`?)"}},
      {"run scan from NaN",
       "run.yaml",
       spec_with("start: 0,", "start: .nan,"),
       {"validate", "--config", "{doc}"},
       {"execution.profile_scan.start: invalid value: NaN, expected a finite number"}},
      {"run uncertainty grouping misspelt",
       "run.yaml",
       spec_with("uncertainty_grouping: prefix_1", "uncertainty_grouping: prefix_l"),
       {"validate", "--config", "{doc}"},
       {"execution.report.uncertainty_grouping: unknown uncertainty grouping `prefix_l` (did you mean `prefix_1`?)"}},
      {"run palette misspelt",
       "run.yaml",
       spec_with("render: {enabled: false}", "render: {enabled: false, palette: hep2062}"),
       {"validate", "--config", "{doc}"},
       {"execution.report.render.palette: unknown palette `hep2062` (did you mean `hep2026`?)"}},
      {"legacy run palette misspelt",
       "legacy.yaml",
       "histfactory_xml: hf/combination.xml\nout_dir: run-output\npalette: tablaeu10\n",
       {"run", "--config", "{doc}"},
       {"failed to parse run configuration", "palette: unknown palette `tablaeu10` (did you mean `tableau10`?)"}},
      {"legacy run grouping misspelt",
       "legacy.yaml",
       "histfactory_xml: hf/combination.xml\nout_dir: run-output\nuncertainty_grouping: prefix\n",
       {"validate", "--config", "{doc}"},
       {"uncertainty_grouping: unknown uncertainty grouping `prefix` (did you mean `prefix_1`?)"}},
      {"run scan of one point",
       "run.yaml",
       spec_with("points: 13", "points: 1"),
       {"validate", "--config", "{doc}"},
       {"invalid run specification", "execution.profile_scan.points must be >= 2"}},
      {"run scan of two equal ends",
       "run.yaml",
       spec_with("start: 0, stop: 3", "start: 3, stop: 3"),
       {"validate", "--config", "{doc}"},
       {"invalid run specification", "execution.profile_scan.start and stop are both 3"}},
      {"run workspace missing",
       "run.yaml",
       spec_with("path: two_channel_workspace.json", "path: nothere.json"),
       {"run", "--config", "{doc}"},
       {"invalid run specification", "workspace JSON not found"}},
      {"run blinding key misspelt",
       "run.yaml",
       spec_with("blind_regions: []", "blind_region: [signal_region]"),
       {"validate", "--config", "{doc}"},
       {"execution.report.blind_region: unknown key `blind_region` (did you mean `blind_regions`?)"}},
      {"run blinding list naming no channel",
       "run.yaml",
       spec_with("blind_regions: []", "blind_regions: [signal_regon]"),
       {"validate", "--config", "{doc}"},
       {"execution.report.blind_regions[0]: unknown channel `signal_regon` (did you mean `signal_region`?); the "
        "workspace's channels are `signal_region`, `control_region`"}},
      // A list that lost its names (a variable left unset) blinds nothing.
      {"run blinding list of empty names",
       "run.yaml",
       spec_with("blind_regions: []", "blind_regions: [\"\", \" \"]"),
       {"validate", "--config", "{doc}"},
       {"execution.report.blind_regions names no channel (every name is empty), so nothing would be blinded"}},
      {"run blinding list naming no channel, run",
       "run.yaml",
       spec_with("blind_regions: []", "blind_regions: [Signal_Region]"),
       {"run", "--config", "{doc}"},
       {"unknown channel `Signal_Region` (did you mean `signal_region`?)"}},
      {"run fit region naming no channel",
       "run.yaml",
       spec_with("output_json: run-output/fit.json}", "output_json: run-output/fit.json, fit_regions: [signal]}"),
       {"validate", "--config", "{doc}"},
       {"execution.fit.fit_regions[0]: unknown channel `signal`"}},
      {"cabinetry regions misspelt",
       "cabinetry.yml",
       cabinetry_with("    Regions: \"SR\"", "    Regoins: \"SR\""),
       import_cabinetry,
       {"failed to read cabinetry config", "unknown key `Regoins` (did you mean `Regions`?)"}},
      {"cabinetry region naming none",
       "cabinetry.yml",
       cabinetry_with("    Regions: \"SR\"", "    Regions: \"Sr\""),
       import_cabinetry,
       {"Samples[1].Regions: unknown region `Sr` (did you mean `SR`?); the configuration's regions are `SR`, `CR`"}},
      {"cabinetry fixing key misspelt",
       "cabinetry.yml",
       cabinetry_with("  Fixed:", "  Fixd:"),
       import_cabinetry,
       {"unknown key `Fixd` (did you mean `Fixed`?)"}},
      {"cabinetry fixing a parameter that is none",
       "cabinetry.yml",
       cabinetry_with("Name: \"Luminosity\"\n      Value", "Name: \"Luminosty\"\n      Value"),
       import_cabinetry,
       {"General.Fixed[0].Name: unknown parameter `Luminosty` (did you mean `Luminosity`?)"}},
  };
  for (const Case& c : cases) {
    // Cases that share a document name overwrite one another's file, so the text has to be written
    // directly before its run.
    std::ofstream(dir_ / c.document, std::ios::binary) << c.text;
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(substitute(a, path(c.document), dir_));
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.err;
    for (const std::string& told : c.told) EXPECT_NE(r.err.find(told), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.document), std::string::npos) << c.name << ": the file is named\n" << r.err;
    // A refusal must come before any output is written. The cases share one folder and nothing is
    // removed between them, so output left by one case also fails those after it; the first
    // failure reported is the one to look at.
    EXPECT_FALSE(fs::exists(dir_ / "plot.svg")) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "ws.json")) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "run-output")) << c.name;
  }
}

}  // namespace
}  // namespace qx::cli::testing
