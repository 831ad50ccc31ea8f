// The uncertainty breakdown, pie, separation, summary, ranking, profile and
// yields builders on their worked cases.
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "inference/poi_uncertainty_split.hpp"
#include "inference/profile_likelihood.hpp"
#include "inference/ranking.hpp"
#include "viz/composition.hpp"
#include "viz/scan_curves.hpp"
#include "viz/uncertainty.hpp"
#include "viz/yields.hpp"
#include "viz_fixture.hpp"

namespace qx::viz {
namespace {

using testing::parameter;
using testing::plain_model;

TEST(UncertaintyGroups, NamesUnderBothPolicies) {
  struct Row {
    const char* name;
    const char* prefix;
    const char* category;
  };
  // The category policy falls back to the prefix when no category fits, as for JES_eta. Prefixes
  // keep their case, so LUMI_2018 gives LUMI, yet a bare Lumi gives lumi. Names of gamma
  // statistics go to stat under both policies, while Gamma_x keeps its prefix. A leading
  // underscore leaves an empty group name.
  const Row rows[] = {
      {"alpha_JES", "alpha", "alpha"},
      {"JES_eta", "JES", "JES"},
      {"JES", "JES", "JES"},
      {"lumi_2018", "lumi", "lumi"},
      {"Lumi", "lumi", "lumi"},
      {"LUMI_2018", "LUMI", "lumi"},
      {"gamma_stat_SR_bin_0", "stat", "stat"},
      {"gammaStatSR", "stat", "stat"},
      {"Gamma_x", "Gamma", "Gamma"},
      {"alpha_PDF4LHC", "alpha", "pdf"},
      {"alpha_syst_JES", "alpha", "pdf"},
      {"alpha_muR", "alpha", "scale"},
      {"QCDscale_ttbar", "QCDscale", "scale"},
      {"_x", "", ""},
      {"", "", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(uncertainty_group_name(r.name, "prefix_1"), r.prefix) << r.name;
    EXPECT_EQ(uncertainty_group_name(r.name, "category_v1"), r.category) << r.name;
    // The policy name in upper case must select the same grouping.
    EXPECT_EQ(uncertainty_group_name(r.name, "PREFIX_1"), r.prefix) << r.name;
  }
}

TEST(UncertaintyBuilder, ImpactsGroupsAndOrder) {
  const double nan = std::nan("");
  // A parameter's impact is the larger absolute shift of its two sides, so alpha_a and alpha_b
  // both give 0.5. The last two lists are shorter than the names and the build still succeeds:
  // only the names and the shifts have to agree in length.
  RankingArtifact ranking{{"alpha_a", "alpha_b", "JES", "jes", "beta_x", "b_y", "n_z"},
                          {0.3, -0.5, 0.1, 0.1, nan, 0.2, nan},
                          {-0.5, 0.3, 0.0, 0.0, 0.2, 0.0, nan},
                          {},
                          {1.0},
                          std::nullopt};
  // A thread count of 0 is recorded as 1, and the policy is recorded as the caller spelled it.
  auto art = build_uncertainty_artifact(ranking, "PREFIX_1", 0);
  ASSERT_TRUE(art) << art.error().to_string();
  EXPECT_EQ(art->grouping_policy, "PREFIX_1");
  EXPECT_EQ(art->meta.parity_mode.threads, 1u);
  ASSERT_EQ(art->groups.size(), 6u);
  EXPECT_EQ(art->groups[0].name, "alpha");
  // Parameters of one group add in quadrature: the root of 0.25 + 0.25 is about 0.707.
  EXPECT_DOUBLE_EQ(art->groups[0].impact, 0.5 * std::sqrt(2.0));
  EXPECT_EQ(art->groups[0].n_parameters, 2u);
  // 0.2 from the non-NaN side; b and beta tie and go by name.
  EXPECT_EQ(art->groups[1].name, "b");
  EXPECT_EQ(art->groups[2].name, "beta");
  EXPECT_EQ(art->groups[2].impact, 0.2);
  // JES and jes are two groups; equal impacts by byte order (upper first).
  EXPECT_EQ(art->groups[3].name, "JES");
  EXPECT_EQ(art->groups[4].name, "jes");
  EXPECT_EQ(art->groups[5].name, "n");
  // Both shifts of n_z are NaN, so the group has no impact. It is sorted after all the numbers,
  // and it makes the total NaN too.
  EXPECT_TRUE(std::isnan(art->groups[5].impact));
  EXPECT_TRUE(std::isnan(art->total));

  auto empty = build_uncertainty_artifact(RankingArtifact{}, "category_v1", 8);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->groups.empty());
  // No parameters is a valid input with a total of exactly 0, not an error.
  EXPECT_EQ(empty->total, 0.0);
  EXPECT_EQ(empty->meta.parity_mode.threads, 8u);

  // Two names but only one upward shift, so the builder must refuse the ranking and not read past
  // the shorter list.
  RankingArtifact short_up{{"a", "b"}, {0.1}, {0.1, 0.2}, {}, {}, std::nullopt};
  auto bad = build_uncertainty_artifact(short_up, "prefix_1", 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Validation error: ranking arrays length mismatch");
}

// The split of the fit's uncertainty of the parameter of interest, on a
// covariance whose inverse H is known: H = [[4, 1, 1], [1, 2, 0.5],
// [1, 0.5, 3]] over (mu, a free factor, a constrained parameter), det 19,
// plus a held parameter (zero variance) that takes no part.
// stat^2 = 1 / 4, (stat + free)^2 = ((H over mu and the factor)^-1)_00 = 2 / 7,
// total^2 = C_00 = 5.75 / 19.
TEST(UncertaintyBuilder, SplitOfTheFitUncertainty) {
  // The inverse of H multiplied by its determinant, row by row, which is why each entry is divided
  // by 19 below. The first entry is 2 * 3 - 0.5 * 0.5 = 5.75.
  const std::vector<double> c3 = {5.75, -2.5, -1.5, -2.5, 11.0, -1.0, -1.5, -1.0, 7.0};
  inference::FitResult fit;
  fit.parameters = {1.0, 1.0, 0.0, 2.0};
  fit.covariance = std::vector<double>(16, 0.0);
  for (std::size_t i = 0; i < 3; ++i) {
    // The source has rows of 3 and the target rows of 4. The last row and column are left at zero,
    // and that is what marks the fourth parameter as held.
    for (std::size_t j = 0; j < 3; ++j) (*fit.covariance)[i * 4 + j] = c3[i * 3 + j] / 19.0;
  }
  // The flags say which parameters are constrained, one per parameter in fit order. The held
  // parameter is flagged as well, so the count of one below shows that it is dropped for its zero
  // variance.
  const auto split = inference::split_poi_uncertainty(fit, 0, {false, false, true, true});
  ASSERT_TRUE(split);
  EXPECT_NEAR(split->total, std::sqrt(5.75 / 19.0), 1e-14);
  EXPECT_NEAR(split->data_statistics, 0.5, 1e-14);
  // Each part is the root of a difference of variances: 0.2857 - 0.25 gives about 0.189 here, and
  // 0.3026 - 0.2857 gives about 0.130 below. The squares of the three parts therefore add up to
  // the squared total.
  EXPECT_NEAR(split->free_parameters, std::sqrt(2.0 / 7.0 - 0.25), 1e-14);
  EXPECT_NEAR(split->constrained, std::sqrt(5.75 / 19.0 - 2.0 / 7.0), 1e-14);
  EXPECT_EQ(split->n_free, 1u);
  EXPECT_EQ(split->n_constrained, 1u);  // the held parameter is not counted
  // Fifteen entries cannot form a matrix over four parameters, so the split must give no result.
  fit.covariance->pop_back();
  EXPECT_FALSE(inference::split_poi_uncertainty(fit, 0, {false, false, true, true}));  // wrong length

  // The breakdown takes the fit's uncertainty as its total: with a split,
  // three components; without, the remainder over the groups' quadrature
  // sum (0.5 here), 0 when the groups exceed it; a total that is not
  // finite leaves the groups' quadrature sum and no components.
  const RankingArtifact ranking{{"alpha_a", "lumi"}, {0.3, 0.4}, {-0.1, 0.2}, {}, {}, std::nullopt};
  // The three parts are consistent with the total: 1.44 + 0.09 + 0.16 = 1.69, which is 1.3
  // squared.
  const inference::PoiUncertaintySplit parts{1.3, 1.2, 0.3, 0.4, 2, 5};
  auto with_split = build_uncertainty_artifact(ranking, "prefix_1", 1, PoiFitUncertainty{1.3, parts});
  ASSERT_TRUE(with_split && with_split->components);
  EXPECT_EQ(with_split->total, 1.3);
  // The names and their order are part of what is written. Data statistics counts no parameters;
  // the other two rows carry the split's counts of 2 and 5.
  const std::vector<std::tuple<std::string, double, std::uint64_t>> want = {
      {"data statistics", 1.2, 0}, {"free parameters, constrained ones fixed", 0.3, 2}, {"constrained parameters, combined", 0.4, 5}};
  ASSERT_EQ(with_split->components->size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    const auto& row = (*with_split->components)[k];
    EXPECT_EQ(row.name, std::get<0>(want[k]));
    EXPECT_EQ(row.impact, std::get<1>(want[k]));
    EXPECT_EQ(row.n_parameters, std::get<2>(want[k]));
  }
  struct Case {
    double sigma;
    double remainder;  // NaN: no components
    double total;
  };
  // For 1.3 the remainder is the root of 1.69 - 0.25, which is 1.2. For 0.4 the difference is
  // negative, so the remainder is 0 while the total stays 0.4. For NaN the total falls back to the
  // groups' 0.5.
  for (const Case& c : {Case{1.3, 1.2, 1.3}, Case{0.4, 0.0, 0.4}, Case{std::nan(""), std::nan(""), 0.5}}) {
    auto art = build_uncertainty_artifact(ranking, "prefix_1", 1, PoiFitUncertainty{c.sigma, std::nullopt});
    ASSERT_TRUE(art);
    EXPECT_NEAR(art->total, c.total, 1e-15) << c.sigma;
    ASSERT_EQ(art->components.has_value(), !std::isnan(c.remainder)) << c.sigma;
    // The NaN case ends here, since it has no components to look at.
    if (!art->components) continue;
    ASSERT_EQ(art->components->size(), 1u);
    EXPECT_EQ((*art->components)[0].name, "remainder (statistics, free parameters, correlations)");
    EXPECT_NEAR((*art->components)[0].impact, c.remainder, 1e-15) << c.sigma;
  }

  // The components are read back from the object form; the positional form
  // keeps exactly its five fields.
  auto back = UncertaintyBreakdownArtifact::deserialize(testing::pretty(*with_split->to_value()));
  ASSERT_TRUE(back && back->components) << (back ? "no components" : back.error().to_string());
  EXPECT_EQ((*back->components)[2].name, "constrained parameters, combined");
  // The list holds the schema, meta block, policy, groups and total in that order. It has no place
  // for components, so they must come back absent and not as an empty list.
  auto positional = UncertaintyBreakdownArtifact::deserialize(
      R"(["v", {"tool": "t", "tool_version": "0", "created_unix_ms": 0, "parity_mode": {"threads": 1, "stable_ordering": true}}, "p", [], 0.5])");
  ASSERT_TRUE(positional) << positional.error().to_string();
  EXPECT_FALSE(positional->components);
}

TEST(PieBuilder, SlicesTotalsAndOrder) {
  // Each channel is one case: ordinary yields, a tie, a zero total, a negative total, a sample
  // without bins and a channel without samples. The checks below use the positions, so a new case
  // belongs at the end.
  const auto model = plain_model({{"A", {{"s1", {10, 20}}, {"s2", {50}}, {"s3", {20}}}, {}},
                                  {"tie", {{"x", {5}}, {"y", {5}}}, {}},
                                  {"zero", {{"x", {0}}, {"y", {0}}}, {}},
                                  {"neg", {{"x", {10}}, {"y", {-20}}}, {}},
                                  {"nobins", {{"x", {}}}, {}},
                                  {"empty", {}, {}}});
  // The model has no parameters, so an empty vector is the right length.
  auto art = build_pie_artifact(model, {});
  ASSERT_TRUE(art) << art.error().to_string();
  const auto& a = art->channels[0];
  EXPECT_EQ(a.total_yield, 100.0);
  ASSERT_EQ(a.slices.size(), 3u);
  // Slices go by falling yield and not by model order: s2 has 50, s1 has 10 + 20 = 30 and s3 has
  // 20, out of 100.
  EXPECT_EQ(a.slices[0].sample_name, "s2");
  EXPECT_EQ(a.slices[0].fraction, 0.5);
  EXPECT_EQ(a.slices[1].sample_name, "s1");
  EXPECT_EQ(a.slices[1].fraction, 0.3);
  EXPECT_EQ(a.slices[2].sample_name, "s3");
  // Both samples yield 5, and x must stay ahead of y so that the output does not vary.
  EXPECT_EQ(art->channels[1].slices[0].sample_name, "x");
  // A total of 0 or below gives fractions of 0. Without that rule the channel neg, with 10 - 20 =
  // -10, would report fractions of -1 and 2.
  for (std::size_t k : {2u, 3u}) {
    const auto& c = art->channels[k];
    EXPECT_EQ(c.slices[0].sample_name, "x");
    EXPECT_EQ(c.slices[0].fraction, 0.0);
    EXPECT_EQ(c.slices[1].fraction, 0.0);
  }
  EXPECT_EQ(art->channels[3].total_yield, -10.0);
  // A sample without bins sums to negative zero. The equality below holds for either sign, so the
  // sign bit needs its own check. The total of a channel without samples is a positive zero
  // instead.
  EXPECT_TRUE(std::signbit(art->channels[4].slices[0].yield_sum));
  EXPECT_EQ(art->channels[4].slices[0].yield_sum, 0.0);
  EXPECT_TRUE(art->channels[5].slices.empty());
  EXPECT_EQ(art->channels[5].total_yield, 0.0);
  EXPECT_FALSE(std::signbit(art->channels[5].total_yield));

  const auto with_param = plain_model({}, {parameter("mu")});
  auto bad = build_pie_artifact(with_param, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Validation error: Parameter length mismatch: expected 1, got 0");
}

TEST(SeparationBuilder, WorkedShapes) {
  struct Row {
    const char* name;
    std::vector<double> signal;
    std::vector<double> background;
    std::vector<double> s_shape;
    std::vector<double> b_shape;
    double separation;
  };
  // Each histogram is divided by its own sum, and the separation is half the sum of (s - b)^2 / (s
  // + b). Crossed: 0.5 * (0.25 + 0.25) = 0.25. Bins empty in both shapes add nothing. The negative
  // signal sums to -2, so its shape is all zeros and only the background is left: 0.5 * (0.5 +
  // 0.5) = 0.5.
  const Row rows[] = {
      {"crossed", {1, 3}, {3, 1}, {0.25, 0.75}, {0.75, 0.25}, 0.25}, {"disjoint", {2, 0}, {0, 5}, {1, 0}, {0, 1}, 1.0},
      {"equal", {2, 3}, {2, 3}, {0.4, 0.6}, {0.4, 0.6}, 0.0},        {"all zero", {0, 0}, {0, 0}, {0, 0}, {0, 0}, 0.0},
      {"negative signal", {1, -3}, {1, 1}, {0, 0}, {0.5, 0.5}, 0.5},
  };
  std::vector<testing::PlainChannel> channels;
  for (const Row& r : rows) channels.push_back({r.name, {{"sig", r.signal}, {"bkg", r.background}}, {}});
  const auto model = plain_model(channels);
  // A signal name that matches no sample is ignored. Edges are given for one channel only, and the
  // others get an empty list, not an error.
  auto art = build_separation_artifact(model, {}, {"sig", "nomatch"}, {{"crossed", {0, 1, 2}}});
  ASSERT_TRUE(art) << art.error().to_string();
  for (std::size_t k = 0; k < std::size(rows); ++k) {
    const auto& c = art->channels[k];
    EXPECT_EQ(c.signal_shape, rows[k].s_shape) << rows[k].name;
    EXPECT_EQ(c.background_shape, rows[k].b_shape) << rows[k].name;
    EXPECT_DOUBLE_EQ(c.separation, rows[k].separation) << rows[k].name;
  }
  EXPECT_EQ(art->channels[0].bin_edges, (std::vector<double>{0, 1, 2}));
  EXPECT_TRUE(art->channels[1].bin_edges.empty());

  // No signal names (or "Signal" against "sig"): all background, 0.5.
  for (const ChannelNames& names : {ChannelNames{}, ChannelNames{"Sig"}}) {
    auto bkg_only = build_separation_artifact(model, {}, names, {});
    ASSERT_TRUE(bkg_only);
    EXPECT_EQ(bkg_only->channels[0].signal_shape, (std::vector<double>{0, 0}));
    EXPECT_DOUBLE_EQ(bkg_only->channels[0].separation, 0.5);
  }
  // The mirror case: every sample is signal and the background shape is zero, which again leaves
  // half of 1.
  auto all_signal = build_separation_artifact(model, {}, {"sig", "bkg"}, {});
  ASSERT_TRUE(all_signal);
  EXPECT_DOUBLE_EQ(all_signal->channels[0].separation, 0.5);
  EXPECT_TRUE(build_separation_artifact(plain_model({}), {}, {}, {})->channels.empty());
  EXPECT_FALSE(build_separation_artifact(plain_model({}, {parameter("mu")}), {}, {}, {}));
}

TEST(SmallBuilders, SummaryRankingProfile) {
  auto summary = build_summary_artifact("mu", {});
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->entries.empty());
  EXPECT_EQ(summary->meta.poi_name, "mu");
  // This string and the two below go into the written record, so they are pinned here and a change
  // to any of them must be deliberate.
  EXPECT_EQ(summary->meta.tool, "tarvelin");
  EXPECT_EQ(summary->meta.tool_version, "0.10.1");
  EXPECT_EQ(summary->schema_version, "tarvelin_summary_v0");

  // Each entry becomes one position across the column lists, in the order given. The entry c has
  // the largest shifts and still stays last, so any sorting has to happen before this call.
  std::vector<inference::RankingEntry> entries{
      {"b", 0.1, -0.1, std::nan(""), 0.9}, {"a", 0.3, 0.2, 0.5, 1.0}, {"c", -1.0, 2.0, 0.0, 0.5}};
  const RankingArtifact ranking = RankingArtifact::from_entries(entries);
  EXPECT_EQ(ranking.names, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(ranking.delta_mu_down, (std::vector<double>{-0.1, 0.2, 2.0}));
  EXPECT_TRUE(std::isnan(ranking.pull[0]));
  EXPECT_TRUE(RankingArtifact::from_entries({}).names.empty());

  inference::ProfileScanResult scan;
  scan.poi_index = 3;
  scan.mu_hat = 1.0;
  scan.nll_hat = 10.0;
  // The curve copies q from the scan but works out twice the NLL difference itself from nll_hat =
  // 10, for example 2 * (12.5 - 10) = 5.
  scan.points = {{0.5, 0.0, 10.5, true, 5}, {1.5, 5.0, 12.5, true, 6}, {2.0, 0.0, 9.99, false, 1000}};
  const ProfileCurveArtifact curve = build_profile_curve_artifact(scan);
  EXPECT_EQ(curve.poi_index, 3u);
  EXPECT_EQ(curve.twice_delta_nll[0], 1.0);  // below mu_hat: q 0, the NLL difference kept
  EXPECT_EQ(curve.q_mu_values[0], 0.0);
  EXPECT_EQ(curve.twice_delta_nll[1], 5.0);
  // A point below the fitted minimum keeps its negative value, 2 * (9.99 - 10) = -0.02, and is not
  // clamped to 0. The tolerance is there because 9.99 has no exact double.
  EXPECT_NEAR(curve.twice_delta_nll[2], -0.02, 1e-12);
  // A point that did not converge stays in the curve with its flag and iteration count, so the
  // lists keep the length of the scan.
  EXPECT_FALSE(curve.points[2].converged);
  EXPECT_EQ(curve.points[2].n_iter, 1000u);
  EXPECT_EQ(curve.mu_values, (std::vector<double>{0.5, 1.5, 2.0}));
  const ProfileCurveArtifact empty = build_profile_curve_artifact(inference::ProfileScanResult{{}, 2, 0.5, 3.0});
  EXPECT_TRUE(empty.points.empty() && empty.mu_values.empty());
  EXPECT_EQ(empty.nll_hat, 3.0);
}

TEST(YieldsBuilder, SumsBlindingAndOrder) {
  // A has two samples and two counts, B has neither, and C is the channel to be blinded. Sums over
  // bins give 4 + 5 = 9 for the data of A and 1.5 + 2.5 = 4 for its first sample.
  const auto model =
      plain_model({{"A", {{"s1", {1.5, 2.5}}, {"s2", {3}}}, {4, 5}}, {"B", {}, {}}, {"C", {{"s", {1}}}, {7}}});
  // A name that matches no channel is ignored and does not make the build fail.
  const ChannelNames blinded{"C", "not_a_channel"};
  auto art = build_yields_artifact(model, {}, {}, 0, &blinded);
  ASSERT_TRUE(art) << art.error().to_string();
  ASSERT_EQ(art->channels.size(), 3u);
  const auto& a = art->channels[0];
  EXPECT_EQ(a.data, 9.0);
  // For an open channel the flag is absent, not false.
  EXPECT_FALSE(a.data_is_blinded.has_value());
  EXPECT_EQ(a.samples[0].prefit, 4.0);
  EXPECT_EQ(a.samples[1].postfit, 3.0);
  const auto& b = art->channels[1];
  EXPECT_TRUE(b.samples.empty());
  EXPECT_TRUE(std::signbit(b.data));  // the sum of no counts is -0.0
  const auto& c = art->channels[2];
  EXPECT_TRUE(std::isnan(c.data));  // written as null: no count stands in for the hidden one
  EXPECT_EQ(c.data_is_blinded, true);
  // Blinding hides the data count only; the predicted yields of the channel are still reported.
  EXPECT_EQ(c.total_postfit, 1.0);
  EXPECT_EQ(art->meta.parity_mode.threads, 1u);

  // An empty list blinds nothing, so the same channel C now shows its count of 7.
  const ChannelNames none;
  auto unblinded = build_yields_artifact(model, {}, {}, 2, &none);
  ASSERT_TRUE(unblinded);
  EXPECT_EQ(unblinded->channels[2].data, 7.0);
  EXPECT_TRUE(build_yields_artifact(plain_model({}), {}, {}, 1, nullptr)->channels.empty());
}

}  // namespace
}  // namespace qx::viz
