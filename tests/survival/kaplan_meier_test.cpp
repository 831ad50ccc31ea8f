// Kaplan-Meier estimate, Greenwood variance, log-log bounds and the log-rank
// test, against hand-worked cases and R's survfit / survdiff.
#include "survival/kaplan_meier.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "reference_fixture.hpp"
#include "survival/log_rank.hpp"

namespace qx::survival {
namespace {

using testing::doubles;
using testing::flags;
using testing::labels;
using testing::load_reference;

TEST(AcklamQuantile, PublishedValuesAndTails) {
  // Acklam's method switches formulas at 0.02425 and 0.97575, so 0.975 still lies in the central
  // region and only 0.995 tests the upper tail.
  EXPECT_NEAR(acklam_normal_quantile(0.975), 1.959964, 5e-7);
  EXPECT_NEAR(acklam_normal_quantile(0.95), 1.644854, 5e-7);
  EXPECT_NEAR(acklam_normal_quantile(0.995), 2.575829, 5e-7);
  EXPECT_NEAR(acklam_normal_quantile(0.01), -2.326348, 5e-7);  // lower region
  // The central formula is a multiple of p - 0.5, so the midpoint gives exactly 0.
  EXPECT_EQ(acklam_normal_quantile(0.5), 0.0);
  // The ends must be infinities, not NaN, although the tail formula takes a logarithm of 0 there.
  EXPECT_EQ(acklam_normal_quantile(0.0), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(acklam_normal_quantile(1.0), std::numeric_limits<double>::infinity());
}

TEST(KaplanMeier, FourEventsMatchHandWorkedSteps) {
  // The times are deliberately out of order; the steps must come back sorted.
  auto km = kaplan_meier(std::vector<double>{4, 2, 3, 1}, {true, true, true, true}, 0.95);
  ASSERT_TRUE(km);
  ASSERT_EQ(km->steps.size(), 4u);
  const double surv[] = {0.75, 0.5, 0.25, 0.0};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(km->steps[i].time, double(i + 1));
    EXPECT_EQ(km->steps[i].n_risk, 4 - i);
    EXPECT_DOUBLE_EQ(km->steps[i].survival, surv[i]);
  }
  // Greenwood's formula is S^2 times the running sum of d / (n (n - d)). First step: 0.75^2 / (4 *
  // 3) = 0.046875. Second step: 0.5^2 * (1/12 + 1/6) = 0.0625.
  EXPECT_DOUBLE_EQ(km->steps[0].variance, 0.046875);
  // Log-log bounds are S^exp(+-z se), with se = sqrt(1/12) / -log(0.75) = 1.00345. The exponents
  // are about 7.147 and its reciprocal, which give 0.128 and 0.961 and keep the bounds inside (0,
  // 1).
  EXPECT_NEAR(km->steps[0].ci_lower, 0.12795, 5e-6);
  EXPECT_NEAR(km->steps[0].ci_upper, 0.96055, 5e-6);
  EXPECT_DOUBLE_EQ(km->steps[1].variance, 0.0625);
  EXPECT_NEAR(km->steps[1].ci_lower, 0.05785, 5e-6);
  EXPECT_NEAR(km->steps[1].ci_upper, 0.84486, 5e-6);
  // At the last step everybody at risk dies, so n - d is 0 and Greenwood's term is undefined. The
  // variance and both bounds are expected to be 0 instead of NaN.
  EXPECT_EQ(km->steps[3].variance, 0.0);
  EXPECT_EQ(km->steps[3].ci_lower, 0.0);
  EXPECT_EQ(km->steps[3].ci_upper, 0.0);
  ASSERT_TRUE(km->median);
  EXPECT_EQ(*km->median, 2.0);  // the step that reaches exactly 0.5, never interpolated
}

TEST(KaplanMeier, CensoringTiesAndGrouping) {
  // Event and censoring at 2: both at risk there, the censored one leaves after.
  // A lone censoring at 3 makes no step; 1.0 and its successor are distinct times.
  const double next = std::nextafter(1.0, 2.0);
  auto km =
      kaplan_meier(std::vector<double>{1.0, next, 2.0, 2.0, 3.0, 5.0}, {true, true, true, false, false, true}, 0.95);
  ASSERT_TRUE(km);
  ASSERT_EQ(km->steps.size(), 4u);
  EXPECT_EQ(km->steps[0].time, 1.0);
  // Times are grouped by exact equality; merging with a tolerance would lose this step.
  EXPECT_EQ(km->steps[1].time, next);
  // The risk set at 2 holds the two subjects at 2 and those at 3 and 5. Removing the censored
  // subject before the event is counted would give 3.
  EXPECT_EQ(km->steps[2].n_risk, 4u);
  EXPECT_EQ(km->steps[2].n_censored, 1u);
  EXPECT_EQ(km->steps[3].n_risk, 1u);  // 3 was censored without a step
  EXPECT_EQ(km->n_events, 4u);

  auto none = kaplan_meier(std::vector<double>{1, 2}, {false, false}, 0.9);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->steps.empty());
  // The curve stays at 1 and never falls to one half, so there is no median to report.
  EXPECT_FALSE(none->median);

  auto one = kaplan_meier(std::vector<double>{5}, {true}, 0.95);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->steps.size(), 1u);
  EXPECT_EQ(one->steps[0].survival, 0.0);
  EXPECT_EQ(one->steps[0].ci_upper, 0.0);
  // The curve drops from 1 straight to 0, and the median is the first time at or below one half,
  // not only a time where the curve equals it.
  EXPECT_EQ(*one->median, 5.0);
}

TEST(KaplanMeier, InputErrors) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The first row also has a bad confidence level, which fixes that empty input is reported first.
  // The NaN level must be refused too: it compares false with everything, so a check written as
  // "conf <= 0 or conf >= 1" would let it through.
  struct Case {
    std::vector<double> times;
    std::vector<bool> events;
    double conf;
    const char* message;
  } cases[] = {
      {{}, {}, 0.0, "times must be non-empty"},
      {{1, 2}, {true}, 0.95, "times/events length mismatch: 2 vs 1"},
      {{1, -1e-300}, {true, true}, 0.95, "times must be finite and >= 0"},
      {{1, nan}, {true, true}, 0.95, "times must be finite and >= 0"},
      {{1}, {true}, 0.0, "conf_level must be in (0, 1)"},
      {{1}, {true}, 1.0, "conf_level must be in (0, 1)"},
      {{1}, {true}, -0.5, "conf_level must be in (0, 1)"},
      {{1}, {true}, nan, "conf_level must be in (0, 1)"},
  };
  for (const auto& c : cases) {
    auto km = kaplan_meier(c.times, c.events, c.conf);
    ASSERT_FALSE(km) << c.message;
    EXPECT_EQ(km.error().to_string(), std::string("Validation error: ") + c.message);
  }
  // Negative zero is not less than zero, so it passes although -1e-300 above does not.
  EXPECT_TRUE(kaplan_meier(std::vector<double>{-0.0}, {true}, 0.95));
}

// R survival: survfit(conf.type = "log-log") on 240 subjects with ties.
TEST(KaplanMeier, MatchesRSurvfit) {
  // The document is kept in a named variable because r and small below are references into it.
  const auto ref = load_reference("survival_r.json");
  const auto& r = ref["kaplan_meier"];
  auto km = kaplan_meier(doubles(r["times"]), flags(r["events"]), 0.95);
  ASSERT_TRUE(km);
  const auto time = doubles(r["time"]);
  // This has to stop the test on a mismatch, since the loop indexes the steps by R's row count.
  ASSERT_EQ(km->steps.size(), time.size());
  const auto surv = doubles(r["surv"]);
  const auto var = doubles(r["variance"]);
  const auto lo = doubles(r["lower"]);
  const auto hi = doubles(r["upper"]);
  const auto nrisk = doubles(r["n_risk"]);
  const auto ncens = doubles(r["n_censor"]);
  bool exact_half = false;
  for (std::size_t i = 0; i < time.size(); ++i) {
    const auto& s = km->steps[i];
    EXPECT_EQ(s.time, time[i]);
    EXPECT_EQ(double(s.n_risk), nrisk[i]);
    EXPECT_EQ(double(s.n_censored), ncens[i]);
    EXPECT_NEAR(s.survival, surv[i], 1e-13);
    // Leaving the loop body here also skips the check for one half, which is harmless as the
    // survival is 0 at such a step.
    if (std::isnan(var[i])) continue;  // R leaves the last step (S = 0) undefined
    EXPECT_NEAR(s.variance, var[i], 1e-13);
    // The bounds use Acklam's z (relative error ~1e-9) where R uses qnorm.
    EXPECT_NEAR(s.ci_lower, lo[i], 1e-8);
    EXPECT_NEAR(s.ci_upper, hi[i], 1e-8);
    exact_half = exact_half || s.survival == 0.5;
  }
  ASSERT_FALSE(exact_half);  // R interpolates only at exactly 0.5
  EXPECT_EQ(*km->median, r["median"][0].get<double>());

  const auto& small = ref["kaplan_meier_small"];
  auto four = kaplan_meier(std::vector<double>{1, 2, 3, 4}, {true, true, true, true}, 0.95);
  // The fourth step is left out because the survival there is 0, where R defines no bounds.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(four->steps[i].ci_lower, small["lower"][i].get<double>(), 1e-8);
    EXPECT_NEAR(four->steps[i].ci_upper, small["upper"][i].get<double>(), 1e-8);
  }
}

TEST(LogRank, HandWorkedTwoAndThreeGroups) {
  // Group 1 is expected to have 3/6 + 2/5 + 1/4 = 1.15 events, as it has nobody at risk after time
  // 3. The variance is 0.25 + 0.24 + 0.1875 = 0.6775, so the statistic is (3 - 1.15)^2 / 0.6775 =
  // 5.05166.
  auto two = log_rank_test(std::vector<double>{1, 2, 3, 4, 5, 6}, std::vector<bool>(6, true),
                           std::vector<std::int64_t>{1, 1, 1, 2, 2, 2});
  ASSERT_TRUE(two);
  EXPECT_NEAR(two->chi_squared, 5.05166, 5e-6);
  EXPECT_NEAR(two->p_value, 0.02460, 5e-6);
  EXPECT_EQ(two->df, 1u);
  EXPECT_DOUBLE_EQ(two->group_summaries[0].observed, 3.0);
  EXPECT_NEAR(two->group_summaries[0].expected, 1.15, 1e-12);
  EXPECT_NEAR(two->group_summaries[1].expected, 4.85, 1e-12);

  // Labels only tell groups apart. The arithmetic is the same, so the statistic must be equal to
  // the last bit.
  auto relabelled = log_rank_test(std::vector<double>{1, 2, 3, 4, 5, 6}, std::vector<bool>(6, true),
                                  std::vector<std::int64_t>{10, 10, 10, 20, 20, 20});
  EXPECT_EQ(relabelled->chi_squared, two->chi_squared);
  EXPECT_EQ(relabelled->group_summaries[1].group, 20);

  // Label 3 appears first in the input, yet the summaries are ordered by label: -1, 3, 7. Negative
  // labels are allowed.
  auto three = log_rank_test(std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}, std::vector<bool>(9, true),
                             std::vector<std::int64_t>{3, -1, 7, 3, -1, 7, 3, -1, 7});
  ASSERT_TRUE(three);
  EXPECT_EQ(three->group_summaries[0].group, -1);
  EXPECT_EQ(three->group_summaries[2].group, 7);
  EXPECT_NEAR(three->chi_squared, 1.02522, 5e-6);
  EXPECT_NEAR(three->p_value, 0.59893, 5e-6);
  EXPECT_EQ(three->df, 2u);
}

TEST(LogRank, DegenerateVarianceAndErrors) {
  // Group 1 has left the risk set before any event: V = 0.
  auto zero = log_rank_test(std::vector<double>{1, 5, 6}, {false, true, true}, std::vector<std::int64_t>{1, 2, 2});
  ASSERT_TRUE(zero);
  // Observed and expected are both 0 for group 1, so the statistic would be 0 / 0; it is defined
  // as no evidence of a difference.
  EXPECT_EQ(zero->chi_squared, 0.0);
  EXPECT_EQ(zero->p_value, 1.0);
  // Three groups, the first never at risk at an event: singular block.
  auto singular =
      log_rank_test(std::vector<double>{1, 5, 6, 7}, {false, true, true, true}, std::vector<std::int64_t>{0, 1, 2, 2});
  ASSERT_TRUE(singular);
  // Groups 1 and 2 could still be compared, but the empty group gives the covariance a zero row,
  // and the whole test then reports 0 with p = 1.
  EXPECT_EQ(singular->chi_squared, 0.0);
  EXPECT_EQ(singular->p_value, 1.0);
  auto no_events = log_rank_test(std::vector<double>{1, 2}, {false, false}, std::vector<std::int64_t>{0, 1});
  // The degrees of freedom count the groups present, even when no event occurs.
  EXPECT_EQ(no_events->df, 1u);
  EXPECT_EQ(no_events->p_value, 1.0);

  auto one = log_rank_test(std::vector<double>{1, 2, 3}, {true, true, true}, std::vector<std::int64_t>{4, 4, 4});
  EXPECT_EQ(one.error().to_string(), "Validation error: log-rank test requires at least 2 groups");
  auto len = log_rank_test(std::vector<double>{1, 2, 3}, {true, true, true}, std::vector<std::int64_t>{4, 4});
  EXPECT_EQ(len.error().to_string(), "Validation error: groups length (2) != times length (3)");
}

// R survival: survdiff on 300 subjects, two groups and three groups.
TEST(LogRank, MatchesRSurvdiff) {
  // Copies the section, since the loaded document is a temporary that is gone after this
  // statement; a reference here would dangle.
  const auto r = load_reference("survival_r.json")["log_rank"];
  const auto times = doubles(r["times"]);
  const auto events = flags(r["events"]);
  auto two = log_rank_test(times, events, labels(r["groups2"]));
  ASSERT_TRUE(two);
  EXPECT_NEAR(two->chi_squared, r["chisq2"][0].get<double>(), 1e-9);
  const double u = two->group_summaries[0].observed - two->group_summaries[0].expected;
  // For two groups the statistic is u^2 / V, so dividing back recovers the variance and compares
  // it with R's first diagonal entry.
  EXPECT_NEAR(u * u / two->chi_squared, r["var2"][0][0].get<double>(), 1e-9);
  for (std::size_t g = 0; g < 2; ++g) {
    // Observed events are whole counts, which doubles hold exactly, so no tolerance is needed; the
    // expected ones are sums of fractions.
    EXPECT_EQ(two->group_summaries[g].observed, r["obs2"][g].get<double>());
    EXPECT_NEAR(two->group_summaries[g].expected, r["exp2"][g].get<double>(), 1e-9);
  }
  auto three = log_rank_test(times, events, labels(r["groups3"]));
  ASSERT_TRUE(three);
  // With three groups the statistic uses the full covariance block, so off-diagonal terms are
  // checked here as well.
  EXPECT_NEAR(three->chi_squared, r["chisq3"][0].get<double>(), 1e-9);
  for (std::size_t g = 0; g < 3; ++g) {
    EXPECT_NEAR(three->group_summaries[g].expected, r["exp3"][g].get<double>(), 1e-9);
  }
}

}  // namespace
}  // namespace qx::survival
