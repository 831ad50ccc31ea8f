// Simulation: reproducibility from the seed, the order in which deviates are
// drawn, the semidefinite path, sample moments of a long path, and failures.
#include "timeseries/simulate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/rng/ziggurat.hpp"

namespace qx::timeseries {
namespace {

const double kSimulateNaN = std::numeric_limits<double>::quiet_NaN();

// The states are coupled through F and their noises are correlated through Q, so both the
// transition and the off-diagonal noise take part in the paths.
KalmanModel two_state() {
  return *KalmanModel::create(Matrix::from_rows({{0.9, 0.1}, {0, 0.5}}), Matrix::from_rows({{0.5, 0.1}, {0.1, 0.3}}),
                              Matrix::from_rows({{1, 1}}), Matrix(1, 1, 0.2), {1, -1}, Matrix::identity(2));
}

TEST(KalmanSimulate, SameSeedSamePathOtherSeedOtherPath) {
  auto a = kalman_simulate(two_state(), 50, 7);
  auto b = kalman_simulate(two_state(), 50, 7);
  auto c = kalman_simulate(two_state(), 50, 8);
  ASSERT_TRUE(a && b && c);
  // Equality is exact over the whole path: the seed alone must determine the draws, with no
  // generator state kept between calls.
  EXPECT_EQ(a->xs, b->xs);
  EXPECT_EQ(a->ys, b->ys);
  EXPECT_NE(a->xs, c->xs);
  EXPECT_EQ(a->xs.size(), 50u);
  EXPECT_EQ(a->xs.dim(), 2u);
  EXPECT_EQ(a->ys.dim(), 1u);
}

TEST(KalmanSimulate, DrawOrder) {
  const auto model = *KalmanModel::local_level(0.5, 0.25, 3, 4);
  // Without a start state: P0 draw, then the R draw of step 0.
  core::rng::ChaCha12 rng(11);
  // The four deviates are drawn ahead from a generator with the same seed, so the test can rebuild
  // the path by hand. An added, dropped or reordered draw in kalman_simulate would shift the later
  // values.
  const double z_p0 = core::rng::standard_normal(rng);
  const double z_r0 = core::rng::standard_normal(rng);
  const double z_q1 = core::rng::standard_normal(rng);
  const double z_r1 = core::rng::standard_normal(rng);
  auto sim = kalman_simulate(model, 2, 11);
  ASSERT_TRUE(sim);
  // The factors are standard deviations: sqrt(4) = 2 for P0, sqrt(0.5) for q and sqrt(0.25) = 0.5
  // for r.
  const double x0 = 3 + 2.0 * z_p0;
  EXPECT_EQ(sim->xs[0][0], x0);
  EXPECT_EQ(sim->ys[0][0], x0 + 0.5 * z_r0);
  const double x1 = x0 + std::sqrt(0.5) * z_q1;
  EXPECT_EQ(sim->xs[1][0], x1);
  EXPECT_EQ(sim->ys[1][0], x1 + 0.5 * z_r1);

  // With a start state the first deviate is the R draw; t_max 1 never applies F.
  const std::vector<double> start{10.0};
  auto given = kalman_simulate(model, 1, 11, start);
  ASSERT_TRUE(given);
  EXPECT_EQ(given->xs[0][0], 10.0);
  // No draw is spent on P0 when the start is given, so the stream's first deviate, named z_p0
  // above, now acts as observation noise.
  EXPECT_EQ(given->ys[0][0], 10.0 + 0.5 * z_p0);
}

TEST(KalmanSimulate, ZeroStateNoiseStillAdvancesTheStream) {
  const auto zero = *KalmanModel::create(Matrix::identity(2), Matrix(2, 2), Matrix::from_rows({{1, 0}}),
                                         Matrix(1, 1, 1.0), {2, 3}, Matrix::identity(2));
  auto unit = zero;
  // Q is replaced in a copy after construction, so the two models differ in their state noise
  // alone.
  unit.Q = Matrix::identity(2);
  auto a = kalman_simulate(zero, 20, 5);
  auto b = kalman_simulate(unit, 20, 5);
  ASSERT_TRUE(a && b);
  // F is the identity and Q is zero, so the state of the first model stays at its P0 draw.
  // Subtracting the state from the observation leaves the noise. If a zero Q skipped its draws,
  // the two streams would part from step 1 on.
  for (std::size_t t = 0; t < 20; ++t) {
    EXPECT_EQ(a->xs[t][0], a->xs[0][0]);
    EXPECT_EQ(a->xs[t][1], a->xs[0][1]);
    // Same observation noise under the same seed.
    EXPECT_NEAR(a->ys[t][0] - a->xs[t][0], b->ys[t][0] - b->xs[t][0], 1e-12) << t;
  }
}

TEST(KalmanSimulate, SampleMomentsOfAStationaryAr1) {
  const double phi = 0.7, q = 0.5, r = 0.3;
  // This variance solves P = phi^2 P + q: 0.5 / 0.51, about 0.98. Used as p0, it makes the path
  // stationary from step 0, so no opening stretch has to be dropped.
  const double stationary = q / (1 - phi * phi);
  const auto model = *KalmanModel::ar1(phi, q, r, 0, stationary);
  const std::size_t T = 200000;
  auto sim = kalman_simulate(model, T, 2024);
  ASSERT_TRUE(sim);
  double sx = 0, sxx = 0, sxy = 0, see = 0;
  for (std::size_t t = 0; t < T; ++t) {
    const double x = sim->xs[t][0];
    sx += x;
    sxx += x * x;
    const double e = sim->ys[t][0] - x;
    see += e * e;
    // Step 0 has no predecessor. The lagged product over the sum of squares then estimates phi, as
    // the autocovariance at lag one is phi times the variance.
    if (t > 0) sxy += x * sim->xs[t - 1][0];
  }
  const double n = static_cast<double>(T);
  // Standard errors at this length are below 0.01 for these moments.
  EXPECT_NEAR(sx / n, 0.0, 0.02);
  EXPECT_NEAR(sxx / n, stationary, 0.03);
  EXPECT_NEAR(sxy / sxx, phi, 0.01);
  EXPECT_NEAR(see / n, r, 0.01);
}

TEST(KalmanSimulate, Failures) {
  const auto model = two_state();
  EXPECT_EQ(kalman_simulate(model, 0, 1).error().to_string(), "Validation error: t_max must be > 0");
  // The start vector is both too long and holds a NaN, which shows that its length is checked
  // before its values.
  const std::vector<double> long_start{kSimulateNaN, 1, 2};
  EXPECT_EQ(kalman_simulate(model, 1, 1, long_start).error().to_string(),
            "Validation error: x0 has wrong length: expected 2, got 3");
  const std::vector<double> nan_start{0, kSimulateNaN};
  EXPECT_EQ(kalman_simulate(model, 1, 1, nan_start).error().to_string(),
            "Validation error: x0 must contain only finite values");
  // An impossible length has to come back as a validation error and not escape as an allocation
  // failure.
  EXPECT_EQ(kalman_simulate(model, UINT64_MAX, 1).error().to_string(),
            "Validation error: t_max is too large: cannot allocate 18446744073709551615 steps");

  core::rng::ChaCha12 rng(1);
  EXPECT_EQ(kalman_simulate_core(rng, Matrix()).error().to_string(),
            "Validation error: cov must be square and non-empty");
  EXPECT_EQ(kalman_simulate_core(rng, Matrix(2, 3)).error().to_string(),
            "Validation error: cov must be square and non-empty");
  // The stream position is kept to show that the matrix is judged before a deviate is drawn, so a
  // refused call leaves the generator where it was.
  const auto before = rng.word_pos();
  EXPECT_EQ(kalman_simulate_core(rng, Matrix::from_rows({{1, 2}, {2, 1}})).error().to_string(),
            "Computation error: covariance not PSD (min eigenvalue < 0)");
  EXPECT_EQ(rng.word_pos(), before);  // nothing drawn
  // A semidefinite matrix takes the eigen path: rank one, both components equal.
  auto v = kalman_simulate_core(rng, Matrix::from_rows({{1, 1}, {1, 1}}));
  ASSERT_TRUE(v);
  // The matrix has eigenvalues 2 and 0, so all variation lies along (1, 1). The components agree
  // only up to rounding in the eigenvectors.
  EXPECT_NEAR((*v)[0], (*v)[1], 1e-12);
}

}  // namespace
}  // namespace qx::timeseries
