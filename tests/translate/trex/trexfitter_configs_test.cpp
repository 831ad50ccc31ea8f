// TRExFitter's own test configurations (reference/trex/test/configs): every
// one tokenizes and yields its expression report; the key report names what
// this importer does not read, or, where a Region cannot be read in NTUP
// mode (TRExFitter's automatic binning), fails with the Region reader's
// message as the import would.
#include <gtest/gtest.h>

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
    std::uint64_t n_exprs;          // selections, weights and variables
    std::set<std::string> unknown;  // "kind:key" of the key report (checked when given)
    bool automatic_binning;         // the key report fails on the Region reader
  };
  const std::string auto_bin = "Validation error: invalid float: \"\\\"AutoBin\\\"\"";
  const std::vector<Case> cases = {
      {"FitExample",
       0,
       {"Fit:doLHscan", "Job:UseGammaPulls", "Region:HistoName", "Region:VariableTitle", "Systematic:HistoNameSufUp"},
       false},
      {"FitExampleStatOnly",
       0,
       {"Fit:doLHscan", "Job:StatOnly", "Job:UseGammaPulls", "Region:HistoName", "Region:VariableTitle",
        "Systematic:HistoNameSufUp"},
       false},
      {"FitExampleExpression", 0, {}, false},
      {"FitExampleInterferenceOffset", 0, {}, false},
      {"FitExampleMorphMultifit", 0, {}, false},
      {"FitExampleMorphing", 0, {}, false},
      {"FitExampleMorphingDilep", 0, {}, false},
      {"FitExampleUnfolding", 0, {}, false},
      {"FitExampleNtuple", 9, {}, true},
      {"FitExampleNtupleAllSteps", 9, {}, true},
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
    if (c.automatic_binning) {
      ASSERT_FALSE(keys.has_value());
      EXPECT_EQ(keys.error().to_string(), auto_bin);
      continue;
    }
    ASSERT_TRUE(keys.has_value()) << keys.error().to_string();
    const auto& report = keys->second;
    EXPECT_FALSE(report.unknown.empty());
    std::set<std::string> unknown;
    for (const auto& item : report.unknown) unknown.insert(item.block_kind.value_or("global") + ":" + item.key);
    if (!c.unknown.empty()) {
      EXPECT_EQ(unknown, c.unknown);
    }
    // Every listed entry really is in the text, at its line.
    for (const auto& item : report.unknown) {
      std::istringstream lines(text);
      std::string line;
      for (std::uint64_t n = 0; n < item.line; ++n) std::getline(lines, line);
      EXPECT_NE(line.find(item.key), std::string::npos) << item.line << ": " << line;
    }
  }
}

}  // namespace
}  // namespace qx::translate::trex
