// The configuration model: setting lookup and alias order, the mode, Fit,
// Limit and NormFactor blocks, the region-name split, the sample skip rule,
// skipped Systematic blocks (with their warning) and the first failure.
#include "translate/trex/config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.hpp"

namespace qx::translate::trex {
namespace {

core::CoreResult<TrexConfig> parse(const std::string& text) {
  auto doc = tokenize_trex_config(text);
  if (!doc) return std::unexpected(doc.error());
  return TrexConfig::from_entries(std::move(doc->globals), std::move(doc->blocks));
}

TrexConfig parse_ok(const std::string& text) {
  auto c = parse(text);
  EXPECT_TRUE(c.has_value()) << c.error().to_string();
  return c ? *c : TrexConfig{};
}

std::vector<std::string> region_names(const TrexConfig& c) {
  std::vector<std::string> out;
  for (const auto& r : c.regions) out.push_back(r.name);
  return out;
}

std::vector<std::string> factor_names(const TrexSample& s) {
  std::vector<std::string> out;
  for (const auto& m : s.modifiers) {
    if (const auto* f = std::get_if<ntuple::NormFactorRequest>(&m)) out.push_back(f->name);
  }
  return out;
}

TEST(TrexConfig, JobSettingsFollowTheLookupOrder) {
  EXPECT_EQ(parse_ok("Lumi: 2\nJob: j\n  Luminosity: 3\n").lumi, 3.0);
  // Nested Job blocks close inner first, so the outer one comes later and wins.
  EXPECT_EQ(parse_ok("Job: a\n  POI: outer\nJob: b\n  POI: inner\n").poi, "outer");
  EXPECT_EQ(parse_ok("Job: a\n  POI: first\nEndJob\nJob: b\n  POI: second\n").poi, "second");
  EXPECT_EQ(parse_ok("ExportDir: e\nHistoPath: h\n").histo_path, std::filesystem::path("e"));
  EXPECT_EQ(parse_ok("POI: a\nPoi: b\n").poi, "b");  // POI and Poi accept the same lines
  EXPECT_EQ(parse_ok("POI: a\nPOI: c\n").poi, "c");
  EXPECT_EQ(parse_ok("Lumi: abc\n").lumi, std::nullopt);
  EXPECT_EQ(parse_ok("DebugLevel: +3\n").debug_level, 3u);
  EXPECT_EQ(parse_ok("DebugLevel: -1\n").debug_level, std::nullopt);
  EXPECT_EQ(parse_ok("DebugLevel: 4294967296\n").debug_level, std::nullopt);
  EXPECT_EQ(parse_ok("CombinationXML: c.xml\n").combination_xml, std::filesystem::path("c.xml"));

  EXPECT_FALSE(is_trex_hist_mode(std::nullopt));
  EXPECT_FALSE(is_trex_hist_mode("ntup"));
  EXPECT_FALSE(is_trex_hist_mode("ROOT"));
  EXPECT_TRUE(is_trex_hist_mode(" hist "));
  EXPECT_TRUE(is_trex_hist_mode("HIST"));
}

TEST(TrexConfig, FitLimitSignificanceAndNormFactorBlocks) {
  const TrexConfig c = parse_ok(
      "Fit: first\n  FitType: SPLUSB\n  NumCPU: 2\n"
      "Fit: second\n  FitBlind:\n  NumCPU: four\n  UseMinos:\n  InjectionSignal: 2\n  InjectSignal: 1\n"
      "Limit: l\n  ConfidenceLevel: 0.9\n  CL: 0.95\n"
      "Significance: z\n  SignificanceBlind: no\n"
      "NormFactor: mu\n  Nominal: 1\n  Min: -5\n  Max: 20\n  Regions:\n  Constant: TRUE\n");
  ASSERT_TRUE(c.fit.has_value());
  EXPECT_EQ(c.fit->name, "second");
  EXPECT_EQ(c.fit->fit_type, std::nullopt);  // no merging with the earlier block
  EXPECT_EQ(c.fit->fit_blind, true);
  EXPECT_EQ(c.fit->num_cpu, std::nullopt);
  EXPECT_EQ(c.fit->use_minos, std::vector<std::string>{});
  EXPECT_EQ(c.fit->inject_signal, 1.0);
  EXPECT_EQ(c.limit->confidence_level, 0.9);
  EXPECT_EQ(c.significance->significance_blind, false);
  ASSERT_EQ(c.norm_factors.size(), 1u);
  EXPECT_EQ(c.norm_factors[0].samples, (std::vector<std::string>{"all"}));
  EXPECT_EQ(c.norm_factors[0].regions, std::nullopt);
  EXPECT_EQ(c.norm_factors[0].min, -5.0);
  EXPECT_EQ(c.norm_factors[0].constant, true);
}

TEST(TrexConfig, NormFactorsLinkToOrdinarySamplesInNtupMode) {
  // NormFactor headers come first: inside a Sample block the line would be
  // that sample's own request.
  const std::string samples =
      "NormFactor: every\n"
      "NormFactor: some\n  Samples: sigA, sigB\n"
      "NormFactor: none\n  Samples:\n"
      "NormFactor: caps\n  Samples: ALL\n"
      "Sample: sigA\n  File: f\n  NormFactor: own\n"
      "Sample: sigB\n  File: f\n"
      "Sample: data\n  Type: data\n  File: f\n"
      "Sample: g\n  Type: ghost\n";
  const TrexConfig c = parse_ok(samples);
  ASSERT_EQ(c.samples.size(), 4u);
  EXPECT_EQ(factor_names(c.samples[0]), (std::vector<std::string>{"own", "every", "some", "caps"}));
  EXPECT_EQ(factor_names(c.samples[1]), (std::vector<std::string>{"every", "some", "caps"}));
  EXPECT_TRUE(c.samples[2].modifiers.empty());
  EXPECT_TRUE(c.samples[3].modifiers.empty());
  const TrexConfig hist = parse_ok("ReadFrom: HIST\n" + samples);
  EXPECT_EQ(factor_names(hist.samples[0]), (std::vector<std::string>{"own"}));
}

TEST(TrexConfig, RegionNamesSplitAtSemicolons) {
  EXPECT_EQ(region_names(parse_ok("Region: SR;CR\n  Variable: x,1,0,1\n")), (std::vector<std::string>{"SR", "CR"}));
  EXPECT_EQ(region_names(parse_ok("Region: \"SR;\"\n  Variable: x,1,0,1\n")), (std::vector<std::string>{"SR;"}));
  EXPECT_TRUE(parse_ok("Region: \";\"\n  Variable: x,1,0,1\n").regions.empty());
  const TrexConfig c = parse_ok("Region: A;B\n  Variable: x,2,0,1\n  Selection: s\n");
  ASSERT_EQ(c.regions.size(), 2u);
  EXPECT_EQ(c.regions[1].edges, c.regions[0].edges);
  EXPECT_EQ(c.regions[1].selection, "s");
}

TEST(TrexConfig, SampleBlocksInsideRegionsAreOverridesInNtupMode) {
  const std::string text =
      "Region: SR\n  Variable: x,1,0,1\n"
      "  Sample: override\n    Selection: a\n    Weight: w\n"
      "  Sample: real\n    File: f\n";
  std::vector<std::string> names;
  for (const auto& s : parse_ok(text).samples) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"real"}));
  EXPECT_EQ(parse_ok("ReadFrom: HIST\n" + text).samples.size(), 2u);
}

TEST(TrexConfig, RefusedSystematicBlocksAreSkippedWithAWarning) {
  std::vector<std::string> lines;
  core::log::set_capture([&](core::log::Level level, std::string_view target, const std::string& line) {
    if (level == core::log::Level::Warn && target == kTrexLogTarget) lines.push_back(line);
  });
  const TrexConfig c = parse_ok(
      "Systematic: odd\n  Samples: s\n  Type: histo sys\n"
      "Systematic: broken\n  Samples: s\n  Lo: abc\n  Hi: 1\n"
      "Systematic: fine\n  Samples: s\n  Lo: 0.9\n  Hi: 1.1\n");
  core::log::set_capture(nullptr);
  ASSERT_EQ(c.systematics.size(), 1u);
  EXPECT_EQ(c.systematics[0].name, "fine");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("skipping Systematic block 'odd': Not implemented: Systematic 'odd' unsupported Type: "
                          "histo sys"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("skipping Systematic block 'broken': Validation error: invalid float: \"abc\""),
            std::string::npos)
      << lines[1];
}

TEST(TrexConfig, TheFirstReaderFailureInBlockOrderWins) {
  // The Sample written inside the Region is closed, and so read, first.
  const auto c = parse("Region: SR\n  Label: l\n  Sample: s\n    File: f\n    NormSys: bad\n");
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().to_string(), "Validation error: Sample 's' invalid NormSys: \"bad\"");
  EXPECT_EQ(parse("Region: SR\n  Label: l\n").error().to_string(),
            "Validation error: Region 'SR' missing Variable (line 2)");
}

}  // namespace
}  // namespace qx::translate::trex
