// The TREx text made from the YAML form: the worked example byte for byte,
// the quoting rules and the messages as tables, and values that would break
// out of their line.
#include "pipeline/trex_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/yaml/record.hpp"
#include "temp_tree.hpp"
#include "test_paths.hpp"

namespace qx::pipeline {
namespace {

namespace fs = std::filesystem;
// The path leads into the source tree, so an edit to an example file there changes what the test
// reads and expects.
const fs::path kGolden = fs::path(TARVELIN_SOURCE_DIR) / "tests/pipeline/golden";

// EXPECT is used because ASSERT needs a function that returns void. A block that cannot be read
// marks the test as failed and gives a default block, so the caller goes on and its own comparison
// may fail as well; the first message is the one to look at.
config::TrexConfigYamlInputs read_block(const std::string& yaml) {
  auto block = core::yaml::read_document<config::TrexConfigYamlInputs>(yaml);
  EXPECT_TRUE(block.has_value()) << block.error().to_string();
  return block.value_or(config::TrexConfigYamlInputs{});
}

// Text and failure share one string, the failure marked by a leading "error: ", so that one table
// can hold both kinds of row. The block is read first, so a slip in a row's YAML shows up as a
// failed read and not as a conversion error.
std::string convert(const std::string& yaml) {
  const auto text = trex_yaml_to_config_text(read_block(yaml));
  return text ? *text : "error: " + text.error().message();
}

TEST(TrexYamlText, WorkedExampleByteForByte) {
  const std::string yaml = testing::read_text(kGolden / "trex_yaml_example.yaml");
  // Both files are read in binary mode, so line ends and the final blank line count in the
  // comparison.
  EXPECT_EQ(convert(yaml), testing::read_text(kGolden / "trex_yaml_example.txt"));
  // For HIST, combination_xml alone is enough, without histo_path. The padded hist is trimmed and
  // put in upper case, and a measurement of blanks leaves no Measurement line.
  EXPECT_EQ(convert("read_from: ' hist '\ncombination_xml: exports/combination.xml\nmeasurement: '  '\n"),
            "ReadFrom: HIST\nCombinationXml: exports/combination.xml\n\n");
}

TEST(TrexYamlText, FormsOfTheLines) {
  // The variable is padded with blanks on purpose: the expected text has it trimmed, as "Variable:
  // x".
  const std::string one_region = "regions: [{name: SR, variable: ' x ', binning_edges: [0, 1]}]\n";
  const std::string one_sample = "samples: [{name: s, kind: mc, file: f.root}]\n";
  // In the last row 1e-7 is written as 0.0000001 and 1e21 as a 1 with 21 zeros, never with an
  // exponent. The region list is joined with a comma and a blank but its entries are not trimmed,
  // so ' CR' gives two blanks in "SR,  CR", while it still matches the region CR. The lo of the
  // tree systematic has no line, as that type does not use it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Defaults of the global lines.
      {"read_from: NTUP\n" + one_region + one_sample,
       "ReadFrom: NTUP\nTreeName: events\nMeasurement: meas\nPOI: mu\nMCstatThreshold: NONE\nMCstatConstraint: "
       "GAUSSIAN\n\nRegion: SR\nVariable: x\nBinning: 0, 1\nEndRegion\n\n"
       "Sample: s\nType: mc\nFile: f.root\nStatError: false\n\n"},
      // HIST ignores empty lists and writes paths quoted.
      {"read_from: HIST\nhisto_path: my hists\npoi: mu\nregions: []\n",
       "ReadFrom: HIST\nHistoPath: \"my hists\"\nPOI: mu\n\n"},
      // DataTreeName only with DataFile; blank selection and factors dropped;
      // numbers in their shortest plain form; tree systematics end with TreeName.
      {"read_from: NTUP\nregions: [{name: SR, variable: v, binning_edges: [-0.5, 1e-7, 1e21], selection: ' ',"
       " data_tree_name: t}, {name: CR, variable: v, binning_edges: [0, 1]}]\n"
       "samples: [{name: s, kind: mc, file: f, regions: [SR, ' CR'], norm_factors: ['', ' mu ']}]\n"
       "systematics: [{name: t1, type: tree, samples: [s], file_up: u.root, file_down: d.root, tree_name: nom,"
       " lo: 1}]\n",
       "ReadFrom: NTUP\nTreeName: events\nMeasurement: meas\nPOI: mu\nMCstatThreshold: NONE\nMCstatConstraint: "
       "GAUSSIAN\n\n"
       "Region: SR\nVariable: v\nBinning: -0.5, 0.0000001, 1000000000000000000000\nEndRegion\n\n"
       "Region: CR\nVariable: v\nBinning: 0, 1\nEndRegion\n\n"
       "Sample: s\nType: mc\nFile: f\nRegions: SR,  CR\nNormFactor: mu\nStatError: false\n\n"
       "Systematic: t1\nType: tree\nSamples: s\nFileUp: u.root\nFileDown: d.root\nTreeName: nom\n\n"},
  };
  for (const auto& [yaml, expected] : cases) EXPECT_EQ(convert(yaml), expected) << yaml;
}

TEST(TrexYamlText, QuoteTrexValue) {
  // The value is trimmed first, and an empty rest is refused. White space inside or a # calls for
  // double quotes; if the value also holds a double quote, single quotes are used instead. With
  // both kinds of quote inside there is no form left, hence the last error. Colons and commas need
  // no quoting.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"  padded\t", "padded"},
      {"say\"what", "say\"what"},  // a quote alone needs no quoting
      {"a:b,c", "a:b,c"},
      {"a#b", "\"a#b\""},
      {"two words", "\"two words\""},
      {"a\u00a0b", "\"a\u00a0b\""},  // Unicode white space counts
      {"say \"hi\"", "'say \"hi\"'"},
      {"", "error: value cannot be empty"},
      {" \u3000 ", "error: value cannot be empty"},
      {"it's \"x\"", "error: cannot safely quote value containing both single and double quotes: \"it's \\\"x\\\"\""},
  };
  for (const auto& [value, expected] : cases) {
    const auto q = quote_trex_value(value);
    // An error is turned into text with the same prefix as in convert, so failures stand in the
    // table beside results.
    EXPECT_EQ(q ? *q : "error: " + q.error().message(), expected) << value;
  }
}

TEST(TrexYamlText, FailuresInTheirOrder) {
  // The smallest valid region and sample. Rows built from them get past the checks on regions and
  // samples, so the message comes from the part the row changes.
  const std::string region = "{name: SR, variable: v, binning_edges: [0, 1]}";
  const std::string sample = "{name: s, kind: mc, file: f}";
  // The rows follow the order of the checks. For norm, lo without hi is not enough; for weight, lo
  // and hi do not stand in for the missing weight_down. Positions in the messages count from 0, so
  // sig in [s, sig] is samples[1]. A near miss such as Sr or VR gets a suggestion, while sig, too
  // far from s, gets none.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"read_from: ntup2\n", "inputs.trex_config_yaml.read_from must be NTUP or HIST in v0, got=NTUP2"},
      {"read_from: HIST\n", "inputs.trex_config_yaml.read_from=HIST requires histo_path or combination_xml"},
      {"read_from: NTUP\n", "inputs.trex_config_yaml.regions must be non-empty"},
      {"read_from: NTUP\nregions: [" + region + "]\n", "inputs.trex_config_yaml.samples must be non-empty"},
      // Duplicates before short binnings; the name that sorts first is named.
      {"read_from: NTUP\nregions: [{name: SR, variable: v, binning_edges: [5]}, {name: CR, variable: v,"
       " binning_edges: [5]}, {name: SR, variable: v, binning_edges: [5]}, {name: CR, variable: v,"
       " binning_edges: [5]}]\nsamples: [" +
           sample + "]\n",
       "duplicate region name: CR"},
      {"read_from: NTUP\nregions: [" + region + "]\nsamples: [" + sample + ", " + sample + "]\n",
       "duplicate sample name: s"},
      {"read_from: NTUP\nregions: [{name: SR, variable: v, binning_edges: [5]}]\nsamples: [" + sample + "]\n",
       "region 'SR' binning_edges must have >= 2 edges"},
      {"read_from: NTUP\ntree_name: ' '\nregions: [" + region + "]\nsamples: [" + sample + "]\n",
       "value cannot be empty"},
      {"read_from: NTUP\nregions: [" + region + "]\nsamples: [" + sample +
           "]\n"
           "systematics: [{name: n, type: norm, samples: []}]\n",
       "systematic 'n' samples must be non-empty"},
      {"read_from: NTUP\nregions: [" + region + "]\nsamples: [" + sample +
           "]\n"
           "systematics: [{name: n, type: norm, samples: [s], lo: 0.9}]\n",
       "systematic 'n' type=norm requires lo and hi"},
      {"read_from: NTUP\nregions: [" + region + "]\nsamples: [" + sample +
           "]\n"
           "systematics: [{name: w, type: weight, samples: [s], weight_up: a, lo: 1, hi: 2}]\n",
       "systematic 'w' type=weight requires weight_up and weight_down"},
      {"read_from: NTUP\nregions: [" + region + "]\nsamples: [" + sample +
           "]\n"
           "systematics: [{name: t, type: tree, samples: [s], file_down: d}]\n",
       "systematic 't' type=tree requires file_up and file_down"},
      // A region or sample that is none of the configuration's, last.
      {"read_from: NTUP\nregions: [" + region + "]\nsamples: [{name: s, kind: mc, file: f, regions: [Sr]}]\n",
       "inputs.trex_config_yaml.samples[0].regions[0]: unknown region `Sr` (did you mean `SR`?); the "
       "configuration's regions are `SR`"},
      {"read_from: NTUP\nregions: [" + region + "]\nsamples: [" + sample +
           "]\n"
           "systematics: [{name: n, type: norm, samples: [s, sig], lo: 0.9, hi: 1.1}]\n",
       "inputs.trex_config_yaml.systematics[0].samples[1]: unknown sample `sig`; the configuration's samples are "
       "`s`"},
      {"read_from: NTUP\nregions: [" + region + "]\nsamples: [" + sample +
           "]\n"
           "systematics: [{name: n, type: norm, samples: [s], regions: [VR], lo: 0.9, hi: 1.1}]\n",
       "inputs.trex_config_yaml.systematics[0].regions[0]: unknown region `VR` (did you mean `SR`?); the "
       "configuration's regions are `SR`"},
  };
  // The prefix that convert puts before a failure is added here, so the table holds the bare
  // messages.
  for (const auto& [yaml, expected] : cases) EXPECT_EQ(convert(yaml), "error: " + expected) << yaml;
}

// A value that still holds a line break once trimmed or quoted would add a
// line of its own to the text; it is refused, naming the field.
TEST(TrexYamlText, ValuesThatWouldBreakTheirLineAreRefused) {
  const std::string head = "read_from: NTUP\n";
  const std::string region = "regions: [{name: SR, variable: v, binning_edges: [0, 1]}]\n";
  const std::string sample = "samples: [{name: s, kind: mc, file: f}]\n";
  // The start shared by the expected errors: convert's prefix, then the block's path, to which
  // each row adds its field.
  const std::string f = "error: inputs.trex_config_yaml.";
  const std::string rule = " must not contain line breaks or other control characters";
  // The doubled backslashes reach the YAML reader as escapes inside double quotes, and the reader
  // turns them into the real characters. A plain line break in the C++ text would only end a YAML
  // line. Left in, the selection of the first row would start a line "Region: X" of its own. The
  // rule is wider than line feeds: a bell, a tab and the line separator U+2028 are refused too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {head + "regions: [{name: SR, variable: v, binning_edges: [0, 1], selection: \"a > 1\\nRegion: X\"}]\n" + sample,
       f + "regions[0].selection" + rule},
      {head + region + "samples: [{name: \"s\\nType: data\", kind: mc, file: f}]\n", f + "samples[0].name" + rule},
      {head + region + "samples: [{name: s, kind: mc, file: f, weight: \"w\\r\\nx\"}]\n",
       f + "samples[0].weight" + rule},
      {head + region + "samples: [{name: s, kind: mc, file: f, regions: [SR, \"C\\nR\"]}]\n",
       f + "samples[0].regions[1]" + rule},
      {head + region + "samples: [{name: s, kind: mc, file: f, norm_sys: [{name: \"a\\u0007b\", lo: 1, hi: 2}]}]\n",
       f + "samples[0].norm_sys[0].name" + rule},
      {head + region + sample +
           "systematics: [{name: w, type: weight, samples: [s], weight_up: \"a\\u2028b\", weight_down: b}]\n",
       f + "systematics[0].weight_up" + rule},
      {"read_from: HIST\nhisto_path: \"h\\tk\"\n", f + "histo_path" + rule},
      // White space around a value is trimmed away and does no harm.
      {head + "regions: [{name: SR, variable: \"v\\n\", binning_edges: [0, 1]}]\n" + sample,
       "ReadFrom: NTUP\nTreeName: events\nMeasurement: meas\nPOI: mu\nMCstatThreshold: NONE\nMCstatConstraint: "
       "GAUSSIAN\n\nRegion: SR\nVariable: v\nBinning: 0, 1\nEndRegion\n\n"
       "Sample: s\nType: mc\nFile: f\nStatError: false\n\n"},
  };
  // Refusals and the one accepted row go through the same comparison, since convert returns either
  // as text.
  for (const auto& [yaml, expected] : cases) EXPECT_EQ(convert(yaml), expected) << yaml;
}

TEST(TrexYamlText, FindDuplicateName) {
  // With SR, CR, SR, CR the name SR is the first to repeat, but CR is returned because it sorts
  // first. Letter case counts, so sr and SR are two names, and b is the repeated one beside B. An
  // empty list has no duplicate.
  const std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>> cases = {
      {{}, std::nullopt},     {{"SR", "CR"}, std::nullopt}, {{"SR", "CR", "SR", "CR"}, "CR"},
      {{"b", "B", "b"}, "b"}, {{"sr", "SR"}, std::nullopt},
  };
  for (const auto& [names, expected] : cases) EXPECT_EQ(find_duplicate_name(names), expected);
}

}  // namespace
}  // namespace qx::pipeline
