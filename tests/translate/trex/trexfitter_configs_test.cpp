// TRExFitter's own test configurations (reference/trex/test/configs): every
// one tokenizes and yields its expression report; every key they hold is
// known, so the key report reads them, except where a Region cannot be read
// in NTUP mode (TRExFitter's automatic binning), the job is a multi-fit
// driver, or it morphs templates by TRExFitter's Morphing, which fail as the
// import would. Their numbers read as the jobs mean them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "test_paths.hpp"
#include "translate/trex/coverage.hpp"

namespace qx::translate::trex {
namespace {

namespace fs = std::filesystem;

std::string trexfitter_configs_slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TrexFitterConfigs, TokenizeAndReport) {
  const fs::path dir = fs::path(TARVELIN_REFERENCE_DIR) / "trex/test/configs";
  if (!fs::is_directory(dir)) FAIL() << "reference/trex not found";
  struct Case {
    const char* job;
    std::uint64_t n_exprs;  // selections, weights and variables
    const char* refusal;    // the key report's failure, or null where the text reads
  };
  const std::string auto_bin =
      "Validation error: line 57: Region 'ljets_6j4b_BDT' Binning: \"AutoBin\" is TRExFitter's automatic binning, "
      "which this import does not build: give the bin edges as numbers";
  std::string morphing = "Validation error: 4 faults in the configuration:";
  for (const auto& [line, sample] : {std::pair{101, "0p7"}, {111, "1p0"}, {121, "1p5"}, {131, "2p0"}}) {
    morphing += "\n  line " + std::to_string(line) + ": Sample 'Signal_" + sample +
                "' Morphing: is TRExFitter's template morphing, which this import does not build (in HIST mode it "
                "morphs between samples that give `Template: parameter:value`)";
  }
  const std::vector<Case> cases = {
      {"FitExample", 0, nullptr},
      {"FitExampleStatOnly", 0, nullptr},
      {"FitExampleExpression", 0, nullptr},
      {"FitExampleInterferenceOffset", 0, nullptr},
      {"FitExampleMorphing", 0, morphing.c_str()},
      {"FitExampleMorphingDilep", 0, morphing.c_str()},
      {"FitExampleUnfolding", 0, nullptr},
      // A multi-fit driver (NTUP mode, no ReadFrom) holds no model this import builds.
      {"FitExampleMorphMultifit", 0,
       "Validation error: line 1: MultiFit 'FitExampleMorphMultifit': this import does not build MultiFit blocks"},
      // TRExFitter's automatic binning.
      {"FitExampleNtuple", 9, auto_bin.c_str()},
      {"FitExampleNtupleAllSteps", 9, auto_bin.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    const std::string text = trexfitter_configs_slurp(dir / (std::string(c.job) + ".config"));
    ASSERT_TRUE(tokenize_trex_config(text).has_value());
    const auto exprs = trex_expr_coverage_report(text);
    ASSERT_TRUE(exprs.has_value());
    EXPECT_EQ(exprs->n_exprs, c.n_exprs);
    EXPECT_EQ(exprs->n_err, 0u);
    const auto keys = trex_config_coverage_report(text);
    if (c.refusal != nullptr) {
      ASSERT_FALSE(keys.has_value());
      EXPECT_EQ(keys.error().to_string(), c.refusal);
      continue;
    }
    // Every key of the TREx format these jobs use is known.
    ASSERT_TRUE(keys.has_value()) << keys.error().to_string();
    EXPECT_TRUE(keys->second.unknown.empty());
  }
}

// What the jobs' numbers read as: OverallUp and OverallDown are relative
// shifts whatever their size (FitExampleUnfolding's Bkg_norm is a 50%
// normalisation uncertainty: factors 1.5 and 0.5), a NormFactor line
// name,nominal,min,max is one factor, and a NormFactor header after a Sample
// block opens its own block.
TEST(TrexFitterConfigs, NumbersReadAsTheJobsMeanThem) {
  const fs::path dir = fs::path(TARVELIN_REFERENCE_DIR) / "trex/test/configs";
  if (!fs::is_directory(dir)) FAIL() << "reference/trex not found";
  const auto read = [&](const char* job) {
    auto keys = trex_config_coverage_report(trexfitter_configs_slurp(dir / (std::string(job) + ".config")));
    EXPECT_TRUE(keys.has_value()) << job << ": " << keys.error().to_string();
    return keys ? keys->first : TrexConfig{};
  };
  const auto factors = [](const TrexConfig& c, const std::string& name) {
    for (const TrexSystematic& s : c.systematics) {
      if (s.name == name) return std::pair{s.lo.value_or(0), s.hi.value_or(0)};
    }
    ADD_FAILURE() << "no systematic " << name;
    return std::pair{0.0, 0.0};
  };
  EXPECT_EQ(factors(read("FitExampleUnfolding"), "Bkg_norm"), (std::pair{0.5, 1.5}));
  const TrexConfig fit = read("FitExample");
  EXPECT_EQ(factors(fit, "Bkg1Xsec"), (std::pair{0.9, 1.1}));
  EXPECT_EQ(factors(fit, "Bkg2Xsec"), (std::pair{0.8, 1.2}));
  const auto signal = std::find_if(fit.samples.begin(), fit.samples.end(), [](const auto& s) { return s.name == "Signal"; });
  ASSERT_NE(signal, fit.samples.end());
  EXPECT_EQ(signal->modifiers, (std::vector<NtupleModifier>{ntuple::NormFactorRequest{"SigXsecOverSM"}}));
  const TrexConfig expression = read("FitExampleExpression");
  ASSERT_EQ(expression.norm_factors.size(), 3u);
  EXPECT_EQ(expression.norm_factors[0].name, "norm_left");
  EXPECT_EQ(expression.norm_factors[0].samples, std::vector<std::string>{"Signal_ljets_left"});
  // HIST mode: the export holds the model, and no key is named as not
  // applied (the smoothing of FitExample's JES is in the export).
  EXPECT_TRUE(fit.unapplied.empty());
}

}  // namespace
}  // namespace qx::translate::trex
