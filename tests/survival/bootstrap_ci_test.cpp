// Percentile and BCa intervals, and the AIPW estimate with Rosenbaum bounds.
#include "inference/bootstrap_ci.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "reference_fixture.hpp"
#include "survival/econometrics/aipw.hpp"

namespace qx::inference {
namespace {

using survival::testing::doubles;
using survival::testing::load_reference;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(BootstrapCi, QuantileRule) {
  const std::vector<double> v{1, 2, 3, 4};
  // The position is p * (n - 1) = 0.5 * 3 = 1.5, halfway between 2 and 3. Levels outside [0, 1]
  // are clamped to the ends, and NaN reads the lowest value.
  EXPECT_EQ(sorted_quantile(v, 0.5), 2.5);
  EXPECT_EQ(sorted_quantile(v, -3), 1.0);
  EXPECT_EQ(sorted_quantile(v, 7), 4.0);
  EXPECT_EQ(sorted_quantile(v, kNaN), 1.0);
  EXPECT_EQ(sorted_quantile(std::vector<double>{5}, 0.3), 5.0);
  EXPECT_TRUE(std::isnan(sorted_quantile(std::vector<double>{}, 0.3)));
  EXPECT_EQ(sample_quantile(std::vector<double>{4, -0.0, 3, 0.0}, 0.0), 0.0);
  // The sort must put -0.0 before 0.0 even when 0.0 comes first in the input; a plain less-than
  // treats them as equal. EXPECT_EQ cannot see the sign, hence signbit.
  EXPECT_TRUE(std::signbit(sample_quantile(std::vector<double>{4, 0.0, 3, -0.0}, 0.0)));
  // numpy.quantile (method "linear") on 257 normal values.
  const auto q = load_reference("statsmodels.json")["quantile"];
  const auto values = doubles(q["values"]);
  const auto probs = doubles(q["p"]);
  const auto linear = doubles(q["linear"]);
  for (std::size_t i = 0; i < probs.size(); ++i) EXPECT_NEAR(sample_quantile(values, probs[i]), linear[i], 1e-14);
}

TEST(BootstrapCi, PercentileIntervalAndErrors) {
  // Level 0.5 leaves 0.25 on each side; on the sorted values 1 to 5 these are positions 1 and 3,
  // so 2 and 4.
  auto ci = percentile_interval(std::vector<double>{5, 1, 3, 2, 4}, 0.5);
  ASSERT_TRUE(ci);
  EXPECT_EQ(ci->first, 2.0);
  EXPECT_EQ(ci->second, 4.0);
  // Level 7.0 is invalid as well, so this fixes the order of checks: sample count first.
  // bca_interval, below, checks the level first.
  EXPECT_EQ(percentile_interval(std::vector<double>{1}, 7.0).error().to_string(),
            "Validation error: percentile_interval requires at least 2 samples");
  for (double bad : {0.0, 1.0, -0.5, kInf, kNaN}) {
    EXPECT_FALSE(percentile_interval(std::vector<double>{1, 2}, bad));
    EXPECT_FALSE(bca_interval(0.0, std::vector<double>{1, 2}, std::vector<double>{1, 2, 3}, bad));
  }
  EXPECT_EQ(bca_interval(0.0, std::vector<double>{1}, std::vector<double>{}, 1.5).error().to_string(),
            "Validation error: conf_level must be in (0,1), got 1.5");
}

TEST(BootstrapCi, BiasCorrectionAndAcceleration) {
  // Every replicate ties with the estimate. Counting ties as one half gives a fraction of 0.5,
  // whose normal quantile is 0.
  EXPECT_EQ(*estimate_bias_correction_z0(2.0, std::vector<double>{2, 2, 2}), 0.0);
  // All replicates lie below the estimate, and a fraction of 1 would give infinity. The finite
  // value shows that the fraction is held just under 1.
  EXPECT_NEAR(*estimate_bias_correction_z0(10.0, std::vector<double>{1, 2}), 7.0344869, 1e-6);
  EXPECT_EQ(estimate_bias_correction_z0(kInf, std::vector<double>{kInf}).error().to_string(),
            "Validation error: theta_hat must be finite");
  EXPECT_EQ(estimate_bias_correction_z0(1, std::vector<double>{1, kNaN}).error().to_string(),
            "Validation error: bootstrap_samples must contain only finite values");
  // Equal estimates make the ratio 0/0; the result is defined as 0.
  EXPECT_EQ(*estimate_acceleration_from_jackknife(std::vector<double>{1, 1, 1}), 0.0);
  // Deviations are mean minus value: 2.5 three times and -7.5. Their cubes sum to -375, so the
  // sign is negative.
  EXPECT_LT(*estimate_acceleration_from_jackknife(std::vector<double>{0, 0, 0, 10}), 0.0);
  EXPECT_EQ(estimate_acceleration_from_jackknife(std::vector<double>{1, 2}).error().to_string(),
            "Validation error: estimate_acceleration_from_jackknife requires at least 3 jackknife estimates");
  EXPECT_EQ(estimate_acceleration_from_jackknife(std::vector<double>{1, 2, kNaN}).error().to_string(),
            "Validation error: jackknife_estimates must contain only finite values");
  // The inputs are finite, but a deviation near 1e120 overflows when cubed, so this is a
  // computation error and not a validation error.
  EXPECT_EQ(estimate_acceleration_from_jackknife(std::vector<double>{0, 0, 3e120}).error().to_string(),
            "Computation error: acceleration estimate is non-finite");
}

TEST(BootstrapCi, BcaIntervalReportsNominalAndAdjustedLevels) {
  const std::vector<double> boot{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // z0 = 0 and a = 0: the percentile interval at clamped levels.
  auto flat = bca_interval(5.5, boot, std::vector<double>{1, 1, 1}, 0.8);
  ASSERT_TRUE(flat);
  // Five of the ten replicates lie below 5.5, a fraction of exactly one half.
  EXPECT_EQ(flat->z0, 0.0);
  EXPECT_NEAR(flat->alpha_low_adj, 0.1, 1e-15);
  EXPECT_NEAR(flat->lower, percentile_interval(boot, 0.8)->first, 1e-12);
  // Written as the same expression for an exact match: 1.0 - 0.8 is not exactly 0.2 in binary, so
  // a literal 0.1 would differ.
  EXPECT_EQ(flat->alpha_low, (1.0 - 0.8) * 0.5);
  // A huge acceleration sends the denominators through zero: the ends are
  // read at the clamp bounds and stay ordered.
  auto wild = bca_interval(5.5, boot, std::vector<double>{0, 0, 0, 0, 0, 0, 0, 0, 1000}, 0.95);
  ASSERT_TRUE(wild);
  EXPECT_LE(wild->lower, wild->upper);
  EXPECT_EQ(wild->alpha_high, 1.0 - wild->alpha_low);
  EXPECT_EQ(wild->n_jackknife, 9u);
}

// scipy.stats.bootstrap(method="BCa") of a mean, from scipy's own bootstrap
// distribution and the leave-one-out means: rough agreement (scipy reads its
// ends with its own percentile rule).
TEST(BootstrapCi, BcaRoughlyAgreesWithScipy) {
  const auto r = load_reference("statsmodels.json")["bca_mean"];
  auto bca = bca_interval(r["theta_hat"].get<double>(), doubles(r["bootstrap"]), doubles(r["jackknife"]),
                          r["conf_level"].get<double>());
  ASSERT_TRUE(bca);
  // Tolerances are taken relative to scipy's interval width, 1 percent of it at each end.
  const double width = r["upper"].get<double>() - r["lower"].get<double>();
  EXPECT_NEAR(bca->lower, r["lower"].get<double>(), 0.01 * width);
  EXPECT_NEAR(bca->upper, r["upper"].get<double>(), 0.01 * width);
}

using survival::econometrics::aipw_ate;
using survival::econometrics::rosenbaum_bounds;

TEST(Aipw, HandWorkedEstimates) {
  // The two rows give psi = 0.5 / 0.5 = 1 and -0.5 / 0.5 = -1, so the mean is 0 and the squared
  // error is (1 + 1) / 4 = 0.5.
  auto two = aipw_ate(std::vector<double>{1, 1}, std::vector<std::uint8_t>{1, 0}, std::vector<double>{0.5, 0.5},
                      std::vector<double>{0.5, 0.5}, std::vector<double>{0.5, 0.5}, 0.0);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->ate, 0.0);
  EXPECT_NEAR(two->se, std::sqrt(0.5), 1e-15);
  // This is 1.96 * sqrt(0.5); the finer 1.959964 would give 1.38590 and miss the tolerance.
  EXPECT_NEAR(two->ci_upper, 1.38593, 5e-6);
  // Six rows worked by hand: psi = (y - mu1) T / e + (mu1 - mu0) - (y - mu0)(1 - T)/(1 - e).
  const std::vector<double> y{3, 1, 4, 1, 5, 9};
  const std::vector<std::uint8_t> t{1, 0, 1, 0, 1, 0};
  const std::vector<double> e{0.4, 0.2, 0.8, 0.5, 0.6, 0.3};
  const std::vector<double> mu1{2, 2, 3, 3, 4, 4};
  const std::vector<double> mu0{1, 1, 2, 2, 3, 3};
  // Only one residual term is nonzero per row at most: rows with t = 1 use y - mu1, the others y -
  // mu0. Row 6 is a control with 9 - 3 = 6 over 1 - 0.3.
  const double psi[] = {1 / 0.4 + 1, 1 - 0 / 0.8, 1 / 0.8 + 1, 1 + 1 / 0.5, 1 / 0.6 + 1, 1 - 6 / 0.7};
  double mean = 0.0;
  for (double v : psi) mean += v / 6.0;
  double var = 0.0;
  // Dividing by 36 = n * n gives the variance of the mean with divisor n, not n - 1.
  for (double v : psi) var += (v - mean) * (v - mean) / 36.0;
  auto six = aipw_ate(y, t, e, mu1, mu0, 0.0);
  ASSERT_TRUE(six);
  EXPECT_NEAR(six->ate, mean, 1e-14);
  EXPECT_NEAR(six->se, std::sqrt(var), 1e-14);
  EXPECT_EQ(six->n_treated, 3u);
  EXPECT_NEAR(six->mean_propensity, 2.8 / 6.0, 1e-15);
  // Trimming keeps its bounds (1 - 0.01 == 0.99) and drops what lies beyond.
  auto trimmed = aipw_ate(y, t, std::vector<double>{0.01, 0.99, 0.0099, 0.9901, 0.5, 0.5}, mu1, mu0, 0.01);
  EXPECT_EQ(trimmed->n_treated + trimmed->n_control, 4u);
}

TEST(Aipw, Errors) {
  const std::vector<double> one{0.5};
  EXPECT_EQ(aipw_ate(std::vector<double>{}, {}, {}, {}, {}, 0).error().to_string(),
            "Validation error: y must be non-empty");
  EXPECT_EQ(aipw_ate(one, std::vector<std::uint8_t>{1, 0}, one, one, one, 0).error().to_string(),
            "Validation error: All input arrays must have the same length");
  // The upper limit is excluded; a trim of 0.5 would keep nothing but propensities of exactly 0.5.
  EXPECT_EQ(aipw_ate(one, std::vector<std::uint8_t>{1}, one, one, one, 0.5).error().to_string(),
            "Validation error: trim must be in [0, 0.5)");
  // This row would also be trimmed away, so the treatment code must be checked before trimming.
  // With a valid code, the next case reaches the trimming error.
  EXPECT_EQ(aipw_ate(one, std::vector<std::uint8_t>{2}, std::vector<double>{0.001}, one, one, 0.1).error().to_string(),
            "Validation error: treat must be 0 or 1");
  EXPECT_EQ(aipw_ate(one, std::vector<std::uint8_t>{1}, std::vector<double>{0.001}, one, one, 0.1).error().to_string(),
            "Computation error: No observations left after propensity score trimming");
  EXPECT_EQ(aipw_ate(one, std::vector<std::uint8_t>{1}, one, one, one, 0.1).error().to_string(),
            "Computation error: Need both treated and control observations after trimming");
}

TEST(Rosenbaum, BoundsAndCriticalGamma) {
  std::vector<double> gammas;
  // Written out as literals so that the critical value can be compared exactly with 2.7. Index i
  // stands for gamma 1 + i / 10, so 10 is 2.0 and 17 is 2.7.
  for (double g :
       {1.0, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2.0, 2.1, 2.2, 2.3, 2.4, 2.5, 2.6, 2.7, 2.8, 2.9, 3.0}) {
    gammas.push_back(g);
  }
  std::vector<double> yt(10, 1.0), yc(10, 0.0);
  // The last pair has difference 0 and is dropped. Nine tied differences remain, with rank sum 45.
  yt[9] = 0.0;
  auto b = rosenbaum_bounds(yt, yc, gammas);
  ASSERT_TRUE(b);
  // Mean 22.5 and variance 9 * 10 * 19 / 24 = 71.25, without a correction for ties, give z =
  // 2.666.
  EXPECT_NEAR(b->p_upper[0], 0.003843, 5e-6);
  EXPECT_EQ(b->p_upper[0], b->p_lower[0]);
  EXPECT_NEAR(b->p_upper[17], 0.05238, 5e-5);
  EXPECT_NEAR(b->p_lower[10], 0.0000818, 5e-7);
  ASSERT_TRUE(b->gamma_critical);
  // The first gamma whose upper p-value exceeds 0.05: at 2.6 it is about 0.049, at 2.7 about
  // 0.052.
  EXPECT_EQ(*b->gamma_critical, 2.7);

  // With no nonzero difference left, the p-value is 1 and the critical gamma is 1.0, even though
  // 1.0 is not among the gammas passed.
  auto tied = rosenbaum_bounds(std::vector<double>{1, 2}, std::vector<double>{1, 2}, std::vector<double>{2.0});
  EXPECT_EQ(*tied->gamma_critical, 1.0);
  EXPECT_EQ(tied->p_upper[0], 1.0);
  // Gammas are scanned in the caller's order. Both exceed 0.05 here, so the first one given, 1.5,
  // is reported and not the smaller 1.0.
  auto single = rosenbaum_bounds(std::vector<double>{3}, std::vector<double>{1}, std::vector<double>{1.5, 1.0});
  EXPECT_EQ(*single->gamma_critical, 1.5);
  EXPECT_NEAR(single->p_lower[1], 0.1587, 5e-5);

  // The tail is cut to exactly 0 above 8, while 8 itself is still computed.
  EXPECT_GT(survival::econometrics::normal_upper_tail_as(8.0), 0.0);
  EXPECT_EQ(survival::econometrics::normal_upper_tail_as(8.000001), 0.0);
  EXPECT_EQ(
      rosenbaum_bounds(std::vector<double>{1}, std::vector<double>{1}, std::vector<double>{0.5}).error().to_string(),
      "Validation error: All gamma values must be >= 1.0");
  EXPECT_EQ(
      rosenbaum_bounds(std::vector<double>{1}, std::vector<double>{1, 2}, std::vector<double>{1}).error().to_string(),
      "Validation error: y_treated and y_control must have the same length");
}

}  // namespace
}  // namespace qx::inference
