// The analysis specification reader: the record tree, its defaults and
// optional blocks, and the exact message, path and position of each failure.
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "config/analysis_spec.hpp"
#include "spec_fixture.hpp"
#include "test_paths.hpp"

namespace qx::config::test {
namespace {

// Gives the parsed record to tests that expect success. ASSERT cannot stand in a function that
// returns a value, so EXPECT reports the failure together with the whole text, and a default
// record is returned for the caller's own checks to run on.
AnalysisSpecV0 read_ok(const std::string& text) {
  auto spec = AnalysisSpecV0::from_yaml(text);
  EXPECT_TRUE(spec.has_value()) << text << "\n-> " << (spec ? "" : spec.error().to_string());
  return spec ? std::move(*spec) : AnalysisSpecV0{};
}

// A text that reads gives the word (read), which equals none of the expected messages, so a row
// that should have failed shows up as a plain mismatch.
std::string read_error(const std::string& text) {
  auto spec = AnalysisSpecV0::from_yaml(text);
  return spec ? "(read)" : spec.error().to_string();
}

TEST(AnalysisSpec, ReadsTheWholeTree) {
  // The base text is the one the other tests edit, so the values checked here are also those they
  // start from.
  const AnalysisSpecV0 spec = read_ok(std::string(kBaseSpec));
  EXPECT_EQ(spec.schema, std::optional<std::string>("https://example.org/analysis_spec_v0.json"));
  EXPECT_EQ(spec.schema_version, "trex_analysis_spec_v0");
  EXPECT_EQ(spec.analysis.name, "demo");
  EXPECT_EQ(spec.analysis.tags, (std::vector<std::string>{"binned", "demo"}));
  EXPECT_EQ(spec.inputs.mode, "histfactory_xml");
  ASSERT_TRUE(spec.inputs.histfactory.has_value());
  EXPECT_EQ(spec.inputs.histfactory->export_dir, "export");
  EXPECT_FALSE(spec.inputs.histfactory->combination_xml.has_value());
  // Input blocks that are not given stay unset and do not become empty records, so a caller can
  // tell which kind of input there is.
  EXPECT_FALSE(spec.inputs.trex_config_txt || spec.inputs.trex_config_yaml || spec.inputs.workspace_json);
  const Execution& e = spec.execution;
  EXPECT_EQ(e.determinism.threads, 1u);
  EXPECT_TRUE(e.import.enabled);
  EXPECT_EQ(e.import.output_json, "out/workspace.json");
  EXPECT_FALSE(e.preprocessing.has_value());
  EXPECT_EQ(e.fit.fit_regions, (std::vector<std::string>{"SR", "CR1", "CR2"}));
  EXPECT_TRUE(e.fit.validation_regions.empty());
  EXPECT_EQ(e.profile_scan.stop, 2.0);
  EXPECT_EQ(e.profile_scan.points, 21u);
  EXPECT_TRUE(e.report.skip_uncertainty);
  EXPECT_EQ(e.report.uncertainty_grouping, "prefix_1");
  EXPECT_FALSE(e.report.histfactory_xml.has_value());
  EXPECT_TRUE(e.report.blind_regions.empty());
  // A render block holding only `enabled` takes every default.
  const RenderStep& render = e.report.render;
  EXPECT_FALSE(render.pdf || render.svg_dir || render.python);
  EXPECT_EQ(render.label_status, "Internal");
  EXPECT_FALSE(render.sqrt_s_tev.has_value());  // the pages state no energy
  EXPECT_TRUE(render.show_mc_band && render.show_stat_band);
  EXPECT_EQ(render.band_hatch, "////");
  EXPECT_EQ(render.palette, "hep2026");
  EXPECT_FALSE(spec.gates.baseline_compare.enabled);
  EXPECT_EQ(spec.gates.baseline_compare.max_slowdown, 1.5);
}

// Each row changes the base specification in one place and expects the whole message. Where a
// block must lose its content, a bare key named unused is put below it and takes over the lines
// that belonged to the block; the message expected is still that of the emptied block.
TEST(AnalysisSpec, FailuresWithPathAndPosition) {
  const struct {
    // Has to be long enough to mean one place. Six spaces before enabled pick the render block,
    // and out_dir is joined to the report's enabled line because another step holds the same line.
    const char* from;
    // An empty string removes the text, and the lines below it move up.
    const char* to;
    // The full text with path, reason and place. List items are named by index from 0, so the
    // third region is fit_regions[2].
    const char* message;
  } rows[] = {
      // Root: no path, no position at line 1 column 1.
      // A key in another letter case is unknown, named with the key meant.
      {"execution:", "Execution:", "Execution: unknown key `Execution` (did you mean `execution`?) at line 12 column 1"},
      {"schema_version: trex_analysis_spec_v0\n", "", "missing field `schema_version`"},
      // Blocks given as an empty value, null, a sequence or a bare key.
      {"analysis:\n", "analysis:\nunused:\n", "analysis: missing field `name` at line 3 column 10"},
      {"execution:\n", "execution:\nunused:\n", "execution: missing field `determinism` at line 12 column 11"},
      {"execution:\n", "execution: ~\nunused:\n",
       "execution: invalid type: unit value, expected struct Execution at line 12 column 12"},
      {"execution:\n", "execution: [a]\nunused:\n",
       "execution: invalid type: sequence, expected struct Execution at line 12 column 12"},
      {"  determinism:\n    threads: 1\n", "  determinism:\n",
       "execution.determinism: missing field `threads` at line 13 column 15"},
      {"  report:\n", "  report:\n  unused:\n", "execution.report: missing field `enabled` at line 28 column 10"},
      {"    render:\n      enabled: false\n", "    render:\n",
       "execution.report.render: missing field `enabled` at line 33 column 12"},
      {"gates:\n", "gates:\nunused:\n", "gates: missing field `baseline_compare` at line 37 column 7"},
      {"gates:\n", "gates: ~\nunused:\n", "gates: invalid type: unit value, expected struct Gates at line 37 column 8"},
      {"  histfactory:\n    export_dir: export\n    measurement: meas\n", "  histfactory: {}\n",
       "inputs.histfactory: missing field `export_dir` at line 9 column 16"},
      {"  mode: histfactory_xml\n", "  mode: workspace_json\n  workspace_json: {}\n",
       "inputs.workspace_json: missing field `path` at line 9 column 19"},
      {"  mode: histfactory_xml\n", "  mode: trex_config_txt\n  trex_config_txt: {base_dir: x}\n",
       "inputs.trex_config_txt: missing field `config_path` at line 9 column 20"},
      // Required keys, first absent in declaration order, at the mapping.
      {"  mode: histfactory_xml\n", "", "inputs: missing field `mode` at line 8 column 3"},
      {"  determinism:\n    threads: 1\n", "", "execution: missing field `determinism` at line 13 column 3"},
      {"  fit:\n", "  Fit:\n", "execution.Fit: unknown key `Fit` (did you mean `fit`?) at line 18 column 3"},
      {"    uncertainty_grouping: prefix_1\n", "    uncertainty_grouping: prefix_1\n    blind_region: [SR]\n",
       "execution.report.blind_region: unknown key `blind_region` (did you mean `blind_regions`?) at line 37 column 5"},
      {"    points: 21\n", "", "execution.profile_scan: missing field `points` at line 23 column 5"},
      {"    overwrite: false\n", "", "execution.report: missing field `overwrite` at line 29 column 5"},
      {"    baseline_dir: baselines\n    require_same_host: false\n    max_slowdown: 1.5\n", "",
       "gates.baseline_compare: missing field `baseline_dir` at line 39 column 5"},
      // Repeated keys.
      {"  profile_scan:\n", "  fit:\n    enabled: false\n  profile_scan:\n",
       "execution: duplicate field `fit` at line 13 column 3"},
      {"      enabled: false\n", "      enabled: false\n      pdf: a.pdf\n      pdf: a.pdf\n",
       "execution.report.render: duplicate field `pdf` at line 34 column 7"},
      {"    out_dir: out/report\n", "    out_dir: out/report\n    out_dir: again\n",
       "execution.report: duplicate field `out_dir` at line 29 column 5"},
      // Values of the wrong type.
      {"  tags: [binned, demo]\n", "  tags: ~\n",
       "analysis.tags: invalid type: unit value, expected a sequence at line 6 column 9"},
      {"  mode: histfactory_xml\n", "  mode: [a]\n",
       "inputs.mode: invalid type: sequence, expected a string at line 8 column 9"},
      {"    threads: 1\n", "    threads: -1\n",
       "execution.determinism.threads: invalid type: integer `-1`, expected usize at line 14 column 14"},
      {"    threads: 1\n", "    threads: 2.5\n",
       "execution.determinism.threads: invalid type: floating point `2.5`, expected usize at line 14 column 14"},
      {"    fit_regions: [SR, CR1, CR2]\n", "    fit_regions: [SR, CR1, [CR2]]\n",
       "execution.fit.fit_regions[2]: invalid type: sequence, expected a string at line 21 column 28"},
      {"    fit_regions: [SR, CR1, CR2]\n", "    fit_regions: null\n",
       "execution.fit.fit_regions: invalid type: unit value, expected a sequence at line 21 column 18"},
      {"  fit:\n", "  preprocessing:\n    steps: null\n  fit:\n",
       "execution.preprocessing.steps: invalid type: unit value, expected a sequence at line 19 column 12"},
      {"    start: 0.0\n", "    start: low\n",
       "execution.profile_scan.start: invalid type: string \"low\", expected f64 at line 24 column 12"},
      {"    enabled: true\n    out_dir", "    enabled: yes\n    out_dir",
       "execution.report.enabled: invalid type: string \"yes\", expected a boolean at line 29 column 14"},
      {"      enabled: false\n", "      enabled: false\n      sqrt_s_tev: '13'\n",
       "execution.report.render.sqrt_s_tev: invalid type: string \"13\", expected f64 at line 35 column 19"},
      {"    uncertainty_grouping: prefix_1\n", "    uncertainty_grouping: prefix_1\n    blind_regions: ~\n",
       "execution.report.blind_regions: invalid type: unit value, expected a sequence at line 37 column 20"},
      {"    max_slowdown: 1.5\n", "    max_slowdown: fast\n",
       "gates.baseline_compare.max_slowdown: invalid type: string \"fast\", expected f64 at line 42 column 19"},
      {"    max_slowdown: 1.5\n", "    max_slowdown: '1.5'\n",
       "gates.baseline_compare.max_slowdown: invalid type: string \"1.5\", expected f64 at line 42 column 19"},
      // Names of the few the run knows, and scan ends that are no number.
      {"  mode: histfactory_xml\n", "  mode: 7\n",
       "inputs.mode: unknown input mode `7` (expected one of `workspace_json`, `histfactory_xml`, `trex_config_txt`, "
       "`trex_config_yaml`) at line 8 column 9"},
      {"  mode: histfactory_xml\n", "  mode: histfactory_XML\n",
       "inputs.mode: unknown input mode `histfactory_XML` (did you mean `histfactory_xml`?) at line 8 column 9"},
      {"    uncertainty_grouping: prefix_1\n", "    uncertainty_grouping: category\n",
       "execution.report.uncertainty_grouping: unknown uncertainty grouping `category` (did you mean `category_v1`?) "
       "at line 36 column 27"},
      {"    start: 0.0\n", "    start: .nan\n",
       "execution.profile_scan.start: invalid value: NaN, expected a finite number at line 24 column 12"},
      {"    stop: 2.0\n", "    stop: -.inf\n",
       "execution.profile_scan.stop: invalid value: -inf, expected a finite number at line 25 column 11"},
  };
  for (const auto& row : rows) {
    // Each row starts from the unedited base, so the rows do not depend on their order.
    EXPECT_EQ(read_error(edited(row.from, row.to)), row.message) << row.from << " -> " << row.to;
  }
  // With the version present the next required root key is asked for, and with nothing at all the
  // version itself: the first one absent in declared order is named. An empty text counts as a
  // mapping without keys and not as a value of the wrong type.
  EXPECT_EQ(read_error("schema_version: trex_analysis_spec_v0\n"), "missing field `analysis`");
  EXPECT_EQ(read_error(""), "missing field `schema_version`");
}

TEST(AnalysisSpec, OptionalBlocksAndDefaults) {
  // preprocessing: absent, empty or null is no step; any mapping is a step.
  for (const char* none : {"  preprocessing:\n", "  preprocessing: ~\n", "  preprocessing: null\n"}) {
    EXPECT_FALSE(read_ok(edited("  fit:\n", std::string(none) + "  fit:\n")).execution.preprocessing) << none;
  }
  // Braces make a mapping without keys, and that is a step: it takes the defaults, enabled among
  // them, so writing {} turns preprocessing on.
  auto defaults = read_ok(edited("  fit:\n", "  preprocessing: {}\n  fit:\n")).execution.preprocessing;
  ASSERT_TRUE(defaults.has_value());
  EXPECT_TRUE(defaults->enabled);
  EXPECT_TRUE(defaults->steps.empty());
  EXPECT_FALSE(defaults->provenance_json.has_value());
  auto steps = read_ok(edited("  fit:\n",
                              "  preprocessing:\n"
                              "    enabled: false\n"
                              "    provenance_json: out/prov.json\n"
                              "    steps:\n"
                              "      - kind: smooth_histosys\n"
                              "        params: {method: kernel, width: 3}\n"
                              "      - prune_systematics\n"
                              "  fit:\n"))
                   .execution.preprocessing;
  ASSERT_TRUE(steps.has_value());
  EXPECT_FALSE(steps->enabled);
  EXPECT_EQ(steps->provenance_json, std::optional<std::filesystem::path>("out/prov.json"));
  ASSERT_EQ(steps->steps.size(), 2u);
  // Steps are kept as plain YAML values, one a mapping and one a bare name. width was written
  // without quotes and so is an integer; the same digits in quotes would be a string and not
  // compare equal.
  EXPECT_EQ(*steps->steps[0].find("params")->find("width"), core::yaml::Value::unsigned_integer(3));
  EXPECT_EQ(steps->steps[1], core::yaml::Value::string("prune_systematics"));

  // Values the reader takes although the run pipeline may refuse them later.
  const AnalysisSpecV0 lax = read_ok(edited(
      "    threads: 1\n", "    threads: 0\n",
      edited("    points: 21\n", "    points: 1\n",
             edited("      enabled: false\n", "      enabled: false\n      palette: tableau10\n      sqrt_s_tev: 13\n",
                    edited("    uncertainty_grouping: prefix_1\n",
                           "    uncertainty_grouping: prefix_1\n    histfactory_xml: ~\n    blind_regions:\n")))));
  // The nested edits work from the innermost outwards, so this one record holds all four. Zero
  // threads and a scan of one point are whole numbers of the right kind, and the reader asks no
  // more of them.
  EXPECT_EQ(lax.execution.determinism.threads, 0u);
  EXPECT_EQ(lax.execution.profile_scan.points, 1u);
  EXPECT_EQ(lax.execution.report.render.palette, "tableau10");
  // An integer is taken where a double is wanted, while the quoted 13 in
  // FailuresWithPathAndPosition is refused.
  EXPECT_EQ(lax.execution.report.render.sqrt_s_tev, 13.0);
  EXPECT_FALSE(lax.execution.report.histfactory_xml.has_value());
  // Nothing after the colon gives an empty list, but a spelled-out ~ for the same key is refused
  // in the failure table.
  EXPECT_TRUE(lax.execution.report.blind_regions.empty());
  // An energy given as null is none, as an absent one.
  const AnalysisSpecV0 no_energy =
      read_ok(edited("      enabled: false\n", "      enabled: false\n      sqrt_s_tev: ~\n"));
  // A null is accepted for an optional number, though not for a list such as blind_regions.
  EXPECT_FALSE(no_energy.execution.report.render.sqrt_s_tev.has_value());

  // tags absent, empty or an empty flow sequence; $schema absent or null.
  for (const char* tags : {"", "  tags:\n", "  tags: []\n"}) {
    // The empty string removes the key's line. A tags key with nothing after it is accepted as an
    // empty list, yet ~ in its place is an error.
    EXPECT_TRUE(read_ok(edited("  tags: [binned, demo]\n", tags)).analysis.tags.empty()) << tags;
  }
  EXPECT_FALSE(read_ok(edited("$schema: https://example.org/analysis_spec_v0.json\n", "$schema: ~\n")).schema);
  // An extra input block beside the mode's own is read and kept; a null one is absent.
  const AnalysisSpecV0 extra =
      read_ok(edited("  mode: histfactory_xml\n", "  mode: workspace_json\n  workspace_json: {path: ws.json}\n"));
  EXPECT_EQ(extra.inputs.workspace_json->path, "ws.json");
  // The mode does not clear the blocks of other modes: histfactory from the base is still there
  // beside the workspace.
  EXPECT_TRUE(extra.inputs.histfactory.has_value());
  // Null drops the block even though the mode is histfactory_xml, so reading does not tie the mode
  // to the presence of its block.
  EXPECT_FALSE(read_ok(edited("  histfactory:\n    export_dir: export\n    measurement: meas\n", "  histfactory: ~\n"))
                   .inputs.histfactory);
  // max_slowdown as an integer and as infinity.
  EXPECT_EQ(read_ok(edited("max_slowdown: 1.5", "max_slowdown: 2")).gates.baseline_compare.max_slowdown, 2.0);
  // max_slowdown may be infinite, where the ends of the profile scan must be finite numbers.
  EXPECT_EQ(read_ok(edited("max_slowdown: 1.5", "max_slowdown: .inf")).gates.baseline_compare.max_slowdown,
            std::numeric_limits<double>::infinity());
  // A quoted version string is the same string.
  EXPECT_EQ(read_ok(edited("schema_version: trex_analysis_spec_v0", "schema_version: 'trex_analysis_spec_v0'"))
                .schema_version,
            "trex_analysis_spec_v0");
}

TEST(AnalysisSpec, AliasedRenderOptionsReadAsTheAnchoredMapping) {
  // The anchor stands on a value the specification holds (a preprocessing
  // step is any value): a key of its own to hold it would be refused.
  const AnalysisSpecV0 spec = read_ok(edited(
      "    render:\n      enabled: false\n", "    render: *render\n",
      edited("  fit:\n", "  preprocessing:\n    enabled: false\n    steps: [&render {enabled: true, pdf: "
                         "out/report.pdf, label_status: Preliminary}]\n  fit:\n")));
  // The inner edit runs first and puts the anchor in the preprocessing block, then the outer one
  // puts the alias under report. YAML requires an anchor to come before its aliases, and
  // preprocessing stands ahead of report.
  const RenderStep& render = spec.execution.report.render;
  // The base has false here, so true can come only from the anchored mapping.
  EXPECT_TRUE(render.enabled);
  EXPECT_EQ(render.pdf, std::optional<std::filesystem::path>("out/report.pdf"));
  EXPECT_EQ(render.label_status, "Preliminary");
  // The anchored mapping gives no palette, so the default fills in, as it does for a render block
  // written in place.
  EXPECT_EQ(render.palette, "hep2026");
}

// The form `import trex-config --analysis-yaml` writes: keys in byte order,
// nulls spelled out, only the import step enabled.
TEST(AnalysisSpec, ReadsTheSpecificationTheTrexImportWrites) {
  // The path is built from the source tree, so the test does not depend on the directory it is
  // started in. If the file cannot be opened, text stays empty and read_ok reports the missing
  // schema_version.
  std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/tests/config/fixtures/trex_import_spec.yaml");
  std::stringstream text;
  text << in.rdbuf();
  const AnalysisSpecV0 spec = read_ok(text.str());
  EXPECT_EQ(spec.analysis.name, "TREx Config (job)");
  EXPECT_EQ(spec.inputs.mode, "trex_config_txt");
  // ASSERT is needed because the next lines dereference the block.
  ASSERT_TRUE(spec.inputs.trex_config_txt.has_value());
  EXPECT_EQ(spec.inputs.trex_config_txt->config_path, "analysis/job.config");
  // A null spelled out counts as absent, the same as a key that is not there.
  EXPECT_FALSE(spec.inputs.trex_config_txt->base_dir.has_value());
  EXPECT_TRUE(spec.execution.import.enabled);
  EXPECT_EQ(spec.execution.import.output_json, "tmp/job_workspace.json");
  EXPECT_EQ(spec.execution.profile_scan.stop, 5.0);
  EXPECT_FALSE(spec.execution.report.histfactory_xml || spec.execution.report.render.pdf);
  EXPECT_EQ(spec.execution.report.render.band_hatch, "////");
  EXPECT_EQ(spec.gates.baseline_compare.max_slowdown, 1.3);
  EXPECT_TRUE(spec.gates.baseline_compare.require_same_host);
}

TEST(AnalysisSpec, JsonTextReadsAsYaml) {
  // JSON goes through the same from_yaml call, since its objects and arrays are YAML flow
  // collections. The text leaves out $schema, tags and the region lists, so those keys are
  // optional in this style too.
  const std::string json = R"({"schema_version": "trex_analysis_spec_v0",
    "analysis": {"name": "j", "description": ""},
    "inputs": {"mode": "workspace_json", "workspace_json": {"path": "ws.json"}},
    "execution": {"determinism": {"threads": 2},
      "import": {"enabled": false, "output_json": "w.json"},
      "fit": {"enabled": true, "output_json": "f.json"},
      "profile_scan": {"enabled": false, "start": 0, "stop": 1, "points": 2, "output_json": "s.json"},
      "report": {"enabled": false, "out_dir": "r", "overwrite": true, "include_covariance": false,
                 "render": {"enabled": false}, "skip_uncertainty": false, "uncertainty_grouping": "category_v1"}},
    "gates": {"baseline_compare": {"enabled": false, "baseline_dir": "b", "require_same_host": true,
                                   "max_slowdown": 1.25}}})";
  const AnalysisSpecV0 spec = read_ok(json);
  EXPECT_EQ(spec.execution.determinism.threads, 2u);
  // stop is written as the integer 1 and arrives as a double.
  EXPECT_EQ(spec.execution.profile_scan.stop, 1.0);
  EXPECT_EQ(spec.execution.report.uncertainty_grouping, "category_v1");
  EXPECT_TRUE(spec.gates.baseline_compare.require_same_host);
}

}  // namespace
}  // namespace qx::config::test
