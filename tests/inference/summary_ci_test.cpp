// The bootstrap interval of a mean (summary_ci_bootstrap) and the BCa
// interval it builds on: BCa against a numpy copy of Efron and Tibshirani's
// formulas fed the same replicates (tools/reference/unbinned/
// summary_ci_reference.json, 1e-12), the percentile interval of the
// bootstrap against the normal approximation of a mean, the four record
// forms and the input checks.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "inference/bootstrap_ci.hpp"
#include "inference/summary_ci.hpp"
#include "test_paths.hpp"

namespace qx::inference {
namespace {

nlohmann::json reference() {
  std::ifstream in(std::filesystem::path(TARVELIN_SOURCE_DIR) / "tools/reference/unbinned/summary_ci_reference.json");
  return nlohmann::json::parse(in);
}

TEST(SummaryCi, BcaMatchesNumpyOnTheSameReplicates) {
  for (const auto& c : reference()["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const auto reps = c["replicates"].get<std::vector<double>>();
    const auto jack = c["jackknife"].get<std::vector<double>>();
    auto r = bca_interval(c["theta_hat"].get<double>(), reps, jack, c["conf_level"].get<double>());
    ASSERT_TRUE(r) << r.error().to_string();
    for (const auto& [key, got] :
         {std::pair{"z0", r->z0}, std::pair{"acceleration", r->acceleration},
          std::pair{"alpha_low_adj", r->alpha_low_adj}, std::pair{"alpha_high_adj", r->alpha_high_adj},
          std::pair{"lower", r->lower}, std::pair{"upper", r->upper}}) {
      const double want = c[key].get<double>();
      EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want))) << key;
    }
    EXPECT_EQ(r->n_bootstrap, reps.size());
    EXPECT_EQ(r->n_jackknife, jack.size());
  }
}

// 200 estimates: the 68% percentile interval of the bootstrapped mean lies
// within a few per cent of mean +- 0.994 s / sqrt(n) (the normal quantile).
TEST(SummaryCi, PercentileIntervalOfAMeanIsNearTheNormalApproximation) {
  const auto x = reference()["cases"][0]["estimates"].get<std::vector<double>>();
  const double n = static_cast<double>(x.size());
  double sum = 0.0, ss = 0.0;
  for (double v : x) sum += v;
  const double mean = sum / n;
  for (double v : x) ss += (v - mean) * (v - mean);
  const double half = 0.994457883209753 * std::sqrt(ss / (n - 1.0)) / std::sqrt(n);
  auto r = summary_ci_bootstrap(x, SummaryCiMethod::Percentile, 0.68, 4000, 12345);
  ASSERT_TRUE(r);
  EXPECT_NEAR(*r->lower, mean - half, 0.06 * half);
  EXPECT_NEAR(*r->upper, mean + half, 0.06 * half);
  EXPECT_EQ(r->method, SummaryCiMethod::Percentile);
  EXPECT_FALSE(r->fallback_reason);
  EXPECT_FALSE(r->z0);
  EXPECT_EQ(r->n_bootstrap, 4000u);
  EXPECT_EQ(r->n_jackknife, 0u);
  EXPECT_EQ(r->alpha_low, (1.0 - 0.68) * 0.5);
  // The same inputs give the same record.
  auto again = summary_ci_bootstrap(x, SummaryCiMethod::Percentile, 0.68, 4000, 12345);
  EXPECT_EQ(*again->lower, *r->lower);
  EXPECT_EQ(*again->upper, *r->upper);
  // BCa on a symmetric sample lands near the percentile interval.
  auto b = summary_ci_bootstrap(x, SummaryCiMethod::Bca, 0.68, 4000, 12345);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->method, SummaryCiMethod::Bca);
  EXPECT_NEAR(*b->lower, *r->lower, 0.1 * half);
  EXPECT_EQ(b->n_jackknife, x.size());
  EXPECT_TRUE(b->z0 && b->acceleration && b->alpha_low_adj && b->alpha_high_adj);
}

TEST(SummaryCi, FallbacksAndErrors) {
  // Two estimates: too few jackknife values for an acceleration.
  auto two = summary_ci_bootstrap(std::vector<double>{1.0, 2.0}, SummaryCiMethod::Bca, 0.68, 50, 1);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->requested, SummaryCiMethod::Bca);
  EXPECT_EQ(two->method, SummaryCiMethod::Percentile);
  EXPECT_EQ(two->fallback_reason,
            "Validation error: estimate_acceleration_from_jackknife requires at least 3 jackknife estimates");
  EXPECT_EQ(two->n_jackknife, 2u);
  EXPECT_EQ(two->n_bootstrap, 50u);
  EXPECT_FALSE(two->z0);

  // Equal estimates: every replicate is the same.
  auto flat = summary_ci_bootstrap(std::vector<double>{3.0, 3.0, 3.0}, SummaryCiMethod::Percentile, 0.9, 20, 1);
  ASSERT_TRUE(flat);
  EXPECT_EQ(*flat->lower, 3.0);
  EXPECT_EQ(*flat->upper, 3.0);

  const std::vector<double> x{1.0, 2.0, 3.0};
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(summary_ci_bootstrap(x, SummaryCiMethod::Bca, 0.68, 1, 1).error().payload_text(),
            "summary CI requires at least 2 bootstrap resamples");
  EXPECT_EQ(summary_ci_bootstrap(x, SummaryCiMethod::Bca, 1.0, 10, 1).error().payload_text(),
            "--summary-ci-level must be in (0,1), got 1");
  EXPECT_EQ(summary_ci_bootstrap(std::vector<double>{1.0, inf}, SummaryCiMethod::Percentile, 0.5, 10, 1)
                .error()
                .payload_text(),
            "summary CI received non-finite samples");

  const SummaryInterval one = summary_ci_too_few(SummaryCiMethod::Bca, 0.8);
  EXPECT_EQ(one.requested, SummaryCiMethod::Bca);
  EXPECT_EQ(one.method, SummaryCiMethod::Percentile);
  EXPECT_FALSE(one.lower);
  EXPECT_EQ(one.n_bootstrap, 0u);
  EXPECT_NEAR(one.alpha_low, 0.1, 1e-15);
  EXPECT_EQ(one.fallback_reason, "summary CI requires at least 2 converged finite poi_hat values");
}

}  // namespace
}  // namespace qx::inference
