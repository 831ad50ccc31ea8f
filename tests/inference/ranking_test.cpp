// Nuisance-parameter ranking: the total order of the result, the warm start,
// which parameters are ranked, progress lines and the held values.
#include "inference/ranking.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "binned_fixture.hpp"
#include "core/log.hpp"
#include "inference/histfactory.hpp"

namespace qx::inference {
namespace {

// Stands for an impact, width or fit value that could not be computed. NaN compares unequal even
// to itself, so the sort tests compare the order of names instead of whole entries.
constexpr double kRankingNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<std::string> names_of(const std::vector<RankingEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.name);
  return out;
}

// Taking the larger magnitude of the two shifts as the impact gives c 0.4, a 0.3, b 0.3 and e
// 0.01. The tie between a and b falls to the name, and so does the order of a0 and d, which have
// no number on either side and go last.
TEST(RankingSort, ImpactThenNameWithNaNLast) {
  std::vector<RankingEntry> v{
      {"d", kRankingNaN, kRankingNaN, 0, 0}, {"b", 0.3, -0.1, 0, 0}, {"a", -0.2, -0.3, 0, 0},
      {"c", kRankingNaN, -0.4, 0, 0},        {"e", 0.01, 0.0, 0, 0}, {"a0", kRankingNaN, kRankingNaN, 0, 0},
  };
  // A NaN on one side doesn't spoil the entry: the impact of c comes from its other shift, |-0.4|.
  // Only entries with NaN on both sides count as NaN in the order.
  EXPECT_EQ(ranking_impact(v[3]), 0.4);
  sort_ranking(v);
  EXPECT_EQ(names_of(v), (std::vector<std::string>{"c", "a", "b", "e", "a0", "d"}));
}

// A plain less-than on values that include NaN is not a strict weak ordering, which std::sort
// requires, so the result could depend on the input order. Sorting shuffled copies of one list
// checks that the comparison is total.
TEST(RankingSort, ManyNaNsGiveOneOrderWhateverTheInputOrder) {
  std::vector<RankingEntry> v;
  for (int i = 0; i < 200; ++i) {
    // One shift is NaN for multiples of 4 and the other for multiples of 5, so both are NaN for
    // multiples of 20, ten entries in all. The rest share 17 magnitudes from 0 to 0.16, which
    // leaves many ties for the name to settle.
    const double x = (i % 4 == 0) ? kRankingNaN : 0.01 * (i % 17);
    v.push_back({"np" + std::to_string(i), x, (i % 5 == 0) ? kRankingNaN : -x, 0, 0});
  }
  auto ref = v;
  sort_ranking(ref);
  std::mt19937 gen(5);
  for (int trial = 0; trial < 5; ++trial) {
    std::shuffle(v.begin(), v.end(), gen);
    auto w = v;
    sort_ranking(w);
    // The names are unique, so equal name lists mean the same order throughout, ties and NaN
    // entries included.
    EXPECT_EQ(names_of(w), names_of(ref));
  }
}

TEST(RankingWarmStart, CovarianceShiftAndClamp) {
  FitResult fit;
  fit.parameters = {1.0, 0.0, 2.0};
  fit.uncertainties = {0.1, 1.0, 0.5};
  const std::vector<Bound> bounds{{0.0, 10.0}, {-5.0, 5.0}, {1.9, 10.0}};
  // With no covariance in the fit there is nothing to shift by: the other parameters start at
  // their best-fit values and only the held entry moves, from 0 to 1.
  auto plain = ranking_warm_start(fit, bounds, 1, 1.0);
  EXPECT_EQ(plain, (std::vector<double>{1.0, 1.0, 2.0}));
  // Column-major 3x3 covariance: var(1) = 1, cov(0,1) = 0.05, cov(2,1) = -0.2.
  fit.covariance = std::vector<double>{0.01, 0.05, 0.0, 0.05, 1.0, -0.2, 0.0, -0.2, 0.25};
  // Each other parameter moves by its covariance with the held one, divided by the held variance,
  // times the held shift: entry 0 becomes 1 + 0.05 / 1 * (1 - 0) = 1.05.
  auto shifted = ranking_warm_start(fit, bounds, 1, 1.0);
  EXPECT_DOUBLE_EQ(shifted[0], 1.05);
  EXPECT_EQ(shifted[1], 1.0);
  EXPECT_EQ(shifted[2], 1.9);                              // 2 - 0.2 clamped at 1.9
  auto outside = ranking_warm_start(fit, bounds, 1, 7.0);  // the held entry itself is never clamped
  EXPECT_EQ(outside[1], 7.0);
}

TEST(Ranking, RanksConstrainedAndShapeSysButNeverThePoi) {
  const auto model = testing::small_model();
  auto r = rank_nuisance_impacts(OptimizerConfig{}, model);
  ASSERT_TRUE(r) << r.error().to_string();
  // Sorted by name here so that the check on which parameters are ranked doesn't depend on their
  // impacts; the loop below checks the impact order on the untouched result.
  auto names = names_of(*r);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bkg_norm", "cr_unc[0]", "shape", "stat_SR[0]", "stat_SR[1]"}));
  for (std::size_t k = 0; k + 1 < r->size(); ++k) {
    EXPECT_GE(ranking_impact((*r)[k]), ranking_impact((*r)[k + 1]));
  }
  for (const auto& e : *r) {
    EXPECT_TRUE(std::isfinite(e.delta_mu_up) && std::isfinite(e.delta_mu_down)) << e.name;
    EXPECT_GT(e.constraint, 0.0) << e.name;
  }
}

TEST(RankingHeldValues, PostfitBandWithinBounds) {
  // The values are binary fractions, or have zero width, so the exact comparisons below hold
  // without rounding. For example, 0.375 + 0.25 = 0.625 is capped at 0.5, and 0.125 - 0.25 =
  // -0.125 is raised to 0.
  const struct {
    const char* what;
    double theta_hat, sigma_hat;
    Bound bounds;
    double up, down;
  } cases[] = {
      {"inside", 1.5, 0.25, {-5.0, 5.0}, 1.75, 1.25},
      {"capped above", 0.375, 0.25, {-5.0, 0.5}, 0.5, 0.125},
      {"floored below", 0.125, 0.25, {0.0, 5.0}, 0.375, 0.0},
      {"zero width", 0.3, 0.0, {-5.0, 5.0}, 0.3, 0.3},
      {"fixed, whatever its uncertainty", 0.5, kRankingNaN, {0.5, 0.5}, 0.5, 0.5},
  };
  for (const auto& c : cases) {
    const auto held = postfit_held_values("np", c.theta_hat, c.sigma_hat, c.bounds);
    ASSERT_TRUE(held) << c.what;
    EXPECT_EQ(held->up, c.up) << c.what;
    EXPECT_EQ(held->down, c.down) << c.what;
  }
  // The same NaN width passes in the table's last case because equal bounds already fix the value;
  // with an open range the width is needed, so it is an error.
  EXPECT_EQ(postfit_held_values("np", 0.0, kRankingNaN, {-5.0, 5.0}).error().payload_text(),
            "Parameter 'np': post-fit uncertainty is NaN; its impact needs a finite uncertainty >= 0");
  EXPECT_FALSE(postfit_held_values("np", 0.0, -1.0, {-5.0, 5.0}));
  EXPECT_EQ(postfit_held_values("np", kRankingNaN, 1.0, {-5.0, 5.0}).error().payload_text(),
            "Parameter 'np': best-fit value is NaN; its impact needs a number");
}

TEST(Ranking, RefitsHoldThePostfitBandAndEqualFixedFits) {
  // bkg_norm's upper bound half a post-fit width above its best fit: held at
  // the bound above and one width below; each refit equals a fit with
  // bkg_norm fixed there.
  auto model = testing::small_model();
  std::size_t idx = 0;
  for (std::size_t i = 0; i < model.dim(); ++i) {
    if (model.parameters()[i].name == "bkg_norm") idx = i;
  }
  // This first fit only serves to place the new bound. Moving the bound changes the model, so it
  // is fitted again below and the ranking starts from that second fit.
  auto first = mle_fit(OptimizerConfig{}, model);
  ASSERT_TRUE(first);
  const double hi = first->parameters[idx] + 0.5 * first->uncertainties[idx];
  model.mutable_parameters()[idx].bounds = {-5.0, hi};
  auto fit = mle_fit(OptimizerConfig{}, model);
  ASSERT_TRUE(fit);
  auto r = rank_from_fit(OptimizerConfig{}, model, *fit);
  ASSERT_TRUE(r);
  const auto it = std::find_if(r->begin(), r->end(), [](const auto& e) { return e.name == "bkg_norm"; });
  ASSERT_NE(it, r->end());
  const double down = fit->parameters[idx] - fit->uncertainties[idx];
  // The entries hold shifts of mu, not its values, so the best-fit mu is added back before
  // comparing with the fixed fit.
  for (const auto& [held, shift] : {std::pair{hi, it->delta_mu_up}, std::pair{down, it->delta_mu_down}}) {
    auto held_model = with_parameter_fixed(model, idx, held);
    auto ref = fit_minimum(OptimizerConfig{}, held_model);
    ASSERT_TRUE(ref);
    EXPECT_NEAR(fit->parameters[0] + shift, ref->parameters[0], 2e-3) << held;  // both stop on the cost change
  }
  // A negative product means that both shifts are nonzero and that mu moves in opposite directions
  // when bkg_norm is held above and below its best fit.
  EXPECT_LT(it->delta_mu_up * it->delta_mu_down, 0.0);
}

// A ranking's nominal fit is `fit`'s own (the same numbers, bit for bit),
// and each refit, a search beside the best fit in the curvature measured
// there, ends at the minimum of the held fit through the objective `fit`
// uses (fit_minimum_within from the warm start) to 1e-4 of mu's uncertainty.
TEST(Ranking, NominalFitAndRefitsAreTheFitsOwnSearches) {
  const auto model = testing::small_model();
  auto own = rank_nuisance_impacts(OptimizerConfig{}, model);
  auto fit = mle_fit(OptimizerConfig{}, model);
  ASSERT_TRUE(own && fit);
  // The first ranking runs its own nominal fit and this one is handed a fit; the exact comparisons
  // below need both to start from identical numbers.
  auto given = rank_from_fit(OptimizerConfig{}, model, *fit);
  ASSERT_TRUE(given);
  ASSERT_EQ(own->size(), given->size());
  const std::vector<Bound> bounds = model.parameter_bounds();
  const std::size_t poi = *model.poi_index();
  for (std::size_t e = 0; e < own->size(); ++e) {
    EXPECT_EQ((*own)[e].delta_mu_up, (*given)[e].delta_mu_up) << (*own)[e].name;
    EXPECT_EQ((*own)[e].delta_mu_down, (*given)[e].delta_mu_down) << (*own)[e].name;
    // Entries are ordered by impact, not by model index, so the index is looked up by name. The
    // loop relies on each ranked name being a parameter of the model.
    std::size_t i = 0;
    while (model.parameters()[i].name != (*own)[e].name) ++i;
    const double up = std::min(fit->parameters[i] + fit->uncertainties[i], bounds[i].second);
    std::vector<Bound> held = bounds;
    // Equal lower and upper bounds hold the parameter while the others stay free within their own
    // bounds.
    held[i] = {up, up};
    auto refit = fit_minimum_within(OptimizerConfig{}, model, ranking_warm_start(*fit, bounds, i, up), held);
    ASSERT_TRUE(refit);
    EXPECT_NEAR((*own)[e].delta_mu_up, refit->parameters[poi] - fit->parameters[poi], 1e-4 * fit->uncertainties[poi])
        << (*own)[e].name;
  }
}

TEST(Ranking, ProgressLinesAndEmptyRanking) {
  std::vector<std::string> lines;
  core::log::set_capture([&](core::log::Level level, std::string_view target, const std::string& line) {
    if (target == "qx_inference::mle" && level == core::log::Level::Info) lines.push_back(line);
  });
  // 25 is not a multiple of 10, so the progress lines come at 10, 20 and the final 25, which shows
  // that the last one is logged even off the step.
  const auto model = testing::staterror_model(25);
  auto r = rank_nuisance_impacts(OptimizerConfig{}, model);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 25u);
  // Here mu is the POI and k is a free normalisation with no constraint, so nothing is left to
  // rank. The result is an empty list, not an error, and the opening line is still logged, with 0
  // parameters.
  auto only_poi = testing::model_from_json_text(R"({
    "channels": [{"name": "SR", "samples": [
      {"name": "sig", "data": [5.0], "modifiers": [{"name": "mu", "type": "normfactor", "data": null}]},
      {"name": "bkg", "data": [50.0], "modifiers": [{"name": "k", "type": "normfactor", "data": null}]}]}],
    "observations": [{"name": "SR", "data": [58.0]}],
    "measurements": [{"name": "meas", "config": {"poi": "mu", "parameters": []}}], "version": "1.0.0"})");
  auto empty = rank_nuisance_impacts(OptimizerConfig{}, only_poi);
  core::log::set_capture(nullptr);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto count = [&](const std::string& text) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_EQ(count("Ranking: 25 nuisance parameters, 2\u00d725 refits"), 1);
  EXPECT_EQ(count("Ranking: 10/25 NPs completed"), 1);
  EXPECT_EQ(count("Ranking: 20/25 NPs completed"), 1);
  EXPECT_EQ(count("Ranking: 25/25 NPs completed"), 1);
  // Three in total over both rankings, so the empty one logs no progress line.
  EXPECT_EQ(count("NPs completed"), 3);
  EXPECT_EQ(count("Ranking: 0 nuisance parameters, 2\u00d70 refits"), 1);
}

TEST(Ranking, NoPoiFails) {
  auto model = testing::small_model();
  // The fit itself doesn't need a POI and still succeeds; the ranking fails because it has no
  // parameter whose shift it could report.
  model.set_poi_index(std::nullopt);
  auto fit = mle_fit(OptimizerConfig{}, model);
  ASSERT_TRUE(fit);
  EXPECT_EQ(rank_from_fit(OptimizerConfig{}, model, *fit).error().payload_text(), "No POI defined");
}

TEST(FusedFits, ReuseChecksAndHoldsEqualBounds) {
  const auto model = testing::small_model();
  ad::Tape tape;
  auto buffers = model.scratch_buffers();
  const auto init = model.parameter_init();
  auto bounds = model.parameter_bounds();
  // One bound too many, to reach the length check; it is removed again before the real fit.
  bounds.push_back({0.0, 1.0});
  auto bad = fit_minimum_histfactory_from_with_bounds_reuse(OptimizerConfig{}, model, init, bounds, tape, buffers);
  EXPECT_EQ(bad.error().payload_text(), "fit_minimum_histfactory_from_with_bounds_reuse: bounds length " +
                                            std::to_string(model.dim() + 1) + " != model.dim() " +
                                            std::to_string(model.dim()));
  bounds.pop_back();
  bounds[0] = {2.5, 2.5};
  // Uses the tape and buffers already passed to the rejected call. The start point is not moved to
  // 2.5; the equal bounds alone must bring parameter 0 there exactly.
  auto held = fit_minimum_histfactory_from_with_bounds_reuse(OptimizerConfig{}, model, init, bounds, tape, buffers);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->parameters[0], 2.5);
  // The fused search and the generic one agree.
  auto generic = fit_minimum(OptimizerConfig{}, with_parameter_fixed(model, 0, 2.5));
  ASSERT_TRUE(generic);
  EXPECT_NEAR(held->fval, generic->fval, 1e-8);

  // The tape has already served the held fit, so agreement with the plain fit also shows that
  // nothing recorded earlier leaks into the result.
  auto with_tape = mle_fit_with_tape(OptimizerConfig{}, model, tape);
  auto plain = mle_fit(OptimizerConfig{}, model);
  ASSERT_TRUE(with_tape && plain);
  EXPECT_TRUE(with_tape->warnings.empty());
  EXPECT_NEAR(with_tape->parameters[0], plain->parameters[0], 1e-6);
  EXPECT_NEAR(with_tape->uncertainties[0], plain->uncertainties[0], 1e-6);
}

}  // namespace
}  // namespace qx::inference

namespace qx::inference {
namespace {

TEST(FusedFits, SmoothBoundsAgreeWithClamping) {
  const auto model = testing::small_model();
  OptimizerConfig smooth;
  smooth.smooth_bounds = true;
  auto a = fit_minimum(OptimizerConfig{}, model);
  auto b = fit_minimum(smooth, model);
  ASSERT_TRUE(a && b) << (a ? b.error().to_string() : a.error().to_string());
  // Searching backwards from position 0 can match only at the start, so this tests for the prefix,
  // which shows that the smooth path was the one taken.
  EXPECT_EQ(b->message.rfind("smooth-bounds: ", 0), 0u);
  EXPECT_NEAR(a->fval, b->fval, 1e-6);
  // Looser than the check on the minimum: near its bottom the objective changes only with the
  // square of a parameter's offset, so two searches can agree closely in value and less closely in
  // position.
  EXPECT_NEAR(a->parameters[0], b->parameters[0], 2e-3);
  const auto bounds = model.parameter_bounds();
  // Whatever variables the smooth search works in, the parameters it returns must lie within the
  // model's own bounds, end points included.
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    EXPECT_GE(b->parameters[i], bounds[i].first);
    EXPECT_LE(b->parameters[i], bounds[i].second);
  }
}

}  // namespace
}  // namespace qx::inference
