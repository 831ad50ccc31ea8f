// Sample blocks: kind, file keys and the missing-file rule, modifier
// requests and their order, region defaults, the stored settings and the
// template anchor.
#include "translate/trex/sample.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_fixture.hpp"

namespace qx::translate::trex {
namespace {

using ntuple::NormFactorRequest;
using ntuple::NormSysRequest;
using ntuple::StatErrorRequest;
using testing::block_of;

core::CoreResult<TrexSample> read_sample(const std::string& text, bool hist_mode = false) {
  return TrexSample::from_block(block_of(text, TrexBlockKind::Sample), hist_mode);
}

core::CoreResult<TrexSample> read_top(const std::string& entries, bool hist_mode = false) {
  return read_sample("Sample: s\n" + entries, hist_mode);
}

TEST(TrexSample, KindAndFile) {
  const std::vector<std::pair<std::string, TrexSampleKind>> kinds = {
      {"DATA", TrexSampleKind::Data},   {"Data", TrexSampleKind::Data}, {" data ", TrexSampleKind::Data},
      {"GHOST", TrexSampleKind::Ghost}, {"SIGNAL", TrexSampleKind::Mc}, {"BACKGROUND", TrexSampleKind::Mc},
      {"datas", TrexSampleKind::Mc},    {"", TrexSampleKind::Mc},
  };
  for (const auto& [type, kind] : kinds) {
    EXPECT_EQ(read_top("File: f\nType: " + type)->kind, kind) << type;
  }
  EXPECT_EQ(read_top("File: f")->kind, TrexSampleKind::Mc);

  const std::vector<std::pair<std::string, std::string>> files = {
      {"Path: p\nFile: f", "f"},
      {"File: f\nPath: p", "f"},
      {"NtupleFile: n\nPath: p", "p"},
      {"NtupleFiles: a.root, b.root", "a.root"},
      {"File:", ""},
  };
  for (const auto& [entries, file] : files) EXPECT_EQ(read_top(entries)->file, std::filesystem::path(file)) << entries;

  const std::string missing =
      "Validation error: Sample 's' missing File (expected File/Path or NtupleFile/NtupleFiles)";
  for (const std::string entries : {"Type: data", "Type: signal", "NtupleFiles:", "NtupleFiles: [ ]"}) {
    const auto s = read_top(entries);
    ASSERT_FALSE(s.has_value()) << entries;
    EXPECT_EQ(s.error().to_string(), missing);
  }
  EXPECT_TRUE(read_top("Type: ghost").has_value());
  EXPECT_TRUE(read_top("Type: data", true).has_value());
  EXPECT_TRUE(read_top("Type: signal", true).has_value());
}

TEST(TrexSample, ModifierRequestsComeOutByKind) {
  const auto s = read_top(
      "File: f\nStatError:\nNormSys: lumi 0.98 1.02\nNormFactor: mu_sig, mu_bkg\nNormSys: a,0.9,1.1\n"
      "StatError: false\nNormFactor: k,1,0,10\nNormSys: b, 0.8, 1.2, extra\nStatError: maybe\nStatError: TRUE");
  ASSERT_TRUE(s.has_value()) << s.error().to_string();
  const std::vector<NtupleModifier> expected = {
      NormFactorRequest{"mu_sig"},
      NormFactorRequest{"mu_bkg"},
      NormFactorRequest{"k"},
      NormFactorRequest{"1"},
      NormFactorRequest{"0"},
      NormFactorRequest{"10"},
      NormSysRequest{"lumi", 0.98, 1.02},
      NormSysRequest{"a", 0.9, 1.1},
      NormSysRequest{"b", 0.8, 1.2},
      StatErrorRequest{},
      StatErrorRequest{},
  };
  EXPECT_EQ(s->modifiers, expected);

  const std::vector<std::pair<std::string, std::string>> failures = {
      {"NormSys: lumi 0.98", "Validation error: Sample 's' invalid NormSys: \"lumi 0.98\""},
      {"NormSys: lumi x 1.02", "Validation error: invalid float: \"x\""},
      {"NormSys: lumi 1 y", "Validation error: invalid float: \"y\""},
      {"NormSys: ok 1 1\nNormSys: \"a\\tb\"", "Validation error: Sample 's' invalid NormSys: \"a\\tb\""},
  };
  for (const auto& [entries, message] : failures) {
    const auto r = read_top("File: f\n" + entries);
    ASSERT_FALSE(r.has_value()) << entries;
    EXPECT_EQ(r.error().to_string(), message);
  }
}

TEST(TrexSample, RegionsDefaultToTheEnclosingRegion) {
  using List = std::optional<std::vector<std::string>>;
  EXPECT_EQ(read_sample("Region: SR\n  Variable: x,1,0,1\n  Sample: s\n    File: f")->regions, List({"SR"}));
  EXPECT_EQ(read_sample("Region: SR\n  Variable: x,1,0,1\n  Sample: s\n    File: f\n    Regions: CR")->regions, List({"CR"}));
  EXPECT_EQ(read_sample("Region: SR\n  Variable: x,1,0,1\n  Sample: s\n    File: f\n    Regions:")->regions, List({"SR"}));
  EXPECT_EQ(read_top("File: f")->regions, std::nullopt);
  EXPECT_EQ(read_top("File: f\nRegions: a, b")->regions, List({"a", "b"}));
}

TEST(TrexSample, StoredSettingsAndTemplate) {
  const auto s = read_top(
      "File: f\nLumiScale: 1.5\nFillColor: 632\nFillColour: 7\nLineColour: -1\nExclude: CR\nUseSystematic:\n"
      "NormByTheory: yes\nIgnoreSelection: maybe\nHistoFile: a.root b.root\nHistogramName: h\n"
      "TreeName: t\nTree: u\nMCweight: m\nWeight: w");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->lumi_scale, 1.5);
  EXPECT_EQ(s->fill_color, 632);
  EXPECT_EQ(s->line_color, -1);
  EXPECT_EQ(s->exclude, (std::vector<std::string>{"CR"}));
  EXPECT_EQ(s->use_systematics, std::nullopt);
  EXPECT_EQ(s->normalized_by_theory, true);
  EXPECT_EQ(s->ignore_selection, std::nullopt);
  EXPECT_EQ(s->histo_files, (std::vector<std::string>{"a.root", "b.root"}));
  EXPECT_EQ(s->histo_name, "h");
  EXPECT_EQ(s->tree_name, "t");
  EXPECT_EQ(s->weight, "w");
  EXPECT_EQ(read_top("File: f\nHistoFile: a\nHistoFiles: b")->histo_files, (std::vector<std::string>{"b"}));
  EXPECT_EQ(read_top("File: f\nLumiScale: abc")->lumi_scale, std::nullopt);

  const std::vector<std::pair<std::string, std::optional<std::int32_t>>> colours = {
      {"632", 632},
      {"+2", 2},
      {"-1", -1},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"0x10", std::nullopt},
      {"+-1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, value] : colours)
    EXPECT_EQ(read_top("File: f\nFillColor: " + text)->fill_color, value) << text;

  const std::vector<std::pair<std::string, std::optional<TrexTemplate>>> templates = {
      {"mu:1.5", TrexTemplate{"mu", 1.5}},
      {" mu : 2 ", TrexTemplate{"mu", 2.0}},
      {":3", TrexTemplate{"", 3.0}},
      {"mu", std::nullopt},
      {"mu:abc", std::nullopt},
      {"a:b:1", std::nullopt},
  };
  for (const auto& [text, value] : templates) {
    EXPECT_EQ(read_top("File: f\nTemplate: \"" + text + "\"")->template_anchor, value) << text;
  }
}

}  // namespace
}  // namespace qx::translate::trex
