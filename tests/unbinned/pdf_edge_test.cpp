// Edge cases of the densities that the reference tables do not reach:
// infinite and far-tail ranges, floors, junction points, kept ranges,
// agreement of the morphing densities with their plain forms at zero, the
// product's composition, and the samplers' handling of their ends.
#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <numeric>

#include <gtest/gtest.h>

#include "core/rng/chacha.hpp"
#include "pdf_test_support.hpp"
#include "unbinned/pdf/argus.hpp"
#include "unbinned/pdf/chebyshev.hpp"
#include "unbinned/pdf/crystal_ball.hpp"
#include "unbinned/pdf/exponential.hpp"
#include "unbinned/pdf/gaussian.hpp"
#include "unbinned/pdf/histogram.hpp"
#include "unbinned/pdf/horizontal_morphing_kde.hpp"
#include "unbinned/pdf/kde.hpp"
#include "unbinned/pdf/morphing_histogram.hpp"
#include "unbinned/pdf/morphing_kde.hpp"
#include "unbinned/pdf/product.hpp"
#include "unbinned/pdf/spline.hpp"
#include "unbinned/pdf/voigtian.hpp"
#include "test_paths.hpp"

namespace qx::unbinned::pdf {
namespace {

using namespace testing;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kLnMinNormal = -708.3964185322641;

std::vector<double> logp_of(const UnbinnedPdf& pdf, const EventStore& events, std::vector<double> params) {
  std::vector<double> out(events.n_events());
  auto r = pdf.log_prob_batch(events, params, out);
  EXPECT_TRUE(r.has_value()) << error_text(r);
  return out;
}

std::vector<double> draw(const UnbinnedPdf& pdf, std::vector<double> params, std::uint64_t n, Bounds support,
                         std::uint64_t seed = 3) {
  core::rng::ChaCha12 rng(seed);
  ChaChaGenerator gen(rng);
  const std::vector<Bounds> s{support};
  auto r = pdf.sample(params, n, s, gen);
  EXPECT_TRUE(r.has_value()) << error_text(r);
  if (!r) return {};
  auto col = r->column(pdf.observables().front());
  return {col->begin(), col->end()};
}

TEST(GaussianEdges, InfiniteAndFarTailRanges) {
  GaussianPdf g("x");
  EXPECT_EQ(logp_of(g, store("x", -kInf, kInf, {0.0}), {0.0, 1.0})[0], -0.9189385332046727);
  // 40 to 41 sigma: Z underflows and its log is floored; values stay finite.
  const EventStore tail = store("x", 40.0, 41.0, {40.0, 41.0});
  const Evaluated e = evaluate(g, tail, std::vector<double>{0.0, 1.0});
  EXPECT_EQ(e.logp[0], -800.0 - 0.9189385332046727 - kLnMinNormal);
  for (double v : e.grad) EXPECT_TRUE(std::isfinite(v));
  // An infinite end contributes the limit 0 to d ln f / d sigma.
  const Evaluated half = evaluate(g, store("x", 0.0, kInf, {1.0}), std::vector<double>{0.0, 1.0});
  EXPECT_NEAR(half.grad[1], (1.0 - 1.0) - (0.0 - 0.0), 1e-15);
  EXPECT_NEAR(half.grad[0], 1.0 - 2.0 * std::exp(-0.9189385332046727), 1e-15);
}

TEST(SamplerEdges, ZeroEventsGiveAnEmptyColumn) {
  GaussianPdf g("x");
  core::rng::ChaCha12 rng(1);
  ChaChaGenerator gen(rng);
  const std::vector<Bounds> support{{0.0, 1.0}};
  auto r = g.sample(std::vector<double>{0.5, 1.0}, 0, support, gen);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->n_events(), 0u);
  EXPECT_EQ(r->observable_bounds("x"), (Bounds{0.0, 1.0}));
  EXPECT_EQ(rng.word_pos(), 0u);
}

TEST(ExponentialEdges, NormaliserAndMean) {
  auto steep = exp_log_norm(1000.0, 0.0, 10.0);
  ASSERT_TRUE(steep.has_value());
  EXPECT_NEAR(steep->log_norm, 10000.0 - std::log(1000.0), 1e-9);
  auto falling = exp_log_norm(-1.0, 0.0, 1.0);
  EXPECT_NEAR(falling->log_norm, std::log(1.0 - std::exp(-1.0)), 1e-15);
  EXPECT_NEAR(falling->mean, -std::exp(-1.0) / (1.0 - std::exp(-1.0)) + 1.0, 1e-15);
  // Open ranges where the density vanishes: the mean is the finite end -+ 1/|lambda|.
  EXPECT_EQ(exp_log_norm(-1.0, 0.0, kInf)->log_norm, 0.0);
  EXPECT_EQ(exp_log_norm(-1.0, 0.0, kInf)->mean, 1.0);
  EXPECT_EQ(exp_log_norm(0.5, -kInf, 1.0)->mean, -1.0);
  // Near lambda = 0 on a finite range: ln N = ln w + lambda w / 2, the mean
  // the middle plus lambda w^2 / 12, to their second order; 0 is flat.
  auto nearly = exp_log_norm(1e-13, 0.0, 2.0);
  EXPECT_NEAR(nearly->log_norm, std::log(2.0) + 1e-13, 1e-16);
  EXPECT_NEAR(nearly->mean, 1.0 + 4e-13 / 12.0, 1e-16);
  auto flat = exp_log_norm(0.0, 0.0, 2.0);
  EXPECT_EQ(flat->log_norm, std::log(2.0));
  EXPECT_EQ(flat->mean, 1.0);
}

TEST(ExponentialEdges, SamplerStaysInRangeForSteepSlopes) {
  // exp(lambda * high) alone would overflow here; the log-space inverse does not.
  ExponentialPdf e("x");
  for (double lambda : {800.0, -800.0, 1e-13}) {
    const auto v = draw(e, {lambda}, 2000, {2.0, 4.0});
    ASSERT_EQ(v.size(), 2000u);
    for (double x : v) ASSERT_TRUE(x >= 2.0 && x <= 4.0) << lambda;
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / v.size();
    const double want = lambda > 1.0 ? 4.0 - 1.0 / 800.0 : (lambda < -1.0 ? 2.0 + 1.0 / 800.0 : 3.0);
    EXPECT_NEAR(mean, want, std::fabs(lambda) < 1.0 ? 0.05 : 1e-4) << lambda;
  }
}

TEST(CrystalBallEdges, JunctionAndCoreRows) {
  // At t = -alpha the single-sided density takes the tail formula and the
  // double-sided one the core; both equal -alpha^2 / 2 there.
  const double alpha = 1.3;
  const std::vector<double> x{-alpha};
  const EventStore events = store("x", -5.0, 5.0, x);
  CrystalBallPdf cb("x");
  DoubleCrystalBallPdf dcb("x");
  const Evaluated a = evaluate(cb, events, std::vector<double>{0.0, 1.0, alpha, 2.5});
  const Evaluated b = evaluate(dcb, events, std::vector<double>{0.0, 1.0, alpha, 2.5, 2.0, 2.5});
  auto n1 = tail_integral_left(CrystalBallTail::make(alpha, 2.5), -5.0, -alpha);
  EXPECT_NEAR(a.logp[0] + std::log(*n1 + std::sqrt(2 * M_PI) * (0.5 * std::erfc(-5.0 / std::sqrt(2.0)) -
                                                                0.5 * std::erfc(alpha / std::sqrt(2.0)))),
              -0.5 * alpha * alpha, 1e-12);
  // A core event still carries the normalisation's tail derivatives.
  const Evaluated core = evaluate(cb, store("x", -5.0, 5.0, {0.3}), std::vector<double>{0.0, 1.0, alpha, 2.5});
  EXPECT_NE(core.grad[2], 0.0);
  EXPECT_NE(core.grad[3], 0.0);
  // A range wholly in the core has no tail terms at all.
  const Evaluated inner = evaluate(cb, store("x", -1.0, 2.0, {0.3}), std::vector<double>{0.0, 1.0, alpha, 2.5});
  EXPECT_EQ(inner.grad[2], 0.0);
  EXPECT_EQ(inner.grad[3], 0.0);
}

TEST(ArgusEdges, EndpointAndRows) {
  ArgusPdf a("x");
  const EventStore events = store("x", -1.0, 4.0, {-0.5, 2.0, 4.0});
  for (double p : {0.0, -0.0, 0.5}) {
    const Evaluated e = evaluate(a, events, std::vector<double>{-1.0, p});
    EXPECT_EQ(e.logp[0], -kInf);  // x <= 0
    EXPECT_EQ(e.logp[2], -kInf);  // the endpoint, whatever p
    EXPECT_TRUE(std::isfinite(e.logp[1]));
    // u <= 0 at the endpoint: the row is (-dc, -dp); below zero u > 0 still.
    const double u = 1.0 - (-0.5 / 4.0) * (-0.5 / 4.0);
    EXPECT_NEAR(e.grad[0] - e.grad[4], u, 1e-15);
    EXPECT_NEAR(e.grad[1] - e.grad[5], std::log(u), 1e-15);
  }
  auto c0 = argus_log_norm(0.0, 4.0, 0.0, 1.0);  // c = 0: no exponential factor
  ASSERT_TRUE(c0.has_value());
  EXPECT_NEAR(*c0, std::log(4.0), 1e-10);  // int_0^4 x (1 - x^2/16) dx = 4
}

// The ARGUS normaliser and its derivatives against mpmath's tanh-sinh
// quadrature in x at 50 digits
// (tools/reference/unbinned/argus_normaliser_reference.json; scipy's quad
// agrees with it to 3e-14), over c from -200 to 80, p from 0 to 7 and three
// ranges, and against mpmath's closed forms far out in c and p. The 64-point
// rule it replaces missed the endpoint behaviour (m0 - x)^p of p < 1: on
// [0, 1] with c = -20, ln N was off by 3.6e-4 at p = 0.15 and 1.1e-4 at
// p = 0.5. Now N is exact to 1e-12 of itself, and the gradient rows of
// log_prob_grad_batch, (u - d ln N/dc, ln u - d ln N/dp), take the same
// normaliser's derivatives.
TEST(ArgusNormaliser, ClosedFormAgainstMpmath) {
  std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/tools/reference/unbinned/argus_normaliser_reference.json");
  const json ref = json::parse(in);
  ASSERT_EQ(ref["normalisers"].size(), 189u);
  for (const json& c : ref["normalisers"]) {
    const double low = num(c["low"]), high = num(c["high"]), cc = num(c["c"]), p = num(c["p"]);
    auto ln = argus_log_norm(low, high, cc, p);
    ASSERT_TRUE(ln.has_value()) << c.dump();
    EXPECT_NEAR(*ln, num(c["log_norm"]), 1e-12) << c.dump();
    auto g = argus_log_norm_with_gradient(low, high, cc, p);
    ASSERT_TRUE(g.has_value()) << c.dump();
    EXPECT_EQ(g->value, *ln);
    EXPECT_NEAR(g->d_c, num(c["d_c"]), 1e-13 * std::max(1.0, std::fabs(num(c["d_c"])))) << c.dump();
    EXPECT_NEAR(g->d_p, num(c["d_p"]), 1e-10 * std::max(1.0, std::fabs(num(c["d_p"])))) << c.dump();

    const double x = 0.5 * (std::max(low, 0.0) + high);
    const double u = 1.0 - (x / high) * (x / high);
    const Evaluated e = evaluate(ArgusPdf("x"), store("x", low, high, {x}), std::vector<double>{cc, p});
    EXPECT_NEAR(e.grad[0], u - num(c["d_c"]), 1e-12 * std::max(1.0, std::fabs(num(c["d_c"])))) << c.dump();
    EXPECT_NEAR(e.grad[1], std::log(u) - num(c["d_p"]), 1e-10 * std::max(1.0, std::fabs(num(c["d_p"])))) << c.dump();
  }
  // Far out in c and p, against mpmath's incomplete gamma and 1F1 at 60
  // digits: every branch of the closed form (both series, the asymptotic one
  // beyond c U = 50, the incomplete gamma function beyond |c| U = p + 2).
  ASSERT_EQ(ref["extremes"].size(), 88u);
  for (const json& c : ref["extremes"]) {
    auto ln = argus_log_norm(num(c["low"]), num(c["high"]), num(c["c"]), num(c["p"]));
    ASSERT_TRUE(ln.has_value()) << c.dump();
    const double want = num(c["log_norm"]);
    EXPECT_NEAR(*ln, want, 1e-13 * std::max(1.0, std::fabs(want))) << c.dump();
  }
  // No positive x below the endpoint: nothing to normalise.
  for (const auto& [low, high] : {std::pair{2.0, 2.0}, std::pair{3.0, 2.0}, std::pair{-2.0, 0.0}}) {
    auto ln = argus_log_norm(low, high, -1.0, 0.5);
    ASSERT_FALSE(ln.has_value());
    EXPECT_EQ(ln.error().payload_text(), "ArgusPdf: normalization integral is zero (all terms -inf)");
  }
}

// The Voigt profile's limits and its normaliser. With gamma << sigma it is
// the normal density near the peak, with sigma << gamma the Cauchy density
// (the relative corrections are of order gamma / sigma and
// (sigma / gamma)^2); over the
// whole line it integrates to 1; far from the peak it is the Cauchy tail;
// and the normaliser's closed-form derivatives agree with its differences.
TEST(VoigtianEdges, LimitsTailsAndNormaliser) {
  for (double x : {0.0, 0.7, 2.5}) {
    const double normal = std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI);
    EXPECT_NEAR(voigt_profile(x, 0.0, 1.0, 1e-9), normal, 1e-8 * normal) << x;
    const double cauchy = 1.0 / (M_PI * (1.0 + x * x));
    EXPECT_NEAR(voigt_profile(x, 0.0, 1e-5, 1.0), cauchy, 1e-9 * cauchy) << x;
  }
  EXPECT_NEAR(voigtian_log_norm(-kInf, kInf, 0.3, 0.8, 0.6)->value, 0.0, 1e-14);
  EXPECT_NEAR(voigtian_log_norm(-1e300, 1e300, 0.3, 0.8, 0.6)->value, 0.0, 1e-14);
  // Half the line on either side of the peak.
  EXPECT_NEAR(voigtian_log_norm(0.3, kInf, 0.3, 0.8, 0.6)->value, std::log(0.5), 1e-14);
  // A range far from the peak: mpmath's quadrature of the profile at 30
  // digits gives ln N = -28.77575200177545 (the Cauchy tail,
  // ln(atan(1 / (1 + 1e6 (1e6 + 1))) / pi), lies 3e-12 from it).
  auto far = voigtian_log_norm(1e6, 1e6 + 1.0, 0.0, 1.0, 1.0);
  ASSERT_TRUE(far.has_value());
  EXPECT_NEAR(far->value, -28.77575200177545, 1e-13);
  // The normaliser moves smoothly with the peak: its differences of order
  // two and three are the slow drift of the tails cut at the range's ends
  // (7.5e-9 and 2.2e-11 here); those of order four fall to 1e-13, where a
  // jump between quadrature panels would show six times its size.
  std::vector<double> ln;
  for (int k = 0; k <= 20; ++k) ln.push_back(voigtian_log_norm(0.0, 100.0, 37.0 + 0.05 * k, 0.5, 0.2)->value);
  for (std::size_t k = 4; k < ln.size(); ++k) {
    EXPECT_LT(std::fabs(ln[k] - 4 * ln[k - 1] + 6 * ln[k - 2] - 4 * ln[k - 3] + ln[k - 4]), 1e-12) << k;
  }
  // Closed-form derivatives against central differences of ln N, over a
  // range that cuts the peak, one in its tail, and one open above.
  for (const auto& [lo, hi, mu, sigma, gamma] : std::vector<std::array<double, 5>>{
           {-1.0, 3.0, 0.4, 0.8, 0.6}, {2.0, 9.0, 0.0, 0.3, 1.5}, {-2.0, kInf, 0.5, 2.0, 0.1}}) {
    const auto n = voigtian_log_norm(lo, hi, mu, sigma, gamma);
    ASSERT_TRUE(n.has_value());
    auto diff = [&](int k) {
      const double h = 1e-5;
      double p[3] = {mu, sigma, gamma}, m[3] = {mu, sigma, gamma};
      p[k] += h;
      m[k] -= h;
      return (voigtian_log_norm(lo, hi, p[0], p[1], p[2])->value - voigtian_log_norm(lo, hi, m[0], m[1], m[2])->value) /
             (2.0 * h);
    };
    EXPECT_NEAR(n->d_mu, diff(0), 1e-8) << lo << " " << hi;
    EXPECT_NEAR(n->d_sigma, diff(1), 1e-8) << lo << " " << hi;
    EXPECT_NEAR(n->d_gamma, diff(2), 1e-8) << lo << " " << hi;
  }
}

TEST(ChebyshevEdges, GuardrailMissesTheEndsButEventsDoNot) {
  auto c = ChebyshevPdf::create("x", 1);
  // c_1 = 1: S vanishes at x' = -1 only, outside the guardrail's midpoints.
  const EventStore inside = store("x", 0.0, 10.0, {0.1, 9.9});
  const auto v = logp_of(*c, inside, {1.0});
  EXPECT_NEAR(v[0], std::log(1.0 + (0.2 - 10.0) / 10.0) - std::log(10.0), 1e-14);
  for (double x : draw(*c, {1.0}, 1000, {0.0, 10.0})) ASSERT_TRUE(x >= 0.0 && x <= 10.0);
}

TEST(SplineEdges, WorkedExampleAndMonotoneSlopes) {
  const json doc = golden("spline");
  const json& worked = doc["values"][0];  // knots (0, 1, 2), values (1, 2, 1)
  auto s = SplinePdf::create("x", {0, 1, 2}, {1, 2, 1});
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(std::vector<double>(s->slopes().begin(), s->slopes().end()), (std::vector<double>{1.0, 0.0, -1.0}));
  EXPECT_NEAR(std::exp(s->log_norm()), 19.0 / 6.0, 1e-15);
  const auto v = logp_of(*s, store("x", -1.0, 3.0, {1.0, 0.0, 2.0, -1.0, 3.0}), {});
  EXPECT_NEAR(v[0], std::log(12.0 / 19.0), 1e-15);
  EXPECT_NEAR(v[1], std::log(6.0 / 19.0), 1e-15);  // y_0 / I
  EXPECT_NEAR(v[3], std::log(6.0 / 19.0), 1e-15);  // flat continuation, no error
  EXPECT_NEAR(v[4], std::log(6.0 / 19.0), 1e-15);
  // The Fritsch-Carlson slopes are not PCHIP's harmonic means: on the second
  // knot set the two curves differ visibly (negative control).
  const json& other = doc["values"][1];
  auto s2 = SplinePdf::create("x", nums(other["knots_x"]), nums(other["knots_y"]));
  const auto xs = nums(other["x"]);
  const auto got = logp_of(*s2, store("x", 0.0, 7.0, xs), {});
  double worst_pchip = 0.0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    worst_pchip = std::max(worst_pchip, std::fabs(got[i] - num(other["pchip_logp"][i])));
  }
  EXPECT_GT(worst_pchip, 1e-3);
  (void)worked;
  // A flat secant forces both of its slopes to 0.
  auto flat = SplinePdf::create("x", {0, 1, 2, 3}, {1, 2, 2, 1});
  EXPECT_EQ(flat->slopes()[1], 0.0);
  EXPECT_EQ(flat->slopes()[2], 0.0);
}

TEST(SplineEdges, SamplesAreClampedIntoTheSupport) {
  // The knots may lie a rounding step outside the observable's range; the
  // extreme uniforms (2^-65 and 1) must still give values the store accepts.
  auto s = SplinePdf::create("x", {0, 1, 2}, {1, 2, 1});
  const std::vector<Bounds> support{{1e-13, 2.0 - 1e-13}};
  for (std::uint64_t word : {std::uint64_t{0}, ~std::uint64_t{0}}) {
    ScriptedGenerator gen({word});
    auto r = s->sample({}, 3, support, gen);
    ASSERT_TRUE(r.has_value()) << error_text(r);
    const auto col = *r->column("x");
    for (double x : col) EXPECT_TRUE(x >= 1e-13 && x <= 2.0 - 1e-13) << x;
    EXPECT_EQ(gen.draws(), 3u);
  }
}

TEST(HistogramEdges, BinsAndEmptyBins) {
  auto h = HistogramPdf::create("x", {0, 1, 3}, {1, 1}, 0);
  const auto v = logp_of(*h, store("x", 0.0, 3.0, {0.0, 0.999, 1.0, 3.0}), {7.0, 8.0});  // params ignored here
  EXPECT_EQ(v[0], std::log(0.5) - 0.0);
  EXPECT_NEAR(v[1], std::log(0.5), 1e-15);
  EXPECT_NEAR(v[2], std::log(0.25), 1e-15);
  EXPECT_NEAR(v[3], std::log(0.25), 1e-15);
  auto empty_bin = HistogramPdf::create("x", {0, 1, 2}, {0, 4}, 0);
  EXPECT_EQ(empty_bin->log_density()[0], -kInf);
  for (double x : draw(*empty_bin, {}, 2000, {0.0, 2.0})) ASSERT_GE(x, 1.0);
  auto bounds_close = logp_of(*h, store("x", -1e-13, 3.0 + 1e-13, {0.5}), {});
  EXPECT_NEAR(bounds_close[0], std::log(0.5), 1e-15);
}

TEST(KdeEdges, KernelsAtTheEdgesAndZeroWeights) {
  const double h = 0.01;
  auto one = KdePdf::create("x", 0.0, 10.0, {5.0}, std::nullopt, h);
  EXPECT_NEAR(logp_of(*one, store("x", 0.0, 10.0, {5.0}), {})[0], -std::log(h * std::sqrt(2 * M_PI)), 1e-12);
  // A centre at the lower end keeps about half its mass: the density doubles.
  auto edge = KdePdf::create("x", 0.0, 10.0, {0.0}, std::nullopt, h);
  EXPECT_NEAR(logp_of(*edge, store("x", 0.0, 10.0, {0.0}), {})[0], -std::log(h * std::sqrt(2 * M_PI)) + std::log(2.0),
              1e-12);
  // A zero-weight kernel adds nothing and is never drawn.
  auto weighted = KdePdf::create("x", 0.0, 10.0, {2.0, 8.0}, std::vector<double>{0.0, 1.0}, 0.5);
  auto lone = KdePdf::create("x", 0.0, 10.0, {8.0}, std::nullopt, 0.5);
  const EventStore at = store("x", 0.0, 10.0, {2.0, 7.5});
  EXPECT_EQ(logp_of(*weighted, at, {}), logp_of(*lone, at, {}));
  for (double x : draw(*weighted, {}, 2000, {0.0, 10.0})) ASSERT_GT(x, 5.0);
}

TEST(MorphingEdges, ZeroParametersGiveThePlainDensities) {
  const std::vector<double> edges{0, 1, 2.5, 3, 5};
  const std::vector<double> nominal{4, 10, 3, 1};
  auto hist = HistogramPdf::create("x", edges, nominal, 0.5);
  auto mhist = MorphingHistogramPdf::create("x", edges, nominal,
                                            {{{3, 11, 2, 1.5}, {5.5, 9, 3.5, 0.5}, InterpCode::Code0},
                                             {{4.5, 9.5, 3.3, 0.6}, {3.2, 10.4, 2.5, 1.6}, InterpCode::Code4p}},
                                            0.5);
  const EventStore events = store("x", 0.0, 5.0, {0.0, 1.0, 2.7, 5.0});
  const auto plain = logp_of(*hist, events, {});
  const Evaluated morphed = evaluate(*mhist, events, std::vector<double>{0.0, -0.0});
  for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_NEAR(morphed.logp[i], plain[i], 1e-15);
  // At zero the gradient uses up - nominal (code0) and (up - down) / 2
  // (code4p) per bin: bin 1 (x = 1) for the first systematic is -1 / 10.5
  // minus the total's share.
  const double total = 4 + 10 + 3 + 1 + 4 * 0.5;
  const double d_total0 = (5.5 - 4) + (9 - 10) + (3.5 - 3) + (0.5 - 1);
  EXPECT_NEAR(morphed.grad[1 * 2 + 0], (9.0 - 10.0) / 10.5 - d_total0 / total, 1e-14);

  const std::vector<double> centers{0.0, 0.8, 1.9, 2.2, 3.5, 6.0};
  const std::vector<double> weights{1.0, 2.0, 0.5, 1.5, 1.0, 0.7};
  auto kde = KdePdf::create("x", 0.0, 6.0, centers, weights, 0.6);
  auto mkde = MorphingKdePdf::create(
      "x", 0.0, 6.0, centers, weights,
      {{{0.8, 2.4, 0.4, 1.1, 1.3, 0.9}, {1.3, 1.5, 0.7, 1.8, 0.6, 0.5}, InterpCode::Code4p}}, 0.6);
  auto hmkde = HorizontalMorphingKdePdf::create(
      "x", 0.0, 6.0, centers, weights, {},
      {{{0.0, 0.7, 1.5, 2.0, 3.3, 5.8}, {0.1, 1.0, 2.0, 2.4, 3.6, 6.0}, InterpCode::Code0}}, 0.6);
  const EventStore kevents = store("x", 0.0, 6.0, {0.0, 1.0, 2.05, 4.4, 6.0});
  const auto k0 = logp_of(*kde, kevents, {});
  const auto k1 = logp_of(*mkde, kevents, {0.0});
  const auto k2 = logp_of(*hmkde, kevents, {0.0});
  for (std::size_t i = 0; i < k0.size(); ++i) {
    EXPECT_NEAR(k1[i], k0[i], 1e-13);
    EXPECT_NEAR(k2[i], k0[i], 1e-13);
  }
}

TEST(MorphingEdges, FlooredBinsAndKernels) {
  const json floor_case = golden("morphing_histogram")["floor_case"];
  auto m = MorphingHistogramPdf::create("x", nums(floor_case["edges"]), nums(floor_case["nominal"]),
                                        {{nums(floor_case["down"]), nums(floor_case["up"]), InterpCode::Code0}}, 0.0);
  const Evaluated e = evaluate(*m, store("x", 0.0, 2.0, nums(floor_case["x"])), nums(floor_case["params"]));
  EXPECT_NEAR(e.logp[0], num(floor_case["logp"][0]), 1e-15);
  EXPECT_NEAR(e.logp[1], num(floor_case["logp"][1]), 1e-9);
  // The floored bin has zero mass derivative: only the total's share is left.
  EXPECT_NEAR(e.grad[1], -(1.0 / 2.0), 1e-15);

  // A kernel of nominal weight 0 that interpolates below 0 is floored, not refused.
  auto k =
      MorphingKdePdf::create("x", 0.0, 4.0, {1.0, 3.0}, {0.0, 1.0}, {{{0.0, 1.0}, {1.0, 1.0}, InterpCode::Code0}}, 0.5);
  const Evaluated ke = evaluate(*k, store("x", 0.0, 4.0, {1.0, 3.0}), std::vector<double>{-2.0});
  for (double v : ke.logp) EXPECT_TRUE(std::isfinite(v));
  for (double v : ke.grad) EXPECT_TRUE(std::isfinite(v));

  // A centre pushed far outside the support: its mass is floored and the
  // evaluation continues.
  auto h = HorizontalMorphingKdePdf::create("x", 0.0, 1.0, {0.5, 0.5}, {1.0, 1.0}, {},
                                            {{{0.5, 0.0}, {0.5, 1.0}, InterpCode::Code0}}, 0.01);
  const Evaluated he = evaluate(*h, store("x", 0.0, 1.0, {0.5}), std::vector<double>{200.0});
  EXPECT_TRUE(std::isfinite(he.logp[0]));
  EXPECT_TRUE(std::isfinite(he.grad[0]));
  ScriptedGenerator top({~std::uint64_t{0}});
  auto bad = h->sample(std::vector<double>{200.0}, 200, std::vector<Bounds>{{0.0, 1.0}}, top);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(),
            "Validation error: HorizontalMorphingKdePdf sample kernel has invalid truncated CDF range: "
            "Phi(z_low)=0, Phi(z_high)=0");
}

TEST(ProductEdges, CompositionOfComponents) {
  auto g = std::make_shared<GaussianPdf>("x");
  auto e = std::make_shared<ExponentialPdf>("y");
  auto p = ProductPdf::create({g, e});
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->n_params(), 3u);
  EXPECT_EQ(std::vector<std::uint64_t>(p->param_offsets().begin(), p->param_offsets().end()),
            (std::vector<std::uint64_t>{0, 2, 3}));
  EXPECT_EQ(std::vector<std::string>(p->observables().begin(), p->observables().end()),
            (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(p->pdf_tag(), "");

  auto events = EventStore::create({ObservableSpec::make("x", -5, 5), ObservableSpec::make("y", 0, 4)},
                                   {{"x", {0.5, -1.0}}, {"y", {1.0, 3.5}}}, std::nullopt);
  const std::vector<double> params{0.2, 1.5, -0.7};
  const Evaluated prod = evaluate(*p, *events, params);
  const Evaluated eg = evaluate(*g, *events, std::vector<double>{0.2, 1.5});
  const Evaluated ee = evaluate(*e, *events, std::vector<double>{-0.7});
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(prod.logp[i], 0.0 + eg.logp[i] + ee.logp[i]);
    EXPECT_EQ(prod.grad[i * 3 + 0], eg.grad[i * 2 + 0]);
    EXPECT_EQ(prod.grad[i * 3 + 1], eg.grad[i * 2 + 1]);
    EXPECT_EQ(prod.grad[i * 3 + 2], ee.grad[i]);
  }

  // The components draw one after another from the one stream.
  core::rng::ChaCha12 a(9), b(9);
  ChaChaGenerator ga(a), gb(b);
  const std::vector<Bounds> support{{-5, 5}, {0, 4}};
  auto joint = p->sample(params, 50, support, ga);
  ASSERT_TRUE(joint.has_value());
  auto xs = g->sample(std::vector<double>{0.2, 1.5}, 50, std::vector<Bounds>{{-5, 5}}, gb);
  auto ys = e->sample(std::vector<double>{-0.7}, 50, std::vector<Bounds>{{0, 4}}, gb);
  EXPECT_TRUE(std::ranges::equal(*joint->column("x"), *xs->column("x")));
  EXPECT_TRUE(std::ranges::equal(*joint->column("y"), *ys->column("y")));
  EXPECT_EQ(joint->observable_bounds("y"), (Bounds{0, 4}));

  // A product of parameter-free components has an empty gradient list.
  PdfHandle hist = std::make_shared<HistogramPdf>(*HistogramPdf::create("x", {0, 1}, {1}, 0));
  auto flat = ProductPdf::create({hist});
  ASSERT_TRUE(flat.has_value());
  EXPECT_EQ(flat->n_params(), 0u);
  std::vector<double> out(1);
  EXPECT_TRUE(flat->log_prob_grad_batch(store("x", 0, 1, {0.5}), {}, out, {}).has_value());
}

TEST(ChaChaGenerator, BytesAreTheStreamWordsLittleEndian) {
  std::ifstream in(std::string(TARVELIN_REFERENCE_DIR) + "/rng/rng_vectors.json");
  if (!in) FAIL() << "reference/rng/rng_vectors.json not found under " << TARVELIN_REFERENCE_DIR;
  const json doc = json::parse(in);
  const json& c = doc["from_seed"]["cases"][0];
  ASSERT_EQ(c["seed_bytes_hex"], std::string(64, '0'));
  core::rng::ChaCha12 rng = core::rng::ChaCha12::from_key_bytes({});
  ChaChaGenerator gen(rng);
  std::vector<std::uint8_t> bytes(64);
  gen.fill_bytes(bytes);
  std::string hex;
  for (std::uint8_t b : bytes) {
    static const char* digits = "0123456789abcdef";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  EXPECT_EQ(hex, c["fill_bytes_first_64_hex"].get<std::string>());
}

}  // namespace
}  // namespace qx::unbinned::pdf
