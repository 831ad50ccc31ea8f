// Profile likelihood, q-tilde and asymptotic CLs, checked against the closed
// forms of a one-bin counting experiment with known background (Cowan,
// Cranmer, Gross and Vitells, Eur. Phys. J. C 71 (2011) 1554).
#include "inference/hypotest.hpp"

#include <gtest/gtest.h>

#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <limits>

#include "core/boost_math.hpp"
#include "core/log.hpp"
#include "counting_model.hpp"
#include "inference/asymptotic_cls.hpp"
#include "inference/profile_likelihood.hpp"

namespace qx::inference {
namespace {

using testing::CountingModel;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kS = 5.0, kB = 10.0, kN = 15.0;

// -2 ln of the Poisson likelihood ratio of nu against nu_ref for n events.
double two_delta_nll(double n, double nu, double nu_ref) { return 2.0 * (nu - nu_ref - n * std::log(nu / nu_ref)); }

double q_tilde_closed(double mu) {  // observed n = 15: mu_hat = 1
  const double mu_hat = (kN - kB) / kS;
  if (mu < mu_hat) return 0.0;
  return two_delta_nll(kN, mu * kS + kB, kN);
}
double q_asimov_closed(double mu) { return two_delta_nll(kB, mu * kS + kB, kB); }

double phi_sf(double x) { return boost::math::cdf(boost::math::complement(boost::math::normal(), x)); }

// CLs for q <= qA in the asymptotic approximation.
double cls_closed(double mu) {
  const double q = q_tilde_closed(mu), qa = q_asimov_closed(mu);
  return phi_sf(std::sqrt(q)) / phi_sf(std::sqrt(q) - std::sqrt(qa));
}

template <class F>
double solve(F f, double lo, double hi) {
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (f(mid) > 0 ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

CountingModel observed_model() { return CountingModel({kS}, {kB}, {kN}); }

OptimizerConfig tight() {
  OptimizerConfig c;
  c.tol = 1e-9;
  return c;
}

TEST(NormalHelpers, TailsAndRatioRule) {
  EXPECT_NEAR(normal_sf(2.0), 0.02275013194817921, 4e-17);
  EXPECT_NEAR(normal_cdf(-2.0), 0.02275013194817921, 4e-17);
  EXPECT_EQ(normal_sf(std::numeric_limits<double>::infinity()), 0.0);
  EXPECT_EQ(normal_cdf(std::numeric_limits<double>::infinity()), 1.0);
  EXPECT_TRUE(std::isnan(normal_sf(kNaN)));
  EXPECT_GT(normal_sf(38.0), 0.0);  // deep tail stays accurate, not zero
  EXPECT_EQ(cls_ratio(0.3, 0.2), 1.0);
  EXPECT_EQ(cls_ratio(1e-301, 1e-301), 0.0);
  EXPECT_EQ(cls_ratio(0.5, 1e-301), 1.0);
  EXPECT_EQ(cls_ratio(kNaN, 0.5), 0.0);
  EXPECT_EQ(cls_ratio(0.1, 0.5), 0.2);
}

TEST(AsymptoticClsValues, EdgeCases) {
  auto a = asymptotic_cls(4.0, 9.0);
  EXPECT_EQ(a.teststat, -1.0);
  EXPECT_NEAR(a.cls, 0.02704, 1e-5);
  auto b = asymptotic_cls(9.0, 4.0);
  EXPECT_EQ(b.teststat, 1.25);
  EXPECT_NEAR(b.cls, 0.005462, 1e-6);
  // q_mu_A = 0: the s+b and background distributions coincide, CLs = 1
  // whatever q (not the 0 of t = q / (2 * 1e-16), whose tails both underflow).
  for (const double q : {0.0, 1.1776819519582205e-9, 1.0}) {
    auto c = asymptotic_cls(q, 0.0);
    EXPECT_EQ(c.teststat, std::sqrt(q)) << q;
    EXPECT_EQ(c.clsb, c.clb) << q;
    EXPECT_EQ(c.cls, 1.0) << q;
  }
  const auto zero = expected_cls_band(0.0);
  for (double v : zero) EXPECT_EQ(v, 1.0);
  const auto two = expected_cls_band(2.0);
  const std::array<double, 5> want{0.001392, 0.008508, 0.04550, 0.1886, 0.5116};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(two[i], want[i], 5e-4 * want[i]) << i;
}

TEST(ClsCrossing, Table) {
  const std::vector<double> mu{0, 1, 2, 3};
  struct Case {
    std::vector<double> y;
    double want;
  };
  const std::vector<Case> cases{
      {{1.0, 0.2, 0.04, 0.01}, 1.9375},  // falling, interpolated
      {{1.0, 0.5, 0.2, 0.1}, 3.0},       // all above: last
      {{0.04, 0.03, 0.02, 0.01}, 0.0},   // all below: first
      {{0.1, 0.2, 0.3, 0.4}, 0.0},       // rising with y0 >= alpha
      {{0.01, 0.03, 0.07, 0.2}, 1.5},    // rising, interpolated
      {{1.0, 0.05, 0.02, 0.01}, 1.0},    // exact hit
  };
  for (const Case& c : cases) {
    auto r = cls_crossing(0.05, mu, c.y);
    ASSERT_TRUE(r);
    EXPECT_NEAR(*r, c.want, 1e-12) << c.y[1];
  }
  const std::vector<double> short_y{1.0};
  EXPECT_EQ(cls_crossing(0.05, mu, short_y).error().payload_text(), "interp input length mismatch");
}

TEST(ClsCrossing, NaNSkippedOrFallbackWithWarning) {
  int warnings = 0;
  core::log::set_capture([&](core::log::Level, std::string_view, const std::string& line) {
    if (line.find("non-monotonic CLs scan; using first sign-change fallback") != std::string::npos) ++warnings;
  });
  const std::vector<double> mu{0, 1, 2, 3};
  const std::vector<double> y{1.0, kNaN, 0.5, 0.01};
  auto r = cls_crossing(0.05, mu, y);
  const std::vector<double> y2{kNaN, 0.3, kNaN, 0.06};
  auto r2 = cls_crossing(0.05, mu, y2);
  core::log::set_capture(nullptr);
  ASSERT_TRUE(r);
  EXPECT_NEAR(*r, 2.0 + (0.05 - 0.5) / (0.01 - 0.5), 1e-12);
  ASSERT_TRUE(r2);
  EXPECT_EQ(*r2, 3.0);     // no sign change: the closest point
  EXPECT_EQ(warnings, 1);  // the first list still has a clean straddle after the NaN
}

TEST(ProfileLikelihood, QTildeMatchesClosedForm) {
  const CountingModel m = observed_model();
  for (double mu : {1.5, 2.0, 3.0}) {
    auto q = qmu_tilde(tight(), m, mu);
    ASSERT_TRUE(q) << q.error().to_string();
    EXPECT_NEAR(*q, q_tilde_closed(mu), 1e-7) << mu;
  }
  auto below = qmu_tilde(tight(), m, 0.5);
  ASSERT_TRUE(below);
  EXPECT_EQ(*below, 0.0);
}

TEST(ProfileLikelihood, NegativeMuHatUsesZeroReferenceOnlyInQTilde) {
  CountingModel m({kS}, {kB}, {5.0});  // (n - b) / s = -1
  m.mutable_parameters()[0].bounds = {-10.0, 10.0};
  auto q = qmu_tilde(tight(), m, 1.0);
  ASSERT_TRUE(q);
  EXPECT_NEAR(*q, two_delta_nll(5.0, kS + kB, kB), 1e-7);
  const std::vector<double> mus{1.0};
  auto scan = profile_likelihood_scan(tight(), m, mus);
  ASSERT_TRUE(scan);
  EXPECT_NEAR(scan->mu_hat, -1.0, 1e-6);
  EXPECT_NEAR(scan->points[0].q_mu, two_delta_nll(5.0, kS + kB, 5.0), 1e-7);
}

TEST(ProfileLikelihood, ScanKeepsOrderAndEmptyList) {
  const CountingModel m = observed_model();
  const std::vector<double> mus{3.0, 0.0, 2.0, 10.0};
  auto scan = profile_likelihood_scan(tight(), m, mus);
  ASSERT_TRUE(scan);
  ASSERT_EQ(scan->points.size(), 4u);
  EXPECT_EQ(scan->points[0].mu, 3.0);
  EXPECT_NEAR(scan->points[0].q_mu, q_tilde_closed(3.0), 1e-7);
  EXPECT_EQ(scan->points[1].q_mu, 0.0);
  EXPECT_NEAR(scan->points[3].q_mu, q_tilde_closed(10.0), 1e-6);
  // A value outside the POI's bounds [0, 10] is refused before any fit.
  auto outside = profile_likelihood_scan(tight(), m, std::vector<double>{1.0, 20.0});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().payload_text(),
            "the scan value mu=20 lies outside the bounds [0, 10] of the POI 'mu': the model allows no other values "
            "(widen the bounds in the workspace to test further)");
  EXPECT_TRUE(scan->points[0].converged);
  EXPECT_EQ(scan->poi_index, 0u);
  auto empty = profile_likelihood_scan(tight(), m, std::vector<double>{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->points.empty());
  EXPECT_NEAR(empty->mu_hat, 1.0, 1e-6);
}

TEST(AsymptoticContext, HypotestMatchesClosedForms) {
  auto ctx = AsymptoticCLsContext<CountingModel>::create(tight(), observed_model());
  ASSERT_TRUE(ctx) << ctx.error().to_string();
  EXPECT_NEAR(ctx->mu_hat(), 1.0, 1e-6);
  EXPECT_EQ(ctx->mu_hat_asimov(), 0.0);
  for (double mu : {1.0, 2.0, 3.0}) {
    auto r = ctx->hypotest(tight(), mu);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->q_mu, q_tilde_closed(mu), 1e-7);
    EXPECT_NEAR(r->q_mu_a, q_asimov_closed(mu), 1e-7);
    // The Asimov sigma: q_A = (mu / sigma_A)^2.
    EXPECT_NEAR(r->cls, cls_closed(mu), 1e-6 * cls_closed(mu)) << mu;
    EXPECT_EQ(r->mu_test, mu);
  }
}

TEST(AsymptoticContext, LimitsMatchClosedForms) {
  auto ctx = AsymptoticCLsContext<CountingModel>::create(tight(), observed_model());
  ASSERT_TRUE(ctx);
  auto limits = ctx->upper_limits(tight(), 0.05, 0.0, 5.0, 1e-10, 200);
  ASSERT_TRUE(limits) << limits.error().to_string();
  const double obs = solve([](double mu) { return cls_closed(mu) - 0.05; }, 1.0, 10.0);
  EXPECT_NEAR(limits->first, obs, 1e-5 * obs);
  for (std::size_t i = 0; i < 5; ++i) {
    const double n = kBandSigmas[i];
    // sf(sA + n) = alpha sf(n) fixes the Asimov significance of the limit.
    const double sa = boost::math::quantile(boost::math::complement(boost::math::normal(), 0.05 * phi_sf(n))) - n;
    const double want = solve([sa](double mu) { return sa * sa - q_asimov_closed(mu); }, 0.0, 20.0);
    EXPECT_NEAR(limits->second[i], want, 1e-5 * want) << i;
  }
  EXPECT_LT(limits->second[0], limits->second[4]);

  // The scan reads the same limits off a grid.
  std::vector<double> grid;
  for (int k = 0; k <= 100; ++k) grid.push_back(0.1 * k);
  auto scan = ctx->scan(tight(), 0.05, grid);
  ASSERT_TRUE(scan);
  EXPECT_NEAR(scan->obs_limit, obs, 2e-3 * obs);
  EXPECT_NEAR(scan->exp_limits[2], limits->second[2], 2e-3 * limits->second[2]);
  EXPECT_EQ(scan->cls_exp.size(), grid.size());
}

TEST(AsymptoticContext, ArgumentErrorsBeforeAnyFit) {
  auto ctx = AsymptoticCLsContext<CountingModel>::create(tight(), observed_model());
  ASSERT_TRUE(ctx);
  const int before = ctx->model().nll_calls;
  auto a = ctx->upper_limit(tight(), 1.0, 0.0, 5.0, 1e-4, 100);
  EXPECT_EQ(a.error().payload_text(), "alpha must be in (0,1), got 1");
  auto b = ctx->upper_limit(tight(), 0.05, -3.0, 0.0, 1e-4, 100);
  EXPECT_EQ(b.error().payload_text(), "Invalid bracket: lo=0 hi=0");
  auto c = ctx->scan(tight(), 0.05, std::vector<double>{1.0});
  EXPECT_EQ(c.error().payload_text(), "scan must have at least 2 points");
  const struct {
    double lo, hi, rtol;
    const char* error;
  } refused[] = {
      {0.0, 5.0, kNaN, "rtol must be a finite number >= 0, got NaN"},
      {0.0, 5.0, -1e-4, "rtol must be a finite number >= 0, got -0.0001"},
      {0.0, 5.0, std::numeric_limits<double>::infinity(), "rtol must be a finite number >= 0, got inf"},
      {0.0, std::numeric_limits<double>::infinity(), 1e-4, "Invalid bracket: lo=0 hi=inf"},
      {kNaN, 5.0, 1e-4, "Invalid bracket: lo=NaN hi=5"},
  };
  for (const auto& r : refused) {
    auto observed = ctx->upper_limit(tight(), 0.05, r.lo, r.hi, r.rtol, 100);
    ASSERT_FALSE(observed) << r.error;
    EXPECT_EQ(observed.error().payload_text(), r.error);
    auto both = ctx->upper_limits(tight(), 0.05, r.lo, r.hi, r.rtol, 100);
    ASSERT_FALSE(both) << r.error;
    EXPECT_EQ(both.error().payload_text(), r.error);
  }
  EXPECT_EQ(ctx->model().nll_calls, before);
}

// A test whose likelihood overflows has no verdict: neither CLs 0 nor 1.
TEST(AsymptoticContext, NonFiniteStatisticsAreAnError) {
  CountingModel unbounded = observed_model();
  unbounded.mutable_parameters()[0].bounds.second = std::numeric_limits<double>::infinity();
  auto ctx = AsymptoticCLsContext<CountingModel>::create(tight(), unbounded);
  ASSERT_TRUE(ctx);
  auto r = ctx->hypotest(tight(), 1e308);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().payload_text().rfind("the test at mu_test=", 0), 0u) << r.error().to_string();
  EXPECT_NE(r.error().payload_text().find("non-finite statistics"), std::string::npos);
  // A bracket reaching into the overflow fails the same way; one just below
  // it cannot be bisected to rtol in 80 steps, and says so.
  auto overflowing = ctx->upper_limit(tight(), 0.05, 0.0, 1e308, 1e-4, 80);
  ASSERT_FALSE(overflowing);
  EXPECT_NE(overflowing.error().payload_text().find("non-finite statistics"), std::string::npos)
      << overflowing.error().to_string();
  // A scan point there has no CLs either, rather than a CLs of 0 that would
  // pass for a crossing.
  auto scan = ctx->scan(tight(), 0.05, std::vector<double>{0.0, 1e308});
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error().payload_text(),
            "hypotest scan: fixed fit at mu_test=1" + std::string(308, '0') + " has a non-finite NLL=NaN");
  auto wide = ctx->upper_limit(tight(), 0.05, 0.0, 1e300, 1e-4, 80);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().payload_text().rfind("observed limit not found to rtol=0.0001 within max_iter=80", 0), 0u)
      << wide.error().to_string();
}

// A bracket midpoint is a limit only once the bracket is closed to rtol (or
// to neighbouring doubles); a search cut short by max_iter is an error
// naming the bracket it reached, and no rtol makes the loop endless.
TEST(AsymptoticContext, BisectionEndsOnlyAtItsTolerance) {
  auto ctx = AsymptoticCLsContext<CountingModel>::create(tight(), observed_model());
  ASSERT_TRUE(ctx);
  const double obs = solve([](double mu) { return cls_closed(mu) - 0.05; }, 1.0, 10.0);
  // hi = 1 is below the limit: doubled to 2, 4; no step may be made.
  auto none = ctx->upper_limit(tight(), 0.05, 0.0, 1.0, 1e-4, 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().payload_text(),
            "observed limit not found to rtol=0.0001 within max_iter=0 steps: the crossing lies "
            "between lo=2 and hi=4");
  auto expected = ctx->upper_limits(tight(), 0.05, 0.0, 5.0, 1e-4, 3);
  ASSERT_FALSE(expected);
  EXPECT_EQ(expected.error().payload_text().rfind("observed limit not found to rtol=0.0001 within max_iter=3", 0), 0u)
      << expected.error().payload_text();
  const struct {
    double rtol;
    unsigned max_iter;
  } closed[] = {{1e-4, 20}, {0.0, std::numeric_limits<unsigned>::max()}, {1e-300, 80}};
  for (const auto& c : closed) {
    auto r = ctx->upper_limit(tight(), 0.05, 0.0, 5.0, c.rtol, c.max_iter);
    ASSERT_TRUE(r) << c.rtol << ": " << r.error().to_string();
    EXPECT_NEAR(*r, obs, std::max(c.rtol, 1e-6) * obs) << c.rtol;
  }
  auto low = ctx->upper_limit(tight(), 0.05, 4.0, 8.0, 1e-4, 10);
  ASSERT_FALSE(low);
  EXPECT_EQ(low.error().payload_text().rfind("Lower bracket does not satisfy CLs(lo) >= alpha: CLs(4)=", 0), 0u);
}

}  // namespace
}  // namespace qx::inference
