// The TREx YAML input block of an analysis specification: its records,
// enumerations, optional and defaulted keys, and failures.
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "config/analysis_spec.hpp"
#include "spec_fixture.hpp"

namespace qx::config::test {
namespace {

// The base specification with `block` (lines indented under inputs) as its
// inputs: mode trex_config_yaml and the block at line 9.
std::string with_inputs(const std::string& block) {
  return edited("  mode: histfactory_xml\n  histfactory:\n    export_dir: export\n    measurement: meas\n",
                "  mode: trex_config_yaml\n" + block);
}

std::optional<TrexConfigYamlInputs> read_block(const std::string& block) {
  auto spec = AnalysisSpecV0::from_yaml(with_inputs(block));
  EXPECT_TRUE(spec.has_value()) << block << "\n-> " << (spec ? "" : spec.error().to_string());
  if (!spec) return std::nullopt;
  return spec->inputs.trex_config_yaml;
}

std::string block_error(const std::string& block) {
  auto spec = AnalysisSpecV0::from_yaml(with_inputs(block));
  return spec ? "(read)" : spec.error().to_string();
}

constexpr const char* kNtup =
    "  trex_config_yaml:\n"                                                  // 9
    "    read_from: ' ntup '\n"                                              // 10
    "    regions:\n"                                                         // 11
    "      - name: SR\n"                                                     // 12
    "        variable: m_jj\n"                                               // 13
    "        binning_edges: [0, 50, .inf]\n"                                 // 14
    "        selection: ~\n"                                                 // 15
    "      - {name: 123, variable: x, binning_edges: [1], selection: ''}\n"  // 16
    "    samples:\n"                                                         // 17
    "      - name: data\n"                                                   // 18
    "        kind: data\n"                                                   // 19
    "        file: data.root\n"                                              // 20
    "      - name: sig\n"                                                    // 21
    "        kind: !mc\n"                                                    // 22
    "        file: sig.root\n"                                               // 23
    "        regions: ~\n"                                                   // 24
    "        norm_factors: [mu, '']\n"                                       // 25
    "        norm_sys: [{name: lumi, lo: 0.98, hi: 1.02}]\n"                 // 26
    "        stat_error: true\n"                                             // 27
    "        tree_name: ~\n"                                                 // 28
    "    systematics:\n"                                                     // 29
    "      - name: jes\n"                                                    // 30
    "        type: weight\n"                                                 // 31
    "        samples: [sig]\n"                                               // 32
    "        weight_up: w_up\n"                                              // 33
    "        weight_down: w_down\n"                                          // 34
    "        lo: 0.9\n";                                                     // 35

TEST(TrexYamlInputs, ReadsRegionsSamplesAndSystematics) {
  const auto block = read_block(kNtup);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->read_from, " ntup ");  // trimmed and upper-cased only by the conversion
  EXPECT_FALSE(block->tree_name || block->measurement || block->poi || block->base_dir);
  ASSERT_EQ(block->regions.size(), 2u);
  EXPECT_EQ(block->regions[0].binning_edges, (std::vector<double>{0, 50, std::numeric_limits<double>::infinity()}));
  EXPECT_FALSE(block->regions[0].selection.has_value());
  EXPECT_EQ(block->regions[1].name, "123");
  EXPECT_EQ(block->regions[1].binning_edges, std::vector<double>{1});  // one edge reads; the conversion refuses it
  EXPECT_EQ(block->regions[1].selection, std::optional<std::string>(""));
  ASSERT_EQ(block->samples.size(), 2u);
  const TrexYamlSample& data = block->samples[0];
  EXPECT_EQ(data.kind, TrexYamlSampleKind::Data);
  EXPECT_FALSE(data.stat_error);
  EXPECT_TRUE(data.norm_factors.empty() && data.norm_sys.empty());
  EXPECT_FALSE(data.regions.has_value());
  const TrexYamlSample& sig = block->samples[1];
  EXPECT_EQ(sig.kind, TrexYamlSampleKind::Mc);
  EXPECT_FALSE(sig.tree_name.has_value());
  EXPECT_FALSE(sig.regions.has_value());
  EXPECT_EQ(sig.norm_factors, (std::vector<std::string>{"mu", ""}));
  ASSERT_EQ(sig.norm_sys.size(), 1u);
  EXPECT_EQ(sig.norm_sys[0].hi, 1.02);
  EXPECT_TRUE(sig.stat_error);
  ASSERT_EQ(block->systematics.size(), 1u);
  const TrexYamlSystematic& jes = block->systematics[0];
  EXPECT_EQ(jes.type, TrexYamlSystematicType::Weight);
  EXPECT_EQ(jes.weight_up, std::optional<std::string>("w_up"));
  EXPECT_EQ(jes.lo, std::optional<double>(0.9));  // read, and ignored for a weight systematic
  EXPECT_FALSE(jes.hi.has_value());
}

TEST(TrexYamlInputs, BlockPresence) {
  // Empty or null: no block; a tagged empty node reaches the record reader.
  for (const char* none : {"  trex_config_yaml:\n", "  trex_config_yaml: ~\n", "  trex_config_yaml: null\n"}) {
    auto spec = AnalysisSpecV0::from_yaml(with_inputs(none));
    ASSERT_TRUE(spec.has_value()) << none;
    EXPECT_FALSE(spec->inputs.trex_config_yaml.has_value()) << none;
  }
  EXPECT_EQ(block_error("  trex_config_yaml: !inputs\n"),
            "inputs.trex_config_yaml: missing field `read_from` at line 9 column 21");
  EXPECT_EQ(block_error("  trex_config_yaml: {}\n"),
            "inputs.trex_config_yaml: missing field `read_from` at line 9 column 21");
  const auto hist =
      read_block("  trex_config_yaml: {read_from: HIST, histo_path: export, poi: mu}\n");
  ASSERT_TRUE(hist.has_value());
  EXPECT_EQ(hist->histo_path, std::optional<std::filesystem::path>("export"));
  EXPECT_TRUE(hist->regions.empty() && hist->samples.empty() && hist->systematics.empty());
  EXPECT_FALSE(hist->combination_xml.has_value());
  // Lists: an empty value is an empty list; inside a sample, null or empty
  // regions mean no restriction.
  const auto empty_lists = read_block("  trex_config_yaml:\n    read_from: NTUP\n    regions:\n    samples: []\n");
  ASSERT_TRUE(empty_lists.has_value());
  EXPECT_TRUE(empty_lists->regions.empty() && empty_lists->samples.empty());
  // A systematic of type norm without lo and hi reads (the conversion refuses it).
  const auto norm = read_block(
      "  trex_config_yaml:\n    read_from: NTUP\n    systematics: [{name: s, type: norm, samples: [a], regions: "
      "[]}]\n");
  ASSERT_TRUE(norm.has_value());
  EXPECT_FALSE(norm->systematics[0].lo || norm->systematics[0].hi);
  EXPECT_EQ(norm->systematics[0].regions, std::optional<std::vector<std::string>>(std::vector<std::string>{}));
}

TEST(TrexYamlInputs, Failures) {
  const struct {
    const char* block;
    const char* message;
  } rows[] = {
      {"  trex_config_yaml:\n    read_from: NTUP\n    regions: ~\n",
       "inputs.trex_config_yaml.regions: invalid type: unit value, expected a sequence at line 11 column 14"},
      {"  trex_config_yaml:\n    read_from: NTUP\n    samples:\n      -\n",
       "inputs.trex_config_yaml.samples[0]: missing field `name` at line 12 column 8"},
      {"  trex_config_yaml:\n    read_from: NTUP\n    samples:\n      - name: s\n        regions: [a]\n",
       "inputs.trex_config_yaml.samples[0]: missing field `kind` at line 12 column 9"},
      {"  trex_config_yaml:\n    read_from: NTUP\n    regions:\n      - {name: r, data_file: d.root}\n",
       "inputs.trex_config_yaml.regions[0]: missing field `variable` at line 12 column 9"},
      {"  trex_config_yaml:\n    read_from: NTUP\n    samples: [{name: s, kind: MC, file: f}]\n",
       "inputs.trex_config_yaml.samples[0].kind: unknown variant `MC`, expected `data` or `mc` at line 11 column 31"},
      {"  trex_config_yaml:\n    read_from: NTUP\n    systematics: [{name: s, type: shape, samples: [a]}]\n",
       "inputs.trex_config_yaml.systematics[0].type: unknown variant `shape`, expected one of `norm`, `weight`, "
       "`tree` at line 11 column 35"},
      {"  trex_config_yaml:\n    read_from: NTUP\n    systematics: [{name: s, type: Norm, samples: [a]}]\n",
       "inputs.trex_config_yaml.systematics[0].type: unknown variant `Norm`, expected one of `norm`, `weight`, "
       "`tree` at line 11 column 35"},
      {"  trex_config_yaml:\n    read_from: NTUP\n    samples: [{name: s, kind: [mc], file: f}]\n",
       "inputs.trex_config_yaml.samples[0].kind: invalid type: sequence, expected a YAML tag starting with '!' at "
       "line 11 column 31"},
      {"  trex_config_yaml:\n    read_from: NTUP\n    regions: [{name: r, variable: v, binning_edges: [0, '1']}]\n",
       "inputs.trex_config_yaml.regions[0].binning_edges[1]: invalid type: string \"1\", expected f64 at line 11 "
       "column 57"},
      {"  trex_config_yaml:\n    read_from: NTUP\n    samples: [{name: s, kind: mc, file: f, stat_error: }]\n",
       "inputs.trex_config_yaml.samples[0].stat_error: invalid type: unit value, expected a boolean at line 11 "
       "column 56"},
      {"  trex_config_yaml:\n    read_from: NTUP\n    samples: [{name: s, kind: mc, file: f, stat_error: yes}]\n",
       "inputs.trex_config_yaml.samples[0].stat_error: invalid type: string \"yes\", expected a boolean at line 11 "
       "column 56"},
      {"  trex_config_yaml:\n    read_from: NTUP\n    samples: [{name: s, kind: mc, file: f, norm_sys: [{name: n, lo: "
       "1}]}]\n",
       "inputs.trex_config_yaml.samples[0].norm_sys[0]: missing field `hi` at line 11 column 55"},
      {"  trex_config_yaml:\n    read_from: NTUP\n    systematics: [{name: s, type: tree}]\n",
       "inputs.trex_config_yaml.systematics[0]: missing field `samples` at line 11 column 19"},
      {"  trex_config_yaml:\n    read_from: NTUP\n    poi: mu\n    poi: mu\n",
       "inputs.trex_config_yaml: duplicate field `poi` at line 10 column 5"},
      {"  trex_config_yaml:\n    read_from: NTUP\n    regions: [{name: a, name: a, variable: v, binning_edges: []}]\n",
       "inputs.trex_config_yaml.regions[0]: duplicate field `name` at line 11 column 15"},
      {"  trex_config_yaml: [NTUP]\n",
       "inputs.trex_config_yaml: invalid type: sequence, expected struct TrexConfigYamlInputs at line 9 column 21"},
      {"  trex_config_yaml:\n    read_from: NTUP\n    regions: [r]\n",
       "inputs.trex_config_yaml.regions[0]: invalid type: string \"r\", expected struct TrexYamlRegion at line 11 "
       "column 15"},
  };
  for (const auto& row : rows) EXPECT_EQ(block_error(row.block), row.message) << row.block;
}

}  // namespace
}  // namespace qx::config::test
