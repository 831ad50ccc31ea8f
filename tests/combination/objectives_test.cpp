// The gamma-variance objectives: values and gradients, the one-entry cache,
// the parameter layouts and the fit at fixed mu.
#include "combination/objectives.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "fixtures.hpp"

namespace qx::combination {
namespace {

using testing::identity_rows;
using testing::make_spec;

// Three measurements, a full-rank and a rank-two uncertain systematic (one
// with a non-zero aux_mean) and a fixed one.
MeasurementCombinationSpec objectives_three_measurements() {
  const MatrixRows rank_two = {{1.0, 1.0, 0.0}, {1.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
  return make_spec(
      {1.0, 1.4, 0.7}, {{0.5, 0.1, 0.0}, {0.1, 0.4, 0.05}, {0.0, 0.05, 0.6}},
      {SystematicSource{"a", {0.3, 0.5, 0.2}, {{1.0, 0.4, 0.2}, {0.4, 1.0, 0.3}, {0.2, 0.3, 1.0}}, 0.3, 0.0},
       SystematicSource{"fixed", {0.1, 0.1, 0.1}, identity_rows(3), 0.0, 0.0},
       SystematicSource{"b", {0.2, 0.1, 0.4}, rank_two, 0.5, 0.2}});
}

template <class Objective>
void expect_gradient_matches_differences(Objective& objective, std::vector<double> x) {
  auto g = objective.gradient(x);
  ASSERT_TRUE(g);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double h = 1e-6 * std::max(1.0, std::fabs(x[i]));
    std::vector<double> up = x, down = x;
    up[i] += h;
    down[i] -= h;
    const double numeric = (*objective.value(up) - *objective.value(down)) / (2.0 * h);
    EXPECT_NEAR((*g)[i], numeric, 1e-6 * std::max(1.0, std::fabs(numeric))) << "parameter " << i;
  }
}

TEST(GvmObjectives, GradientsMatchCentralDifferences) {
  auto h = combine_covariance_blue(objectives_three_measurements());
  ASSERT_TRUE(h);
  GvmObjective component(*h);
  ASSERT_EQ(h->problem->n_params, 8u);
  expect_gradient_matches_differences(component, {1.1, 0.3, -0.2, 0.5, 0.1, -0.4, 0.3, -0.2});

  PaperGvmObjective paper(*h);
  ASSERT_EQ(paper.layout().n_params, 9u);
  expect_gradient_matches_differences(paper, {1.1, 0.3, -0.2, 0.5, 0.1, -0.4, 0.3, 0.6, -0.2});
}

TEST(GvmObjectives, LayoutsAndBounds) {
  auto h = combine_covariance_blue(objectives_three_measurements());
  ASSERT_TRUE(h);
  const CombinationProblem& p = *h->problem;
  // Component: the full-rank systematic keeps 3 directions, the rank-two one 2.
  EXPECT_EQ(p.theta_ranges[0].start, 1u);
  EXPECT_EQ(p.theta_ranges[0].end, 4u);
  EXPECT_EQ(*p.variance_indices[0], 4u);
  EXPECT_EQ(p.theta_ranges[1].start, 5u);
  EXPECT_EQ(p.theta_ranges[1].end, 7u);
  EXPECT_EQ(*p.variance_indices[1], 7u);
  EXPECT_EQ(p.n_params, 8u);
  // Paper: n thetas per systematic.
  PaperGvmObjective paper(*h);
  const PaperParameterLayout& l = paper.layout();
  EXPECT_EQ(l.theta_ranges[1].start, 5u);
  EXPECT_EQ(l.theta_ranges[1].end, 8u);
  EXPECT_EQ(l.variance_indices, (std::vector<std::size_t>{4, 8}));
  const auto bounds = paper_parameter_bounds(paper);
  EXPECT_EQ(bounds[0], p.mu_bounds);
  EXPECT_EQ(bounds[7], (inference::Bound{-50.0, 50.0}));
  EXPECT_EQ(bounds[8], (inference::Bound{-kLogVarianceBound, kLogVarianceBound}));

  auto one = combine_covariance_blue(make_spec({2.0}, {{1.0}}, {SystematicSource{"s", {0.5}, {{1.0}}, 0.2, 0.0}}));
  ASSERT_TRUE(one);
  EXPECT_EQ(PaperGvmObjective(*one).layout().n_params, 3u);
}

TEST(GvmObjectives, CacheAnswersTheSecondRequestOnly) {
  auto h = combine_covariance_blue(objectives_three_measurements());
  ASSERT_TRUE(h);
  GvmObjective objective(*h);
  std::vector<double> x = {1.0, 0.1, 0.2, 0.3, 0.0, 0.1, 0.2, 0.0};
  ASSERT_TRUE(objective.value(x));
  ASSERT_TRUE(objective.gradient(x));
  EXPECT_EQ(objective.evaluations(), 1u);

  std::vector<double> nudged = x;
  nudged[3] = std::nextafter(nudged[3], 1.0);
  ASSERT_TRUE(objective.gradient(nudged));
  EXPECT_EQ(objective.evaluations(), 2u);

  auto short_x = objective.value(std::vector<double>(7, 0.0));
  ASSERT_FALSE(short_x);
  EXPECT_EQ(short_x.error().to_string(), "Validation error: objective parameter length mismatch: got=7 expected=8");
  ASSERT_TRUE(objective.value(nudged));  // the failure left the cache as it was
  EXPECT_EQ(objective.evaluations(), 2u);

  std::vector<double> with_nan = x;
  with_nan[1] = std::numeric_limits<double>::quiet_NaN();
  (void)objective.value(with_nan);
  (void)objective.gradient(with_nan);
  EXPECT_EQ(objective.evaluations(), 4u);

  PaperGvmObjective paper(*h);
  EXPECT_EQ(paper.value(std::vector<double>(8, 0.0)).error().payload_text(),
            "paper objective parameter length mismatch: got=8 expected=9");
}

TEST(GvmObjectives, SharedBetweenThreadsGivesTheSequentialValues) {
  auto h = combine_covariance_blue(objectives_three_measurements());
  ASSERT_TRUE(h);
  PaperGvmObjective shared(*h);
  std::vector<std::vector<double>> points;
  for (int k = 0; k < 8; ++k) points.push_back(std::vector<double>(9, 0.05 * k));
  std::vector<double> expected;
  for (const auto& x : points) expected.push_back(evaluate_paper_objective(shared, x)->value);
  std::vector<double> got(points.size());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int rep = 0; rep < 200; ++rep) {
        const std::size_t k = (t + rep) % points.size();
        got[k] = *shared.value(points[k]);
        (void)shared.gradient(points[(k + 1) % points.size()]);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(got, expected);
}

// At the saturated point (residual 0, thetas at aux_mean, lambda 0) a
// systematic adds exactly the gamma term 1/(4 eps^2), the constant the
// objective leaves out, so nothing, and its log-variance derivative is k/2: the objective is stationary in lambda at v
// = 1 only when k = 0, so the profiled variance tends to 1 as eps -> 0.
TEST(GvmObjectives, SaturatedPointAndProfiledVariance) {
  const double eps = 0.25;
  auto h = combine_covariance_blue(
      make_spec({0.0, 0.0}, identity_rows(2), {SystematicSource{"s", {1.0, 2.0}, identity_rows(2), eps, 0.0}}));
  ASSERT_TRUE(h);
  PaperGvmObjective paper(*h);
  auto e = evaluate_paper_objective(paper, std::vector<double>{0.0, 0.0, 0.0, 0.0});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->value, 0.0);               // the gamma term 1/(4 eps^2) is the constant left out
  EXPECT_DOUBLE_EQ(e->gradient[3], 1.0);  // k / 2 with k = 2
  // Profiled over lambda at the saturated point: the value saturated_paper_value.
  inference::OptimizerConfig config = joint_fit_config();
  std::vector<inference::Bound> bounds = paper_parameter_bounds(paper);
  for (std::size_t i = 0; i < 3; ++i) bounds[i] = {0.0, 0.0};
  auto fit = inference::minimize_bounded(config, paper, std::vector<double>{0.0, 0.0, 0.0, 0.0}, bounds);
  ASSERT_TRUE(fit);
  EXPECT_NEAR(fit->fval, saturated_paper_value(*h->problem), 1e-12);
  EXPECT_NEAR(std::exp(fit->parameters[3]), 1.0 / (1.0 + 2.0 * eps * eps * 2.0), 1e-7);
}

// The thetas profiled in closed form: at fixed mu and log-variances their
// value is the joint objective at the coordinates they give, where its
// theta gradient is 0 (three measurements, a rank-two systematic with an
// aux_mean). Without statistical error the objectives are that profile: the
// theta entries are not read, and the gradients in mu and lambda are its.
TEST(GvmObjectives, ThetasProfiledInClosedFormAreTheJointMinimum) {
  auto h = combine_covariance_blue(objectives_three_measurements());
  ASSERT_TRUE(h);
  const CombinationProblem& p = *h->problem;
  ASSERT_FALSE(p.thetas_in_closed_form);
  const std::vector<double> logs = {0.3, -0.2};
  auto profiled = profile_thetas_in_closed_form(*h, 1.1, logs);
  ASSERT_TRUE(profiled);
  std::vector<double> x(p.n_params, 0.0);
  x[0] = 1.1;
  for (std::size_t s = 0; s < 2; ++s) {
    for (std::size_t j = 0; j < p.theta_ranges[s].size(); ++j) {
      x[p.theta_ranges[s].start + j] = profiled->coordinates[s](static_cast<Eigen::Index>(j));
    }
    x[*p.variance_indices[s]] = logs[s];
  }
  auto joint = evaluate_gvm_objective(*h, x);
  ASSERT_TRUE(joint);
  // The variance terms without their 1/v part, which the profile holds.
  double terms = 0.0;
  for (std::size_t s = 0; s < 2; ++s) {
    const GvmSystematic& g = p.gvm_systematics[s];
    const double c0 = 1.0 / (4.0 * g.error_on_error * g.error_on_error);
    terms += c0 * (logs[s] + std::exp(-logs[s]) - 1.0) + 0.5 * static_cast<double>(g.rank()) * logs[s];
  }
  EXPECT_NEAR(joint->value, profiled->value + terms, 1e-12);
  for (std::size_t i = 1; i < x.size(); ++i) {
    if (i == *p.variance_indices[0] || i == *p.variance_indices[1]) continue;
    EXPECT_NEAR(joint->gradient[i], 0.0, 1e-12) << "theta " << i;
  }

  MeasurementCombinationSpec exact = objectives_three_measurements();
  exact.stat_covariance = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
  exact.systematics[1].magnitudes = {0.1, 0.0, 0.0};  // the fixed one on the first measurement only
  auto e = combine_covariance_blue(exact);
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->problem->singular_fixed_covariance);
  ASSERT_TRUE(e->problem->thetas_in_closed_form);
  GvmObjective component(*e);
  expect_gradient_matches_differences(component, {1.1, 0.3, -0.2, 0.5, 0.1, -0.4, 0.3, -0.2});
  PaperGvmObjective paper(*e);
  expect_gradient_matches_differences(paper, {1.1, 0.3, -0.2, 0.5, 0.1, -0.4, 0.3, 0.6, -0.2});
  auto a = component.value(std::vector<double>{1.1, 0.3, -0.2, 0.5, 0.1, -0.4, 0.3, -0.2});
  auto b = component.value(std::vector<double>{1.1, 9.0, 2.0, -5.0, 0.1, 4.0, -3.0, -0.2});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
}

// Records every point the minimiser asks for.
class Recording final : public inference::ObjectiveFunction {
 public:
  explicit Recording(inference::ObjectiveFunction& inner) : inner_(inner) {}
  CoreResult<double> value(std::span<const double> x) override {
    seen.emplace_back(x.begin(), x.end());
    return inner_.value(x);
  }
  CoreResult<std::vector<double>> gradient(std::span<const double> x) override {
    seen.emplace_back(x.begin(), x.end());
    return inner_.gradient(x);
  }
  std::vector<std::vector<double>> seen;

 private:
  inference::ObjectiveFunction& inner_;
};

TEST(GvmObjectives, FitAtFixedMuHoldsMu) {
  auto h = combine_covariance_blue(objectives_three_measurements());
  ASSERT_TRUE(h);
  GvmObjective objective(*h);
  Recording recording(objective);
  const auto bounds = gvm_parameter_bounds(*h->problem);
  std::vector<double> start(h->problem->n_params, 0.0);
  start[0] = 5.0;
  auto fit = fit_with_fixed_mu(recording, bounds, start, 1.25, precise_fit_config());
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->parameters[0], 1.25);
  ASSERT_FALSE(recording.seen.empty());
  for (const auto& x : recording.seen) ASSERT_EQ(x[0], 1.25);
}

}  // namespace
}  // namespace qx::combination
