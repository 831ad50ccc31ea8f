// The configuration model: setting lookup and alias order, the mode, Fit,
// Limit and NormFactor blocks, the region-name split, the sample skip rule,
// values that do not read whole, systematics the import cannot build, the
// keys it does not apply, and the first failure.
#include "translate/trex/config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  EXPECT_EQ(parse_ok("ExportDir: e\n").histo_path, std::filesystem::path("e"));
  // One setting given twice in one place, by one key or by two of its
  // spellings, would keep one value and drop the other.
  for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
           {"ExportDir: e\nHistoPath: h\n", "line 2: `HistoPath` is given on line 1 (as `ExportDir`) already"},
           {"POI: a\nPoi: b\n", "line 2: `Poi` is given on line 1 (as `POI`) already"},
           {"Job: j\n  POI: a\n  POI: c\n", "line 3: Job 'j': `POI` is given on line 2 already"},
           {"NtuplePaths: a\nNtuplePath: b\n", "line 2: `NtuplePath` is given on line 1 (as `NtuplePaths`) already"},
       }) {
    const auto r = parse(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().to_string(), "Validation error: " + message + "; a setting is given once") << text;
  }
  EXPECT_EQ(parse_ok("DebugLevel: +3\n").debug_level, 3u);
  EXPECT_EQ(parse_ok("MCstatThreshold: NONE\n").mc_stat_threshold, 0.0);
  EXPECT_EQ(parse_ok("MCstatThreshold: 0.05\n").mc_stat_threshold, 0.05);
  EXPECT_EQ(parse_ok("MCstatConstraint: Gaussian\n").mc_stat_poisson, false);
  EXPECT_EQ(parse_ok("MCweight: a*b\nNtuplePaths: \"p\",\"q\"\n").ntuple_paths, (std::vector<std::string>{"p", "q"}));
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
      "Fit: second\n  FitBlind:\n  UseMinos:\n  InjectSignal: 1\n"
      "Limit: l\n  ConfidenceLevel: 0.9\n"
      "Significance: z\n  SignificanceBlind: no\n"
      "NormFactor: mu\n  Nominal: 1\n  Min: -5\n  Max: 20\n  Constant: TRUE\n");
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

// A value that is present is read whole as its type or refused, naming the
// line, the block and the key; a count, range or probability that cannot be
// is refused too.
TEST(TrexConfig, ValuesThatDoNotReadWholeAreRefused) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Lumi: abc\n", "line 1: Lumi: expected a number, got \"abc\""},
      {"Job: j\n  Lumi: 0\n", "line 2: Job 'j' Lumi: must be finite and above 0, got \"0\""},
      {"LumiRelErr: -0.017\n", "line 1: LumiRelErr: must be finite and at least 0, got \"-0.017\""},
      {"MCstatThreshold: none of them\n", "line 1: MCstatThreshold: expected a number, got \"none of them\""},
      {"DebugLevel: -1\n", "line 1: DebugLevel: expected a whole number from 0 to 4294967295, got \"-1\""},
      {"DebugLevel: 4294967296\n",
       "line 1: DebugLevel: expected a whole number from 0 to 4294967295, got \"4294967296\""},
      {"Fit: f\n  NumCPU: four\n",
       "line 2: Fit 'f' NumCPU: expected a whole number from 0 to 4294967295, got \"four\""},
      {"Fit: f\n  FitBlind: perhaps\n",
       "line 2: Fit 'f' FitBlind: expected TRUE or FALSE (or yes/no, on/off, 1/0), got \"perhaps\""},
      {"Limit: l\n  CL: 95\n", "line 2: Limit 'l' CL: a confidence level lies between 0 and 1, got \"95\""},
      {"NormFactor: mu\n  Max: 5abc\n", "line 2: NormFactor 'mu' Max: expected a number, got \"5abc\""},
      {"NormFactor: mu\n  Min: 5\n  Max: 1\n", "line 1: NormFactor 'mu': Min (5) must lie below Max (1)"},
      {"NormFactor: mu\n  Nominal: 7\n  Min: 0\n  Max: 5\n",
       "line 1: NormFactor 'mu': Nominal (7) lies outside Min and Max (0 and 5)"},
      // TREx's defaults stand for what is not given.
      {"NormFactor: mu\n  Min: 20\n", "line 1: NormFactor 'mu': Min (20) must lie below Max (10, the default)"},
      {"NormFactor: mu\n  Min: -10\n  Max: -1\n",
       "line 1: NormFactor 'mu': Nominal (1, the default) lies outside Min and Max (-10 and -1)"},
      {"MCstatConstraint: LOGNORMAL\n", "line 1: MCstatConstraint: expected POISSON or GAUSSIAN, got \"LOGNORMAL\""},
      {"NormFactor: mu\n  Regions:\n", "line 2: NormFactor 'mu' Regions: the list names no region"},
  };
  for (const Case& c : cases) {
    const auto r = parse(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().to_string(), "Validation error: " + c.message) << c.text;
  }
}

// A systematic this import cannot build would leave the model without it:
// refused in NTUP mode. In HIST mode the export holds the model and the block
// is left out, while a value that does not read is refused there too.
TEST(TrexConfig, SystematicsTheImportCannotBuild) {
  const std::string odd = "Systematic: odd\n  Samples: s\n  Type: histo sys\n";
  const std::string suffixed = "Systematic: jes\n  Samples: s\n  Type: HISTO\n  HistoNameSufUp: _up\n";
  const std::string fine = "Systematic: fine\n  Samples: s\n  Lo: 0.9\n  Hi: 1.1\n";
  EXPECT_EQ(parse(odd).error().to_string(),
            "Not implemented: line 3: Systematic 'odd' Type: unsupported systematic type `histo sys` (did you mean "
            "`histosys`?)");
  EXPECT_EQ(parse(suffixed).error().to_string(),
            "Validation error: line 4: Systematic 'jes' HistoNameSufUp: names histogram inputs of TRExFitter's HIST "
            "mode, which an NTUP job does not read; give the variation from ntuples (WeightSufUp, NtupleFilesUp, ...) "
            "or as HistoNameUp/HistoNameDown templates");
  const TrexConfig hist = parse_ok("ReadFrom: HIST\n" + odd + suffixed + fine);
  ASSERT_EQ(hist.systematics.size(), 1u);
  EXPECT_EQ(hist.systematics[0].name, "fine");
  EXPECT_EQ(parse("ReadFrom: HIST\nSystematic: broken\n  Samples: s\n  Lo: abc\n  Hi: 1\n").error().to_string(),
            "Validation error: line 4: Systematic 'broken' Lo: expected a number, got \"abc\"");
}

// Known keys this import does not apply, smoothing and pruning, are
// collected so that the import can name them with the step that does it
// (NTUP mode; a PreSmoothing FALSE smooths nothing); a key whose meaning the
// import cannot build is refused, unless its value leaves the model as it
// is, and in HIST mode only TRExFitter's morphing is.
TEST(TrexConfig, NotAppliedAndRefusedKeys) {
  const std::string text =
      "Lumi: 139\nMCstatThreshold: NONE\nLumiLabel: x\nSystPruningShape: 0.01\nStatOnly: FALSE\n"
      "NormFactor: mu\n  Min: -10\n  Max: 20\n  Title: t\n"
      "Sample: s\n  File: f\n  NormFactor: k,1,0,10\n  SeparateGammas: FALSE\n  NormalizedByTheory: TRUE\n"
      "Systematic: j\n  Samples: s\n  Lo: 0.9\n  Hi: 1.1\n  Smoothing: 40\n  PreSmoothing: FALSE\n"
      "Region: VR\n  Variable: x,2,0,1\n  Type: VALIDATION\n  Rebin: 2\n  AutomaticDropBins: FALSE\n";
  const TrexConfig c = parse_ok(text);
  const std::vector<TrexUnappliedKeys> expected = {
      {"job settings", 4, {"SystPruningShape"}},
      {"Systematic 'j'", 19, {"Smoothing"}},
  };
  EXPECT_EQ(c.unapplied, expected);
  EXPECT_EQ(trex_unapplied_message(expected[0]),
            "line 4: job settings: SystPruningShape: not applied by this import; the workspace is built without it; "
            "`tarvelin preprocess prune` prunes its negligible systematics");
  EXPECT_EQ(trex_unapplied_message(expected[1]),
            "line 19: Systematic 'j': Smoothing: not applied by this import; the workspace is built without it; "
            "`tarvelin preprocess smooth` smooths the workspace's histosys templates");
  EXPECT_TRUE(parse_ok("ReadFrom: HIST\n" + text).unapplied.empty());

  const auto with = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    return t.replace(t.find(from), from.size(), to);
  };
  const struct {
    std::string text, message;
  } refused[] = {
      {with("  Title: t\n", "  Expression: (1-a):a[0,0,1]\n"),
       "line 9: NormFactor 'mu' Expression: makes the factor a function of other parameters in TRExFitter"},
      {with("NormalizedByTheory: TRUE", "NormalizedByTheory: FALSE"),
       "line 14: Sample 's' NormalizedByTheory: FALSE takes the sample as data-driven in TRExFitter"},
      {with("AutomaticDropBins: FALSE", "AutomaticDropBins: TRUE"),
       "line 25: Region 'VR' AutomaticDropBins: TRUE takes the bins without prediction out of the fit"},
      {with("  Rebin: 2\n", "  DropBins: 1\n"), "line 24: Region 'VR' DropBins: sets the listed bins to 0"},
      {with("  SeparateGammas: FALSE\n", "  Morphing: w,1\n"), "line 13: Sample 's' Morphing: is TRExFitter's "},
  };
  for (const auto& r : refused) {
    const auto p = parse(r.text);
    ASSERT_FALSE(p.has_value()) << r.text;
    EXPECT_TRUE(p.error().to_string().starts_with("Validation error: " + r.message)) << p.error().to_string();
  }
  EXPECT_TRUE(parse("ReadFrom: HIST\n" + refused[0].text).has_value());
  EXPECT_FALSE(parse("ReadFrom: HIST\n" + refused[4].text).has_value());
}

TEST(TrexConfig, TheFirstReaderFailureInBlockOrderWins) {
  // The Sample written inside the Region is closed, and so read, first.
  const auto c = parse("Region: SR\n  Label: l\n  Sample: s\n    File: f\n    NormSys: bad\n");
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().to_string(),
            "Validation error: line 5: Sample 's' NormSys: expected `name lo hi` (three items, the factors above 0), "
            "got \"bad\"");
  EXPECT_EQ(parse("Region: SR\n  Label: l\n").error().to_string(),
            "Validation error: Region 'SR' missing Variable (line 2)");
}

}  // namespace
}  // namespace qx::translate::trex
