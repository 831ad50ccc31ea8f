// The key and expression coverage reports of a configuration that holds
// known and unknown keys in every place and expressions of every role: the
// key report's refusal, the expression report's golden document
// (golden/coverage_exprs.json), plus the failures and the empty cases.
#include "translate/trex/coverage.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/json/value_reader.hpp"
#include "core/json/writer.hpp"
#include "test_paths.hpp"

namespace qx::translate::trex {
namespace {

namespace fs = std::filesystem;

const fs::path kDir = fs::path(TARVELIN_SOURCE_DIR) / "tests/translate/trex";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The key report parses the text as the import does, so a text with keys
// their places do not know, or keys it refuses, fails, naming every one in
// file order; the report of a text that reads lists none.
TEST(TrexCoverage, UnknownKeysFailTheKeyReport) {
  const auto report = trex_config_coverage_report(slurp(kDir / "fixtures/coverage.config"), "coverage.config");
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().to_string(),
            "Validation error: coverage.config: 9 faults in the configuration:\n"
            "  line 4: unknown key `Variable` (not a key of the job settings)\n"
            "  line 5: unknown key `cut` (not a key of the job settings)\n"
            "  line 6: unknown key `Plotting` (did you mean `PlotOptions`?)\n"
            "  line 9: Job 'cov': unknown key `Binning` (not a key of Job blocks)\n"
            "  line 10: Job 'cov': unknown key `FancyOption` (not a key of Job blocks)\n"
            "  line 11: Job 'cov': unknown key `FancyOption` (not a key of Job blocks)\n"
            "  line 22: Sample 'sig': unknown key `Colour` (did you mean `FillColour`?)\n"
            "  line 34: Systematic 'suffixed' HistoNameSufUp: names histogram inputs of TRExFitter's HIST mode, which "
            "an NTUP job does not read; give the variation from ntuples (WeightSufUp, NtupleFilesUp, ...) or as "
            "HistoNameUp/HistoNameDown templates\n"
            "  line 53: Region 'SR': `Selection` is given on line 52 already; a setting is given once");
}

TEST(TrexCoverage, ExpressionReportGolden) {
  const auto report = trex_expr_coverage_report(slurp(kDir / "fixtures/coverage.config"));
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  EXPECT_EQ(core::json::json_to_string_pretty(report->to_json_value()), slurp(kDir / "golden/coverage_exprs.json"));
}

TEST(TrexCoverage, EmptyReportsAndFailures) {
  const auto keys = trex_config_coverage_report("LumiLabel: x\nJob: j\n  POI: mu\n  readfrom: NTUP\n");
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->second.to_json_value(),
            qx::core::json::parse_value(R"({"n_block_attrs": 2, "n_blocks": 1, "n_globals": 1,
                                      "schema_version": "trex_config_coverage_v0", "unknown": []})")
                .value());
  EXPECT_EQ(keys->first.poi, "mu");
  const auto exprs = trex_expr_coverage_report("Job: j\n  Selection: x\nSample: s\n  Selection:\n");
  ASSERT_TRUE(exprs.has_value());
  EXPECT_EQ(exprs->to_json_value(), qx::core::json::parse_value(R"({"items": [], "n_err": 0, "n_exprs": 0, "n_ok": 0,
                                      "schema_version": "trex_expr_coverage_v0"})")
                                        .value());

  // Both fail where tokenizing fails; the key report also where parsing does.
  EXPECT_EQ(trex_expr_coverage_report("EndSample\n").error().to_string(),
            "Validation error: EndSample without an open block (line 1)");
  EXPECT_EQ(trex_config_coverage_report("EndSample\n").error().to_string(),
            "Validation error: EndSample without an open block (line 1)");
  EXPECT_EQ(trex_config_coverage_report("Region: SR\n").error().to_string(),
            "Validation error: Region 'SR' missing Variable (line 0)");
  EXPECT_TRUE(trex_expr_coverage_report("Region: SR\n").has_value());
  // Named, the failures say which text they are about.
  EXPECT_EQ(trex_expr_coverage_report("EndSample\n", "a.config").error().to_string(),
            "Validation error: a.config: EndSample without an open block (line 1)");
}

}  // namespace
}  // namespace qx::translate::trex
