// One small hand-made record of every artifact kind that the program
// writes, holding the cases the writing rules treat specially: absent
// optional fields, NaN and infinite values, blinded channels, empty lists.
#pragma once

#include <cmath>
#include <limits>

#include "viz/records/cls_record.hpp"
#include "viz/records/corr_record.hpp"
#include "viz/records/distributions_record.hpp"
#include "viz/records/gammas_record.hpp"
#include "viz/records/pie_record.hpp"
#include "viz/records/profile_record.hpp"
#include "viz/records/pulls_record.hpp"
#include "viz/records/ranking_record.hpp"
#include "viz/records/separation_record.hpp"
#include "viz/records/summary_record.hpp"
#include "viz/records/uncertainty_record.hpp"
#include "viz/records/yields_record.hpp"

namespace qx::viz::testing {

// Stands in the records below for values that have no number, which the writers must turn into
// null.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A fixed creation time in milliseconds, so the records come out the same on each run.
inline constexpr u128 kTime = 1700000000123;

// SR is an open channel whose second bin is empty, and VR is a blinded one. Each per-bin list has
// one entry fewer than the bin edges, and the two must be changed together.
inline DistributionsArtifact sample_distributions() {
  DistributionsChannelArtifact sr;
  sr.channel_name = "SR";
  sr.bin_edges = {0.0, 1.0, 2.0};
  sr.data_y = {3.0, 0.0};
  // The Garwood interval for a count of 0 has no lower part, so the second entry is 0 while the
  // upper one is 1.841.
  sr.data_yerr_lo = {1.6294, 0.0};
  sr.data_yerr_hi = {2.9179, 1.841};
  sr.data_error_model = "garwood_poisson_68";
  sr.samples = {{"bkg", {2.5, 0.0}, {2.75, 0.0}}};
  // The totals repeat the only sample's prefit and postfit yields, so channel and sample agree.
  sr.total_prefit_y = {2.5, 0.0};
  sr.total_postfit_y = {2.75, 0.0};
  sr.mc_band_prefit = BandEnvelope{{2.0, 0.0}, {3.0, 0.0}};
  sr.mc_band_postfit = BandEnvelope{{2.5, 0.0}, {3.0, 0.0}};
  sr.ratio_policy = {"data", "mc_total_postfit", "nan"};
  // Data over the postfit total: 3 / 2.75 is about 1.09 in the first bin. The second would be 0 /
  // 0, which the "nan" policy above records as NaN.
  sr.ratio_y = {3.0 / 2.75, kNaN};
  sr.ratio_yerr_lo = {1.6294 / 2.75, kNaN};
  sr.ratio_yerr_hi = {2.9179 / 2.75, kNaN};
  // The postfit band is divided by the same total, giving about 0.91 to 1.09 in the first bin.
  sr.ratio_band = BandEnvelope{{2.5 / 2.75, kNaN}, {3.0 / 2.75, kNaN}};
  DistributionsChannelArtifact blind;
  blind.channel_name = "VR";
  // The tiny edge here and the 1.5e16 and -0.0 totals below are numbers whose text form is easy to
  // get wrong.
  blind.bin_edges = {0.0, 1e-7};
  blind.data_y = {0.0};
  blind.data_yerr_lo = {0.0};
  blind.data_yerr_hi = {0.0};
  // Only this flag tells hidden data from a real count of zero, since the data lists hold plain
  // zeros.
  blind.data_is_blinded = true;
  blind.total_prefit_y = {1.5e16};
  blind.total_postfit_y = {-0.0};
  blind.ratio_policy = {"data", "mc_total_postfit", "nan"};
  blind.ratio_y = {0.0};
  blind.ratio_yerr_lo = {0.0};
  blind.ratio_yerr_hi = {0.0};
  return DistributionsArtifact{kDistributionsSchema,
                               DistributionsMeta{kTool, kToolVersion, kTime, ParityMode{1, true}, std::nullopt},
                               {sr, blind},
                               std::nullopt};
}

inline YieldsArtifact sample_yields() {
  // The totals are the sums over the samples: 10.5 + 0.5 = 11 before the fit and 11.25 + 1 = 12.25
  // after it. The blinding flag is absent here and true in the next channel, so both forms are
  // written.
  YieldsChannel sr{"SR", 12.0, std::nullopt, {{"bkg", 10.5, 11.25}, {"sig", 0.5, 1.0}}, 11.0, 12.25};
  YieldsChannel vr{"VR", 0.0, true, {}, 3.0, std::numeric_limits<double>::infinity()};
  return YieldsArtifact{kYieldsSchema, make_meta<YieldsKind>(kTime, 0), {sr, vr}};
}

inline PullsArtifact sample_pulls() {
  PullEntry mu{"mu", "poi", "poi", std::nullopt, std::nullopt, 1.3, 0.2, 0.0, 1.0};
  // With a prefit centre of 0 and width of 1, the pull is (0.5 - 0) / 1 = 0.5 and the constraint
  // 0.75 / 1 = 0.75.
  PullEntry jes{"alpha_JES", "nuisance", std::nullopt, 0.0, 1.0, 0.5, 0.75, 0.5, 0.75};
  // A prefit width of 0 leaves nothing to divide by, so the last two fields are NaN and infinity,
  // and both have to be written.
  PullEntry zero_width{"alpha_zero", "nuisance", std::nullopt, 0.0, 0.0, 0.5, 0.25, kNaN, HUGE_VAL};
  // The entries are listed in byte order of their names, as "name_lex" says; a new entry has to
  // keep that order.
  return PullsArtifact{kPullsSchema, make_meta<PullsKind>(kTime, 4), "name_lex", {jes, zero_width, mu}, std::nullopt};
}

inline CorrArtifact sample_corr() {
  // Both matrices are square over the two names. The NaN in the second one tests a non-finite
  // value inside nested lists.
  return CorrArtifact{kCorrSchema,
                      make_meta<CorrKind>(kTime, 1),
                      {"a", "b"},
                      {{1.0, 0.5}, {0.5, 0.0}},
                      std::vector<std::vector<double>>{{4.0, 3.0}, {3.0, kNaN}},
                      std::nullopt,
                      std::nullopt,
                      std::nullopt};
}

inline GammasArtifact sample_gammas() {
  // This entry has neither channel nor bin, while the next has both, matching the SR and 2 in its
  // name.
  GammaEntry a{"gammaStatSR", std::nullopt, std::nullopt, 1.0, 0.0, 1.0, 0.0};
  GammaEntry b{"staterror_SR[2]", "SR", 2, 1.2, 0.05, 0.98, 0.04};
  return GammasArtifact{kGammasSchema, GammasMeta{kTool, kToolVersion, kTime, 2}, {a, b}, std::nullopt, std::nullopt};
}

inline UncertaintyBreakdownArtifact sample_uncertainty() {
  // The total is the quadrature sum of the groups: 0.7071 squared plus 0.1 squared is 0.51, whose
  // root is 0.71414. The second group has an empty name, which must still be written.
  return UncertaintyBreakdownArtifact{kUncertaintySchema,
                                      make_meta<UncertaintyKind>(kTime, 8),
                                      "prefix_1",
                                      {{"alpha", 0.5 * std::sqrt(2.0), 2}, {"", 0.1, 1}},
                                      0.7141428428542851,
                                      std::nullopt};
}

inline RankingArtifact sample_ranking() {
  // The lists are parallel: position i in each belongs to the same parameter, so their lengths
  // must stay equal.
  return RankingArtifact{{"b", "a"}, {0.3, kNaN}, {-0.5, 0.2}, {0.1, -0.2}, {0.9, 1.0}, std::nullopt};
}

inline PieArtifact sample_pie() {
  // Slices run from the largest yield down, with fractions of the total such as 50 / 100 = 0.5. In
  // CR the total is 0, so the fraction is 0, and the yield is a negative zero.
  return PieArtifact{
      kPieSchema,
      {{"SR", 100.0, {{"b", 50.0, 0.5}, {"a", 30.0, 0.3}, {"c", 20.0, 0.2}}}, {"CR", 0.0, {{"empty", -0.0, 0.0}}}},
      std::nullopt};
}

inline SummaryArtifact sample_summary() {
  return SummaryArtifact{kSummarySchema,
                         SummaryMeta{kTool, kToolVersion, kTime, "mu"},
                         {{"a", 1.25, 0.5, 10.0, true}, {"no_mu", kNaN, kNaN, 11.0, false}}};
}

inline ProfileCurveArtifact sample_profile() {
  // The last list is twice the NLL difference from the minimum of 10: 2 * (12.5 - 10) = 5 and 2 *
  // (10.75 - 10) = 1.5. The first point lies below the best value of 1, so its q is 0 although its
  // difference is 5.
  return ProfileCurveArtifact{
      0, 1.0, 10.0, {{0.0, 0.0, 12.5, true, 7}, {2.0, 1.5, 10.75, false, 1000}}, {0.0, 2.0}, {0.0, 1.5}, {5.0, 1.5}};
}

inline ClsCurveArtifact sample_cls() {
  ClsCurveArtifact a;
  a.alpha = 0.05;
  a.nsigma_order = kNsigmaOrder;
  a.points = {{0.0, 1.0, {1.0, 1.0, 1.0, 1.0, 1.0}}, {2.0, 0.01, {0.001, 0.005, 0.02, 0.06, 0.12}}};
  a.mu_values = {0.0, 2.0};
  a.cls_obs = {1.0, 0.01};
  // The expected values are turned around from the points above: one list per sigma level, each
  // running over the mu values. The first list therefore pairs 1.0 from the first point with 0.001
  // from the second.
  a.cls_exp = {std::vector<double>{1.0, 0.001}, {1.0, 0.005}, {1.0, 0.02}, {1.0, 0.06}, {1.0, 0.12}};
  a.obs_limit = 1.5;
  a.exp_limits = {0.8, 1.0, 1.3, 1.8, 2.4};
  return a;
}

inline SeparationArtifact sample_separation() {
  // Half the sum of (s - b)^2 / (s + b) over the bins gives the separation: 0.5 * (0.25 + 0.25) =
  // 0.25 for SR and 0.5 * 1 = 0.5 for CR. CR has no bin edges, which is allowed.
  return SeparationArtifact{kSeparationSchema,
                            {{"SR", {0.0, 1.0, 2.0}, {0.25, 0.75}, {0.75, 0.25}, 0.25, std::nullopt},
                             {"CR", {}, {0.0}, {1.0}, 0.5, std::nullopt}}};
}

}  // namespace qx::viz::testing
