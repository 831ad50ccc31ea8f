// Bad inputs of every density: the first failing check wins, with its exact
// message and kind. Each row breaks one rule, often together with a later
// one, to pin the check order.
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

namespace qx::unbinned::pdf {
namespace {

using namespace testing;
using Kind = core::CoreError::Kind;

constexpr double kPdfMessagesInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Selects which of the three entry points run calls: the batch density, the batch with gradient,
// or the sampler.
enum class Op { Batch, Grad, Sample };

// One bad call and the error it must give. The rows below fill it by position, so a new field
// belongs at the end: one put in the middle would shift the trailing values of the rows. To reach
// a late field, a row spells out the defaults before it, as in nullptr, -1, -1 and then a support.
struct Call {
  std::string label;
  PdfHandle pdf;
  Op op;
  std::vector<double> params;
  std::string message;
  // The pointer does not own the store. The rows point at locals of the test, which must outlive
  // the loop that runs them.
  const EventStore* events = nullptr;  // default: x on (0, 10) with events 1, 2, 3
  // The marker is negative because 0 is a real length that a row tests.
  long out_len = -1;                   // -1: the event count
  long grad_len = -1;                  // -1: events times parameters
  // Read by Sample alone. An empty list here means a support of zero dimensions, not the default,
  // and batch rows that write one do so just to reach the kind after it.
  std::vector<Bounds> support = {{0.0, 10.0}};
  Kind kind = Kind::Validation;
};

// Unwraps a density that is meant to be valid. If it cannot be built, the exception ends the test
// before a row can use it.
template <class T>
PdfHandle make(core::CoreResult<T> r) {
  if (!r) throw std::runtime_error(r.error().to_string());
  return std::make_shared<T>(std::move(*r));
}

// Built on the first call and shared afterwards. Its range (0, 10) and three events are the source
// of the "expected 3" in the length messages, so changing it breaks many rows.
const EventStore& default_store() {
  static const EventStore s = store("x", 0.0, 10.0, {1.0, 2.0, 3.0});
  return s;
}

// Makes one call and checks that it fails with the row's text and kind. Values left in the output
// buffers are not looked at.
void run(const Call& c) {
  const EventStore& events = c.events != nullptr ? *c.events : default_store();
  const std::size_t n = events.n_events();
  // A negative length becomes the right one, so a row states a length just when that length is
  // wrong: 7 gives 7 slots for 3 events.
  std::vector<double> out(c.out_len < 0 ? n : static_cast<std::size_t>(c.out_len));
  // For a density without parameters the default is 3 * 0 = 0 slots, which is the empty list such
  // densities require.
  std::vector<double> grad(c.grad_len < 0 ? n * c.pdf->n_params() : static_cast<std::size_t>(c.grad_len));
  std::optional<core::CoreError> err;
  if (c.op == Op::Batch) {
    auto r = c.pdf->log_prob_batch(events, c.params, out);
    if (!r) err = r.error();
  } else if (c.op == Op::Grad) {
    auto r = c.pdf->log_prob_grad_batch(events, c.params, out, grad);
    if (!r) err = r.error();
  } else {
    // The seed matters little here, as most sampling rows fail on their inputs before drawing. The
    // rows that exhaust the rejection loop use supports where acceptance is hopeless for
    // practically any stream.
    core::rng::ChaCha12 rng(1);
    ChaChaGenerator gen(rng);
    auto r = c.pdf->sample(c.params, 3, c.support, gen);
    if (!r) err = r.error();
  }
  // A failed ASSERT leaves run but not the calling test, so the rows after it are still tried. It
  // also guards the dereferences below.
  ASSERT_TRUE(err.has_value()) << c.label << ": no error";
  // The payload is the message without its "Validation error: " or "Computation error: " prefix,
  // so the kind needs its own check.
  EXPECT_EQ(err->payload_text(), c.message) << c.label;
  EXPECT_EQ(err->kind(), c.kind) << c.label;
}

// Covers the Gaussian, the exponential and the two Crystal Ball densities. The rows run from the
// parameter count through values and buffer lengths to the data and the support.
TEST(PdfMessages, ClosedFormDensities) {
  const auto gauss = std::make_shared<GaussianPdf>("x");
  const auto expo = std::make_shared<ExponentialPdf>("x");
  const auto cb = std::make_shared<CrystalBallPdf>("x");
  const auto dcb = std::make_shared<DoubleCrystalBallPdf>("x");
  // Holds no "x" column, so a density of x gets past its parameter and length checks and fails on
  // the lookup.
  const EventStore no_x = store("y", 0.0, 1.0, {0.5});
  // The range has no lower end. With lambda = 1e-13 the exponential is treated as flat, and a flat
  // density cannot be normalised over an infinite range.
  const EventStore open_below = store("x", -kPdfMessagesInf, 0.0, {-1.0});
  // With mu = 0 and sigma = 1 the whole range lies 40 sigma up in the Gaussian core. The density
  // there is about exp(-800), far below the smallest double, so the integral is exactly 0.
  const EventStore deep_tail = store("x", 40.0, 41.0, {40.5});
  // Here it is the power-law tail that vanishes. With n = 3 its integral falls as 1/x^2, about
  // 1e-598 at x = -1e299, which rounds to 0.
  const EventStore far_low_tail = store("x", -1e300, -1e299, {-5e299});

  // Rows with two faults fix the order: "count first" gives one parameter and a length of 7, and
  // the count must win. The three CDF rows fail in different ways. From 50 to 60 both values round
  // to 1; at -1e-20 and 1e-20 both round to 0.5; at -9 and -8.5 they differ, about 1e-19 and
  // 9e-18, but both are raised to the clamp at 1e-15.
  const std::vector<Call> calls = {
      // Gaussian
      {"count first", gauss, Op::Batch, {0.0}, "GaussianPdf expects 2 params (mu, sigma), got 1", nullptr, 7},
      {"sigma zero",
       gauss,
       Op::Batch,
       {0.0, 0.0},
       "GaussianPdf parameters must be finite with sigma > 0, got mu=0, sigma=0"},
      {"sigma negative",
       gauss,
       Op::Grad,
       {0.0, -1.0},
       "GaussianPdf parameters must be finite with sigma > 0, got mu=0, sigma=-1"},
      {"sigma NaN",
       gauss,
       Op::Batch,
       {0.0, kNaN},
       "GaussianPdf parameters must be finite with sigma > 0, got mu=0, sigma=NaN"},
      {"mu infinite",
       gauss,
       Op::Sample,
       {kPdfMessagesInf, 1.0},
       "GaussianPdf parameters must be finite with sigma > 0, got mu=inf, sigma=1"},
      {"out length", gauss, Op::Batch, {0.0, 1.0}, "GaussianPdf out length mismatch: expected 3, got 4", nullptr, 4},
      {"out_logp before out_grad",
       gauss,
       Op::Grad,
       {0.0, 1.0},
       "GaussianPdf out_logp length mismatch: expected 3, got 2",
       nullptr,
       2,
       1},
      {"out_grad",
       gauss,
       Op::Grad,
       {0.0, 1.0},
       "GaussianPdf out_grad length mismatch: expected 6, got 5",
       nullptr,
       -1,
       5},
      {"no column", gauss, Op::Batch, {0.0, 1.0}, "missing column 'x'", &no_x},
      {"count before support",
       gauss,
       Op::Sample,
       {0.0},
       "GaussianPdf expects 2 params (mu, sigma), got 1",
       nullptr,
       -1,
       -1,
       {{0, 10}, {0, 1}}},
      {"2D support",
       gauss,
       Op::Sample,
       {0.0, 1.0},
       "GaussianPdf sample expects 1D support, got 2D",
       nullptr,
       -1,
       -1,
       {{0, 10}, {0, 1}}},
      {"open support",
       gauss,
       Op::Sample,
       {0.0, 1.0},
       "GaussianPdf sample requires finite support with low < high, got (0, inf)",
       nullptr,
       -1,
       -1,
       {{0, kPdfMessagesInf}}},
      {"CDF both 1",
       gauss,
       Op::Sample,
       {0.0, 1.0},
       "GaussianPdf sample has invalid truncated CDF range: Phi(z_a)=1, Phi(z_b)=1",
       nullptr,
       -1,
       -1,
       {{50, 60}}},
      {"CDF both one half",
       gauss,
       Op::Sample,
       {0.0, 1.0},
       "GaussianPdf sample has invalid truncated CDF range: Phi(z_a)=0.5, Phi(z_b)=0.5",
       nullptr,
       -1,
       -1,
       {{-1e-20, 1e-20}}},
      {"CDF clamped together",
       gauss,
       Op::Sample,
       {0.0, 1.0},
       "GaussianPdf sample has degenerate truncated CDF range after clamping: [0.000000000000001, 0.000000000000001]",
       nullptr,
       -1,
       -1,
       {{-9, -8.5}}},
      // Exponential
      {"count", expo, Op::Batch, {1.0, 2.0}, "ExponentialPdf expects 1 param (lambda), got 2"},
      {"lambda before length",
       expo,
       Op::Batch,
       {kNaN},
       "ExponentialPdf parameter must be finite, got lambda=NaN",
       nullptr,
       9},
      {"out_grad", expo, Op::Grad, {1.0}, "ExponentialPdf out_grad length mismatch: expected 3, got 6", nullptr, -1, 6},
      {"flat on an open range", expo, Op::Batch, {1e-13}, "invalid bounds for ExponentialPdf: (-inf, 0)", &open_below},
      {"2D support", expo, Op::Sample, {1.0}, "ExponentialPdf sample expects 1D support, got 0D", nullptr, -1, -1, {}},
      {"open support",
       expo,
       Op::Sample,
       {-1.0},
       "ExponentialPdf sample requires finite support with low < high, got (0, inf)",
       nullptr,
       -1,
       -1,
       {{0, kPdfMessagesInf}}},
      // Crystal Ball
      {"count", cb, Op::Batch, {0.0, 1.0, 1.0}, "CrystalBallPdf expects 4 params (mu, sigma, alpha, n), got 3"},
      {"count",
       dcb,
       Op::Grad,
       {0.0, 1.0, 1.0, 2.0},
       "DoubleCrystalBallPdf expects 6 params (mu, sigma, alpha_l, n_l, alpha_r, n_r), got 4"},
      {"sigma",
       cb,
       Op::Batch,
       {0.0, -2.0, 0.0, 0.5},
       "CrystalBallPdf parameters must be finite with sigma > 0, got mu=0, sigma=-2"},
      {"alpha zero", cb, Op::Batch, {0.0, 1.0, 0.0, 0.5}, "CrystalBall alpha must be finite and > 0, got 0"},
      {"n one", cb, Op::Batch, {0.0, 1.0, 1.5, 1.0}, "CrystalBall n must be finite and > 1, got 1"},
      {"left before right",
       dcb,
       Op::Batch,
       {0.0, 1.0, 1.0, 0.5, -1.0, 2.0},
       "CrystalBall n must be finite and > 1, got 0.5"},
      {"right alpha",
       dcb,
       Op::Batch,
       {0.0, 1.0, 1.0, 2.0, -1.0, 2.0},
       "CrystalBall alpha must be finite and > 0, got -1"},
      {"out_grad",
       cb,
       Op::Grad,
       {0.0, 1.0, 1.0, 2.0},
       "CrystalBallPdf out_grad length mismatch: expected 12, got 3",
       nullptr,
       -1,
       3},
      {"out",
       dcb,
       Op::Batch,
       {0.0, 1.0, 1.0, 2.0, 1.0, 2.0},
       "DoubleCrystalBallPdf out length mismatch: expected 3, got 0",
       nullptr,
       0},
      {"tail mass underflows",
       cb,
       Op::Batch,
       {0.0, 1.0, 1.5, 3.0},
       "CrystalBall tail integral (left) is not finite/positive: 0",
       &far_low_tail},
      {"core mass underflows",
       cb,
       Op::Grad,
       {0.0, 1.0, 1.5, 3.0},
       "CrystalBallPdf normalization integral is not finite/positive: 0",
       &deep_tail},
      {"support count second",
       dcb,
       Op::Sample,
       {0.0, 1.0, -1.0, 2.0, 1.0, 2.0},
       "DoubleCrystalBallPdf sample expects 1D support, got 2D",
       nullptr,
       -1,
       -1,
       {{0, 1}, {0, 1}}},
      {"open support",
       cb,
       Op::Sample,
       {0.0, 1.0, 1.0, 2.0},
       "CrystalBallPdf sample requires finite support with low < high, got (1, 0)",
       nullptr,
       -1,
       -1,
       {{1, 0}}},
      {"degenerate t-range",
       cb,
       Op::Sample,
       {0.0, 1e300, 1.0, 2.0},
       "CrystalBallPdf sample has degenerate t-range: t_a=0, t_b=0",
       nullptr,
       -1,
       -1,
       {{0, 1e-300}}},
      {"rejection exhausted",
       cb,
       Op::Sample,
       {0.0, 1.0, 1.5, 3.0},
       "CrystalBallPdf sample rejection loop exceeded max iterations",
       nullptr,
       -1,
       -1,
       {{40, 41}},
       Kind::Computation},
      {"rejection exhausted",
       dcb,
       Op::Sample,
       {0.0, 1.0, 1.0, 2.0, 50.0, 3.0},
       "DoubleCrystalBallPdf sample rejection loop exceeded max iterations",
       nullptr,
       -1,
       -1,
       {{40, 41}},
       Kind::Computation},
  };
  // In the exhausted rows the support 40 to 41 lies in the Gaussian core, where acceptance is
  // about exp(-800). The double-sided row needs alpha_r = 50 for that: with a small alpha_r the
  // right power-law tail would begin before 40 and give proposals a fair chance. The degenerate
  // t-range row divides 1e-300 by a sigma of 1e300, and 1e-600 rounds to 0, so both ends coincide.
  for (const Call& c : calls) run(c);
}

// Covers the densities normalised by quadrature and the Chebyshev series, then two errors that are
// easier to reach by a direct call than through a row.
TEST(PdfMessages, QuadratureAndSeriesDensities) {
  const auto argus = std::make_shared<ArgusPdf>("x");
  const auto voigt = std::make_shared<VoigtianPdf>("x");
  const auto cheb = make(ChebyshevPdf::create("x", 2));
  // With a single coefficient the series is 1 + c * x', a straight line, so the expected values in
  // its rows can be worked out by hand.
  const auto cheb1 = make(ChebyshevPdf::create("x", 1));
  const EventStore no_x = store("y", 0.0, 1.0, {0.5});
  // The range ends at 0, where the ARGUS density has no mass, so the integral has nothing to add
  // up. This is a Computation error, since the inputs pass validation one by one.
  const EventStore non_positive = store("x", -5.0, 0.0, {-1.0});
  const EventStore open_above = store("x", 0.0, kPdfMessagesInf, {1.0});
  // The first event sits on the lower end, x' = -1. With c = 1 the series is 1 - 1 = 0 there, yet
  // it is positive just inside, so the guardrail passes and the check on the events must catch it.
  const EventStore at_low_end = store("x", 0.0, 10.0, {0.0, 5.0});

  // The guardrail row can be checked by hand: with c = 2 at x' = -0.9921875 the series is 1 -
  // 1.984375 = -0.984375. It also passes a length of 9, so the guardrail must come before the
  // length check. For the Voigtian, sigma = inf with gamma = -1 breaks two rules, and finiteness
  // is reported first.
  const std::vector<Call> calls = {
      {"count", argus, Op::Batch, {1.0}, "ArgusPdf expects 2 params (c, p), got 1"},
      {"p negative", argus, Op::Grad, {1.0, -0.5}, "ArgusPdf: c must be finite, p must be >= 0, got c=1, p=-0.5"},
      {"c infinite",
       argus,
       Op::Batch,
       {-kPdfMessagesInf, 0.5},
       "ArgusPdf: c must be finite, p must be >= 0, got c=-inf, p=0.5"},
      {"out_grad", argus, Op::Grad, {1.0, 0.5}, "ArgusPdf out_grad length mismatch: expected 6, got 3", nullptr, -1, 3},
      {"no column", argus, Op::Batch, {1.0, 0.5}, "missing column 'x'", &no_x},
      {"range at or below zero",
       argus,
       Op::Batch,
       {-1.0, 0.5},
       "ArgusPdf: normalization integral is zero (all terms -inf)",
       &non_positive,
       -1,
       -1,
       {},
       Kind::Computation},
      {"support count",
       argus,
       Op::Sample,
       {-1.0, 0.5},
       "ArgusPdf sample expects 1D support, got 2D",
       nullptr,
       -1,
       -1,
       {{0, 1}, {0, 1}}},
      {"empty table",
       argus,
       Op::Sample,
       {-1.0, 0.5},
       "ArgusPdf::sample failed: numerical integral is non-positive",
       nullptr,
       -1,
       -1,
       {{-5, 0}},
       Kind::Computation},
      {"count", voigt, Op::Batch, {0.0, 1.0}, "VoigtianPdf expects 3 params (mu, sigma, gamma), got 2"},
      {"finite before positive",
       voigt,
       Op::Batch,
       {0.0, kPdfMessagesInf, -1.0},
       "VoigtianPdf: all params must be finite, got mu=0, sigma=inf, gamma=-1"},
      {"sigma zero",
       voigt,
       Op::Grad,
       {0.0, 0.0, 1.0},
       "VoigtianPdf: sigma and gamma must be > 0, got sigma=0, gamma=1"},
      {"out_logp",
       voigt,
       Op::Grad,
       {0.0, 1.0, 1.0},
       "VoigtianPdf out_logp length mismatch: expected 3, got 1",
       nullptr,
       1},
      {"support count second",
       voigt,
       Op::Sample,
       {0.0, 0.0, 1.0},
       "VoigtianPdf sample expects 1D support, got 0D",
       nullptr,
       -1,
       -1,
       {}},
      {"open support",
       voigt,
       Op::Sample,
       {0.0, 1.0, 1.0},
       "VoigtianPdf sample requires finite support with low < high, got (-inf, 1)",
       nullptr,
       -1,
       -1,
       {{-kPdfMessagesInf, 1}}},
      {"count", cheb, Op::Batch, {0.1, 0.2, 0.3}, "ChebyshevPdf expects 2 params (c_1..c_2), got 3"},
      {"finite", cheb, Op::Grad, {0.1, kNaN}, "ChebyshevPdf params must be finite"},
      {"guardrail before length",
       cheb1,
       Op::Batch,
       {2.0},
       "ChebyshevPdf is non-positive on support (guardrail failed): f(x')=-0.984375 at x'=-0.9921875",
       nullptr,
       9},
      {"out_grad",
       cheb,
       Op::Grad,
       {0.1, 0.2},
       "ChebyshevPdf out_grad length mismatch: expected 6, got 3",
       nullptr,
       -1,
       3},
      {"open range",
       cheb,
       Op::Batch,
       {0.1, 0.2},
       "ChebyshevPdf invalid bounds: expected low < high, got (0, inf)",
       &open_above},
      {"zero at the lower end",
       cheb1,
       Op::Batch,
       {1.0},
       "ChebyshevPdf is non-positive at data event 0: f=0 (x=0, x'=-1)",
       &at_low_end},
      {"support count",
       cheb,
       Op::Sample,
       {0.1, 0.2},
       "ChebyshevPdf sample expects 1D support, got 2D",
       nullptr,
       -1,
       -1,
       {{0, 1}, {0, 1}}},
      {"open support",
       cheb,
       Op::Sample,
       {0.1, 0.2},
       "ChebyshevPdf sample requires finite support with low < high, got (0, inf)",
       nullptr,
       -1,
       -1,
       {{0, kPdfMessagesInf}}},
  };
  // In the sampling rows the support count precedes the value checks: the Voigtian row labelled
  // "support count second" has sigma = 0 as well, yet must report the 0D support.
  for (const Call& c : calls) run(c);

  // Equal first two arguments make the integral zero. The direct call reaches the error without an
  // event store of no width.
  auto zero = voigtian_log_norm(5.0, 5.0, 0.0, 1.0, 1.0);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().to_string(), "Computation error: VoigtianPdf: normalization integral is zero");
  // Order 0 would leave a series without coefficients, and the constructor refuses it.
  auto order0 = ChebyshevPdf::create("x", 0);
  ASSERT_FALSE(order0.has_value());
  EXPECT_EQ(order0.error().to_string(),
            "Validation error: ChebyshevPdf order must be >= 1 (provide at least one coefficient)");
}

// Counts the draws as well as checking the message, so a change to the limit or to the number of
// words per proposal shows up.
TEST(PdfMessages, RejectionLoopsStopAfterTheLastProposal) {
  // Every word is the largest: u = 1 proposes the upper end, where the
  // series is 1 + 0.5 - 0.5 = 1 < 1 * (1 + 0.5 + 0.5), so no proposal is
  // ever accepted: 100,001 proposals of two words each, then the failure.
  auto cheb = ChebyshevPdf::create("x", 2);
  // One scripted word is enough, as the generator repeats it for the 200,002 draws this test
  // makes.
  ScriptedGenerator gen({~std::uint64_t{0}});
  const std::vector<double> params{0.5, -0.5};
  const std::vector<Bounds> support{{0.0, 1.0}};
  // A single event suffices, because the loop gives up before the first one is accepted.
  auto r = cheb->sample(params, 1, support, gen);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "Computation error: ChebyshevPdf sample rejection loop exceeded max iterations");
  // Moving the limit by one proposal would change this count by 2, which the message alone would
  // not reveal.
  EXPECT_EQ(gen.draws(), 2u * 100001u);
}

// One constructor call that must fail, with the message it must give.
struct Build {
  std::string label;
  // The call is wrapped in a function so that it runs inside the loop, where a failure can be
  // reported with the row's label. An empty optional means the density was built.
  std::function<std::optional<core::CoreError>()> make;
  std::string message;
};

// Drops the density type and keeps the error, so that rows for different densities fit the same
// function signature. A density that was built after all is discarded.
template <class T>
std::optional<core::CoreError> err(core::CoreResult<T> r) {
  if (r) return std::nullopt;
  return r.error();
}

// Checks the constructors of the tabulated, kernel, product and morphing densities. Within a
// family the rows follow the order of the checks: many leave a later fault in place, and the next
// row repairs the first fault to reach it.
TEST(PdfMessages, ConstructorsInCheckOrder) {
  using V = std::vector<double>;
  const V five(5, 1.0);
  // These three helpers differ just in the type they build, and they take down before up. The
  // interpolation code is fixed, since no expected message here depends on it.
  auto sys = [](V d, V u) { return KdeWeightSystematic{std::move(d), std::move(u), InterpCode::Code0}; };
  auto csys = [](V d, V u) { return KdeCenterSystematic{std::move(d), std::move(u), InterpCode::Code0}; };
  auto hsys = [](V d, V u) { return HistogramSystematic{std::move(d), std::move(u), InterpCode::Code4p}; };
  // The rows capture in two ways: those that use the helpers copy them with [=], and the others
  // need no capture.
  const std::vector<Build> builds = {
      {"spline knots", [] { return err(SplinePdf::create("x", {0.0}, {1.0})); }, "SplinePdf requires at least 2 knots"},
      {"spline lengths",
       [] {
         // Two x values and one y value: the lengths must be compared before the knots are read in
         // pairs.
         return err(SplinePdf::create("x", {0, 1}, {1}));
       },
       "SplinePdf: knots_x length (2) != knots_y length (1)"},
      {"spline knot by knot",
       [] {
         // Knot 0 has y = 0 and knot 1 has x = NaN. The message about knot 0 shows that a knot
         // gets its full set of checks before the next one is looked at.
         return err(SplinePdf::create("x", {0, kNaN}, {0, 1}));
       },
       "SplinePdf: knot 0 has non-positive density y=0 (must be > 0)"},
      {"spline non-finite",
       [] {
         // An infinite y is greater than 0, so the sign test would let it through. It takes the
         // finiteness test to stop it.
         return err(SplinePdf::create("x", {0, 1}, {1, kPdfMessagesInf}));
       },
       "SplinePdf: knot 1 has non-finite value (x=1, y=inf)"},
      {"spline falling y",
       [] {
         // The same rule as for knot 0, now on the last knot, so the loop must reach the end.
         return err(SplinePdf::create("x", {0, 1}, {1, 0}));
       },
       "SplinePdf: knot 1 has non-positive density y=0 (must be > 0)"},
      {"spline order",
       [] {
         // The fault is between knots 1 and 2, and the message names that pair; the pair 0 and 1
         // is in order.
         return err(SplinePdf::create("x", {0, 2, 1}, {1, 1, 1}));
       },
       "SplinePdf: knots_x must be strictly increasing, but x[1]=2 >= x[2]=1"},
      {"spline integral",
       [] {
         // Both knots are finite, but their distance of 2e308 exceeds the largest double, about
         // 1.8e308, and becomes infinite. The integral is the first place where this shows.
         return err(SplinePdf::create("x", {-1e308, 1e308}, {1, 1}));
       },
       "SplinePdf: normalization integral is not finite"},
      {"histogram edges", [] { return err(HistogramPdf::create("x", {0}, {}, 0)); },
       "HistogramPdf requires at least 2 bin edges, got 1"},
      {"histogram contents",
       [] {
         // Two bins with one content, and a negative pseudo-count too: the length must be reported
         // first.
         return err(HistogramPdf::create("x", {0, 1, 2}, {1}, -1));
       },
       "HistogramPdf bin_content length mismatch: expected 2, got 1"},
      {"histogram pseudo-count",
       [] {
         // Content and pseudo-count are both bad, and the pseudo-count comes first.
         return err(HistogramPdf::create("x", {0, 1}, {-1}, kNaN));
       },
       "HistogramPdf pseudo_count must be finite and >=0, got NaN"},
      {"histogram content",
       [] {
         // A pseudo-count of -0.0 passes, because -0.0 >= 0 holds. The content is then reported
         // ahead of the NaN edge.
         return err(HistogramPdf::create("x", {kNaN, 1}, {-1}, -0.0));
       },
       "HistogramPdf bin_content[0] must be finite and >=0, got -1"},
      {"histogram first edge",
       [] {
         // The content is now valid, so the NaN in the first edge comes to light. It has its own
         // finiteness message and does not appear as an ordering fault.
         return err(HistogramPdf::create("x", {kNaN, 1}, {1}, 0));
       },
       "HistogramPdf bin_edges[0] must be finite, got NaN"},
      {"histogram repeated edge",
       [] {
         // Equal edges would make a bin of zero width, so the order must be strict.
         return err(HistogramPdf::create("x", {0, 1, 1, 2}, {1, 1, 1}, 0));
       },
       "HistogramPdf bin edges must be strictly increasing, got edges[1]=1 and edges[2]=1"},
      {"histogram empty",
       [] {
         // Zero is a valid content for a single bin, but with no pseudo-count the total stays 0
         // and there is nothing to normalise by.
         return err(HistogramPdf::create("x", {0, 1, 2}, {0, 0}, 0));
       },
       "HistogramPdf total content must be finite and >0 after pseudo_count, got 0"},
      {"histogram width",
       [] {
         // The same overflow as in the spline row: finite edges whose distance is infinite.
         return err(HistogramPdf::create("x", {-1e308, 1e308}, {1}, 0));
       },
       "HistogramPdf bin width must be finite and >0, got width=inf for bin 0"},
      {"kde support", [] { return err(KdePdf::create("x", 1, 1, {}, std::nullopt, -1)); },
       "KdePdf requires finite support with low < high, got (1, 1)"},
      {"kde bandwidth", [] { return err(KdePdf::create("x", 0, 1, {}, std::nullopt, 0)); },
       "KdePdf bandwidth must be finite and > 0, got 0"},
      {"kde centres", [] { return err(KdePdf::create("x", 0, 1, {}, std::nullopt, 1)); },
       "KdePdf requires at least one center"},
      {"kde finite before inside",
       [] {
         // The first centre is outside the range and the second is NaN. Finiteness wins, so the
         // whole list is tested for it before positions are compared.
         return err(KdePdf::create("x", 0, 1, {5, kNaN}, std::nullopt, 1));
       },
       "KdePdf centers must be finite"},
      {"kde inside",
       [] {
         // One centre inside the range does not excuse the other: 1.5 lies above 1.
         return err(KdePdf::create("x", 0, 1, {0.5, 1.5}, std::nullopt, 1));
       },
       "KdePdf centers must lie within support [0, 1]"},
      {"kde empty weights", [] { return err(KdePdf::create("x", 0, 1, {0.5}, V{}, 1)); },
       "KdePdf weights length mismatch: expected 1, got 0"},
      {"kde weight finite",
       [] {
         // The negative weight comes first in the list, yet the infinite one is reported:
         // finiteness is checked over the whole list before the sign.
         return err(KdePdf::create("x", 0, 1, {0.5, 0.6}, V{-1, kPdfMessagesInf}, 1));
       },
       "KdePdf weights must be finite"},
      {"kde weight sign",
       [] {
         // With the weights finite, the sign check is reached. The sum of 0 would fail as well,
         // but later.
         return err(KdePdf::create("x", 0, 1, {0.5, 0.6}, V{-1, 1}, 1));
       },
       "KdePdf weights must be >= 0"},
      {"kde sum",
       [] {
         // Both zeros pass the sign check, and 0 + -0.0 is +0, so the message shows 0 without a
         // minus sign.
         return err(KdePdf::create("x", 0, 1, {0.5, 0.6}, V{0, -0.0}, 1));
       },
       "KdePdf requires sum(weights) > 0, got 0"},
      {"product empty", [] { return err(ProductPdf::create({})); }, "ProductPdf requires at least one component"},
      {"product shared observable",
       [] {
         // Components are numbered from 0, so the third is component 2. The one for y in between
         // clashes with nothing, which shows that the comparison covers earlier components and not
         // just the neighbour.
         return err(ProductPdf::create({std::make_shared<GaussianPdf>("x"), std::make_shared<ExponentialPdf>("y"),
                                        std::make_shared<ArgusPdf>("x")}));
       },
       "ProductPdf: observable 'x' appears in component 2 but was already claimed by an earlier component. "
       "ProductPdf requires disjoint observables."},
      {"morph hist edges", [=] { return err(MorphingHistogramPdf::create("x", {0}, {}, {}, 0)); },
       "MorphingHistogramPdf requires at least 2 bin edges, got 1"},
      {"morph hist nominal",
       [=] {
         // Contents and systematics are both missing, and the length of the contents is checked
         // first.
         return err(MorphingHistogramPdf::create("x", {0, 1}, {}, {}, 0));
       },
       "MorphingHistogramPdf nominal_bin_content length mismatch: expected 1, got 0"},
      {"morph hist systematics",
       [=] {
         // The negative pseudo-count must wait until there is at least one systematic.
         return err(MorphingHistogramPdf::create("x", {0, 1}, {1}, {}, -1));
       },
       "MorphingHistogramPdf requires at least one systematic (n_params > 0)"},
      {"morph hist pseudo-count",
       [=] {
         // The same pseudo-count with a systematic in place, so its own message now appears.
         return err(MorphingHistogramPdf::create("x", {0, 1}, {1}, {hsys({1}, {1})}, -1));
       },
       "MorphingHistogramPdf pseudo_count must be finite and >=0, got -1"},
      {"morph hist edge",
       [=] {
         // The edges 0 and inf are in increasing order, so an ordering test would accept them; the
         // finiteness test must not be dropped in its favour.
         return err(MorphingHistogramPdf::create("x", {0, kPdfMessagesInf}, {1}, {hsys({1}, {1})}, 0));
       },
       "MorphingHistogramPdf bin_edges[1] must be finite, got inf"},
      {"morph hist order",
       [=] {
         // Unlike the HistogramPdf message, this one does not name the edges.
         return err(MorphingHistogramPdf::create("x", {1, 0}, {1}, {hsys({1}, {1})}, 0));
       },
       "MorphingHistogramPdf bin edges must be strictly increasing"},
      {"morph hist content",
       [=] {
         // The NaN stands in the nominal contents while the systematic is valid, so the index in
         // brackets is a bin.
         return err(MorphingHistogramPdf::create("x", {0, 1}, {kNaN}, {hsys({1}, {1})}, 0));
       },
       "MorphingHistogramPdf nominal_bin_content[0] must be finite and >=0, got NaN"},
      {"morph hist lengths",
       [=] {
         // Systematic 0 is fine, so the index in the message is 1. Both lengths are wrong and are
         // reported together.
         return err(MorphingHistogramPdf::create("x", {0, 1}, {1}, {hsys({1}, {1}), hsys({1, 2}, {})}, 0));
       },
       "MorphingHistogramPdf systematic[1] length mismatch: expected 1 bins, got down=2 up=0"},
      {"morph hist down before up",
       [=] {
         // The bad up value is in bin 0 and the bad down value in bin 1. The down message shows
         // that the down list is scanned to its end before the up list.
         return err(MorphingHistogramPdf::create("x", {0, 1, 2}, {1, 1}, {hsys({1, -2}, {-1, 1})}, 0));
       },
       "MorphingHistogramPdf systematic[0].down[1] must be finite and >=0, got -2"},
      {"morph hist up",
       [=] {
         // With the down list valid the scan moves on to up, where an infinite content is refused
         // as well.
         return err(MorphingHistogramPdf::create("x", {0, 1, 2}, {1, 1}, {hsys({1, 2}, {1, kPdfMessagesInf})}, 0));
       },
       "MorphingHistogramPdf systematic[0].up[1] must be finite and >=0, got inf"},
      {"morph hist width",
       [=] {
         // The contents and the systematic are valid here, so the overflowing width is the one
         // fault left.
         return err(MorphingHistogramPdf::create("x", {-1e308, 1e308}, {1}, {hsys({1}, {1})}, 0));
       },
       "MorphingHistogramPdf bin width must be finite and >0, got width=inf for bin 0"},
      {"morph kde support", [=] { return err(MorphingKdePdf::create("x", 0, kPdfMessagesInf, {}, {}, {}, 1)); },
       "MorphingKdePdf requires finite support with low < high, got (0, inf)"},
      {"morph kde bandwidth", [=] { return err(MorphingKdePdf::create("x", 0, 1, {}, {}, {}, kNaN)); },
       "MorphingKdePdf bandwidth must be finite and > 0, got NaN"},
      {"morph kde centres", [=] { return err(MorphingKdePdf::create("x", 0, 1, {}, {}, {}, 1)); },
       "MorphingKdePdf requires at least one center"},
      {"morph kde weights length", [=] { return err(MorphingKdePdf::create("x", 0, 1, {kNaN}, {}, {}, 1)); },
       "MorphingKdePdf nominal_weights length mismatch: expected 1, got 0"},
      {"morph kde inside", [=] { return err(MorphingKdePdf::create("x", 0, 1, {2}, {-1}, {}, 1)); },
       "MorphingKdePdf centers must lie within support [0, 1]"},
      {"morph kde weights", [=] { return err(MorphingKdePdf::create("x", 0, 1, {1}, {-1}, {}, 1)); },
       "MorphingKdePdf nominal_weights must be finite and >= 0"},
      {"morph kde sum", [=] { return err(MorphingKdePdf::create("x", 0, 1, {1}, {0}, {}, 1)); },
       "MorphingKdePdf requires sum(nominal_weights) > 0, got 0"},
      {"morph kde systematics", [=] { return err(MorphingKdePdf::create("x", 0, 1, {1}, {1}, {}, 1)); },
       "MorphingKdePdf requires at least one systematic (n_params > 0)"},
      {"morph kde lengths", [=] { return err(MorphingKdePdf::create("x", 0, 1, {1}, {1}, {sys({1}, {})}, 1)); },
       "MorphingKdePdf systematic[0] length mismatch: expected 1, got down=1 up=0"},
      {"morph kde down",
       [=] {
         // Systematic 0 is valid, and in systematic 1 both lists are bad. Down is reported, and
         // the message gives the systematic but no centre index.
         return err(MorphingKdePdf::create("x", 0, 1, {1}, {1}, {sys({1}, {1}), sys({-1}, {kNaN})}, 1));
       },
       "MorphingKdePdf systematic[1].down must be finite and >= 0"},
      {"morph kde up", [=] { return err(MorphingKdePdf::create("x", 0, 1, {1}, {1}, {sys({1}, {kNaN})}, 1)); },
       "MorphingKdePdf systematic[0].up must be finite and >= 0"},
      {"hmkde support", [=] { return err(HorizontalMorphingKdePdf::create("x", kNaN, 1, {}, {}, {}, {}, 1)); },
       "HorizontalMorphingKdePdf requires finite support with low < high, got (NaN, 1)"},
      {"hmkde bandwidth", [=] { return err(HorizontalMorphingKdePdf::create("x", 0, 1, {}, {}, {}, {}, -1)); },
       "HorizontalMorphingKdePdf bandwidth must be finite and > 0, got -1"},
      {"hmkde centres", [=] { return err(HorizontalMorphingKdePdf::create("x", 0, 1, {}, {}, {}, {}, 1)); },
       "HorizontalMorphingKdePdf requires at least one center"},
      {"hmkde weights length",
       [=] {
         // Too many weights are refused just like too few.
         return err(HorizontalMorphingKdePdf::create("x", 0, 1, {0.5}, {1, 1}, {}, {}, 1));
       },
       "HorizontalMorphingKdePdf nominal_weights length mismatch: expected 1, got 2"},
      {"hmkde finite",
       [=] { return err(HorizontalMorphingKdePdf::create("x", 0, 1, {kPdfMessagesInf}, {1}, {}, {}, 1)); },
       "HorizontalMorphingKdePdf nominal_centers must be finite"},
      {"hmkde inside", [=] { return err(HorizontalMorphingKdePdf::create("x", 0, 1, {-0.5}, {1}, {}, {}, 1)); },
       "HorizontalMorphingKdePdf nominal_centers must lie within support [0, 1]"},
      {"hmkde weights", [=] { return err(HorizontalMorphingKdePdf::create("x", 0, 1, {0.5}, {kNaN}, {}, {}, 1)); },
       "HorizontalMorphingKdePdf nominal_weights must be finite and >= 0"},
      {"hmkde sum", [=] { return err(HorizontalMorphingKdePdf::create("x", 0, 1, {0.5}, {0.0}, {}, {}, 1)); },
       "HorizontalMorphingKdePdf requires sum(nominal_weights) > 0, got 0"},
      {"hmkde centre systematics",
       [=] { return err(HorizontalMorphingKdePdf::create("x", 0, 1, {0.5}, {1}, {sys({}, {})}, {}, 1)); },
       "HorizontalMorphingKdePdf requires at least one center systematic (n_center_params > 0)"},
      {"hmkde centre lengths",
       [=] {
         // One side has the right length and the other does not. Both must match the number of
         // nominal centres.
         return err(HorizontalMorphingKdePdf::create("x", 0, 1, {0.5}, {1}, {}, {csys({0.5}, {0.5, 0.6})}, 1));
       },
       "HorizontalMorphingKdePdf center_systematics[0] length mismatch: expected 1, got down=1 up=2"},
      {"hmkde centre finite before inside",
       [=] { return err(HorizontalMorphingKdePdf::create("x", 0, 1, {0.5}, {1}, {}, {csys({2}, {kNaN})}, 1)); },
       "HorizontalMorphingKdePdf center_systematics[0] requires finite centers"},
      {"hmkde centre inside",
       [=] {
         // The fault is in the last value of the last systematic. A centre shifted out of the
         // range is refused when the density is built, before a parameter can reach it.
         return err(
             HorizontalMorphingKdePdf::create("x", 0, 1, {0.5}, {1}, {}, {csys({0.5}, {0.5}), csys({0.2}, {1.5})}, 1));
       },
       "HorizontalMorphingKdePdf center_systematics[1] centers must lie within support [0, 1]"},
      {"hmkde weight lengths after centres",
       [=] {
         // A valid centre systematic is needed to get this far. The earlier row with the same
         // empty weight systematic and no centre systematic must report the missing centre one.
         return err(HorizontalMorphingKdePdf::create("x", 0, 1, {0.5}, {1}, {sys({}, {})}, {csys({0.5}, {0.5})}, 1));
       },
       "HorizontalMorphingKdePdf weight_systematics[0] length mismatch: expected 1, got down=0 up=0"},
      {"hmkde weight values",
       [=] {
         // Lengths agree and the up weight is negative. This message covers down and up together,
         // whereas MorphingKdePdf names the side.
         return err(HorizontalMorphingKdePdf::create("x", 0, 1, {0.5}, {1}, {sys({1}, {-1})}, {csys({0.5}, {0.5})}, 1));
       },
       "HorizontalMorphingKdePdf weight_systematics[0] requires finite and >=0 weights"},
  };
  // An ASSERT in this loop leaves the whole test, so a row that unexpectedly builds hides the rows
  // after it, unlike in the tests that go through run.
  for (const Build& b : builds) {
    auto e = b.make();
    ASSERT_TRUE(e.has_value()) << b.label << ": built";
    // The prefix is compared too, which pins the kind: a constructor error is a Validation error
    // in each of these rows.
    EXPECT_EQ(e->to_string(), "Validation error: " + b.message) << b.label;
  }
}

// Covers densities that keep a range of their own and the product. For the histogram and kernel
// densities the range of the events or of the support must match the kept one, and the rows probe
// how closely.
TEST(PdfMessages, KeptRangeDensities) {
  const auto spline = make(SplinePdf::create("x", {0, 1, 3}, {1, 2, 1}));
  const auto hist = make(HistogramPdf::create("x", {0, 1, 3}, {1, 1}, 0));
  const auto kde = make(KdePdf::create("x", 0, 10, {2, 5}, std::nullopt, 0.5));
  // The kernel is so wide that both ends of the range lie 5e-21 bandwidths from the centre. Phi
  // rounds to 0.5 at both, so there is no interval left to sample from.
  const auto wide_kde = make(KdePdf::create("x", 0, 1, {0.5}, std::nullopt, 1e20));
  // One systematic means one parameter, hence "expected 1" in the messages. The morphing densities
  // below also have one each.
  const auto mhist =
      make(MorphingHistogramPdf::create("x", {0, 1, 3}, {1, 1}, {{{1, 2}, {2, 1}, InterpCode::Code0}}, 0));
  const auto mkde =
      make(MorphingKdePdf::create("x", 0, 10, {2, 5}, {1, 1}, {{{1, 2}, {2, 1}, InterpCode::Code4p}}, 0.5));
  // The weight list is empty, which is allowed, so the single parameter belongs to the centre
  // systematic. Its shifted centres, 1 and 4 or 3 and 6, stay inside the range as the constructor
  // demands.
  const auto hmkde = make(
      HorizontalMorphingKdePdf::create("x", 0, 10, {2, 5}, {1, 1}, {}, {{{1, 4}, {3, 6}, InterpCode::Code0}}, 0.5));
  // The parameters of the components are joined: 2 for the Gaussian and 1 for the exponential.
  // That gives the 3 in the messages and 3 * 3 = 9 gradient slots for three events.
  const auto product =
      make(ProductPdf::create({std::make_shared<GaussianPdf>("x"), std::make_shared<ExponentialPdf>("y")}));
  // The upper end is off by 1e-11, which is too much for the range comparison and gives a
  // mismatch.
  const EventStore hist_off = store("x", 0.0, 3.0 + 1e-11, {1.0});
  // An offset of 1e-13 is within the tolerance, so the range check passes. The event then lies
  // just beyond the last edge and must be refused by itself, not put into the last bin. Rows that
  // need to get past the range check use this store too.
  const EventStore hist_edge = store("x", 0.0, 3.0 + 1e-13, {3.0 + 1e-13});
  // The same idea for the kernel densities on (0, 10): an offset of 2e-12 must already count as a
  // mismatch.
  const EventStore ten_off = store("x", 0.0, 10.0 + 2e-12, {1.0});
  // Lacks both the column and the bounds of x. The spline reports the column; KdePdf and
  // MorphingHistogramPdf look up the bounds first and report those.
  const EventStore no_x = store("y", 0.0, 10.0, {1.0});

  // The order of the checks depends on the entry point. MorphingHistogramPdf tests length, range
  // and then parameters in a batch call, but parameters and out_grad before the range in a
  // gradient call. The HistogramPdf batch rows pass a stray 7.0 and still expect the length or
  // range error, while its gradient and sample rows refuse a stray parameter. SplinePdf and KdePdf
  // report a non-empty out_grad even before the parameter count.
  const std::vector<Call> calls = {
      {"spline params", spline, Op::Batch, {1.0}, "SplinePdf expects 0 params, got 1"},
      {"spline grad list first",
       spline,
       Op::Grad,
       {1.0},
       "SplinePdf out_grad must be empty (n_params=0), got len=3",
       nullptr,
       -1,
       3},
      {"spline out", spline, Op::Batch, {}, "SplinePdf out length mismatch: expected 3, got 2", nullptr, 2},
      {"spline column", spline, Op::Batch, {}, "missing column 'x'", &no_x},
      {"spline sample params", spline, Op::Sample, {0.0}, "SplinePdf expects 0 params, got 1"},
      {"spline support",
       spline,
       Op::Sample,
       {},
       "SplinePdf sample expects 1D support, got 2D",
       nullptr,
       -1,
       -1,
       {{0, 3}, {0, 3}}},
      {"hist grad params", hist, Op::Grad, {0.0}, "HistogramPdf expects 0 params, got 1"},
      {"hist grad list",
       hist,
       Op::Grad,
       {},
       "HistogramPdf out_grad must be empty (n_params=0), got len=1",
       nullptr,
       -1,
       1},
      {"hist out", hist, Op::Batch, {7.0}, "HistogramPdf out length mismatch: expected 1, got 0", &hist_off, 0},
      {"hist events range",
       hist,
       Op::Batch,
       {7.0},
       "HistogramPdf support mismatch: pdf=[0, 3], events=(0, 3.00000000001)",
       &hist_off},
      {"hist value past last edge",
       hist,
       Op::Batch,
       {},
       "HistogramPdf x out of range: x=3.0000000000001 not in [0, 3]",
       &hist_edge},
      {"hist sample params", hist, Op::Sample, {1.0}, "HistogramPdf expects 0 params, got 1"},
      {"hist sample support",
       hist,
       Op::Sample,
       {},
       "HistogramPdf support mismatch: pdf=[0, 3], support=(0, 4)",
       nullptr,
       -1,
       -1,
       {{0, 4}}},
      {"hist sample NaN support",
       hist,
       Op::Sample,
       {},
       "HistogramPdf support mismatch: pdf=[0, 3], support=(NaN, 3)",
       nullptr,
       -1,
       -1,
       {{kNaN, 3}}},
      {"kde params", kde, Op::Batch, {1.0}, "KdePdf expects 0 params, got 1"},
      {"kde grad list first",
       kde,
       Op::Grad,
       {1.0},
       "KdePdf out_grad must be empty (n_params=0), got len=2",
       nullptr,
       -1,
       2},
      {"kde range before column",
       kde,
       Op::Batch,
       {},
       "KdePdf support mismatch: pdf=[0, 10], events=(0, 10.000000000002)",
       &ten_off},
      {"kde bounds", kde, Op::Batch, {}, "missing bounds for 'x'", &no_x},
      {"kde sample support",
       kde,
       Op::Sample,
       {},
       "KdePdf support mismatch: pdf=[0, 10], support=(0, 10.000000000002)",
       nullptr,
       -1,
       -1,
       {{0, 10 + 2e-12}}},
      {"kde wide kernel",
       wide_kde,
       Op::Sample,
       {},
       "KdePdf sample kernel has invalid truncated CDF range: Phi(z_low)=0.5, Phi(z_high)=0.5",
       nullptr,
       -1,
       -1,
       {{0, 1}}},
      {"mhist out first",
       mhist,
       Op::Batch,
       {1.0, 2.0},
       "MorphingHistogramPdf out length mismatch: expected 1, got 3",
       &hist_off,
       3},
      {"mhist support before params",
       mhist,
       Op::Batch,
       {1.0, 2.0},
       "MorphingHistogramPdf support mismatch: pdf=[0, 3], events=(0, 3.00000000001)",
       &hist_off},
      {"mhist bounds before params", mhist, Op::Batch, {1.0, 2.0}, "missing bounds for 'x'", &no_x},
      {"mhist params",
       mhist,
       Op::Batch,
       {1.0, 2.0},
       "MorphingHistogramPdf params length mismatch: expected 1, got 2",
       &hist_edge},
      {"mhist grad params second",
       mhist,
       Op::Grad,
       {1.0, 2.0},
       "MorphingHistogramPdf params length mismatch: expected 1, got 2",
       &hist_off,
       -1,
       7},
      {"mhist out_grad",
       mhist,
       Op::Grad,
       {1.0},
       "MorphingHistogramPdf out_grad length mismatch: expected 1, got 7",
       &hist_off,
       -1,
       7},
      {"mhist NaN alpha",
       mhist,
       Op::Batch,
       {kNaN},
       "histosys interpolation requires finite alpha, got NaN",
       &hist_edge},
      {"mhist support count",
       mhist,
       Op::Sample,
       {1.0},
       "MorphingHistogramPdf expects 1D support, got 2D",
       nullptr,
       -1,
       -1,
       {{0, 3}, {0, 3}}},
      {"mhist support before morph",
       mhist,
       Op::Sample,
       {kNaN},
       "MorphingHistogramPdf support mismatch: pdf=[0, 3], support=(0, 10)"},
      {"mkde params", mkde, Op::Batch, {}, "MorphingKdePdf params length mismatch: expected 1, got 0"},
      {"mkde events range",
       mkde,
       Op::Grad,
       {0.0},
       "MorphingKdePdf support mismatch: pdf=[0, 10], events=(0, 10.000000000002)",
       &ten_off},
      {"mkde NaN", mkde, Op::Grad, {kNaN}, "histosys interpolation requires finite alpha, got NaN"},
      {"mkde sample support",
       mkde,
       Op::Sample,
       {0.0},
       "MorphingKdePdf sample expects 1D support, got 0D",
       nullptr,
       -1,
       -1,
       {}},
      {"hmkde params",
       hmkde,
       Op::Grad,
       {0.0, 0.0},
       "HorizontalMorphingKdePdf params length mismatch: expected 1, got 2"},
      {"hmkde sample support",
       hmkde,
       Op::Sample,
       {0.0},
       "HorizontalMorphingKdePdf support mismatch: pdf=[0, 10], support=(-1, 10)",
       nullptr,
       -1,
       -1,
       {{-1, 10}}},
      {"product params", product, Op::Batch, {0.0, 1.0}, "ProductPdf expects 3 params, got 2"},
      {"product out_logp",
       product,
       Op::Grad,
       {0.0, 1.0, -1.0},
       "ProductPdf out_logp length mismatch: expected 3, got 1",
       nullptr,
       1},
      {"product out_grad",
       product,
       Op::Grad,
       {0.0, 1.0, -1.0},
       "ProductPdf out_grad length mismatch: expected 9, got 6",
       nullptr,
       -1,
       6},
      {"product component error", product, Op::Batch, {0.0, 1.0, -1.0}, "missing column 'y'"},
      {"product support", product, Op::Sample, {0.0, 1.0, -1.0}, "ProductPdf sample expects 2D support, got 1D"},
  };
  // In the product's component row the default store has x but not y: the Gaussian part can be
  // evaluated, the exponential part cannot, and its message must come through unchanged. The last
  // mhist row relies on the default support (0, 10) not matching [0, 3], so the mismatch is
  // reported before the NaN parameter is used.
  for (const Call& c : calls) run(c);
}

}  // namespace
}  // namespace qx::unbinned::pdf
