// The post-processing chain on hand-made campaigns whose ranks, labels,
// leaders and relations are worked out by hand here (see fixtures.hpp for
// the numbers): campaign -> digest -> brief -> family report -> family
// matrix -> portfolio -> portfolio stability.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace qx::combination_studies {
namespace {

using namespace testing;
using Strings = std::vector<std::string>;

// Feeds small fixture campaigns through each stage of the chain and compares ranks, labels,
// leaders, tie handling and refusal texts with literals written out here. The fixtures build every
// later document from the earlier ones, so changing one number in a campaign moves expectations in
// several tests at once. Ordering follows one rule throughout: the higher value goes first, and
// equal values are ordered by name. The tests share no mutable state; a test that needs an odd
// document edits its own copy before passing it on.
struct DigestRow {
  const char* name;
  std::uint64_t fit_rank;
  std::uint64_t calibration_rank;
  const char* label;
  double center;
};

TEST(CombinationChain, CampaignDigestsRankAndLabelByHand) {
  // One campaign with its expected digest. The rows stand in the order of the campaign's
  // scenarios, not in rank order, because the loop below pairs them by index.
  struct Case {
    const char* what;
    MeasurementCombinationCalibrationCampaignReport campaign;
    std::vector<DigestRow> rows;
    Strings near_neutral;
    // Expected from the campaign aggregate, which goes by interval width, while the rank and label
    // in a row go by the sigma ratio. In night the widths are 1.4 / 1.6 / 1.0, so beta is named
    // here although alpha holds fit rank 1.
    const char* dominant_fit;
    const char* dominant_calibration;
  };
  // night: fit ratios 1.5 / 1.2 / 1.1, calibration maxima 1.3 / 1.0005 / 1.2,
  // centres 1.2 / 1.0 / 1.1; the widest interval belongs to beta.
  // day: fit 1.8 / 1.2, calibration maxima 1.0 / 1.25, centres 1.0 / 1.15.
  const std::vector<Case> cases = {
      {"night",
       night_campaign(),
       {{"alpha", 1, 1, "dominant-fit-and-calibration", 1.2000000000000002},
        {"beta", 2, 3, "calibration-neutral", 1.0},
        {"gamma", 3, 2, "secondary:gamma", 1.1}},
       {"beta"},
       "beta",
       "alpha"},
      {"day",
       day_campaign(),
       {{"x", 1, 2, "dominant-fit", 1.0}, {"y", 2, 1, "dominant-calibration", 1.15}},
       {"x"},
       "x",
       "y"},
      {"dusk", dusk_campaign(), {{"solo", 1, 1, "dominant-fit-and-calibration", 1.5}}, {}, "solo", "solo"},
  };
  for (const Case& c : cases) {
    const auto d = digest_of(c.campaign);
    // Fatal on purpose: the loop indexes d.scenarios by the expected row count, and a refused
    // digest comes back from value_of as an empty document.
    ASSERT_EQ(d.scenarios.size(), c.rows.size()) << c.what;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const auto& row = d.scenarios[i];
      EXPECT_EQ(row.name, c.rows[i].name) << c.what;
      EXPECT_EQ(row.fit_rank_by_sigma, c.rows[i].fit_rank) << row.name;
      EXPECT_EQ(row.calibration_rank_by_sigma_ratio, c.rows[i].calibration_rank) << row.name;
      // Rank 1 takes precedence over neutrality in the label. In day, x has centre 1.0 but is
      // labelled dominant-fit because its ratio 1.8 leads; beta has no rank 1, so its centre of
      // 1.0 makes it calibration-neutral.
      EXPECT_EQ(row.label, c.rows[i].label) << row.name;
      // The centre is the midpoint of the calibration extremes: alpha gives (1.1 + 1.3) / 2, which
      // in binary lands just above 1.2. The comparison allows 4 ULPs, so the last digit of the
      // literal is not critical.
      EXPECT_DOUBLE_EQ(row.calibration_mean_sigma_star_to_sigma_ratio_center, c.rows[i].center) << row.name;
      // Ties the two digest fields together instead of using a literal: for alpha, a ratio of 1.5
      // must give a delta of 0.5.
      EXPECT_DOUBLE_EQ(row.fit_sigma_delta_from_baseline, row.fit_sigma_ratio_to_baseline - 1.0) << row.name;
    }
    // This list goes by the centre alone, not by the label, so x appears in it for day despite
    // being labelled dominant-fit.
    EXPECT_EQ(d.aggregate.near_neutral_calibration_scenarios, c.near_neutral) << c.what;
    EXPECT_EQ(d.aggregate.n_calibration_neutral_scenarios, c.near_neutral.size()) << c.what;
    EXPECT_EQ(d.dominant_fit_scenario, c.dominant_fit) << c.what;
    EXPECT_EQ(d.dominant_calibration_scenario, c.dominant_calibration) << c.what;
    EXPECT_EQ(d.aggregate.n_scenarios, c.rows.size());
    EXPECT_EQ(d.source_schema_version, c.campaign.schema_version);
  }
}

TEST(CombinationChain, DigestEdgeRules) {
  // Equal fit ratios: the name that sorts first takes rank 1; centres 0.0005
  // away from 1 (above or below) are neutral, 0.002 away are not.
  auto c =
      campaign("mu", {campaign_scenario("b", 1.0, 1.0, 1.0005, 1.0005), campaign_scenario("a", 1.0, 1.0, 1.002, 1.002),
                      campaign_scenario("c", 0.5, 1.0, 0.9995, 0.9995), campaign_scenario("top", 0.4, 1.0, 3.0, 3.0)});
  // Sorted by fit ratio the scenarios are a (1.0), b (1.0), c (0.5), top (0.4); by calibration
  // maximum they are top (3.0), a (1.002), b (1.0005), c (0.9995). The digest keeps the input
  // order, so index 0 is b.
  const auto d = digest_of(c);
  EXPECT_EQ(d.scenarios[0].fit_rank_by_sigma, 2u);
  EXPECT_EQ(d.scenarios[1].fit_rank_by_sigma, 1u);
  EXPECT_EQ(d.scenarios[0].label, "calibration-neutral");
  // The label alone would not show that a is outside the neutral band, since rank 1 hides
  // neutrality. Its absence from the near-neutral list below shows it.
  EXPECT_EQ(d.scenarios[1].label, "dominant-fit");
  EXPECT_EQ(d.scenarios[2].label, "calibration-neutral");
  EXPECT_EQ(d.scenarios[3].label, "dominant-calibration");
  EXPECT_EQ(d.aggregate.near_neutral_calibration_scenarios, (Strings{"b", "c"}));

  // Scenarios sharing a name carry the larger of their ranks.
  auto shared = campaign("mu", {campaign_scenario("s", 3.0, 1.0, 1.0, 1.0), campaign_scenario("t", 2.0, 1.0, 1.0, 1.0),
                                campaign_scenario("s", 1.0, 1.0, 1.0, 1.0)});
  // Sorted by fit, s holds positions 1 and 3 and t position 2. Ranks are looked up by name, so
  // both s rows report 3, even the one with the highest ratio, 3.0.
  const auto ds = digest_of(shared);
  EXPECT_EQ(ds.scenarios[0].fit_rank_by_sigma, 3u);
  EXPECT_EQ(ds.scenarios[2].fit_rank_by_sigma, 3u);
  EXPECT_EQ(ds.scenarios[1].fit_rank_by_sigma, 2u);
  // The calibration maxima are all 1.0, so names decide: s, s, t. The shared name then carries
  // rank 2, and with no rank 1 on either side the centre of 1.0 decides the label.
  EXPECT_EQ(ds.scenarios[0].label, "calibration-neutral");
}

// Covers a brief with one common POI, a brief with two POIs, and a tie between entries. Leaders at
// this level are campaign labels, not scenario names.
TEST(CombinationChain, BriefsTakeLeadersAndPoisByHand) {
  const auto a = brief_a();
  EXPECT_EQ(a.shared_poi, std::optional<std::string>("mu"));
  EXPECT_EQ(a.pois, Strings{"mu"});
  EXPECT_EQ(a.aggregate.labels, (Strings{"night", "day"}));
  EXPECT_EQ(a.aggregate.highest_fit_inflation_label, "day");            // 1.8 against 1.5
  EXPECT_EQ(a.aggregate.highest_calibration_inflation_label, "night");  // 1.3 against 1.25
  EXPECT_EQ(a.aggregate.labels_with_near_neutral_calibration, (Strings{"night", "day"}));
  ASSERT_EQ(a.entries.size(), 2u);
  // Carried over from the digest, so it is the widest-interval scenario beta, whereas the fit
  // leader among labels above compares the sigma ratios 1.8 and 1.5.
  EXPECT_EQ(a.entries[0].dominant_fit_scenario, "beta");
  EXPECT_EQ(a.entries[0].near_neutral_calibration_scenarios, Strings{"beta"});
  EXPECT_DOUBLE_EQ(a.entries[1].max_calibration_mean_sigma_star_to_sigma_ratio, 1.25);

  const auto c = brief_c();
  // One differing POI is enough to leave the shared POI unset; the list then names both.
  EXPECT_EQ(c.shared_poi, std::nullopt);
  EXPECT_EQ(c.pois, (Strings{"mu", "xs"}));
  EXPECT_EQ(c.aggregate.highest_fit_inflation_label, "night");
  EXPECT_EQ(c.aggregate.highest_calibration_inflation_label, "dusk");
  // dusk is left out because its only scenario has the centre (1.4 + 1.6) / 2 = 1.5.
  EXPECT_EQ(c.aggregate.labels_with_near_neutral_calibration, Strings{"night"});

  // Equal maxima: the label that sorts first leads.
  const auto d = digest_of(dusk_campaign());
  // zeta is passed first with the same digest as eta, so a leader chosen by input order would be
  // zeta and fail the check.
  const auto tie = value_of(build_calibration_campaign_brief({{"zeta", d}, {"eta", d}}));
  EXPECT_EQ(tie.aggregate.highest_fit_inflation_label, "eta");
}

TEST(CombinationChain, FamilyReportByHand) {
  const auto r = family_report();
  EXPECT_EQ(r.shared_poi, std::nullopt);
  EXPECT_EQ(r.pois, (Strings{"mu", "xs"}));
  const auto& agg = r.aggregate;
  EXPECT_EQ(agg.n_families, 3u);
  // Counts campaigns per family, 2 + 1 + 2, so night and dusk count again in fam_c although other
  // families already hold them.
  EXPECT_EQ(agg.n_total_artifacts, 5u);
  EXPECT_EQ(agg.family_labels, (Strings{"fam_a", "fam_b", "fam_c"}));
  EXPECT_EQ(agg.family_with_highest_fit_inflation, "fam_a");  // 1.8
  // fam_b and fam_c both reach 1.6: the label that sorts first.
  EXPECT_EQ(agg.family_with_highest_calibration_inflation, "fam_b");
  EXPECT_EQ(agg.families_with_mixed_pois, Strings{"fam_c"});
  EXPECT_EQ(agg.families_with_near_neutral_calibration, (Strings{"fam_a", "fam_c"}));
  const auto& a = r.families[0];
  EXPECT_EQ(a.highest_fit_inflation_artifact, "day");
  EXPECT_DOUBLE_EQ(a.highest_fit_inflation_value, 1.8);
  EXPECT_EQ(a.highest_calibration_inflation_artifact, "night");
  EXPECT_EQ(a.artifact_labels, (Strings{"night", "day"}));
  const auto& c = r.families[2];
  EXPECT_TRUE(c.has_mixed_pois);
  EXPECT_EQ(c.highest_fit_inflation_artifact, "night");
  EXPECT_EQ(c.highest_calibration_inflation_artifact, "dusk");
  EXPECT_FALSE(r.families[1].has_mixed_pois);

  // A brief without entries: -inf values and the aggregate's leader names.
  auto empty = brief_b();
  // Clears the entries but leaves the aggregate from the original build, so the two parts
  // disagree. The values then have nothing to take a maximum over, while the leader's name is
  // still read from the aggregate.
  empty.entries.clear();
  const auto e = value_of(build_calibration_campaign_family_report({{"only", empty}}));
  EXPECT_EQ(e.families[0].highest_fit_inflation_value, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(e.families[0].highest_fit_inflation_artifact, "dusk");
  // A sole family leads even at minus infinity; the choice of leader does not require a finite
  // value.
  EXPECT_EQ(e.aggregate.family_with_highest_fit_inflation, "only");
}

// Ranks and pairwise relations treat equality differently. Ranks break a tie by label, so fam_b
// and fam_c get calibration ranks 1 and 2 at 1.6 each, while their pairwise relation compares the
// values and reports a tie.
TEST(CombinationChain, FamilyMatrixByHand) {
  const auto m = matrix_1();
  // Joint severities: fam_a 1.8 * 1.3, fam_b 1.2 * 1.6, fam_c 1.5 * 1.6.
  struct Row {
    const char* label;
    std::uint64_t fit, calibration, joint;
    double severity;
  };
  // The products are 2.34, 1.92 and 2.4. fam_c therefore leads jointly without leading fit alone
  // or holding calibration rank 1.
  const Row rows[] = {{"fam_a", 1, 3, 2, 1.8 * 1.3}, {"fam_b", 3, 1, 3, 1.2 * 1.6}, {"fam_c", 2, 2, 1, 1.5 * 1.6}};
  ASSERT_EQ(m.families.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m.families[i].label, rows[i].label);
    EXPECT_EQ(m.families[i].fit_rank, rows[i].fit) << rows[i].label;
    EXPECT_EQ(m.families[i].calibration_rank, rows[i].calibration) << rows[i].label;
    EXPECT_EQ(m.families[i].joint_rank, rows[i].joint) << rows[i].label;
    // Exact equality holds because the expected value is the same product of the same two doubles.
    EXPECT_EQ(m.families[i].joint_severity_score, rows[i].severity) << rows[i].label;
  }
  EXPECT_EQ(m.aggregate.fit_order, (Strings{"fam_a", "fam_c", "fam_b"}));
  EXPECT_EQ(m.aggregate.calibration_order, (Strings{"fam_b", "fam_c", "fam_a"}));
  EXPECT_EQ(m.aggregate.joint_order, (Strings{"fam_c", "fam_a", "fam_b"}));
  EXPECT_EQ(m.aggregate.family_with_highest_joint_severity, "fam_c");
  struct Relation {
    const char* lhs;
    const char* rhs;
    const char* fit;
    const char* calibration;
    const char* joint;
  };
  // Each pair appears once, with the earlier family as lhs: (a, b), (a, c), (b, c). The index i in
  // a failure message refers to this order.
  const Relation relations[] = {{"fam_a", "fam_b", "lhs_higher", "rhs_higher", "lhs_higher"},
                                {"fam_a", "fam_c", "lhs_higher", "rhs_higher", "rhs_higher"},
                                {"fam_b", "fam_c", "rhs_higher", "tie", "rhs_higher"}};
  ASSERT_EQ(m.pairwise.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& r = m.pairwise[i];
    EXPECT_EQ(r.lhs, relations[i].lhs);
    EXPECT_EQ(r.rhs, relations[i].rhs);
    EXPECT_EQ(r.fit_dominance, relations[i].fit) << i;
    EXPECT_EQ(r.calibration_dominance, relations[i].calibration) << i;
    EXPECT_EQ(r.joint_dominance, relations[i].joint) << i;
    // The POI sets are {mu}, {xs} and {mu, xs}. A partial overlap, as between fam_a and fam_c,
    // does not count as the same coverage.
    EXPECT_FALSE(r.same_poi_coverage) << i;
  }
  // Signed, lhs minus rhs: 2.34 - 2.4 is about -0.06, which agrees with rhs_higher for this pair.
  EXPECT_DOUBLE_EQ(m.pairwise[1].lhs_joint_minus_rhs, 1.8 * 1.3 - 1.5 * 1.6);
}

TEST(CombinationChain, FamilyMatrixSharedTopLabelLeavesNoLeader) {
  // Two families labelled "dup" at positions 1 and 3 of every order: both
  // carry rank 3, nobody has rank 1 and the joint leader stays empty.
  auto report = family_report();
  report.families[0].label = "dup";
  report.families[2].label = "dup";
  // The values 9, 2 and 1 put the families in input order for fit and calibration, and their
  // products 81, 4 and 1 do the same for the joint order.
  report.families[0].highest_fit_inflation_value = 9.0;
  report.families[0].highest_calibration_inflation_value = 9.0;
  report.families[1].highest_fit_inflation_value = 2.0;
  report.families[1].highest_calibration_inflation_value = 2.0;
  report.families[2].highest_fit_inflation_value = 1.0;
  report.families[2].highest_calibration_inflation_value = 1.0;
  const auto m = value_of(build_calibration_campaign_family_matrix(report));
  EXPECT_EQ(m.families[0].fit_rank, 3u);
  EXPECT_EQ(m.families[2].fit_rank, 3u);
  EXPECT_EQ(m.families[1].fit_rank, 2u);
  // The joint leader is the family holding rank 1. The last position of dup replaces its first,
  // leaving only ranks 2 and 3.
  EXPECT_EQ(m.aggregate.family_with_highest_joint_severity, "");
  // The renderer accepts a matrix without a leader and prints the empty name between its backticks
  // instead of refusing.
  EXPECT_NE(value_of(render_calibration_campaign_family_matrix_markdown(m)).find("- Joint severity leader: ``\n"),
            std::string::npos);
}

TEST(CombinationChain, PortfolioAndStabilityByHand) {
  // p1 holds the matrix of three families and p2 the matrix of fam_b alone, so p2 has maxima 1.2
  // and 1.6 and joint severity 1.92.
  const auto p = portfolio("p1", "p2");
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_DOUBLE_EQ(p.entries[0].max_fit_inflation, 1.8);
  EXPECT_DOUBLE_EQ(p.entries[0].max_joint_severity, 1.5 * 1.6);
  // The family leader is the joint one. The 1.8 two lines up belongs to fam_a, so an entry's
  // maxima need not come from its leader.
  EXPECT_EQ(p.entries[0].family_leader, "fam_c");
  EXPECT_TRUE(p.entries[0].has_mixed_pois);
  EXPECT_EQ(p.entries[1].shared_poi, std::optional<std::string>("xs"));
  EXPECT_EQ(p.aggregate.portfolio_with_highest_fit_inflation, "p1");
  EXPECT_EQ(p.aggregate.portfolio_with_highest_calibration_inflation, "p1");  // 1.6 both: p1 sorts first
  EXPECT_EQ(p.aggregate.portfolio_with_highest_joint_severity, "p1");
  EXPECT_EQ(p.aggregate.portfolios_with_mixed_pois, Strings{"p1"});
  ASSERT_EQ(p.pairwise.size(), 1u);
  EXPECT_EQ(p.pairwise[0].fit_dominance, "lhs_higher");
  EXPECT_EQ(p.pairwise[0].calibration_dominance, "tie");
  EXPECT_EQ(p.pairwise[0].joint_dominance, "lhs_higher");

  // r3 swaps the two matrices under the same labels: another fit and joint
  // leader, reversed fit and joint orders, the same calibration leader.
  const auto s = stability();
  EXPECT_EQ(s.aggregate.reference_run, "r1");
  EXPECT_FALSE(s.aggregate.stable_fit_leader);
  EXPECT_TRUE(s.aggregate.stable_calibration_leader);
  EXPECT_FALSE(s.aggregate.stable_joint_leader);
  EXPECT_FALSE(s.aggregate.stable_fit_order);
  // Both matrices peak at 1.6 in calibration, so the label decides and p1 stays first after the
  // swap. The fit maxima 1.8 and 1.2 differ, so that order follows the matrices.
  EXPECT_TRUE(s.aggregate.stable_calibration_order);
  EXPECT_FALSE(s.aggregate.stable_joint_order);
  // Every run's portfolio spans mu and xs without a shared POI.
  EXPECT_EQ(s.aggregate.runs_with_mixed_pois, (Strings{"r1", "r2", "r3"}));
  // The pairs are (r1, r2), (r1, r3) and (r2, r3). Only the first compares two equal portfolios;
  // the other two involve the swapped r3.
  ASSERT_EQ(s.pairwise.size(), 3u);
  EXPECT_TRUE(s.pairwise[0].same_fit_leader);
  EXPECT_FALSE(s.pairwise[1].same_fit_leader);
  EXPECT_FALSE(s.pairwise[2].same_fit_leader);
  EXPECT_TRUE(s.pairwise[2].same_portfolio_labels);
  EXPECT_FALSE(s.pairwise[2].same_fit_order);
  EXPECT_EQ(s.runs[2].fit_order, (Strings{"p2", "p1"}));
}

// Checks full messages, so rewording an error means updating this table. Builders taking labelled
// documents name the label of the bad one, while functions taking a single document quote only the
// schema.
TEST(CombinationChain, RefusalsOfEveryBuilder) {
  // Takes the document by value, so the valid original stays usable for the other rows.
  auto wrong = [](auto doc) {
    doc.schema_version = "other_v0";
    return doc;
  };
  const auto campaign_err = summarize_calibration_campaign(wrong(night_campaign()));
  auto empty_campaign = night_campaign();
  // The aggregate still describes three scenarios; the refusal has to come from the empty scenario
  // list itself.
  empty_campaign.scenarios.clear();
  const auto d = digest_of(night_campaign());
  const auto b = brief_a();
  const auto f = family_report();
  const auto m = matrix_1();
  const auto p = portfolio("p1", "p2");
  struct Row {
    std::string message;
    std::string expected;
  };
  // Yields "ok" on success, so a document that is wrongly accepted shows up as a readable mismatch
  // and error() is never called on a success.
  auto msg = [](const auto& r) { return r ? std::string("ok") : r.error().to_string(); };
  const std::vector<Row> rows = {
      {msg(campaign_err), "Validation error: unsupported calibration campaign schema_version 'other_v0'"},
      {msg(summarize_calibration_campaign(empty_campaign)),
       "Validation error: calibration campaign summary requires at least one scenario"},
      {msg(build_calibration_campaign_brief({})),
       "Validation error: calibration campaign brief requires at least one digest"},
      {msg(build_calibration_campaign_brief({{"a", d}, {"b", wrong(d)}})),
       "Validation error: unsupported calibration campaign summary schema_version 'other_v0' for 'b'"},
      {msg(render_calibration_campaign_digest_markdown(wrong(d))),
       "Validation error: unsupported calibration campaign summary schema_version 'other_v0'"},
      {msg(render_calibration_campaign_brief_markdown(wrong(b))),
       "Validation error: unsupported calibration campaign brief schema_version 'other_v0'"},
      {msg(build_calibration_campaign_family_report({})),
       "Validation error: calibration campaign family report requires at least one brief"},
      {msg(build_calibration_campaign_family_report({{"a", b}, {"b", wrong(b)}, {"c", b}})),
       "Validation error: unsupported calibration campaign brief schema_version 'other_v0' for 'b'"},
      {msg(render_calibration_campaign_family_report_markdown(wrong(f))),
       "Validation error: unsupported calibration campaign family report schema_version 'other_v0'"},
      {msg(build_calibration_campaign_family_matrix(wrong(f))),
       "Validation error: unsupported calibration campaign family report schema_version 'other_v0'"},
      {msg(render_calibration_campaign_family_matrix_markdown(wrong(m))),
       "Validation error: unsupported calibration campaign family matrix schema_version 'other_v0'"},
      {msg(build_calibration_campaign_portfolio({})),
       "Validation error: calibration campaign portfolio report requires at least one family matrix"},
      {msg(build_calibration_campaign_portfolio({{"a", m}, {"b", wrong(m)}})),
       "Validation error: unsupported calibration campaign family matrix schema_version 'other_v0' for 'b'"},
      {msg(render_calibration_campaign_portfolio_markdown(wrong(p))),
       "Validation error: unsupported calibration campaign portfolio schema_version 'other_v0'"},
      {msg(build_calibration_campaign_portfolio_stability({})),
       "Validation error: calibration campaign portfolio stability report requires at least one portfolio"},
      {msg(build_calibration_campaign_portfolio_stability({{"a", p}, {"b", wrong(p)}})),
       "Validation error: unsupported calibration campaign portfolio schema_version 'other_v0' for 'b'"},
      {msg(render_calibration_campaign_portfolio_stability_markdown(wrong(stability()))),
       "Validation error: unsupported calibration campaign portfolio stability schema_version 'other_v0'"},
  };
  // Non-fatal checks let every row report, even after an earlier one fails.
  for (const Row& r : rows) EXPECT_EQ(r.message, r.expected);
  // The digest's own schema given as a campaign is refused, quoting it.
  EXPECT_EQ(msg(summarize_calibration_campaign([] {
              auto c = night_campaign();
              // This name shares a long prefix with the accepted campaign schema and differs in
              // its ending, so a prefix comparison would not be enough to tell them apart.
              c.schema_version = "tarvelin_measurement_combination_calibration_campaign_summary_v0";
              return c;
            }())),
            "Validation error: unsupported calibration campaign schema_version "
            "'tarvelin_measurement_combination_calibration_campaign_summary_v0'");
}

}  // namespace
}  // namespace qx::combination_studies
