// Interval-censored Weibull, log-normal and exponential models: hand-worked
// values, validation, and maximum-likelihood fits against R's survreg.
#include "survival/interval_censored.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "inference/mle.hpp"
#include "reference_fixture.hpp"

namespace qx::survival {
namespace {

using testing::doubles;
using testing::load_reference;
using CT = CensorType;

// Builds the data for the Weibull and log-normal models, which are given log times throughout
// these tests. The result is moved out of the local to hand over its vectors without a copy.
IntervalCensoredData logs(std::vector<double> lo, std::vector<double> hi, std::vector<CT> k) {
  auto d = IntervalCensoredData::with_log_times(std::move(lo), std::move(hi), std::move(k));
  EXPECT_TRUE(d);
  return std::move(*d);
}
// Counterpart for the exponential model, whose data is built without the log-time step.
IntervalCensoredData plain(std::vector<double> lo, std::vector<double> hi, std::vector<CT> k) {
  auto d = IntervalCensoredData::create(std::move(lo), std::move(hi), std::move(k));
  EXPECT_TRUE(d);
  return std::move(*d);
}

TEST(IntervalCensored, HandWorkedValues) {
  struct Case {
    const char* name;
    double lo, hi;
    CT kind;
    double nll;
    std::vector<double> grad;
  };
  const double e = std::exp(1.0);
  // The parameters are (log k, log lambda), so {0, 0} means k = lambda = 1 and the cumulative
  // hazard at t is t. Right-censored at 2 costs 2, and left-censored at 1 costs -log(1 - exp(-1))
  // = 0.458675. An interval starting at 0 must agree with the left-censored row.
  const Case weibull[] = {
      {"exact", 1, 1, CT::Exact, 1.0, {-1.0, 0.0}},
      {"right", 2, 2, CT::Right, 2.0, {2 * std::log(2.0), -2.0}},
      {"right0", 0, 0, CT::Right, 0.0, {0.0, 0.0}},
      {"left", 0, 1, CT::Left, 0.458675, {0.0, 0.581977}},
      {"interval0", 0, 1, CT::Interval, 0.458675, {0.0, 0.581977}},
  };
  for (const auto& c : weibull) {
    IntervalCensoredWeibull m(logs({c.lo}, {c.hi}, {c.kind}));
    EXPECT_NEAR(*m.nll(std::vector<double>{0, 0}), c.nll, 5e-7) << c.name;
    const auto g = *m.grad_nll(std::vector<double>{0, 0});
    for (std::size_t j = 0; j < 2; ++j) EXPECT_NEAR(g[j], c.grad[j], 5e-7) << c.name << j;
  }
  // The parameters are (mu, log sigma), so {0, 0} is the standard normal on log time. Time 1 has z
  // = 0: the density gives log(2 pi) / 2 = 0.918939 and either tail gives log 2. The interval from
  // 1 to e covers z from 0 to 1, with probability 0.341345.
  const Case lognormal[] = {
      {"exact", 1, 1, CT::Exact, 0.918939, {0.0, 1.0}},
      {"right", 1, 1, CT::Right, std::log(2.0), {-0.797885, 0.0}},
      {"left", 1, 1, CT::Left, std::log(2.0), {0.797885, 0.0}},
      {"interval", 1, e, CT::Interval, 1.074862, {-0.459862, 0.708875}},
  };
  for (const auto& c : lognormal) {
    IntervalCensoredLogNormal m(logs({c.lo}, {c.hi}, {c.kind}));
    EXPECT_NEAR(*m.nll(std::vector<double>{0, 0}), c.nll, 5e-7) << c.name;
    const auto g = *m.grad_nll(std::vector<double>{0, 0});
    for (std::size_t j = 0; j < 2; ++j) EXPECT_NEAR(g[j], c.grad[j], 5e-7) << c.name << j;
  }
  // The single parameter is the log rate, so 0 means rate 1. The interval probability is exp(-1) -
  // exp(-2) = 0.232544, whose negative logarithm is 1.458675.
  IntervalCensoredExponential ex(plain({1}, {2}, {CT::Interval}));
  EXPECT_NEAR(*ex.nll(std::vector<double>{0}), 1.458675, 5e-7);
  EXPECT_NEAR((*ex.grad_nll(std::vector<double>{0}))[0], 0.418023, 5e-7);
  // The exact gradient tends to -1 as the time shrinks. In doubles 1 - exp(-1e-14) is 90 * 2^-53 =
  // 9.992e-15, and 1e-14 divided by that gives the 1.0008 expected here.
  IntervalCensoredExponential tiny(plain({0}, {1e-14}, {CT::Left}));
  EXPECT_NEAR((*tiny.grad_nll(std::vector<double>{0}))[0], -1.0008, 5e-5);
  // One step further, exp(-1e-16) rounds to 1 - 2^-53. The gradient is expected to be the limit -1
  // exactly, while the likelihood still follows the rounded difference: 53 * log 2 = 36.7368.
  IntervalCensoredExponential tinier(plain({0}, {1e-16}, {CT::Left}));
  EXPECT_EQ((*tinier.grad_nll(std::vector<double>{0}))[0], -1.0);
  EXPECT_NEAR(*tinier.nll(std::vector<double>{0}), 36.7368, 5e-5);
}

TEST(IntervalCensored, FiveObservationsAcrossModels) {
  const std::vector<double> lo{1, 2, 0, 0, 1};
  const std::vector<double> hi{1, 2, 1.5, 2, 3};
  const std::vector<CT> k{CT::Exact, CT::Right, CT::Left, CT::Interval, CT::Interval};
  // At {0, 0} the Weibull terms in row order are 1, 2, 0.252483, 0.145413 and 1.145414, which add
  // up to the 4.543309 checked below.
  IntervalCensoredWeibull w(logs(lo, hi, k));
  IntervalCensoredLogNormal ln(logs(lo, hi, k));
  IntervalCensoredExponential ex(plain(lo, hi, k));
  // With log k = 0 the Weibull model is an exponential with log rate = -log lambda. Hence 0.7 here
  // and -0.7 below give the same likelihood, and the two gradients differ only in sign.
  EXPECT_NEAR(*w.nll(std::vector<double>{0, 0.7}), 4.255645, 5e-7);
  EXPECT_NEAR(*ex.nll(std::vector<double>{-0.7}), 4.255645, 5e-7);
  const auto gw = *w.grad_nll(std::vector<double>{0, 0.7});
  EXPECT_NEAR(gw[0], -1.353551, 5e-7);
  EXPECT_NEAR(gw[1], 0.855621, 5e-7);
  EXPECT_NEAR((*ex.grad_nll(std::vector<double>{-0.7}))[0], -0.855621, 5e-7);
  EXPECT_NEAR(*w.nll(std::vector<double>{0, 0}), 4.543309, 5e-7);
  EXPECT_NEAR(*ln.nll(std::vector<double>{0, 0}), 4.038867, 5e-7);
  const auto gl = *ln.grad_nll(std::vector<double>{0, 0});
  EXPECT_NEAR(gl[0], -0.807821, 5e-7);
  EXPECT_NEAR(gl[1], 1.281905, 5e-7);
  // Analytic gradients against central differences at an inner point.
  for (const std::vector<double>& x : {std::vector<double>{0.3, 0.4}, std::vector<double>{-0.2, 1.1}}) {
    // A step of 1e-6 leaves a truncation error near 1e-12 and a rounding error near 1e-9, both
    // well inside the tolerance of 1e-6.
    const auto g = *ln.grad_nll(x);
    const auto gwx = *w.grad_nll(x);
    for (std::size_t j = 0; j < 2; ++j) {
      std::vector<double> a = x, b = x;
      a[j] += 1e-6;
      b[j] -= 1e-6;
      EXPECT_NEAR(g[j], (*ln.nll(a) - *ln.nll(b)) / 2e-6, 1e-6);
      EXPECT_NEAR(gwx[j], (*w.nll(a) - *w.nll(b)) / 2e-6, 1e-6);
    }
  }
  // sigma underflow: an exact observation refuses it, censored ones do not.
  EXPECT_EQ(ln.nll(std::vector<double>{0, -800}).error().to_string(),
            "Validation error: sigma must be finite and > 0, got 0");
  IntervalCensoredLogNormal censored(logs({2}, {2}, {CT::Right}));
  // Only checks that a value is returned instead of an error; it says nothing about its size.
  EXPECT_TRUE(censored.nll(std::vector<double>{0, -800}));
  // A subject censored at time 0 carries no information: no NaN gradient.
  IntervalCensoredLogNormal at_zero(logs({0}, {0}, {CT::Right}));
  const auto gz = *at_zero.grad_nll(std::vector<double>{0.5, 0.5});
  EXPECT_EQ(gz[0], 0.0);
  EXPECT_EQ(gz[1], 0.0);
  for (auto r : {w.nll(std::vector<double>{1, 2, 3}), ex.nll(std::vector<double>{1, 2, 3})}) {
    EXPECT_EQ(r.error().to_string(), "Validation error: params length mismatch");
  }
}

TEST(IntervalCensored, ParsingAndValidation) {
  EXPECT_EQ(*censor_type_from_str("interval"), CT::Interval);
  // Matching is literal: no case folding, no trimming, and the rejected text is quoted back
  // unchanged.
  for (const char* bad : {"Exact", " right", ""}) {
    EXPECT_EQ(censor_type_from_str(bad).error().to_string(),
              std::string("Validation error: unknown censoring type: '") + bad + "'");
  }
  const double inf = std::numeric_limits<double>::infinity();
  // Rows that break several rules fix the order of the checks: empty data is reported before a
  // length mismatch, and an exact time of 0 before unequal bounds. Many rows put the bad entry
  // second, after a valid one, so that the reported index is tested as well.
  struct Case {
    std::vector<double> lo, hi;
    std::vector<CT> k;
    const char* message;
  } cases[] = {
      {{}, {1}, {CT::Exact}, "data must be non-empty"},
      {{1, 2}, {1, 2}, {CT::Exact, CT::Exact, CT::Exact}, "time_lower/time_upper/censor_type length mismatch"},
      {{0}, {1}, {CT::Exact}, "exact obs must have time > 0 at index 0"},
      {{1, 2}, {1, 2.5}, {CT::Exact, CT::Exact},
       "exact obs must have time_upper equal to time_lower at index 1, got time_lower 2 and time_upper 2.5"},
      {{1, 1}, {1, inf}, {CT::Exact, CT::Exact}, "non-finite time at index 1"},
      {{1, -1}, {1, 1}, {CT::Exact, CT::Right}, "right-censored time must be >= 0 at index 1"},
      {{1, 0}, {1, 0}, {CT::Exact, CT::Left}, "left-censored time_upper must be > 0 at index 1"},
      {{1, 2}, {1, 3.5}, {CT::Exact, CT::Right},
       "right-censored obs must not have a time_upper after time_lower at index 1, got time_lower 2 and time_upper "
       "3.5 (an event between two times is an \"interval\" row; repeat time_lower for a right-censored one)"},
      {{0.5}, {1.5}, {CT::Left},
       "left-censored obs must have time_lower 0 or equal to time_upper at index 0, got time_lower 0.5 and "
       "time_upper 1.5 (an event between two times is an \"interval\" row)"},
      {{2}, {2}, {CT::Interval}, "interval obs requires 0 <= time_lower < time_upper at index 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_interval_censored(c.lo, c.hi, c.k).error().to_string(),
              std::string("Validation error: ") + c.message);
  }
  // The side a censored row does not read may be 0, negative or the other
  // time.
  EXPECT_TRUE(validate_interval_censored(std::vector<double>{0, -3, 4, 5, 2}, std::vector<double>{0, 2, 0, 5, 2},
                                         std::vector<CT>{CT::Right, CT::Left, CT::Right, CT::Left, CT::Right}));
}

// R survreg(Surv(l, u, type = "interval2")) on 300 visits-grid observations:
// the fitted parameters mapped to ours (Weibull k = 1/scale, lambda =
// exp(intercept); log-normal mu = intercept, sigma = scale; exponential
// rate = exp(-intercept)) and the log-likelihood at the optimum.
TEST(IntervalCensored, FitsMatchRSurvreg) {
  const auto r = load_reference("survival_r.json")["interval"];
  std::vector<CT> kinds;
  // The kinds are stored as words and go through the same strict parser as above.
  for (const auto& k : r["kind"]) kinds.push_back(*censor_type_from_str(k.get<std::string>()));
  const auto lo = doubles(r["lower"]);
  const auto hi = doubles(r["upper"]);
  const inference::OptimizerConfig config{1000, 1e-6, 0, false};

  IntervalCensoredWeibull w(*IntervalCensoredData::with_log_times(lo, hi, kinds));
  auto fw = inference::mle_fit(config, w);
  // The fit must succeed before its fields are read, hence ASSERT here and EXPECT after it.
  ASSERT_TRUE(fw);
  // The likelihood does not depend on how the parameters are written, so it compares directly with
  // R's. It can take a tighter tolerance than the parameters because it is flat at the optimum: a
  // parameter error of 1e-5 changes it only by an amount of second order.
  EXPECT_NEAR(fw->nll, -r["weibull_loglik"][0].get<double>(), 1e-7);
  // The first parameter is log k, and k = 1/scale, so it equals -log(scale). The second is log
  // lambda, which is the intercept itself.
  EXPECT_NEAR(fw->parameters[0], -std::log(r["weibull_scale"][0].get<double>()), 1e-5);
  EXPECT_NEAR(fw->parameters[1], r["weibull_intercept"][0].get<double>(), 1e-5);

  IntervalCensoredLogNormal l(*IntervalCensoredData::with_log_times(lo, hi, kinds));
  auto fl = inference::mle_fit(config, l);
  ASSERT_TRUE(fl);
  EXPECT_NEAR(fl->nll, -r["lognormal_loglik"][0].get<double>(), 1e-7);
  EXPECT_NEAR(fl->parameters[0], r["lognormal_intercept"][0].get<double>(), 1e-5);
  // The model is fitted in log sigma, so R's scale is logged before comparing.
  EXPECT_NEAR(fl->parameters[1], std::log(r["lognormal_scale"][0].get<double>()), 1e-5);

  IntervalCensoredExponential e(*IntervalCensoredData::create(lo, hi, kinds));
  auto fe = inference::mle_fit(config, e);
  ASSERT_TRUE(fe);
  EXPECT_NEAR(fe->nll, -r["exponential_loglik"][0].get<double>(), 1e-7);
  // The parameter is the log rate; R's intercept is the log of the mean, hence the sign.
  EXPECT_NEAR(fe->parameters[0], -r["exponential_intercept"][0].get<double>(), 1e-5);
}

}  // namespace
}  // namespace qx::survival
