// Churn analyses: risk model and its standard errors, the hazard-ratio
// bootstrap (reproducible at any worker count), uplift, survival uplift,
// diagnostics, retention, cohort tables and segment comparison.
#include <gtest/gtest.h>

#include <oneapi/tbb/global_control.h>

#include <cmath>
#include <limits>

#include "../reference_fixture.hpp"
#include "core/parallel.hpp"
#include "inference/bootstrap_ci.hpp"
#include "survival/churn/bootstrap_hr.hpp"
#include "survival/churn/churn_data.hpp"
#include "survival/churn/compare.hpp"
#include "survival/churn/diagnostics.hpp"
#include "survival/churn/retention.hpp"
#include "survival/churn/risk_model.hpp"
#include "survival/churn/uplift.hpp"

namespace qx::survival::churn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A synthetic population (the generator is tested below).
SyntheticChurnData population(std::uint64_t n, std::uint64_t seed) {
  // Only the size and the seed vary; every other setting keeps its default, so the tests below
  // draw from the same plans, hazards and observation limit.
  SyntheticChurnConfig c;
  c.n_customers = n;
  c.seed = seed;
  // The result is dereferenced without a check, so n must be positive: a config with zero
  // customers comes back as an error.
  return *generate_churn_data(c);
}

TEST(ChurnRiskModel, IntervalsNamesAndErrors) {
  const auto d = population(400, 3);
  // The model has four covariates but gets two names. They are returned as given, neither padded
  // nor checked against the coefficient count.
  const std::vector<std::string> two_names{"plan_basic", "plan_premium"};
  auto r = churn_risk_model(d.times, d.events, d.covariates, two_names, 0.9);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->covariate_names, two_names);
  EXPECT_EQ(r->coefficients.size(), 4u);
  EXPECT_EQ(r->n, 400u);
  // The 0.95 normal quantile: a two-sided 90% interval leaves 5% in each tail.
  const double z = 1.6448536269514722;
  for (std::size_t j = 0; j < 4; ++j) {
    EXPECT_GT(r->se[j], 0.0);
    // The limit is built on the log-hazard scale and then exponentiated, so the interval is not
    // symmetric around the hazard ratio.
    EXPECT_NEAR(r->hr_ci_upper[j], std::exp(r->coefficients[j] + z * r->se[j]), 1e-12);
  }
  // The generator's true hazard ratios: premium 0.4, usage 0.8 per unit.
  EXPECT_NEAR(r->hazard_ratios[1], 0.4, 0.15);
  EXPECT_NEAR(r->hazard_ratios[2], 0.8, 0.1);
  // Both ends of (0,1) are excluded. NaN is in the list because it compares false with everything,
  // so a check written as "too low or too high" would let it through.
  for (double bad : {0.0, 1.0, -0.5, 1.5, kNaN}) {
    auto e = churn_risk_model(d.times, d.events, d.covariates, two_names, bad);
    // rfind with position 0 matches only at the start of the string, so this is a prefix test that
    // leaves out how the rejected number is printed.
    EXPECT_EQ(e.error().to_string().rfind("Validation error: conf_level must be in (0,1), got ", 0), 0u);
  }
  auto censored = churn_risk_model(std::vector<double>{1, 2}, {false, false},
                                   std::vector<std::vector<double>>{{1}, {2}}, two_names, 0.95);
  EXPECT_EQ(censored.error().to_string(), "Validation error: need at least one event");
}

// A variance that rounding made negative (or NaN) has no standard error: the
// interval is left empty instead of collapsing onto the hazard ratio.
TEST(ChurnRiskModel, NegativeVarianceGivesNoInterval) {
  for (double v : {-1e-9, kNaN}) {
    const HazardRatioInterval ci = hazard_ratio_interval(0.3, v, 1.96);
    EXPECT_TRUE(std::isnan(ci.se));
    EXPECT_TRUE(std::isnan(ci.lower));
    EXPECT_TRUE(std::isnan(ci.upper));
  }
  // The square root of 0.04 is 0.2, and 1.96 * 0.2 = 0.392 is the half-width on the log scale.
  const HazardRatioInterval ok = hazard_ratio_interval(0.3, 0.04, 1.96);
  EXPECT_EQ(ok.se, 0.2);
  EXPECT_NEAR(ok.lower, std::exp(0.3 - 0.392), 1e-15);
}

// Runs the same bootstrap with several workers and then with one, and compares the results bit for
// bit.
TEST(BootstrapHr, SameResultAtOneWorkerAndMany) {
  core::configure_thread_pool(4, false);
  // With a single worker the first run would be serial too, and the comparison would prove
  // nothing.
  ASSERT_GE(core::pool_size(), 2u);
  const auto d = population(150, 11);
  const std::vector<std::string> names{"a", "b", "c", "d"};
  auto many = bootstrap_hazard_ratios(d.times, d.events, d.covariates, names, 40, 42, 0.95, BootstrapCiMethod::Bca, 0);
  // Declared outside the block below so that the result outlives the thread limit; optional lets
  // it start empty.
  std::optional<core::CoreResult<BootstrapHrResult>> one;
  {
    // The limit holds only while this object lives, so the inner scope restores normal parallelism
    // before the checks.
    tbb::global_control serial(tbb::global_control::max_allowed_parallelism, 1);
    one = bootstrap_hazard_ratios(d.times, d.events, d.covariates, names, 40, 42, 0.95, BootstrapCiMethod::Bca, 0);
  }
  ASSERT_TRUE(many);
  ASSERT_TRUE(*one);
  const auto& a = *many;
  const auto& b = **one;
  // Exact equality is intended: a tolerance would hide a result that depends on the order in which
  // workers finish or add up their parts.
  EXPECT_EQ(a.hr_ci_lower, b.hr_ci_lower);
  EXPECT_EQ(a.hr_ci_upper, b.hr_ci_upper);
  EXPECT_EQ(a.n_converged, b.n_converged);
  // 150 rows, n_jackknife 0: every row is left out once, without drawing.
  EXPECT_EQ(a.n_jackknife_requested, 150u);
  EXPECT_EQ(a.n_jackknife_attempted, 150u);
  for (std::size_t j = 0; j < 4; ++j) {
    // The streamed message is evaluated only when the check fails, so the optional reason is not
    // dereferenced while the method is still Bca.
    EXPECT_EQ(a.ci_method[j], BootstrapCiMethod::Bca) << *a.ci_diagnostics[j].fallback_reason;
    EXPECT_TRUE(a.ci_diagnostics[j].z0);
    EXPECT_LE(a.hr_ci_lower[j], a.hr_ci_upper[j]);
  }
}

TEST(BootstrapHr, PercentilePathAndErrors) {
  const auto d = population(120, 5);
  // An empty name list is accepted here; the names are not needed to compute the intervals.
  const std::vector<std::string> names;
  auto p =
      bootstrap_hazard_ratios(d.times, d.events, d.covariates, names, 30, 7, 0.9, BootstrapCiMethod::Percentile, 0);
  ASSERT_TRUE(p);
  // Only Bca uses the jackknife, so the percentile path asks for no leave-one-out fits, even
  // though 0 with Bca means every row.
  EXPECT_EQ(p->n_jackknife_requested, 0u);
  EXPECT_EQ(p->n_jackknife_attempted, 0u);
  for (const auto& diag : p->ci_diagnostics) {
    EXPECT_EQ(diag.effective_method, BootstrapCiMethod::Percentile);
    EXPECT_FALSE(diag.fallback_reason);
    EXPECT_FALSE(diag.z0);
    // Written as an expression rather than 0.05 because 1.0 - 0.9 is slightly below 0.1 in binary,
    // and the comparison is exact.
    EXPECT_EQ(diag.alpha_low, (1.0 - 0.9) * 0.5);
  }
  // The percentile interval is read from the resampled hazard ratios.
  std::vector<double> hr0;
  // Rebuilds the bootstrap by hand. The 30 resamples, 120 rows and seed 7 must match the call
  // above, or the two sets of hazard ratios differ.
  for (std::uint64_t b = 0; b < 30; ++b) {
    const auto rows = bootstrap_resample_indices(120, 7, b);
    std::vector<double> t;
    std::vector<bool> e;
    std::vector<std::vector<double>> x;
    // Time, event and covariates are copied together for each drawn row; a row drawn twice appears
    // twice.
    for (std::size_t r : rows) {
      t.push_back(d.times[r]);
      e.push_back(d.events[r]);
      x.push_back(d.covariates[r]);
    }
    // A resample whose fit fails adds nothing, so hr0 may hold fewer than 30 values.
    if (auto fit = churn_risk_model(t, e, x, names, 0.9)) hr0.push_back(fit->hazard_ratios[0]);
  }
  EXPECT_EQ(p->hr_ci_lower[0], inference::percentile_interval(hr0, 0.9)->first);

  // One resample gives no spread to read an interval from, so two is the smallest count accepted.
  EXPECT_EQ(bootstrap_hazard_ratios(d.times, d.events, d.covariates, names, 1, 7, 0.9, BootstrapCiMethod::Bca, 0)
                .error()
                .to_string(),
            "Validation error: n_bootstrap must be >= 2 for CI estimation, got 1");
  // The covariates still hold 120 rows here, so this also fixes which error wins: empty times are
  // reported before the length mismatch.
  EXPECT_EQ(
      bootstrap_hazard_ratios(std::vector<double>{}, {}, d.covariates, names, 5, 7, 0.9, BootstrapCiMethod::Bca, 0)
          .error()
          .to_string(),
      "Validation error: times must be non-empty");
  // With no rows there is no first row to take a width from, and the error speaks of columns, not
  // of the row count.
  EXPECT_EQ(bootstrap_hazard_ratios(d.times, d.events, std::vector<std::vector<double>>{}, names, 5, 7, 0.9,
                                    BootstrapCiMethod::Bca, 0)
                .error()
                .to_string(),
            "Validation error: covariates must have at least 1 column");
}

TEST(BootstrapHr, StreamsDependOnlyOnSeedAndIndex) {
  // Resample b + 1 of seed s is not resample b of seed s + 1 (it was, when
  // resample b drew from seed + b), and the largest seed wraps cleanly.
  EXPECT_NE(bootstrap_resample_indices(50, ~std::uint64_t{0}, 1), bootstrap_resample_indices(50, 0, 0));
  // Under a seed + b scheme both sides would use 10 and draw the same rows.
  EXPECT_NE(bootstrap_resample_indices(50, 9, 1), bootstrap_resample_indices(50, 10, 0));
  EXPECT_NE(bootstrap_resample_indices(50, 9, 1), bootstrap_resample_indices(50, 9, 2));
  // The same seed and index must redraw the same rows; this is what lets any worker compute any
  // resample.
  EXPECT_EQ(bootstrap_resample_indices(50, 9, 1), bootstrap_resample_indices(50, 9, 1));
}

TEST(ChurnUplift, HorizonOutcomeAndSensitivity) {
  // Equal arms of 10: treated outcomes nine churned and one not, controls none.
  std::vector<double> t;
  std::vector<bool> e;
  std::vector<std::uint8_t> tr;
  std::vector<std::vector<double>> x;
  // Even customers are treated and odd ones are controls, which gives ten of each.
  for (int i = 0; i < 20; ++i) {
    const bool treated = i % 2 == 0;
    const bool churned = treated && i != 18;
    // With the horizon of 5.0 used below, 3.0 falls inside it and 9.0 beyond it. Customer 1
    // therefore has an event but counts as not churned.
    t.push_back(churned ? 3.0 : 9.0);
    e.push_back(churned || i == 1);  // customer 1 churns after the horizon
    tr.push_back(treated ? 1 : 0);
    // The covariate cycles through 0, 1 and 2, so it varies within both arms.
    x.push_back({double(i % 3)});
  }
  auto u = estimate_churn_uplift(t, e, tr, x, 5.0);
  ASSERT_TRUE(u);
  // This guards the dereference on the next line, since the value is optional and absent for
  // unequal arms.
  ASSERT_TRUE(u->gamma_critical);
  EXPECT_EQ(*u->gamma_critical, 2.7);
  EXPECT_EQ(u->n_treated + u->n_control, 20u);
  // The raw difference in churn is 9/10 - 0/10 = 0.9. The bound is loose because the estimate also
  // adjusts for the covariate.
  EXPECT_GT(u->ate, 0.5);
  // Unequal arms: no sensitivity value, still an estimate.
  tr[1] = 1;
  // Customer 1 has moved to the treated arm, which makes 11 against 9.
  auto unequal = estimate_churn_uplift(t, e, tr, x, 5.0);
  ASSERT_TRUE(unequal);
  EXPECT_FALSE(unequal->gamma_critical);
  // With every customer treated there is no control outcome to compare with, so the call must
  // fail.
  std::vector<std::uint8_t> all(20, 1);
  EXPECT_FALSE(estimate_churn_uplift(t, e, all, x, 5.0));
  // The covariates now have 19 rows against 20 entries in the other inputs.
  x.pop_back();
  EXPECT_EQ(estimate_churn_uplift(t, e, tr, x, 5.0).error().to_string(),
            "Validation error: all input arrays must have the same length");
}

TEST(SurvivalUplift, RestrictedMeanAndArms) {
  // The curve is 1 up to time 2, 0.8 from 2 to 5, and 0.5 from 5 on. The restricted mean is the
  // area under it up to the horizon.
  std::vector<survival::KaplanMeierStep> steps(2);
  steps[0].time = 2;
  steps[0].survival = 0.8;
  steps[1].time = 5;
  steps[1].survival = 0.5;
  // 2 * 1 + 2 * 0.8 = 3.6; the step at 5 lies beyond the horizon.
  EXPECT_NEAR(km_restricted_mean(steps, 4), 3.6, 1e-15);
  // A horizon equal to a step time stops there, so the drop to 0.8 adds no area.
  EXPECT_NEAR(km_restricted_mean(steps, 2), 2.0, 1e-15);
  // 2 * 1 + 3 * 0.8 + 5 * 0.5 = 6.9: the last survival value is carried on to the horizon.
  EXPECT_NEAR(km_restricted_mean(steps, 10), 6.9, 1e-15);
  EXPECT_EQ(km_restricted_mean(steps, -1), 0.0);
  // Without steps survival stays at 1, so the area equals the horizon.
  EXPECT_EQ(km_restricted_mean(std::span<const survival::KaplanMeierStep>{}, 3), 3.0);

  // No covariates, 3 treated of 10: treated-share scores and equal weights.
  const std::vector<double> t{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<bool> e{true, true, false, true, false, true, true, false, true, false};
  // The treated customers are those with times 1, 3 and 6, the second of them censored; the same
  // three are refitted on their own below.
  const std::vector<std::uint8_t> tr{1, 0, 1, 0, 0, 1, 0, 0, 0, 0};
  auto s = survival_uplift(t, e, tr, {}, 6.0, std::vector<double>{0.5, 2.0, 6.0}, 0.01);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->ipw_applied);
  // The effective sample size of equally weighted customers is their plain count, here 3 and 7.
  EXPECT_NEAR(s->overlap.ess_treated, 3.0, 1e-12);
  EXPECT_NEAR(s->overlap.ess_control, 7.0, 1e-12);
  EXPECT_EQ(s->arms[0].arm, "treated");
  EXPECT_EQ(s->arms[0].n, 3u);
  EXPECT_EQ(s->survival_diffs[0].survival_treated, 1.0);              // before the first step
  // The first control event is at time 2, with all seven controls still at risk, so survival there
  // is 1 - 1/7.
  EXPECT_EQ(s->survival_diffs[1].survival_control, 1.0 - 1.0 / 7.0);  // a step time takes that step
  // Equal weights within an arm give its ordinary curve.
  auto km_t = survival::kaplan_meier(std::vector<double>{1, 3, 6}, {true, false, true}, 0.95);
  EXPECT_NEAR(s->rmst_treated, km_restricted_mean(km_t->steps, 6.0), 1e-14);
  // The difference is treated minus control, so a positive value means the treated stay longer.
  EXPECT_EQ(s->delta_rmst, s->rmst_treated - s->rmst_control);

  // Every score is the treated share 0.3, below a trim of 0.45.
  EXPECT_EQ(survival_uplift(t, e, tr, {}, 6.0, {}, 0.45).error().to_string(),
            "Validation error: no observations after trimming: every customer's propensity lies outside [0.45, 0.55] "
            "(from 0.3 to 0.3; 3 treated, 7 control customers)");
  // At 0.5 or more the band from trim to 1 - trim shrinks to a point or turns inside out: 0.6
  // would ask for scores between 0.6 and 0.4.
  EXPECT_EQ(survival_uplift(t, e, tr, {}, 6.0, {}, 0.6).error().to_string(),
            "Validation error: trim must be in [0, 0.5), got 0.6");
  // All treated: refused as such, at any trim.
  for (const double trim : {0.01, 0.0}) {
    EXPECT_EQ(survival_uplift(t, e, std::vector<std::uint8_t>(10, 1), {}, 6.0, {}, trim).error().to_string(),
              "Validation error: need both treated and control customers: every customer is treated (10 customers)");
  }
  EXPECT_EQ(survival_uplift(t, e, tr, {}, 0.0, {}, 0.01).error().to_string(),
            "Validation error: horizon must be positive");
  std::vector<double> bad = t;
  // One negative time is enough to reject the whole input; the message allows a time of exactly 0.
  bad[4] = -1;
  EXPECT_EQ(survival_uplift(bad, e, tr, {}, 6.0, {}, 0.01).error().to_string(),
            "Validation error: times must be finite and >= 0");
}

TEST(ChurnDiagnostics, WarningsGateAndBalance) {
  // Segment 3: 10 customers, 1 event; segment -2: 6 events of 6.
  std::vector<double> t(16, 1.0);
  std::vector<bool> e(16, false);
  std::vector<std::int64_t> g(16, 3);
  e[0] = true;
  for (int i = 10; i < 16; ++i) {
    g[i] = -2;
    e[i] = true;
  }
  // The three empty arguments are the treatment, the covariates and their names. Without them
  // there is no propensity overlap to report, as checked below.
  auto d = churn_diagnostics(t, e, g, {}, {}, {}, 0.01);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->censoring_by_segment.size(), 2u);
  // Segments come out in ascending order of their number, not in order of appearance, so -2
  // precedes 3.
  EXPECT_EQ(d->censoring_by_segment[0].group, -2);
  // Both warnings belong to segment 3. Segment -2 has no censoring, and its 6 events are above the
  // limit of 5.
  ASSERT_EQ(d->warnings.size(), 2u);
  EXPECT_EQ(d->warnings[0].message, "Segment 3 has 90% censoring (9/10)");
  EXPECT_EQ(d->warnings[1].message, "Segment 3 has only 1 events (< 5)");
  // Segment warnings alone leave the gate open: overall, 9 of 16 customers are censored, about
  // 56%.
  EXPECT_TRUE(d->trust_gate_passed);
  EXPECT_FALSE(d->propensity_overlap);

  std::vector<bool> few(20, false);
  few[0] = true;
  auto critical =
      churn_diagnostics(std::vector<double>(20, 1.0), few, std::vector<std::int64_t>(20, 0), {}, {}, {}, 0.01);
  // One event in 20 is 95% censoring. The overall warning is read from the back because segment
  // warnings come before it.
  EXPECT_EQ(critical->warnings.back().message, "Overall censoring is 95% \u2014 survival estimates may be unreliable");
  EXPECT_EQ(critical->warnings.back().severity, "critical");
  // The critical overall warning goes with a closed gate, unlike the segment warnings above.
  EXPECT_FALSE(critical->trust_gate_passed);

  // Balance: column x1 is 1, 3 for the treated and 1, 1 for the controls.
  const std::vector<std::vector<double>> x{{1, 1, 5}, {3, 1, 6}, {1, 1, 7}, {1, 1, 8}};
  auto b = churn_diagnostics(std::vector<double>(4, 2.0), {true, true, true, true}, std::vector<std::int64_t>(4, 0),
                             std::vector<std::uint8_t>{1, 1, 0, 0}, x, std::vector<std::string>{"x1"}, 0.01);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->covariate_balance.size(), 3u);
  // Treated mean 2 and sample variance 2, control mean 1 and variance 0: the pooled deviation is
  // sqrt((2 + 0) / 2) = 1, so the difference is (2 - 1) / 1 = 1.
  EXPECT_EQ(b->covariate_balance[0].smd_raw, 1.0);
  EXPECT_EQ(b->covariate_balance[1].smd_raw, 0.0);  // constant column
  // Only one name was given for three columns; a column without one is named by its position,
  // counted from 1.
  EXPECT_EQ(b->covariate_balance[2].name, "covariate_3");
  bool found = false;
  // Searched for rather than indexed, since this small sample can raise other warnings as well.
  for (const auto& w : b->warnings) found = found || w.message == "x1: SMD = 1.000 (> 0.25 threshold)";
  EXPECT_TRUE(found);
  ASSERT_TRUE(b->propensity_overlap);
  // The first quantile is the lowest of them, so the list starts at its low end.
  EXPECT_EQ(b->propensity_overlap->quantiles[0],
            *std::min_element(b->propensity_overlap->quantiles.begin(), b->propensity_overlap->quantiles.end()));
}

TEST(Retention, GroupsCohortsAndLifeTables) {
  const std::vector<double> t{0.0, 1.0, 2.5, 7.0, 13.0, 3.0};
  const std::vector<bool> e{true, true, false, true, false, true};
  const std::vector<std::int64_t> g{3, -1, 3, 0, -1, 0};
  auto r = retention_analysis(t, e, g, 0.95);
  ASSERT_TRUE(r);
  // The labels -1, 0 and 3 give three groups in ascending order; a negative label is an ordinary
  // group.
  ASSERT_EQ(r->by_group.size(), 3u);
  EXPECT_EQ(r->by_group[0].group, -1);
  EXPECT_EQ(r->by_group[2].group, 3);
  EXPECT_EQ(retention_analysis(t, e, std::vector<std::int64_t>(6, 1), 0.95).error().to_string(),
            "Validation error: log-rank test requires at least 2 groups");

  // The boundaries make the periods (0, 1], (1, 3], (3, 6] and (6, 12].
  auto m = cohort_retention_matrix(t, e, g, std::vector<double>{1, 3, 6, 12});
  ASSERT_TRUE(m);
  // The pooled table carries the label -1, which is also a real cohort in this data, so tell them
  // apart by the field they are in and not by the label.
  EXPECT_EQ(m->overall.cohort, -1);
  const auto& p = m->overall.periods;
  // Time 0 is never at risk; 1.0 and 3.0 fall in the periods they close; 13 is beyond.
  EXPECT_EQ(p[0].n_at_risk, 5u);
  EXPECT_EQ(p[0].n_events, 1u);
  EXPECT_EQ(p[1].n_events, 1u);
  EXPECT_EQ(p[1].n_censored, 1u);
  EXPECT_EQ(p[3].n_events, 1u);
  // The actuarial rule: the customer censored at 2.5 counts as half at risk
  // in (1, 3].
  EXPECT_NEAR(p[1].retention_rate, 1 - 1.0 / 3.5, 1e-15);
  // The factors are 1 - 1/5 for the first period, the half-at-risk rate for the second, 1 for the
  // third, which has no events, and 1 - 1/2 for the last. The customer at 13 stays fully at risk
  // throughout.
  EXPECT_NEAR(p[3].cumulative_retention, 0.8 * (1 - 1.0 / 3.5) * 1.0 * 0.5, 1e-15);
  // Cohort 3 has nobody at risk after 2.5: NaN rate, cumulative unchanged.
  const auto& c3 = m->cohorts[2].periods;
  EXPECT_TRUE(std::isnan(c3[2].retention_rate));
  // A NaN rate must not be multiplied in, or every later cumulative value would become NaN too.
  EXPECT_EQ(c3[2].cumulative_retention, c3[1].cumulative_retention);
  EXPECT_EQ(cohort_retention_matrix(t, e, g, {}).error().to_string(),
            "Validation error: period_boundaries must be non-empty");
}

TEST(GroupComparison, CorrectionsAndPairs) {
  // statsmodels multipletests (bonferroni, fdr_bh).
  const auto ref = testing::load_reference("statsmodels.json")["multitest"];
  for (const auto& [method, key] : {std::pair{CorrectionMethod::Bonferroni, "bonferroni"},
                                    std::pair{CorrectionMethod::BenjaminiHochberg, "fdr_bh"}}) {
    std::vector<double> p = testing::doubles(ref["p"]);
    // The p-values are replaced in place, each at its own index, so they can be compared with the
    // reference position by position.
    adjust_p_values(p, method);
    const auto want = testing::doubles(ref[key]);
    for (std::size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(p[i], want[i], 1e-15) << key << i;
  }
  std::vector<double> three{0.01, 0.02, 0.5};
  adjust_p_values(three, CorrectionMethod::BenjaminiHochberg);
  // Each value is scaled by 3 / rank: 0.01 * 3 = 0.03, 0.02 * 3 / 2 = 0.03 and 0.5 * 3 / 3 = 0.5.
  EXPECT_EQ(three, (std::vector<double>{0.03, 0.03, 0.5}));

  const auto d = population(300, 8);
  auto c = compare_churn_groups(d.times, d.events, d.groups, 0.95, CorrectionMethod::Bonferroni, 0.05);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->segments.size(), 3u);
  // Three segments give 3 * 2 / 2 = 3 pairs, which is also the Bonferroni factor below.
  ASSERT_EQ(c->pairwise.size(), 3u);
  // Pairs are sorted by adjusted p-value, so their order does not follow the segment labels.
  for (std::size_t i = 1; i < 3; ++i) EXPECT_LE(c->pairwise[i - 1].p_adjusted, c->pairwise[i].p_adjusted);
  for (const auto& pc : c->pairwise) {
    // Each pair is listed with the smaller label first, so no pair appears again in reverse.
    EXPECT_LT(pc.group_a, pc.group_b);
    EXPECT_EQ(pc.p_adjusted, std::min(3 * pc.p_value, 1.0));
    EXPECT_EQ(pc.significant, pc.p_adjusted < 0.05);
  }
  double observed = 0.0;
  for (const auto& s : c->segments) observed += s.observed;
  // Each event belongs to one segment. Event counts are whole numbers, which a double adds
  // exactly, so no tolerance is needed.
  EXPECT_EQ(observed, double(c->n_events));
  EXPECT_EQ(
      compare_churn_groups(d.times, d.events, std::vector<std::int64_t>(300, 1), 0.95, CorrectionMethod::None, 0.05)
          .error()
          .to_string(),
      "Validation error: log-rank test requires at least 2 groups");
}

TEST(ChurnData, DatasetBuilderRules) {
  const double inf = std::numeric_limits<double>::infinity();
  // Rows 1, 3, 4 and 6 each break one rule: zero time, infinite time, a treatment of 2 and an
  // infinite covariate. Rows 2, 5 and 7 survive.
  const std::vector<double> t{0, 2, inf, 5, 30, 4, 6};
  const std::vector<std::uint8_t> e{1, 1, 1, 1, 1, 0, 1};
  const std::vector<std::uint8_t> tr{0, 1, 0, 2, 1, 0, 0};
  const std::vector<std::vector<double>> x{{1}, {2}, {3}, {4}, {5}, {inf}, {7}};
  auto d = build_churn_dataset(t, e, std::nullopt, std::span<const std::uint8_t>(tr), x, std::vector<std::string>{"x"},
                               24.0);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->n_dropped, 4u);
  EXPECT_EQ(d->times, (std::vector<double>{2, 24, 6}));
  // The customer with time 30 is cut to the limit of 24. Their event happened after it, so it
  // turns into a censoring.
  EXPECT_EQ(d->events, (std::vector<bool>{true, false, true}));
  // The id is the row's index in the input, counted from 0, so it still points to the source row
  // after others are dropped.
  EXPECT_EQ(d->records[1].customer_id, 4u);
  // Each cause with its rows, counted from 1; the drops are no warning of
  // the builder's own.
  EXPECT_TRUE(d->warnings.empty());
  // The messages are grouped by cause and not sorted by row, which is why data row 3 comes before
  // data row 1.
  EXPECT_EQ(describe_dropped_rows(*d, ChurnColumnNames{"t", "e", "g", "tr"}),
            (std::vector<std::string>{"1 row dropped: column 't' is infinite; data row 3",
                                      "1 row dropped: column 't' is 0 (a customer must be observed for a time greater "
                                      "than 0); data row 1",
                                      "1 row dropped: covariate column 'x' is infinite; data row 6",
                                      "1 row dropped: column 'tr' is empty or not 0 or 1; data row 4"}));

  std::vector<std::uint8_t> mostly(100, 0);
  for (int i = 0; i < 4; ++i) mostly[i] = 1;
  auto heavy = build_churn_dataset(std::vector<double>(100, 1.0), mostly, std::nullopt, std::nullopt, {}, {}, {});
  EXPECT_EQ(heavy->warnings[0], "very high censoring rate (96.0%) \u2014 only 4 events in 100 observations");
  // A fifth event brings censoring down to 95.0%, and at that level the warning is gone.
  mostly[4] = 1;
  EXPECT_TRUE(build_churn_dataset(std::vector<double>(100, 1.0), mostly, std::nullopt, std::nullopt, {}, {}, {})
                  ->warnings.empty());

  EXPECT_EQ(
      build_churn_dataset(std::vector<double>{1}, std::vector<std::uint8_t>{0}, std::nullopt, std::nullopt, {}, {}, {})
          .error()
          .to_string(),
      "all events are censored \u2014 no churn events found");
  // The only row has a negative time and is dropped, so the builder reports the same error as for
  // no rows at all.
  EXPECT_EQ(
      build_churn_dataset(std::vector<double>{-1}, std::vector<std::uint8_t>{1}, std::nullopt, std::nullopt, {}, {}, {})
          .error()
          .to_string(),
      "no rows in input data");
  // A name without a column is an error here; the lengths must agree.
  EXPECT_EQ(build_churn_dataset(std::vector<double>{1}, std::vector<std::uint8_t>{1}, std::nullopt, std::nullopt, {},
                                std::vector<std::string>{"a"}, {})
                .error()
                .to_string(),
            "mapping config error: covariate_names length (1) != covariate width (0)");
  // The length of times is the reference that the other columns are measured against.
  EXPECT_EQ(build_churn_dataset(std::vector<double>{1, 2}, std::vector<std::uint8_t>{1}, std::nullopt, std::nullopt, {},
                                {}, {})
                .error()
                .to_string(),
            "mapping config error: events length (1) != times length (2)");
}

TEST(ChurnData, SyntheticPopulation) {
  SyntheticChurnConfig c;
  c.n_customers = 3000;
  const auto a = *generate_churn_data(c);
  const auto b = *generate_churn_data(c);
  // Equal configs, seed included, must give the same population, with no tolerance.
  EXPECT_EQ(a.times, b.times);
  EXPECT_EQ(a.covariates, b.covariates);
  std::size_t plans[3] = {0, 0, 0};
  std::size_t treated = 0;
  for (const auto& r : a.records) {
    // The plan is used as an index, so it must be 0, 1 or 2.
    ++plans[r.plan];
    treated += r.treated;
    EXPECT_LT(r.cohort, 6u);
    EXPECT_LE(r.support_tickets, 4);
    EXPECT_LE(r.time, 24.0);
    // Censoring comes only from the end of observation: a customer without an event has a time of
    // exactly 24.
    EXPECT_EQ(r.event, r.time < 24.0);
  }
  // With 3000 customers a share near 0.4 has a standard deviation of about 0.009, so 0.03 allows
  // more than three of them.
  EXPECT_NEAR(plans[0] / 3000.0, 0.4, 0.03);
  EXPECT_NEAR(treated / 3000.0, 0.3, 0.03);
  // The segment label that the comparison tests use is the customer's plan.
  EXPECT_EQ(a.groups[5], a.records[5].plan);

  SyntheticChurnConfig none = c;
  none.treatment_fraction = 0.0;
  none.n_cohorts = 1;
  const auto z = *generate_churn_data(none);
  for (const auto& r : z.records) {
    EXPECT_EQ(r.treated, 0);
    EXPECT_EQ(r.cohort, 0u);
  }
  // The lambdas capture nothing, so they convert to plain function pointers and each row can hold
  // its own change.
  struct Bad {
    void (*set)(SyntheticChurnConfig&);
    const char* message;
  } bad[] = {
      {[](SyntheticChurnConfig& x) { x.n_customers = 0; }, "n_customers must be > 0"},
      {[](SyntheticChurnConfig& x) { x.n_cohorts = 0; }, "n_cohorts must be > 0"},
      {[](SyntheticChurnConfig& x) { x.max_time = 0; }, "max_time must be > 0"},
      {[](SyntheticChurnConfig& x) { x.max_time = kNaN; }, "max_time must be > 0"},
      {[](SyntheticChurnConfig& x) { x.treatment_fraction = 1.5; }, "treatment_fraction must be in [0, 1]"},
      {[](SyntheticChurnConfig& x) { x.base_hazard_free = 0; }, "base_hazard_free must be > 0"},
  };
  for (const auto& b2 : bad) {
    // Each case starts from a fresh copy of the valid config, so a single field is wrong at a time
    // and the message can only come from that field.
    SyntheticChurnConfig x = c;
    b2.set(x);
    EXPECT_EQ(generate_churn_data(x).error().to_string(), std::string("Validation error: ") + b2.message);
  }
}

}  // namespace
}  // namespace qx::survival::churn
