// The profile-interval searches: warm starts of refinement fits, the first
// expansion, mu bounds, and the warm starts of the numerical-paper solver.
#include <gtest/gtest.h>

#include <cmath>

#include "combination/paper.hpp"
#include "fixtures.hpp"

namespace qx::combination {
namespace {

using testing::identity_rows;
using testing::make_spec;
using testing::two_measurement_toy;

// The start is placed by f = (mu - inner mu) / (outer mu - inner mu): close to 0 or 1 the
// parameters of that end come back unmixed, in between they are blended linearly. At mu 1.05 a
// blend would give {1.05, 10.5}, so equality with inner.params shows that the end was taken whole.
TEST(IntervalSearch, InterpolatedWarmStart) {
  const BracketPoint inner{1.0, 0.0, {1.0, 10.0}};
  const BracketPoint outer{2.0, 1.0, {2.0, 20.0}};
  EXPECT_EQ(interpolated_warm_start(1.05, inner, outer, 1.0, 0.3), inner.params);  // f = 0.05
  EXPECT_EQ(interpolated_warm_start(1.5, inner, outer, 1.0, 0.3), (std::vector<double>{1.5, 15.0}));
  EXPECT_EQ(interpolated_warm_start(1.95, inner, outer, 1.0, 0.3), outer.params);  // f = 0.95
  // A wide bracket (wider than step * max(3 - eps, 1.5)) takes the nearer end.
  EXPECT_EQ(interpolated_warm_start(1.6, inner, outer, 0.2, 0.3), outer.params);
  // With step 0.2 and eps 0.3 the limit is 0.2 * 2.7 = 0.54, below the bracket width of 1, so f =
  // 0.4 takes the inner end. With step 1.0 the limit is 2.7 and the same bracket is interpolated.
  EXPECT_EQ(interpolated_warm_start(1.4, inner, outer, 0.2, 0.3), inner.params);
  EXPECT_EQ(interpolated_warm_start(2.5, inner, outer, 1.0, 0.3), inner.params);  // outside the bracket
  // One outer parameter against two inner ones cannot be blended, so even f = 0.5 returns the
  // inner vector.
  EXPECT_EQ(interpolated_warm_start(1.5, inner, BracketPoint{2.0, 1.0, {2.0}}, 1.0, 0.3), inner.params);
}

// Records the mu of every point the minimiser is asked about.
class MuRecorder final : public inference::ObjectiveFunction {
 public:
  explicit MuRecorder(inference::ObjectiveFunction& inner) : inner_(inner) {}
  CoreResult<double> value(std::span<const double> x) override {
    // Only a change from the last mu is stored, so a run of evaluations at one fixed mu leaves one
    // entry, while a mu visited again later is stored again. x must not be empty.
    if (mus.empty() || mus.back() != x[0]) mus.push_back(x[0]);
    return inner_.value(x);
  }
  CoreResult<std::vector<double>> gradient(std::span<const double> x) override { return inner_.gradient(x); }
  std::vector<double> mus;

 private:
  inference::ObjectiveFunction& inner_;
};

TEST(IntervalSearch, FirstExpansionAndMuBounds) {
  auto h = combine_covariance_blue(two_measurement_toy(0.3, 0.3));
  ASSERT_TRUE(h);
  GvmObjective objective(*h);
  auto bounds = gvm_parameter_bounds(*h->problem);
  auto fit = fit_gvm_model(*h, objective, bounds);
  ASSERT_TRUE(fit);
  const auto& x_hat = fit->optimization.parameters;
  const double fval = fit->optimization.fval;
  // target - fval = 0.5: the first trial lies 1.5 step from mu_hat.
  MuRecorder recorder(objective);
  auto upper = numerical_profile_endpoint(recorder, bounds, joint_fit_config(), x_hat, fval, 1.0, 0.4, fval + 0.5, 0.3);
  ASSERT_TRUE(upper);
  ASSERT_FALSE(recorder.mus.empty());
  // The recorder starts empty, so front() is the first trial: with step 0.4 it lies 0.6 above
  // x_hat[0].
  EXPECT_DOUBLE_EQ(recorder.mus.front(), x_hat[0] + 1.5 * 0.4);
  // A side that never reaches the target within the mu bounds ends at the bound.
  auto narrow = bounds;
  // The window reaches 0.01 to each side while the step is 0.4, so the downward search (direction
  // -1.0) meets the bound before the objective has risen by 0.5.
  narrow[0] = {x_hat[0] - 0.01, x_hat[0] + 0.01};
  auto clipped =
      numerical_profile_endpoint(objective, narrow, joint_fit_config(), x_hat, fval, -1.0, 0.4, fval + 0.5, 0.3);
  ASSERT_TRUE(clipped);
  EXPECT_EQ(clipped->mu, x_hat[0] - 0.01);
}

TEST(PaperWarmStart, MappingClampsAndRefusesMismatches) {
  auto h =
      combine_covariance_blue(make_spec({1.0, 2.0, 3.0, 4.0}, identity_rows(4),
                                        {SystematicSource{"jes", {0.1, 0.2, 0.3, 0.4}, identity_rows(4), 0.3, 0.0}}));
  ASSERT_TRUE(h);
  PaperGvmObjective layout(*h);
  // The vector holds mu, then the four thetas, then the log of the variance scale, which puts the
  // scale at index 1 + 4 = 5. The inputs 1e9, 80, -80 and 1e-9 each lie beyond a limit: mu stops
  // at its upper bound, the thetas at +-50 and the scale at 1e-6.
  auto x = map_paper_warm_start(layout, 1e9, GvmProfile{{{80.0, -80.0, 0.5, 0.0}}, {1e-9}});
  ASSERT_TRUE(x);
  EXPECT_EQ((*x)[0], h->problem->mu_bounds.second);
  EXPECT_EQ((*x)[1], 50.0);
  EXPECT_EQ((*x)[2], -50.0);
  EXPECT_EQ((*x)[5], std::log(1e-6));
  auto short_theta = map_paper_warm_start(layout, 2.0, GvmProfile{{{1.0, 2.0, 3.0}}, {1.0}});
  ASSERT_FALSE(short_theta);
  EXPECT_EQ(short_theta.error().payload_text(),
            "paper warm-start theta length mismatch for systematic 'jes': got=3 expected=4");
  EXPECT_EQ(map_paper_warm_start(layout, 2.0, GvmProfile{}).error().payload_text(),
            "paper warm-start state does not match the prepared systematics layout");
}

TEST(PaperWarmStart, SkippedForLargeProblemsAndOutsideTheRadius) {
  // n times the spec's systematic count: 40 x 51 = 2040 gets a warm start,
  // 40 x 52 = 2080 none; the fixed systematics count too.
  for (std::size_t count : {51u, 52u}) {
    std::vector<double> values(40);
    for (std::size_t i = 0; i < 40; ++i) values[i] = 1.0 + 0.01 * double(i % 7);
    std::vector<SystematicSource> systematics;
    systematics.push_back(SystematicSource{"gvm", std::vector<double>(40, 0.1), identity_rows(40), 0.1, 0.0});
    // Starts at 1 because "gvm" is already in the list, so the total equals count.
    for (std::size_t s = 1; s < count; ++s) {
      systematics.push_back(
          SystematicSource{"f" + std::to_string(s), std::vector<double>(40, 0.01), identity_rows(40), 0.0, 0.0});
    }
    auto h = combine_covariance_blue(make_spec(values, identity_rows(40), systematics));
    ASSERT_TRUE(h);
    const auto warm = perturbative_paper_warm_start(PaperGvmObjective(*h), 0.68);
    EXPECT_EQ(warm.has_value(), count == 51) << count;
    if (warm) {
      EXPECT_TRUE(warm->lower && warm->upper);
    }
  }
  auto outside = combine_covariance_blue(two_measurement_toy(0.0, 1.5));  // outside at the estimate
  ASSERT_TRUE(outside);
  // Outside the radius a result still exists but carries neither end, so lower and upper need
  // their own test after the result itself.
  const auto centre_only = perturbative_paper_warm_start(PaperGvmObjective(*outside), 0.68);
  ASSERT_TRUE(centre_only);
  EXPECT_FALSE(centre_only->lower || centre_only->upper);
}

TEST(PaperWarmStart, WarmEndpointsGiveTheColdInterval) {
  auto h = combine_covariance_blue(two_measurement_toy(0.75, 0.2));
  ASSERT_TRUE(h);
  PaperGvmObjective objective(*h);
  const auto bounds = paper_parameter_bounds(objective);
  auto fit = fit_paper_gvm_model(objective, bounds, nullptr);
  ASSERT_TRUE(fit);
  const auto& x_hat = fit->optimization.parameters;
  // The chi-square(1) quantile at 0.68, the level passed to perturbative_paper_warm_start below;
  // the two have to change together.
  const double q = 0.98894566;
  auto cold = paper_profile_interval(objective, bounds, x_hat, fit->optimization.fval, q, nullptr);
  const auto warm = perturbative_paper_warm_start(objective, 0.68);
  ASSERT_TRUE(warm && warm->lower && warm->upper);
  auto warmed = paper_profile_interval(objective, bounds, x_hat, fit->optimization.fval, q, &*warm);
  // A warm end on the wrong side of mu_hat is ignored.
  PaperWarmStart swapped = *warm;
  std::swap(swapped.lower, swapped.upper);
  auto ignored = paper_profile_interval(objective, bounds, x_hat, fit->optimization.fval, q, &swapped);
  ASSERT_TRUE(cold && warmed && ignored);
  EXPECT_NEAR(warmed->lower, cold->lower, 1e-6);
  EXPECT_NEAR(warmed->upper, cold->upper, 1e-6);
  // Equality is exact here, unlike the 1e-6 above: with both ends ignored the search repeats the
  // cold one, whereas usable ends lead it to the same endpoint by another path.
  EXPECT_EQ(ignored->lower, cold->lower);
  EXPECT_EQ(ignored->upper, cold->upper);
}

}  // namespace
}  // namespace qx::combination
