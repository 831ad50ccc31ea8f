// The order-eps^2 profile and the analytic perturbative solver.
#include <gtest/gtest.h>

#include <Eigen/LU>
#include <cmath>

#include "combination/analytic.hpp"
#include "combination/combine.hpp"
#include "fixtures.hpp"

namespace qx::combination {
namespace {

using testing::identity_rows;
using testing::make_spec;
using testing::prepare;
using testing::two_measurement_toy;

// n measurements and m uncertain systematics with smooth, full-rank
// correlations and varied magnitudes; optionally the first one fully
// correlated (rank 1).
MeasurementCombinationSpec wide_spec(std::size_t n, std::size_t m, double eps, bool rank_one_first = false) {
  std::vector<double> values;
  MatrixRows stat = identity_rows(n);
  for (std::size_t i = 0; i < n; ++i) {
    values.push_back(10.0 + 0.3 * std::sin(1.7 * static_cast<double>(i)));
    // The diagonal cycles through 0.2, 0.25 and 0.3, so the statistical covariance stays positive
    // definite for every n.
    stat[i][i] = 0.2 + 0.05 * static_cast<double>(i % 3);
  }
  std::vector<SystematicSource> systematics;
  for (std::size_t s = 0; s < m; ++s) {
    // The correlation below falls off as a power of rho, which keeps full rank while rho is under
    // 1. It is 0.74 for the ninth systematic and 0.98 for the twelfth; a thirteenth would pass 1.
    const double rho = 0.1 + 0.08 * static_cast<double>(s);
    MatrixRows corr(n, std::vector<double>(n));
    std::vector<double> mags;
    for (std::size_t i = 0; i < n; ++i) {
      mags.push_back(0.05 + 0.02 * static_cast<double>((i + s) % 5));
      for (std::size_t j = 0; j < n; ++j) {
        // All ones gives the matrix of rank 1. The indices become doubles before the subtraction,
        // since an unsigned difference would wrap around for i below j.
        corr[i][j] = rank_one_first && s == 0 ? 1.0 : std::pow(rho, std::fabs(double(i) - double(j)));
      }
    }
    systematics.push_back(SystematicSource{"s" + std::to_string(s), mags, corr, eps, 0.01 * static_cast<double>(s)});
  }
  return make_spec(values, stat, systematics);
}

// With one measurement and one systematic the solve is a single division. The residual is 0.5, so
// theta is (0.4 / 0.36 + 0.3) / (0.64 / 0.36 + 1) = 0.508.
TEST(PerturbativeProfile, OneByOneSolveIsTheClosedForm) {
  const double v = 0.36, g = 0.8, u = 0.3, y = 2.0, mu = 1.5;
  const CombinationHandle h = prepare(make_spec({y}, {{v}}, {SystematicSource{"s", {g}, {{1.0}}, 0.2, u}}));
  const Vector r = Vector::Constant(1, y - mu);
  // Null pointers stand for a current theta of 0 and unit scales.
  auto theta = solve_profile_thetas(h, r, nullptr, nullptr);
  ASSERT_TRUE(theta);
  EXPECT_NEAR((*theta)[0](0), (g * (y - mu) / v + u) / (g * g / v + 1.0), 1e-15);
  // With a current theta and a scale l the increment uses the centre u - theta.
  const std::vector<Vector> current = {Vector::Constant(1, 0.1)};
  const std::vector<double> scales = {1.7};
  // The residual is used as passed: the solver does not take g times the current theta off it.
  // Here c is 0.2, and the increment is about 0.519.
  auto delta = solve_profile_thetas(h, r, &current, &scales);
  ASSERT_TRUE(delta);
  const double c = u - 0.1;
  EXPECT_NEAR((*delta)[0](0), (g * (y - mu) / v + c / 1.7) / (g * g / v + 1.0 / 1.7), 1e-15);
}

// Both solve spaces must give the same thetas, so the choice between them is one of cost only. The
// vectors hold 16 entries for each systematic, also for the one of rank 1.
TEST(PerturbativeProfile, BothWaysOfTheSolveAgree) {
  for (const bool rank_one : {false, true}) {
    for (std::size_t m : {8u, 9u}) {  // n m = 128 and 144 on either side of the switch
      SCOPED_TRACE(rank_one ? "first systematic of rank 1" : "full rank");
      const CombinationHandle h = prepare(wide_spec(16, m, 0.3, rank_one));
      // Pins the switch itself: 16 times 8 still goes through the nuisance space, 16 times 9 does
      // not. Moving the threshold means choosing new sizes here, or one side is no longer covered.
      EXPECT_EQ(uses_nuisance_space(16, m), m == 8);
      const Vector r = h.values.array() - 9.9;
      std::vector<Vector> current;
      for (std::size_t s = 0; s < m; ++s) current.push_back(Vector::Constant(16, 0.05 * double(s)));
      std::vector<double> scales(m, 0.8);
      auto a = solve_profile_thetas(h, r, &current, &scales, ThetaSolveSpace::Nuisance);
      auto b = solve_profile_thetas(h, r, &current, &scales, ThetaSolveSpace::Measurement);
      ASSERT_TRUE(a && b);
      for (std::size_t s = 0; s < m; ++s) EXPECT_TRUE((*a)[s].isApprox((*b)[s], 1e-10)) << "m " << m << " s " << s;
      // The first solve, at unit scales, takes the system the problem prepared.
      EXPECT_EQ(h.problem->unit_scale_nuisance_system.has_value(), m == 8);
      // With nine systematics no system was prepared, so asking for the nuisance space by name
      // makes the solver build it.
      auto first = solve_profile_thetas(h, r, nullptr, nullptr, ThetaSolveSpace::Nuisance);
      auto first_m = solve_profile_thetas(h, r, nullptr, nullptr, ThetaSolveSpace::Measurement);
      ASSERT_TRUE(first && first_m);
      for (std::size_t s = 0; s < m; ++s) EXPECT_TRUE((*first)[s].isApprox((*first_m)[s], 1e-10)) << "m " << m;
    }
  }
}

TEST(PerturbativeProfile, SmallEpsilonIsTheGaussianProfile) {
  const CombinationHandle h = prepare(two_measurement_toy(0.5, 1e-3));
  // The argument 1 asks for the corrected profile and 0 for the Gaussian one. The correction is of
  // order eps squared, about 1e-6 here, hence the tolerance of 1e-5.
  auto point = evaluate_perturbative_profile(h, 1, 0.2);
  auto gaussian = evaluate_perturbative_profile(h, 0, 0.2);
  ASSERT_TRUE(point && gaussian);
  for (double s : point->variance_scales) EXPECT_NEAR(s, 1.0, 1e-5);
  // Gaussian profile: 1/2 (y - mu)' V_total^-1 (y - mu).
  const Matrix total = Matrix::Identity(2, 2) + Vector(Eigen::Vector2d(0.5, 1.0)).asDiagonal() *
                                                    (Matrix(2, 2) << 1.0, 0.5, 0.5, 1.0).finished() *
                                                    Vector(Eigen::Vector2d(0.5, 1.0)).asDiagonal();
  const Vector d = Eigen::Vector2d(1.5 - 0.2, -1.5 - 0.2);
  // The total covariance is 1.25 and 2 on the diagonal with 0.25 beside it, and the differences
  // are 1.3 and -1.7, which gives about 1.661.
  const double expected = 0.5 * d.dot(total.inverse() * d);
  EXPECT_NEAR(point->value, expected, 1e-5 * expected);
  EXPECT_NEAR(gaussian->value, expected, 1e-5 * expected);

  // Without an uncertain systematic the call is refused; it does not fall back to the Gaussian
  // profile.
  auto none = evaluate_perturbative_profile(prepare(two_measurement_toy(0.5, 0.0)), 1, 0.0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().payload_text(), "analytic perturbative solver requires at least one uncertain systematic");
}

TEST(AnalyticSolver, TendsToTheCovarianceEstimate) {
  // eps 1e-3: estimate, standard error, interval mu -+ sqrt(q) sigma and chi2
  // of BLUE.
  const auto spec = two_measurement_toy(0.75, 1e-3);
  // The expected numbers follow by hand. The total covariance has 1.25 and 2 on the diagonal and
  // 0.375 beside it, so the weights of 1.5 and -1.5 are 0.65 and 0.35 and the estimate is 0.45.
  // The variance is 2.359375 / 2.5 = 0.94375, whose root is the standard error below.
  auto r = combine_measurements(spec, 0.68, CombinationSolver::AnalyticPerturbative);
  ASSERT_TRUE(r) << r.error().to_string();
  const double q = 0.98894566;  // chi-square(1) quantile of 0.68 (scipy: 0.9889456...)
  EXPECT_NEAR(r->mu_hat, 0.45, 2e-6);
  // A missing half width becomes -1 and fails the comparison, where reading an empty optional
  // would be undefined.
  EXPECT_NEAR(r->confidence_interval.half_width.value_or(-1.0), std::sqrt(q) * 0.9714679613862723, 1e-5);
  EXPECT_NEAR(r->confidence_interval.sigma, 0.9714679613862723, 1e-5);
  EXPECT_NEAR(r->goodness_of_fit.chi2, 3.6, 1e-4);
  EXPECT_EQ(r->goodness_of_fit.method, "analytic_perturbative_profile");
  EXPECT_EQ(r->optimizer.method, "analytic_perturbative_order_eps2");
  EXPECT_EQ(r->optimizer.message, "perturbative profile in original theta basis");
  EXPECT_TRUE(r->diagnostics.bartlett.supported);
  // The requested solver is recorded for Auto, as the next test shows, and stays empty when a
  // solver is named.
  EXPECT_FALSE(r->diagnostics.requested_solver.has_value());
}

TEST(AnalyticSolver, OutsideTheRadiusFallsBackOnlyWithAuto) {
  const auto spec = two_measurement_toy(0.0, 0.6);
  auto strict = combine_measurements(spec, 0.68, CombinationSolver::AnalyticPerturbative);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().to_string(),
            "Computation error: analytic perturbative path is outside the Eq. (29)/(60) validity radius");
  // Called directly, the profile reports leaving the radius as a result with a warm start. Only
  // the strict solver choice above turns it into an error.
  auto outcome = combine_analytic_perturbative_profile(prepare(spec), 0.68);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->within);
  ASSERT_TRUE(outcome->warm_start.has_value());
  // One mu, two thetas and one log-variance: the paper layout, which is also that of the numerical
  // solver used as fallback.
  EXPECT_EQ(outcome->warm_start->center.size(), 4u);
  EXPECT_FALSE(outcome->warm_start->lower.has_value());

  auto fallback = combine_measurements(spec, 0.68, CombinationSolver::Auto);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->diagnostics.requested_solver, "auto");
  EXPECT_EQ(fallback->diagnostics.effective_solver, "numerical-paper");
  EXPECT_EQ(fallback->optimizer.method, "numerical_profile_gvm_original_theta");

  auto inside = combine_measurements(two_measurement_toy(0.0, 0.1), 0.68, CombinationSolver::Auto);
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->diagnostics.effective_solver, "analytic-perturbative");
}

// The limit itself counts as outside. With eps 0.5 the factor is 0.5, so thetas (1, 1) give
// exactly 1 and fail, while (1, 0.99) give 0.99005 and pass. These values are exact in binary, so
// the first can be compared for equality.
TEST(AnalyticSolver, ValidityConditionIsStrict) {
  const CombinationHandle h =
      prepare(make_spec({1.0, 1.0}, identity_rows(2), {SystematicSource{"s", {1.0, 1.0}, identity_rows(2), 0.5, 0.0}}));
  // 2 eps^2 theta' theta = 1 exactly at theta = (1, 1).
  const auto at_one = perturbative_validity_diagnostics(*h.problem, {{1.0, 1.0}});
  EXPECT_EQ(at_one.condition_values, std::vector<double>{1.0});
  EXPECT_EQ(at_one.within_threshold, std::vector<bool>{false});
  EXPECT_EQ(at_one.systematic_names, std::vector<std::string>{"s"});
  EXPECT_FALSE(check_perturbative_validity(*h.problem, {{1.0, 1.0}}));
  EXPECT_TRUE(check_perturbative_validity(*h.problem, {{1.0, 0.99}}));

  // Equal bounds leave no interval to scan and are an error.
  auto empty = perturbative_mu_scan(h, 3.0, 3.0);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().payload_text(), "invalid mu bounds for analytic perturbative solve");
  // A target that is never reached ends at the mu bound.
  auto end = perturbative_interval_end(h, 1, 1.0, 1.0, 1.0, 1e9);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, h.problem->mu_bounds.second);
}

}  // namespace
}  // namespace qx::combination
