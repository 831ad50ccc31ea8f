// Loading run configurations: the generic parse that comes before the choice
// of reader (one document, no repeated key at any depth), the marker that
// chooses it, and the readers' own errors passed on unchanged.
#include "pipeline/load.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_tree.hpp"

namespace qx::pipeline {
namespace {

using testing::TempTree;

// The smallest specification the typed reader accepts (values unchecked).
const std::string kSpec =
    "schema_version: trex_analysis_spec_v0\n"
    "analysis: {name: a, description: d}\n"
    "inputs: {mode: workspace_json}\n"
    "execution:\n"
    "  determinism: {threads: 1}\n"
    "  import: {enabled: false, output_json: w.json}\n"
    "  fit: {enabled: false, output_json: f.json}\n"
    "  profile_scan: {enabled: false, start: 0, stop: 1, points: 2, output_json: s.json}\n"
    "  report: {enabled: false, out_dir: r, overwrite: false, include_covariance: false, histfactory_xml: null,\n"
    "           skip_uncertainty: false, uncertainty_grouping: prefix_1, render: {enabled: false},\n"
    "           blind_regions: []}\n"
    "gates: {baseline_compare: {enabled: false, baseline_dir: b, require_same_host: false, max_slowdown: 1.5}}\n";

// The keys a legacy configuration has, as a refusal of another key lists them.
const std::string kLegacyKeys =
    "(expected one of `histfactory_xml`, `out_dir`, `overwrite`, `threads`, `deterministic`, `include_covariance`, "
    "`skip_uncertainty`, `uncertainty_grouping`, `render`, `pdf`, `svg_dir`, `python`, `label_status`, `sqrt_s_tev`, "
    "`show_mc_band`, `show_stat_band`, `band_hatch`, `palette`)";

std::string load_message(const TempTree& tree, const std::string& name, const std::string& text) {
  const auto loaded = load_run_config(tree.write(name, text));
  if (loaded) return loaded->index() == 0 ? "<legacy>" : "<spec>";
  return loaded.error().to_string();
}

TEST(LoadRunConfig, GenericParseRefusals) {
  TempTree tree;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "EOF while parsing a value"},
      {"# only a comment\n", "EOF while parsing a value"},
      {kSpec + "---\n" + kSpec, "deserializing from YAML containing more than one document is not supported"},
      {"histfactory_xml: a\nout_dir: b\nout_dir: c\n", "duplicate entry with key \"out_dir\""},
      {"a: {x: 1, x: 2}\n", "a: duplicate entry with key \"x\" at line 1 column 4"},
      {"a:\n  - {x: 1}\n  - {y: 1, y: 2}\n", "a[1]: duplicate entry with key \"y\" at line 3 column 5"},
      {"~: 1\nnull: 2\n", "duplicate entry with null key"},
      {"true: 1\nTrue: 2\n", "duplicate entry with key `true`"},
      {"16: 1\n0x10: 2\n", "duplicate entry with key 16"},
      {"[a]: 1\n[a]: 2\n", "duplicate entry in YAML map"},
      // A quoted 1 is text, a plain 1 a number: two different keys (which the
      // legacy reader then refuses as keys it does not have).
      {"'1': 1\n1: 2\nhistfactory_xml: h\nout_dir: o\n", "1: unknown key `1` " + kLegacyKeys},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(load_message(tree, "c.yaml", text), expected) << text;
  }
  // Whatever the extension says, and before the JSON reader is reached.
  EXPECT_EQ(load_message(tree, "c.json", "{\"histfactory_xml\": \"a\", \"histfactory_xml\": \"b\"}"),
            "duplicate entry with key \"histfactory_xml\"");
}

TEST(LoadRunConfig, TheMarkerChoosesTheReader) {
  TempTree tree;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {kSpec, "<spec>"},
      {"--- !top\n" + kSpec, "<spec>"},  // a tag on the document's mapping
      {"schema_version: !v trex_analysis_spec_v0\n" + kSpec.substr(kSpec.find('\n') + 1), "<spec>"},
      {"schema_version: \"trex_analysis_spec_v0\"\n" + kSpec.substr(kSpec.find('\n') + 1), "<spec>"},
      // Another schema version is a specification with a slip in it: a legacy
      // configuration has no schema_version.
      {"schema_version: trex_analysis_spec_v1\n",
       "schema_version: unknown schema version `trex_analysis_spec_v1` (did you mean `trex_analysis_spec_v0`?); a "
       "legacy run configuration has no schema_version at line 1 column 17"},
      {"schema_version: TREX_ANALYSIS_SPEC_V0\n",
       "schema_version: unknown schema version `TREX_ANALYSIS_SPEC_V0` (did you mean `trex_analysis_spec_v0`?); a "
       "legacy run configuration has no schema_version at line 1 column 17"},
      {"schema_version: ' trex_analysis_spec_v0'\n",
       "schema_version: unknown schema version ` trex_analysis_spec_v0` (did you mean `trex_analysis_spec_v0`?); a "
       "legacy run configuration has no schema_version at line 1 column 17"},
      {"schema_version: 0\n",
       "schema_version: unknown schema version `0` (expected one of `trex_analysis_spec_v0`); a legacy run "
       "configuration has no schema_version at line 1 column 17"},
      {"schema_version: null\n",
       "schema_version: unknown schema version `null` (expected one of `trex_analysis_spec_v0`); a legacy run "
       "configuration has no schema_version at line 1 column 17"},
      // Anything else is a legacy configuration, read by its own rules.
      {"Schema_Version: trex_analysis_spec_v0\n", "Schema_Version: unknown key `Schema_Version` " + kLegacyKeys},
      {"nested: {schema_version: trex_analysis_spec_v0}\n", "nested: unknown key `nested` " + kLegacyKeys},
      {"palette: p\n", "missing field `histfactory_xml`"},
      {"- a\n- b\n", "invalid type: sequence, expected struct RunConfig"},
      {"histfactory_xml: h\nout_dir: o\n", "<legacy>"},
      // The specification reader's own errors, with their positions.
      {"schema_version: trex_analysis_spec_v0\n", "missing field `analysis`"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(load_message(tree, "c.yaml", text), expected) << text;
  }
}

TEST(LoadRunConfig, JsonFilesAreParsedAsYamlFirst) {
  TempTree tree;
  // A specification written as JSON is read by the YAML reader.
  EXPECT_EQ(load_message(tree, "spec.json",
                         "{\"schema_version\": \"trex_analysis_spec_v0\", \"analysis\": {\"name\": \"a\"}}"),
            "analysis: missing field `description` at line 1 column 57");
  // A legacy JSON file: the generic parse accepts the YAML comment, the JSON
  // reader then refuses it.
  EXPECT_EQ(load_message(tree, "run.json", "{\"histfactory_xml\": \"h\", \"out_dir\": \"o\"}\n# note\n"),
            "trailing characters at line 2 column 1");
  EXPECT_EQ(load_message(tree, "run.json", "[\"h\", \"o\"]"), "<legacy>");
  // An unreadable file is the system's error, naming the file.
  const auto missing = load_run_config(tree.path("absent.yaml"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(),
            "cannot read " + tree.path("absent.yaml").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qx::pipeline
