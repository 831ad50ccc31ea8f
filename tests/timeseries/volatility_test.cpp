// GARCH(1,1) and the log-chi-squared stochastic-volatility model against
// independent references (tools/reference/timeseries): a numpy recursion of
// the GARCH likelihood, fGarch's fit of the same 2,000 returns, statsmodels'
// Kalman likelihood of the SV state-space form and scipy's maximiser of it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "reference_data.hpp"
#include "timeseries/garch.hpp"
#include "timeseries/stochastic_volatility.hpp"

namespace qx::timeseries {
namespace {

using testing::close;

std::vector<double> returns_of(const nlohmann::json& j) { return j.get<std::vector<double>>(); }

inference::OptimizerConfig default_optimizer() { return inference::OptimizerConfig{1000, 1e-6, 0, false}; }

TEST(Garch11Reference, LikelihoodAtFixedParametersMatchesNumpy) {
  const auto ref = testing::load_reference("volatility_reference.json")["garch"];
  const auto y = returns_of(ref["returns"]);
  for (const auto& p : ref["points"]) {
    const auto params = p["params"].get<std::vector<double>>();
    // The result is a pair: the log-likelihood and the conditional variance of each return.
    auto r = garch11_log_likelihood(y, params, p["alpha_beta_max"].get<double>(), p["min_var"].get<double>());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(close(r->first, p["log_likelihood"].get<double>(), 1e-12)) << r->first << " vs " << p["log_likelihood"];
    // The first variances test the start value and the recursion itself; the last one, after the
    // whole series, shows how far rounding has built up and gets a wider tolerance.
    for (std::size_t t = 0; t < 5; ++t) EXPECT_TRUE(close(r->second[t], p["variance_head"][t].get<double>(), 1e-13));
    EXPECT_TRUE(close(r->second.back(), p["variance_last"].get<double>(), 1e-12));
  }
}

TEST(Garch11, AnalyticGradientMatchesCentralDifferences) {
  const auto ref = testing::load_reference("volatility_reference.json")["garch"];
  const auto y = returns_of(ref["returns"]);
  // The order is mu, omega, alpha, beta. With h_0 = omega / (1 - alpha - beta) the start values
  // are about 1, 1.67, 0.145 and 0.02, so a floor of 0.9 reaches h_0 at the last two points only.
  const std::vector<std::vector<double>> points = {
      {0.05, 0.02, 0.08, 0.9}, {0.0, 0.5, 0.2, 0.5}, {-0.1, 0.1, 0.01, 0.3}, {0.05, 0.02, 0.001, 0.002}};
  // min_var 0.9 floors part of the recursion, and h_0 itself at the third and
  // fourth points.
  for (double min_var : {1e-18, 0.9}) {
    // Where the floor holds, the variance is a constant, so its derivatives must drop to zero
    // there. An analytic gradient that ignored the floor would part from the differences at
    // min_var 0.9.
    Garch11Objective objective(y, 0.999, min_var);
    for (const auto& x : points) {
      auto g = objective.gradient(x);
      auto fd = inference::central_difference_gradient(objective, x);
      ASSERT_TRUE(g && fd);
      for (std::size_t i = 0; i < 4; ++i) {
        // The tolerance is absolute for components below 1 in size and relative above, since a
        // component near zero would make a purely relative test too strict.
        EXPECT_NEAR((*g)[i], (*fd)[i], 1e-4 * std::max(1.0, std::abs((*fd)[i])))
            << "min_var " << min_var << " point " << x[0] << "," << x[1] << " component " << i;
      }
    }
  }
  // Outside the region the gradient is central differences of the 1e30 wall.
  Garch11Objective objective(y, 0.999, 1e-18);
  // Omega = 0 lies on the edge of the region, as omega must be positive. A step up in omega enters
  // the region and a step down stays on the wall, so that component is very large and not zero.
  const std::vector<double> outside{0.05, 0.0, 0.08, 0.9};
  EXPECT_EQ(*objective.value(outside), 1e30);
  EXPECT_EQ(*objective.gradient(outside), *inference::central_difference_gradient(objective, outside));
}

TEST(Garch11, EdgeCases) {
  // One return: h_0 only.
  auto one = garch11_log_likelihood(std::vector<double>{0.3}, std::vector<double>{0.1, 0.2, 0.1, 0.3}, 0.999, 1e-18);
  ASSERT_TRUE(one);
  // The start variance is 0.2 / 0.6 = 1/3. The 0.04 below is the squared residual (0.3 - 0.1)^2,
  // so the last term of the likelihood is 0.12.
  const double h0 = 0.2 / (1.0 - (0.1 + 0.3));
  EXPECT_EQ(one->second, std::vector<double>{h0});
  EXPECT_NEAR(one->first, -0.5 * (std::log(h0) + std::log(2 * std::numbers::pi) + 0.04 / h0), 1e-15);

  const std::vector<double> y{0.1, -0.2, 0.05};
  // Each row carries its own series because the first two test faults in y itself. In the last row
  // alpha + beta = 0.5 + 0.4 equals the limit of 0.9 and is still refused: the sum must stay
  // strictly below it.
  const struct {
    std::vector<double> y, params;
    double abm;
    const char* expected;
  } cases[] = {
      {{}, {0, 1, 0, 0}, 0.9, "y must be non-empty"},
      {{0.1, std::numeric_limits<double>::infinity()}, {0, 1, 0, 0}, 0.9, "y must be finite"},
      {y, {0, std::numeric_limits<double>::quiet_NaN(), 0, 0}, 0.9, "params must be finite"},
      {y, {0, 0, 0, 0}, 0.9, "omega must be >0 and alpha/beta must be >=0"},
      {y, {0, 1, -0.1, 0}, 0.9, "omega must be >0 and alpha/beta must be >=0"},
      {y, {0, 1, 0.1, 0.1}, 1.0, "alpha_beta_max must be finite and in (0,1)"},
      {y, {0, 1, 0.5, 0.4}, 0.9, "alpha+beta violates alpha_beta_max"},
  };
  for (const auto& c : cases) {
    auto r = garch11_log_likelihood(c.y, c.params, c.abm, 1e-18);
    ASSERT_FALSE(r) << c.expected;
    EXPECT_EQ(r.error().to_string(), std::string("Validation error: ") + c.expected);
  }
  Garch11Objective objective(y, 0.9, 1e-18);
  // The point refused by the likelihood function above becomes a large finite value here, so an
  // optimiser can step away from it instead of stopping.
  EXPECT_EQ(*objective.value(std::vector<double>{0, 1, 0.5, 0.4}), 1e30);
  // A wrong number of parameters is a mistake of the caller, not a bad point of the search, so it
  // stays an error and does not become 1e30.
  EXPECT_EQ(objective.value(std::vector<double>{0, 1, 0.5}).error().to_string(),
            "Validation error: expected 4 params (mu, omega, alpha, beta)");
  EXPECT_EQ(objective.gradient(std::vector<double>{0, 1}).error().to_string(),
            "Validation error: expected 4 params (mu, omega, alpha, beta)");

  // alpha_beta_max = 1 walls off every point; the fit fails at its final evaluation.
  Garch11Config config;
  config.optimizer = default_optimizer();
  config.alpha_beta_max = 1.0;
  const std::vector<double> five{0.1, -0.2, 0.05, 0.3, -0.1};
  EXPECT_EQ(garch11_fit(five, config).error().to_string(),
            "Validation error: alpha_beta_max must be finite and in (0,1)");
  // The config still holds the bad limit of 1, so this also shows that an empty series is reported
  // ahead of it.
  EXPECT_EQ(garch11_fit(std::vector<double>{}, config).error().to_string(), "Validation error: y must be non-empty");
}

// The fit of the 2,000 seeded returns: parameters within one of fGarch's
// standard errors of its estimates, and a log-likelihood at least as high
// as ours at fGarch's estimates (fGarch starts its recursion differently).
TEST(Garch11Reference, FitAgreesWithFGarch) {
  const auto y = returns_of(testing::load_reference("volatility_reference.json")["garch"]["returns"]);
  const auto fg = testing::load_reference("garch_fgarch.json");
  Garch11Config config;
  config.optimizer = default_optimizer();
  auto fit = garch11_fit(y, config);
  ASSERT_TRUE(fit) << fit.error().to_string();
  EXPECT_TRUE(fit->optimization.converged) << fit->optimization.message;
  EXPECT_NEAR(fit->mu, fg["mu"].get<double>(), fg["se"]["mu"].get<double>());
  EXPECT_NEAR(fit->omega, fg["omega"].get<double>(), fg["se"]["omega"].get<double>());
  EXPECT_NEAR(fit->alpha, fg["alpha"].get<double>(), fg["se"]["alpha"].get<double>());
  EXPECT_NEAR(fit->beta, fg["beta"].get<double>(), fg["se"]["beta"].get<double>());
  // The estimates are put in the order the likelihood function expects: mu, omega, alpha, beta.
  const std::vector<double> at_fgarch{fg["mu"].get<double>(), fg["omega"].get<double>(), fg["alpha"].get<double>(),
                                      fg["beta"].get<double>()};
  // The slack of 1e-6 allows for an optimiser that stops just short of the maximum. The limit and
  // the floor are passed by hand here, as this function takes no config.
  EXPECT_GE(fit->log_likelihood, garch11_log_likelihood(y, at_fgarch, 0.999, 1e-18)->first - 1e-6);
  EXPECT_NEAR(fit->log_likelihood, fg["log_likelihood"].get<double>(), 2.0);
  EXPECT_EQ(fit->conditional_variance.size(), y.size());
  // The optimiser minimises the negative log-likelihood, so the reported value is its final value
  // with the sign turned, exactly.
  EXPECT_EQ(fit->log_likelihood, -fit->optimization.fval);
}

TEST(SvLogChi2Reference, LikelihoodMatchesStatsmodels) {
  const auto ref = testing::load_reference("volatility_reference.json")["sv"];
  const auto y = returns_of(ref["returns"]);
  std::vector<double> x;
  // The objective works on the transformed series, not on returns, so the test applies the
  // transform itself. The 1e-12 keeps the logarithm finite for a zero return and matches the
  // log_eps given to the objective below.
  for (double v : y) x.push_back(std::log(v * v + 1e-12) + kLogChi2Shift);
  SvLogChi2Objective objective(x, 1e-12);
  for (const auto& p : ref["points"]) {
    const auto params = p["params"].get<std::vector<double>>();
    auto e = sv_logchi2_model(objective, params);
    ASSERT_TRUE(e) << e.error().to_string();
    EXPECT_TRUE(close(e->log_likelihood, p["log_likelihood"].get<double>(), 1e-11))
        << e->log_likelihood << " vs " << p["log_likelihood"];
    // The objective is the negative of the model's log-likelihood. Exact equality means that both
    // follow the same computation.
    EXPECT_EQ(*objective.value(params), -e->log_likelihood);
  }
}

// The fit against scipy's L-BFGS-B plus Nelder-Mead maximiser of
// statsmodels' likelihood: parameters within 1e-4.
TEST(SvLogChi2Reference, FitAgreesWithScipy) {
  const auto ref = testing::load_reference("volatility_reference.json")["sv"];
  const auto y = returns_of(ref["returns"]);
  SvLogChi2Config config;
  config.optimizer = default_optimizer();
  // Unlike the objective, the fit takes the raw returns and applies the log transform itself.
  auto fit = sv_logchi2_fit(y, config);
  ASSERT_TRUE(fit) << fit.error().to_string();
  const auto want = ref["fit"]["params"];
  EXPECT_NEAR(fit->mu, want[0].get<double>(), 1e-4);
  EXPECT_NEAR(fit->phi, want[1].get<double>(), 1e-4);
  EXPECT_NEAR(fit->sigma, want[2].get<double>(), 1e-4);
  EXPECT_NEAR(fit->log_likelihood, ref["fit"]["log_likelihood"].get<double>(), 1e-6);
  ASSERT_EQ(fit->smoothed_h.size(), y.size());
  ASSERT_EQ(fit->smoothed_sigma.size(), y.size());
  // The smoothed h is a log-variance, so halving it before the exponential gives a standard
  // deviation. One index stands for the series here.
  EXPECT_EQ(fit->smoothed_sigma[7], std::exp(fit->smoothed_h[7] / 2.0));
}

TEST(SvLogChi2, EdgeCases) {
  SvLogChi2Config config;
  config.optimizer = default_optimizer();

  // A zero return with log_eps 0 is -inf after the transform: every
  // evaluation fails (in the filter, or on the start mean of the series,
  // itself -inf) and the fit reports the failure of its final evaluation.
  SvLogChi2Config no_eps = config;
  no_eps.log_eps = 0.0;
  EXPECT_FALSE(sv_logchi2_fit(std::vector<double>{0.1, 0.0, -0.2, 0.05}, no_eps));
  // This series counts as already transformed, so the -inf can be given directly, just as log(0 +
  // 0) would produce it.
  SvLogChi2Objective with_zero(std::vector<double>{0.3, -std::numeric_limits<double>::infinity()}, 0.0);
  // The text is the Kalman filter's own, with the index of the bad step, so a failure inside the
  // filter is passed on by the model function.
  EXPECT_EQ(sv_logchi2_model(with_zero, std::vector<double>{0, 0.5, 1}).error().to_string(),
            "Validation error: y[1] must be finite or NaN (NaN means missing)");
  // The same failure seen through the objective turns into the 1e30 wall.
  EXPECT_EQ(*with_zero.value(std::vector<double>{0, 0.5, 1}), 1e30);
  SvLogChi2Config negative = config;
  negative.log_eps = -1e-9;
  EXPECT_EQ(sv_logchi2_fit(std::vector<double>{0.1}, negative).error().to_string(),
            "Validation error: log_eps must be finite and >=0");
  SvLogChi2Config minus_zero = config;
  minus_zero.log_eps = -0.0;
  // Negative zero compares equal to 0 and so passes the >= 0 test. None of these returns is zero,
  // so their logarithms are finite without the offset.
  EXPECT_TRUE(sv_logchi2_fit(std::vector<double>{0.1, 0.3, -0.2, 0.05}, minus_zero));

  SvLogChi2Objective objective(std::vector<double>{0.1, 0.2}, 1e-12);
  // Sigma = 0 and |phi| = 1 are excluded as limits, not only the values beyond them: with phi = 1
  // the start variance sigma^2 / (1 - phi^2) would divide by zero.
  const struct {
    std::vector<double> params;
    const char* expected;
  } cases[] = {
      {{0, std::numeric_limits<double>::infinity(), 1}, "params must be finite"},
      {{0, 0.5, 0}, "sigma must be > 0"},
      {{0, 1.0, 1}, "|phi| must be < 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sv_logchi2_model(objective, c.params).error().to_string(),
              std::string("Validation error: ") + c.expected);
    // A point refused by the model function is an error there and the wall value in the objective,
    // so a search can go on past it.
    EXPECT_EQ(*objective.value(c.params), 1e30);
  }
  EXPECT_EQ(objective.value(std::vector<double>{0, 0.5}).error().to_string(),
            "Validation error: expected 3 params (mu, phi, sigma)");
  // phi at the bound: p0 = sigma^2 / (1 - phi^2).
  auto at_bound = sv_logchi2_model(objective, std::vector<double>{0, 0.999999, 0.1});
  ASSERT_TRUE(at_bound);
  // 1 - phi^2 is about 2e-6 here, so the start variance is about 5000: large, but finite.
  EXPECT_DOUBLE_EQ(at_bound->model.P0(0, 0), 0.01 / (1 - 0.999999 * 0.999999));
  // A given start sigma below 1e-6 starts at 1e-6.
  SvLogChi2Config tiny = config;
  tiny.init = std::array<double, 3>{0.0, 0.5, 1e-9};
  // With no iterations allowed the fit returns its starting point, which makes the raised sigma
  // visible in the result.
  tiny.optimizer.max_iter = 0;
  auto start = sv_logchi2_fit(std::vector<double>{0.1, 0.3, -0.2, 0.05}, tiny);
  ASSERT_TRUE(start) << start.error().to_string();
  EXPECT_EQ(start->sigma, 1e-6);
}

}  // namespace
}  // namespace qx::timeseries
