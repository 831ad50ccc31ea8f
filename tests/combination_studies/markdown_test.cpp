// The Markdown renderings, byte for byte against golden/*.md (checked by hand
// against the line formats: backquoted bullet values, six-decimal cells,
// "yes"/"no", "-" for absent values, no escaping, the text ending with the
// last table row), and the edge rules that the goldens do not show.
#include <limits>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace qx::combination_studies {
namespace {

using namespace testing;

// Each pair is a golden file's base name and the text rendered now from the fixtures. The byte
// comparison and the regeneration both walk this one list, so a sample added here is covered by
// both. The names have to be unique, since each becomes a file name under the golden directory.
std::vector<std::pair<std::string, std::string>> rendered_samples() {
  return {
      {"scenario_solver_parity", value_of(render_scenario_study_solver_parity_markdown(scenario_parity()))},
      {"campaign_solver_parity", value_of(render_calibration_campaign_solver_parity_markdown(campaign_parity()))},
      {"scenario_solver_parity_digest", value_of(render_scenario_study_solver_parity_digest_markdown(
                                            value_of(digest_scenario_study_solver_parity(scenario_parity()))))},
      {"campaign_solver_parity_digest", value_of(render_calibration_campaign_solver_parity_digest_markdown(
                                            value_of(digest_calibration_campaign_solver_parity(campaign_parity()))))},
      {"campaign_digest", value_of(render_calibration_campaign_digest_markdown(digest_of(night_campaign())))},
      {"campaign_brief", value_of(render_calibration_campaign_brief_markdown(brief_c()))},
      {"family_report", value_of(render_calibration_campaign_family_report_markdown(family_report()))},
      {"family_matrix", value_of(render_calibration_campaign_family_matrix_markdown(matrix_1()))},
      {"portfolio", value_of(render_calibration_campaign_portfolio_markdown(portfolio("p1", "p2")))},
      {"portfolio_stability", value_of(render_calibration_campaign_portfolio_stability_markdown(stability()))},
  };
}

// Checks are non-fatal and labelled with the sample name, so one run shows every document that
// drifted.
TEST(CombinationMarkdown, GoldenBytes) {
  for (const auto& [name, text] : rendered_samples()) EXPECT_EQ(text, golden(name + ".md")) << name;
}

// The DISABLED_ prefix keeps GoogleTest from running this unless disabled tests are asked for. It
// overwrites the files that GoldenBytes compares with, so after a run that test agrees with
// whatever the renderers wrote, and the changed files have to be checked by hand.
TEST(CombinationMarkdown, DISABLED_RegenerateGoldens) {
  for (const auto& [name, text] : rendered_samples()) {
    // Binary mode stops Windows from turning "\n" into "\r\n", which would break the byte
    // comparison. The temporary stream is flushed and closed at the end of the statement.
    std::ofstream(golden_dir() / (name + ".md"), std::ios::binary) << text;
  }
}

// Matches a whole line, not a fragment: the line must start the text or follow a newline, and must
// itself end in one. In "a\nb" the line "a" is found but "b" is not.
bool has_line(const std::string& text, const std::string& line) {
  return text.starts_with(line + "\n") || text.find("\n" + line + "\n") != std::string::npos;
}

TEST(CombinationMarkdown, EmptyListsSinglesAndSpecialValues) {
  // A campaign without near-neutral scenarios, a brief of one POI.
  const std::string digest = value_of(render_calibration_campaign_digest_markdown(digest_of(dusk_campaign())));
  // In campaign digests and briefs an empty list is the bare word, without the backquotes that
  // listed values get.
  EXPECT_TRUE(has_line(digest, "- Near-neutral calibration scenarios: none"));
  EXPECT_TRUE(has_line(digest, "- Baseline: `mu_hat = 1.000000` and `sigma = 0.500000`"));
  EXPECT_TRUE(digest.ends_with("| model |\n"));
  const std::string brief = value_of(render_calibration_campaign_brief_markdown(brief_b()));
  EXPECT_TRUE(has_line(brief, "- POI: `xs`"));
  EXPECT_TRUE(has_line(brief, "- Artifacts with near-neutral calibration: none"));
  EXPECT_TRUE(brief.ends_with("| 0 | - |\n"));

  // Parity digests put "none" inside the code span.
  auto report = scenario_parity();
  // The scenario is dropped before the digest is computed, so both lists below are those of the
  // shortened report.
  report.scenarios.pop_back();
  const std::string parity_digest = value_of(
      render_scenario_study_solver_parity_digest_markdown(value_of(digest_scenario_study_solver_parity(report))));
  EXPECT_TRUE(has_line(parity_digest, "- Supported-systematics mismatches: `none`"));
  EXPECT_TRUE(has_line(parity_digest, "- Perturbative overlap failures: `none`"));

  // One family: no pairwise table and nothing after the family table.
  const std::string matrix = value_of(render_calibration_campaign_family_matrix_markdown(matrix_2()));
  // The header cell stands for the whole pairwise table: with a single family there is no pair to
  // compare.
  EXPECT_EQ(matrix.find("| LHS |"), std::string::npos);
  EXPECT_TRUE(matrix.ends_with("| no |\n"));
  EXPECT_TRUE(has_line(matrix, "- POI: `xs`"));

  // A family without entries shows -inf; cells are not escaped.
  auto empty = brief_b();
  // Only the entries go; the brief's other fields stay, which is why the expected row still names
  // `dusk` beside the -inf values.
  empty.entries.clear();
  const auto with_pipe = value_of(build_calibration_campaign_family_report({{"a|b", empty}}));
  const std::string family = value_of(render_calibration_campaign_family_report_markdown(with_pipe));
  // The pipe in the family name reaches the row as it is, so a Markdown viewer would see one cell
  // more than the header has.
  EXPECT_TRUE(has_line(family, "| a|b | xs | dusk | dusk | -inf | dusk | -inf | no | - |"));
  EXPECT_TRUE(has_line(family, "- Families with mixed POIs: none"));

  // A parity report without scenarios ends with its separator line; a seed
  // list renders one code span per seed.
  auto campaign = campaign_parity();
  campaign.scenarios.clear();
  campaign.seeds = {7, 42};
  const std::string parity = value_of(render_calibration_campaign_solver_parity_markdown(campaign));
  EXPECT_TRUE(has_line(parity, "- Seeds: `7`, `42`"));
  // With no rows the separator, newline included, is the last thing written.
  EXPECT_TRUE(parity.ends_with("| --- | --- | --- | ---: | ---: | ---: | ---: | --- | --- |\n"));
  campaign.seeds.clear();
  // No seeds give an empty code span, two backquotes side by side, and not the word "none".
  EXPECT_TRUE(has_line(value_of(render_calibration_campaign_solver_parity_markdown(campaign)), "- Seeds: ``"));
}

TEST(CombinationMarkdown, NumberCells) {
  auto report = scenario_parity();
  // With one scenario left, the edited row is the last line and ends_with can check it whole.
  report.scenarios.resize(1);
  auto& e = report.scenarios[0];
  e.mu_abs_diff = 0.5;
  // Far below the sixth decimal, so the cell reads 0.000000; an absent value, as for q_star below,
  // reads "-" instead, which keeps the two apart.
  e.sigma_abs_diff = 1e-9;
  e.sigma_rel_diff = std::numeric_limits<double>::quiet_NaN();
  e.q_star_abs_diff.reset();
  const std::string text = value_of(render_scenario_study_solver_parity_markdown(report));
  EXPECT_TRUE(
      text.ends_with("| s1 | analytic_perturbative_order_eps2 | numerical_profile_gvm_original_theta | 0.500000 | "
                     "0.000000 | NaN | - | yes |\n"))
      << text;
  // A tie below zero keeps its sign.
  auto m = matrix_1();
  m.pairwise.resize(1);
  // The magnitude is under 5e-7, half of the last printed digit, so all digits round to zero and
  // only the sign is left to show.
  m.pairwise[0].lhs_fit_minus_rhs = -5e-13;
  m.pairwise[0].lhs_calibration_minus_rhs = std::numeric_limits<double>::infinity();
  const std::string matrix = value_of(render_calibration_campaign_family_matrix_markdown(m));
  // The two edited fields are neighbouring cells, so one search checks both.
  EXPECT_NE(matrix.find("| -0.000000 | inf |"), std::string::npos);
}

TEST(CombinationMarkdown, RenderersRefuseOtherDocuments) {
  // An accepted document yields "ok", so a renderer that stops checking the version fails with a
  // readable difference instead of reading an error that is not there.
  auto msg = [](const auto& r) { return r ? std::string("ok") : r.error().to_string(); };
  auto scenario = scenario_parity();
  // A near miss on purpose: this name belongs to a digest but shares a long beginning with the
  // parity study's subject, so a comparison by prefix could let it through.
  scenario.schema_version = "tarvelin_measurement_combination_scenario_study_solver_parity_digest_v0";
  auto campaign = campaign_parity();
  campaign.schema_version = "x";
  // Both digests are built from valid reports and only then given a wrong version, so the version
  // is the only reason to refuse them.
  auto scenario_digest = value_of(digest_scenario_study_solver_parity(scenario_parity()));
  scenario_digest.schema_version = "x";
  auto campaign_digest = value_of(digest_calibration_campaign_solver_parity(campaign_parity()));
  campaign_digest.schema_version = "x";
  EXPECT_EQ(msg(render_scenario_study_solver_parity_markdown(scenario)),
            "Validation error: unsupported scenario-study solver parity schema_version "
            "'tarvelin_measurement_combination_scenario_study_solver_parity_digest_v0'");
  EXPECT_EQ(msg(render_calibration_campaign_solver_parity_markdown(campaign)),
            "Validation error: unsupported calibration-campaign solver parity schema_version 'x'");
  EXPECT_EQ(msg(render_scenario_study_solver_parity_digest_markdown(scenario_digest)),
            "Validation error: unsupported scenario-study solver parity digest schema_version 'x'");
  EXPECT_EQ(msg(render_calibration_campaign_solver_parity_digest_markdown(campaign_digest)),
            "Validation error: unsupported calibration-campaign solver parity digest schema_version 'x'");
}

}  // namespace
}  // namespace qx::combination_studies
