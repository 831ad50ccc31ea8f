// State-space model construction: the order of the checks and their texts,
// the tolerances of the two matrix tests, and the matrices of the named forms.
#include "timeseries/kalman_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qx::timeseries {
namespace {

const double kModelNaN = std::numeric_limits<double>::quiet_NaN();
const double kModelInf = std::numeric_limits<double>::infinity();

Matrix I(std::size_t n) { return Matrix::identity(n); }

std::string error_of(const core::CoreResult<KalmanModel>& r) { return r ? std::string("ok") : r.error().to_string(); }

TEST(KalmanModel, ConstructorChecksInOrder) {
  // The matrices follow the argument order of create. The expected text leaves out the common
  // "Validation error: " prefix, which the loop adds, and the label is printed when a row fails.
  struct Case {
    const char* what;
    Matrix F, Q, H, R;
    Vector m0;
    Matrix P0;
    std::string expected;
  };
  // The NaN is paired below with a Q that has a negative diagonal entry, so the row shows that
  // finiteness is tested before Q's own rules.
  Matrix h_nan(1, 2, 1.0);
  h_nan(0, 1) = kModelNaN;
  // Some rows break several rules at once to fix which check answers first. In "P0 before m0" the
  // model has two states, yet P0 is 3x3, m0 has length 1 and H has three columns; only P0 may be
  // named. In "Q asymmetric" the gap of 2e-10 is just twice the tolerance of 1e-10, so loosening
  // that tolerance would let the row pass.
  const Case cases[] = {
      {"empty F", Matrix(), I(1), I(1), I(1), {0.0}, I(1), "F must be square with n_state>0"},
      {"F 2x3", Matrix(2, 3), I(2), Matrix(1, 2), I(1), {0, 0}, I(2), "F must be square with n_state>0"},
      // P0 is tested before m0, H and R.
      {"P0 before m0", I(2), I(2), Matrix(1, 3), I(2), {0.0}, I(3), "P0 must be n_state x n_state"},
      {"Q shape", I(2), I(3), Matrix(1, 2), I(1), {0, 0}, I(2), "Q must be n_state x n_state"},
      {"m0 length", I(2), I(2), Matrix(1, 2), I(1), {0.0}, I(2), "m0 must have length n_state"},
      {"H without rows", I(2), I(2), Matrix(0, 2), Matrix(), {0, 0}, I(2), "H must be n_obs x n_state with n_obs>0"},
      {"R shape", I(2), I(2), Matrix(1, 2), I(2), {0, 0}, I(2), "R must be n_obs x n_obs"},
      {"NaN in H first",
       I(2),
       Matrix::from_rows({{1, 0}, {0, -1}}),
       h_nan,
       Matrix(1, 1, 0.0),
       {0, 0},
       I(2),
       "model matrices/vectors must be finite"},
      {"inf in m0", I(1), I(1), I(1), I(1), {kModelInf}, I(1), "model matrices/vectors must be finite"},
      {"Q negative diagonal",
       I(2),
       Matrix::from_rows({{1, 0}, {0, -1}}),
       Matrix(1, 2, 1.0),
       I(1),
       {0, 0},
       I(2),
       "Q must have non-negative diagonal"},
      {"Q asymmetric",
       I(2),
       Matrix::from_rows({{1, 0.5}, {0.5 + 2e-10, 1}}),
       Matrix(1, 2, 1.0),
       I(1),
       {0, 0},
       I(2),
       "Q must be symmetric (|a_ij - a_ji| > 0.0000000001)"},
      {"R negative", I(1), I(1), I(1), Matrix(1, 1, -1.0), {0.0}, I(1), "R must have non-negative diagonal"},
      {"P0 indefinite",
       I(2),
       I(2),
       Matrix(1, 2, 1.0),
       I(1),
       {0, 0},
       Matrix::from_rows({{1, 2}, {2, 1}}),
       "P0 must be symmetric positive definite (Cholesky failed)"},
      // Row 0's asymmetry comes before row 1's bad diagonal.
      {"R row order",
       I(1),
       I(1),
       Matrix(2, 1, 1.0),
       Matrix::from_rows({{1, 1}, {0, -1}}),
       {0.0},
       I(1),
       "R must be symmetric (|a_ij - a_ji| > 0.0000000001)"},
  };
  for (const Case& c : cases) {
    auto r = KalmanModel::create(c.F, c.Q, c.H, c.R, c.m0, c.P0);
    // The whole message is compared, so a change of wording or of check order in create fails
    // here.
    EXPECT_EQ(error_of(r), "Validation error: " + c.expected) << c.what;
  }
}

TEST(KalmanModel, IndefiniteQNamesItsSmallestEigenvalue) {
  // Eigenvalues 3 and -1; scale 2 gives the tolerance 2e-12.
  auto r = KalmanModel::create(I(2), Matrix::from_rows({{1, 2}, {2, 1}}), Matrix(1, 2, 1.0), I(1), {0, 0}, I(2));
  ASSERT_FALSE(r);
  const std::string text = r.error().to_string();
  // The eigenvalue sits between a fixed head and a fixed tail. Its digits depend on rounding in
  // the eigenvalue computation, so the text around it is matched exactly and the number is read
  // separately.
  const std::string head = "Validation error: Q must be symmetric positive semidefinite (min eigenvalue ";
  const std::string tail = " < -0.000000000002)";
  ASSERT_TRUE(text.starts_with(head) && text.ends_with(tail)) << text;
  // Cutting the head and the tail off leaves only the number. The assertion above must come first,
  // since without both parts the substring length would be wrong.
  const double lambda = std::stod(text.substr(head.size(), text.size() - head.size() - tail.size()));
  EXPECT_NEAR(lambda, -1.0, 1e-12);
  // R is held to the same rule (it may be singular, not indefinite).
  auto bad_r = KalmanModel::create(I(1), I(1), Matrix(2, 1, 1.0), Matrix::from_rows({{1, 2}, {2, 1}}), {0.0}, I(1));
  ASSERT_FALSE(bad_r);
  // H has two rows here so that a 2x2 R has the right shape and the check reaches its eigenvalues,
  // again 3 and -1. Only the start of the text is compared, as the rest holds computed digits.
  EXPECT_TRUE(bad_r.error().to_string().starts_with("Validation error: R must be symmetric positive semidefinite"))
      << bad_r.error().to_string();
}

TEST(KalmanModel, TolerancesScaleWithTheLargestEntry) {
  // Zero Q passes (zero eigenvalues); 5e-11 asymmetry passes at scale 1.
  EXPECT_TRUE(KalmanModel::create(I(2), Matrix(2, 2), Matrix(1, 2, 1.0), I(1), {0, 0}, I(2)));
  // The gap of 5e-11 is half the tolerance at scale 1; the constructor table above refuses 2e-10
  // on the same matrix.
  EXPECT_TRUE(KalmanModel::create(I(2), Matrix::from_rows({{1, 0.5}, {0.5 + 5e-11, 1}}), Matrix(1, 2, 1.0), I(1),
                                  {0, 0}, I(2)));
  // At scale 1000 the tolerance is 1e-10 * 1000, printed as the double it is.
  auto r = KalmanModel::create(I(2), Matrix::from_rows({{1000, 0}, {2e-7, 1}}), Matrix(1, 2, 1.0), I(1), {0, 0}, I(2));
  // The gap of 2e-7 exceeds the scaled tolerance of 1e-7, while the 0.9e-7 of the next case stays
  // below it. The trailing 1 in the text is the rounding of 1e-10 * 1000.
  EXPECT_EQ(error_of(r), "Validation error: Q must be symmetric (|a_ij - a_ji| > 0.00000010000000000000001)");
  EXPECT_TRUE(
      KalmanModel::create(I(2), Matrix::from_rows({{1000, 0}, {0.9e-7, 1}}), Matrix(1, 2, 1.0), I(1), {0, 0}, I(2)));
  // A nearly symmetric matrix is stored as given.
  const Matrix q = Matrix::from_rows({{1, 0.5}, {0.5 + 5e-11, 1}});
  // The comparison is exact: averaging Q with its transpose during construction would change the
  // off-diagonal entries by 2.5e-11 and fail here.
  EXPECT_EQ(KalmanModel::create(I(2), q, Matrix(1, 2, 1.0), I(1), {0, 0}, I(2))->Q, q);
}

TEST(KalmanModel, NamedFormsCheckTheirParametersFirstFailureWins) {
  // The models are built while the table is initialised, so the loop only compares texts. Rows
  // with several bad arguments fix the precedence: period 1 is reported although the six values
  // after it are NaN. Negative zero is refused as a variance because it is not greater than 0.
  const struct {
    core::CoreResult<KalmanModel> r;
    const char* expected;
  } cases[] = {
      {KalmanModel::local_level(0.0, 1, 0, 1), "q must be finite and > 0"},
      {KalmanModel::local_level(-0.0, 1, 0, 1), "q must be finite and > 0"},
      {KalmanModel::local_level(kModelNaN, 0.0, 0, 1), "q must be finite and > 0"},
      {KalmanModel::local_level(1, 1, kModelNaN, 1), "m0 must be finite"},
      {KalmanModel::local_level(1, 1, 0, kModelInf), "p0 must be finite and > 0"},
      {KalmanModel::local_linear_trend(1, 1, 1, 0, kModelInf, 1, 1), "initial state must be finite"},
      {KalmanModel::local_linear_trend(1, 1, 1, 0, 0, 1, 0), "p0_slope must be finite and > 0"},
      {KalmanModel::local_level_seasonal(1, kModelNaN, kModelNaN, kModelNaN, kModelNaN, kModelNaN, kModelNaN),
       "period must be >= 2"},
      {KalmanModel::local_level_seasonal(4, 1, 1, 1, kModelNaN, 1, 1), "level0 must be finite"},
      {KalmanModel::local_linear_trend_seasonal(3, 1, 1, 0, 1, 0, 0, 1, 1, 1), "q_season must be finite and > 0"},
      {KalmanModel::ar1(kModelInf, 1, 1, 0, 1), "phi must be finite"},
      {KalmanModel::ar1(0.5, 1, -1, 0, 1), "r must be finite and >= 0"},
      {KalmanModel::local_level(1, kModelInf, 0, 1), "r must be finite and >= 0"},
      // Periods beyond the cap are refused before anything is allocated.
      {KalmanModel::local_level_seasonal(1001, 1, 1, 1, 0, 1, 1), "period must be <= 1000"},
      {KalmanModel::local_linear_trend_seasonal(UINT64_MAX, 1, 1, 1, 1, 0, 0, 1, 1, 1), "period must be <= 1000"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.r), std::string("Validation error: ") + c.expected);
  // An exactly observed state (r = 0) is a model; so is a singular R.
  EXPECT_TRUE(KalmanModel::ar1(0.5, 1, 0.0, 0, 1));
  // The zero is r, the fourth argument of this form. Zero is allowed for r but refused for the q
  // and p0 parameters, which must be strictly positive.
  EXPECT_TRUE(KalmanModel::local_level_seasonal(4, 1, 1, 0.0, 0, 1, 1));
  // An R of all ones has eigenvalues 0 and 2, so it is semidefinite and passes. P0 is held to a
  // stricter rule, as it must have a Cholesky factor.
  EXPECT_TRUE(KalmanModel::create(I(1), I(1), Matrix(2, 1, 1.0), Matrix::from_rows({{1, 1}, {1, 1}}), {0.0}, I(1)));
  // Positive subnormals pass; a non-stationary AR coefficient is accepted.
  EXPECT_TRUE(KalmanModel::local_level(5e-324, 1, 0, 1));
  EXPECT_TRUE(KalmanModel::ar1(1.5, 1, 1, 0, 1));
}

TEST(KalmanModel, NamedFormMatrices) {
  // The four parameters differ, so two swapped arguments would put a wrong value into at least one
  // of the matrices.
  auto ll = KalmanModel::local_level(0.5, 2, 3, 4);
  ASSERT_TRUE(ll);
  EXPECT_EQ(ll->F, Matrix(1, 1, 1.0));
  EXPECT_EQ(ll->Q, Matrix(1, 1, 0.5));
  EXPECT_EQ(ll->R, Matrix(1, 1, 2.0));
  EXPECT_EQ(ll->m0, Vector{3.0});
  EXPECT_EQ(ll->P0, Matrix(1, 1, 4.0));

  auto trend = KalmanModel::local_linear_trend(0.1, 0.2, 0.3, 1, 2, 3, 4);
  ASSERT_TRUE(trend);
  // The first row adds the slope to the level at each step and the second carries the slope on
  // unchanged.
  EXPECT_EQ(trend->F, Matrix::from_rows({{1, 1}, {0, 1}}));
  EXPECT_EQ(trend->Q, Matrix::from_rows({{0.1, 0}, {0, 0.2}}));
  // Only the level is observed; the slope shows itself through the level's movement.
  EXPECT_EQ(trend->H, Matrix::from_rows({{1, 0}}));
  EXPECT_EQ(trend->m0, (Vector{1, 2}));
  EXPECT_EQ(trend->P0, Matrix::from_rows({{3, 0}, {0, 4}}));

  auto s4 = KalmanModel::local_level_seasonal(4, 0.1, 0.2, 1, 5, 2, 3);
  ASSERT_TRUE(s4);
  // Period 4 needs three seasonal states, since the next effect is minus the sum of the last
  // three. From effects (3, -1, -4) the new leading one is 2, and the two lag rows shift the
  // others down to give (2, 3, -1).
  EXPECT_EQ(s4->F, Matrix::from_rows({{1, 0, 0, 0}, {0, -1, -1, -1}, {0, 1, 0, 0}, {0, 0, 1, 0}}));
  // An observation is the level plus the leading seasonal state; the lag states have weight 0.
  EXPECT_EQ(s4->H, Matrix::from_rows({{1, 1, 0, 0}}));
  // The seasonal disturbance enters the leading seasonal state only; the
  // lag states are exact copies.
  EXPECT_EQ(s4->Q, Matrix::from_rows({{0.1, 0, 0, 0}, {0, 0.2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}));
  // The list holds the indices of the states with a nonzero variance on the diagonal of Q, here
  // the level and the leading seasonal state.
  EXPECT_EQ(s4->disturbed_states, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(s4->m0, (Vector{5, 0, 0, 0}));
  // Unlike the disturbance, the prior variance of the season is repeated for the lag states too,
  // because their starting values are just as uncertain.
  EXPECT_EQ(s4->P0, Matrix::from_rows({{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 3, 0}, {0, 0, 0, 3}}));

  auto s2 = KalmanModel::local_level_seasonal(2, 1, 1, 1, 0, 1, 1);
  ASSERT_TRUE(s2);
  // This is the smallest period: one seasonal state and no lag rows, so the effect simply changes
  // sign at each step.
  EXPECT_EQ(s2->F, Matrix::from_rows({{1, 0}, {0, -1}}));
  EXPECT_EQ(s2->H, Matrix::from_rows({{1, 1}}));

  auto ts2 = KalmanModel::local_linear_trend_seasonal(2, 1, 1, 1, 1, 0, 0, 1, 1, 1);
  ASSERT_TRUE(ts2);
  // Level and slope take states 0 and 1 and the seasonal block starts at index 2. The zeros
  // between the blocks keep trend and season from mixing.
  EXPECT_EQ(ts2->F, Matrix::from_rows({{1, 1, 0}, {0, 1, 0}, {0, 0, -1}}));
  EXPECT_EQ(ts2->H, Matrix::from_rows({{1, 0, 1}}));

  // After the period come the variances of level, slope and season, then r, the starting level and
  // slope, and last the three prior variances.
  auto ts4 = KalmanModel::local_linear_trend_seasonal(4, 0.1, 0.2, 0.3, 1, 7, 8, 2, 3, 4);
  ASSERT_TRUE(ts4);
  EXPECT_EQ(ts4->F, Matrix::from_rows(
                        {{1, 1, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, -1, -1, -1}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}}));
  EXPECT_EQ(ts4->H, Matrix::from_rows({{1, 0, 1, 0, 0}}));
  EXPECT_EQ(ts4->m0, (Vector{7, 8, 0, 0, 0}));
  // Index 4 is the last lag state, so this shows that the seasonal prior variance reaches the end
  // of the block.
  EXPECT_EQ(ts4->P0(4, 4), 4.0);
  EXPECT_EQ(ts4->Q, Matrix::from_rows(
                        {{0.1, 0, 0, 0, 0}, {0, 0.2, 0, 0, 0}, {0, 0, 0.3, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}));
  EXPECT_EQ(ts4->disturbed_states, (std::vector<std::size_t>{0, 1, 2}));
}

}  // namespace
}  // namespace qx::timeseries
