// Logistic regression: hand-worked values, the blocked and matrix paths,
// errors, fits against statsmodels' Logit, and propensity scores.
#include "survival/regression/logistic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "core/log.hpp"
#include "inference/mle.hpp"
#include "reference_fixture.hpp"

namespace qx::survival::regression {
namespace {

using testing::load_reference;

// Holds LogisticRegressionModel and logistic_propensity_scores to hand-computed numbers, exact
// error texts and fits stored as JSON. The helpers turn JSON arrays into the row and label vectors
// that create takes, and a scoped environment variable moves one model between its two evaluation
// paths. nll, grad_nll and nll_and_grad must agree on the same parameters, so each test evaluates
// them side by side. Fallible calls return a result that is dereferenced on success and asked for
// error() on failure.
std::vector<std::vector<double>> rows(const nlohmann::json& j) {
  std::vector<std::vector<double>> out;
  for (const auto& r : j) out.push_back(r.get<std::vector<double>>());
  return out;
}
// Narrowing wraps modulo 256, so the fixture's labels have to lie in 0 to 255 to reach the model
// unchanged.
std::vector<std::uint8_t> bytes(const nlohmann::json& j) {
  std::vector<std::uint8_t> out;
  for (const auto& v : j) out.push_back(static_cast<std::uint8_t>(v.get<int>()));
  return out;
}

// The setting is process-wide and lasts for the object's lifetime. The destructor unsets the
// variable rather than restoring an earlier value, and the name is kept as a bare pointer, so it
// must outlive the object.
class ScopedEnv {
 public:
  explicit ScopedEnv(const char* name) : name_(name) { setenv(name, "", 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

TEST(Logistic, HandWorkedValuesOnEveryPath) {
  auto m = LogisticRegressionModel::create({{1, 0}, {0, 1}, {1, 1}}, {1, 0, 1}, true);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->parameter_names(), (std::vector<std::string>{"intercept", "beta1", "beta2"}));
  // At zero parameters each row has probability 0.5 and costs log 2. The residuals p - y are -0.5,
  // 0.5 and -0.5, so the intercept's gradient is -0.5, beta1 sums rows 0 and 2 to -1, and beta2
  // sums rows 1 and 2 to 0. In the second case the linear predictors are -0.5, 2.5 and 1.5,
  // costing 0.974 + 2.579 + 0.201 = 3.754.
  struct Case {
    std::vector<double> params;
    double value;
    std::vector<double> grad;
  } cases[] = {
      {{0, 0, 0}, 3 * std::log(2.0), {-0.5, -1, 0}},
      {{0.5, -1, 2}, 3.754380, {0.119257, -0.804885, 0.741716}},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(*m->nll(c.params), c.value, 5e-7);
    const auto g = *m->grad_nll(c.params);
    const auto [v, gf] = *m->nll_and_grad(c.params);
    EXPECT_NEAR(v, c.value, 5e-7);
    for (std::size_t j = 0; j < 3; ++j) {
      EXPECT_NEAR(g[j], c.grad[j], 5e-7);
      EXPECT_NEAR(gf[j], c.grad[j], 5e-7);
    }
  }
  // exp(800) overflows a double, so these exact results need a form of log(1 + exp(eta)) that
  // stays finite for large eta.
  for (std::uint8_t y : {0, 1}) {
    auto one = LogisticRegressionModel::create({{1.0}}, {y}, false);
    EXPECT_EQ(*one->nll(std::vector<double>{800.0}), y == 1 ? 0.0 : 800.0);
  }
  auto no_int = LogisticRegressionModel::create({{1, 2}}, {1}, false);
  EXPECT_EQ(no_int->parameter_names(), (std::vector<std::string>{"beta1", "beta2"}));
}

TEST(Logistic, MatrixPathAgreesWithBlockedPathAndPlainEvaluations) {
  const auto ref = load_reference("statsmodels.json")["logit_wide"];
  auto m = LogisticRegressionModel::create(rows(ref["x"]), bytes(ref["y"]), true);
  ASSERT_TRUE(m);
  // Without this check the test could compare the plain path with itself and still pass.
  ASSERT_TRUE(m->uses_matrix_path());
  std::vector<double> x(m->dim());
  for (std::size_t j = 0; j < x.size(); ++j) x[j] = 0.05 * std::sin(double(j));
  const auto [vm, gm] = *m->nll_and_grad(x);
  std::pair<double, std::vector<double>> plain;
  {
    ScopedEnv off(kLogisticPlainPathVariable);
    // The same model object changes its answer here, so the path is looked up on each query and
    // not fixed by create.
    ASSERT_FALSE(m->uses_matrix_path());
    plain = *m->nll_and_grad(x);
  }
  const double v = *m->nll(x);
  const auto g = *m->grad_nll(x);
  // The sum is compared relative to its size, while gradient entries may be close to zero and get
  // an absolute tolerance.
  EXPECT_NEAR(vm, v, 1e-11 * std::fabs(v));
  EXPECT_NEAR(plain.first, v, 1e-11 * std::fabs(v));
  for (std::size_t j = 0; j < g.size(); ++j) {
    EXPECT_NEAR(gm[j], g[j], 1e-10);
    EXPECT_NEAR(plain.second[j], g[j], 1e-10);
  }
}

TEST(Logistic, InputErrors) {
  // The fourth row is one observation with no columns, so n is 1 and p is 0, which counts as
  // empty.
  struct Case {
    std::vector<std::vector<double>> x;
    std::vector<std::uint8_t> y;
    const char* message;
  } cases[] = {
      {{{1, 2}, {1}}, {0, 1}, "X must be rectangular: row 1 has len 1, expected 2"},
      {{{1}, {2}}, {0, 2}, "y must contain only 0/1 values"},
      {{{1}, {std::nan("")}}, {0, 1}, "X must contain only finite values"},
      {{{}}, {0}, "X must be non-empty (n>0, p>0)"},
      {{{1}, {2}}, {0}, "y has wrong length: expected n=2, got 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogisticRegressionModel::create(c.x, c.y, true).error().to_string(),
              std::string("Validation error: ") + c.message);
  }
  auto m = LogisticRegressionModel::create({{1}, {2}}, {0, 1}, true);
  // One covariate plus the intercept makes two parameters.
  EXPECT_EQ(m->nll(std::vector<double>{1, 2, 3}).error().to_string(), "Validation error: expected 2 parameters, got 3");
  EXPECT_EQ(m->nll_and_grad(std::vector<double>{1, INFINITY}).error().to_string(),
            "Validation error: params must contain only finite values");
  const std::vector<std::vector<double>> ragged{{1, 2}, {1}};
  EXPECT_EQ(logistic_propensity_scores(std::vector<std::uint8_t>{0, 1}, ragged).error().to_string(),
            "Validation error: covariates must be rectangular: row 1 has 1 values where row 0 has 2");
}

// statsmodels Logit: 800 rows with an intercept, and the wide design.
TEST(Logistic, FitsMatchStatsmodelsLogit) {
  const auto ref = load_reference("statsmodels.json");
  for (const char* name : {"logit", "logit_wide"}) {
    const auto& r = ref[name];
    auto m = LogisticRegressionModel::create(rows(r["x"]), bytes(r["y"]), true);
    ASSERT_TRUE(m);
    auto fit = inference::mle_fit(inference::OptimizerConfig{1000, 1e-6, 0, false}, *m);
    ASSERT_TRUE(fit);
    const auto params = r["params"].get<std::vector<double>>();
    for (std::size_t j = 0; j < params.size(); ++j) EXPECT_NEAR(fit->parameters[j], params[j], 2e-5) << name << j;
    // The fit minimises the negative log-likelihood, hence the sign change. Near the optimum a
    // small parameter error changes the likelihood only to second order, so this tolerance can be
    // tighter than the one on the parameters.
    EXPECT_NEAR(-fit->nll, r["llf"].get<double>(), 1e-7) << name;
  }
}

TEST(Logistic, PropensityScores) {
  // Each covariate value has one treated and one untreated unit, so zero coefficients are optimal
  // and every score is 0.5.
  auto balanced = logistic_propensity_scores(std::vector<std::uint8_t>{0, 1, 0, 1},
                                             std::vector<std::vector<double>>{{0}, {0}, {1}, {1}});
  ASSERT_TRUE(balanced);
  for (double s : *balanced) EXPECT_EQ(s, 0.5);
  // Strong separation pushes the fitted probabilities to the clamp bounds.
  std::vector<std::vector<double>> x;
  std::vector<std::uint8_t> t;
  for (int i = -10; i <= 10; ++i) {
    x.push_back({double(i)});
    // Treated are -1 and 2 to 10; 0 and 1 are not. This overlap keeps the maximum likelihood
    // estimate finite, where perfectly separated labels would have none.
    t.push_back(i == -1 || (i > 0 && i != 1) ? 1 : 0);
  }
  auto s = logistic_propensity_scores(t, x);
  ASSERT_TRUE(s);
  EXPECT_EQ(*std::min_element(s->begin(), s->end()), 0.01);
  EXPECT_EQ(*std::max_element(s->begin(), s->end()), 0.99);
}

}  // namespace
}  // namespace qx::survival::regression
