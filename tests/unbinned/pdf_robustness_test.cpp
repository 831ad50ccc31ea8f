// Hostile inputs never crash a density: non-finite and extreme parameters,
// stores without events, ranges far out in a tail or open at one end, and
// samples of zero events. Each call either succeeds with outputs that keep
// their promises (sampled values inside the support) or returns an error.
#include <limits>
#include <memory>
#include <vector>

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

namespace qx::unbinned::pdf {
namespace {

using namespace testing;

// Runs a list of small, valid densities through batch evaluation, gradients and sampling with
// hostile parameters, event ranges and supports. subjects() builds a fresh list for each test, and
// exercise() makes the three calls for one combination. It accepts an error from any of them but
// holds a successful sample to its event count and support. A separate test fixes the result for a
// request of zero events, where an error is not accepted and the random stream must stay unread.
constexpr double kRobustInf = std::numeric_limits<double>::infinity();
const double kRobustNaN = std::numeric_limits<double>::quiet_NaN();

struct Subject {
  const char* name;
  PdfHandle pdf;
  std::vector<double> params;  // valid values
  Bounds range;                // the density's own range where it keeps one
};

// The results of create are dereferenced directly, so the inputs here must be ones the factories
// accept. An entry with an empty parameter list never enters the hostile-value loop; it meets the
// extreme stores and supports only.
std::vector<Subject> subjects() {
  std::vector<Subject> s;
  s.push_back({"gaussian", std::make_shared<GaussianPdf>("x"), {1.0, 2.0}, {0, 10}});
  s.push_back({"exponential", std::make_shared<ExponentialPdf>("x"), {-0.5}, {0, 10}});
  s.push_back({"crystal_ball", std::make_shared<CrystalBallPdf>("x"), {5.0, 1.0, 1.5, 3.0}, {0, 10}});
  s.push_back(
      {"double_crystal_ball", std::make_shared<DoubleCrystalBallPdf>("x"), {5.0, 1.0, 1.5, 3.0, 2.0, 4.0}, {0, 10}});
  s.push_back({"argus", std::make_shared<ArgusPdf>("x"), {-2.0, 0.5}, {0, 10}});
  s.push_back({"voigtian", std::make_shared<VoigtianPdf>("x"), {5.0, 1.0, 0.5}, {0, 10}});
  s.push_back({"chebyshev", std::make_shared<ChebyshevPdf>(*ChebyshevPdf::create("x", 2)), {0.2, 0.1}, {0, 10}});
  s.push_back({"spline", std::make_shared<SplinePdf>(*SplinePdf::create("x", {0, 4, 10}, {1, 3, 1})), {}, {0, 10}});
  s.push_back(
      {"histogram", std::make_shared<HistogramPdf>(*HistogramPdf::create("x", {0, 5, 10}, {1, 2}, 0)), {}, {0, 10}});
  s.push_back({"kde", std::make_shared<KdePdf>(*KdePdf::create("x", 0, 10, {2, 7}, std::nullopt, 0.5)), {}, {0, 10}});
  s.push_back({"morphing_histogram",
               std::make_shared<MorphingHistogramPdf>(*MorphingHistogramPdf::create(
                   "x", {0, 5, 10}, {1, 2}, {{{0.5, 2.5}, {1.5, 1.0}, InterpCode::Code4p}}, 0.0)),
               {0.5},
               {0, 10}});
  s.push_back({"morphing_kde",
               std::make_shared<MorphingKdePdf>(*MorphingKdePdf::create(
                   "x", 0, 10, {2, 7}, {1, 1}, {{{0.5, 1.5}, {2.0, 0.0}, InterpCode::Code0}}, 0.5)),
               {0.5},
               {0, 10}});
  // The empty list sits where MorphingKdePdf takes its variations, so the single parameter here
  // belongs to the entry that holds two alternative sets of centers.
  s.push_back({"horizontal_morphing_kde",
               std::make_shared<HorizontalMorphingKdePdf>(*HorizontalMorphingKdePdf::create(
                   "x", 0, 10, {2, 7}, {1, 1}, {}, {{{1, 6}, {3, 8}, InterpCode::Code4p}}, 0.5)),
               {0.5},
               {0, 10}});
  s.push_back({"product",
               std::make_shared<ProductPdf>(*ProductPdf::create({std::make_shared<GaussianPdf>("x")})),
               {1.0, 2.0},
               {0, 10}});
  return s;
}

void exercise(const Subject& s, const std::vector<double>& params, const EventStore& events, Bounds support,
              std::uint64_t n) {
  const std::size_t count = events.n_events();
  // Both buffers follow the store and the density: an empty store gives zero-length outputs, and a
  // density without parameters a zero-length gradient.
  std::vector<double> out(count), grad(count * s.pdf->n_params());
  auto a = s.pdf->log_prob_batch(events, params, out);
  auto b = s.pdf->log_prob_grad_batch(events, params, out, grad);
  (void)a;
  (void)b;
  // A new generator with a fixed seed for each call keeps a case's draws independent of the cases
  // run before it.
  core::rng::ChaCha12 rng(2);
  ChaChaGenerator gen(rng);
  const std::vector<Bounds> sup{support};
  auto drawn = s.pdf->sample(params, n, sup, gen);
  if (drawn) {
    ASSERT_EQ(drawn->n_events(), n) << s.name;
    const auto col = *drawn->column("x");
    // NaN fails both comparisons, so it is caught too. The absolute margin covers rounding near
    // ordinary bounds; at 1e300 it vanishes in the addition and the check becomes exact.
    for (double v : col) ASSERT_TRUE(v >= support.first - 1e-12 && v <= support.second + 1e-12) << s.name << " " << v;
  }
}

TEST(PdfRobustness, HostileInputsEndInResultsOrErrors) {
  // 1e308 overflows when doubled, 1e-320 is subnormal, and -0.0 equals 0.0 but carries the other
  // sign.
  const std::vector<double> hostile{kRobustNaN, kRobustInf, -kRobustInf, 0.0, -0.0, 1e308, -1e308, 1e-320};
  const EventStore empty = store("x", 0.0, 10.0, {});
  const EventStore typical = store("x", 0.0, 10.0, {0.0, 0.5, 5.0, 10.0});
  const EventStore far_tail = store("x", 1e300, 1.1e300, {1.05e300});
  const EventStore open_below = store("x", -kRobustInf, 10.0, {-1e300, 3.0});
  const EventStore open_above = store("x", 0.0, kRobustInf, {1e300, 3.0});
  for (const Subject& s : subjects()) {
    SCOPED_TRACE(s.name);
    for (const EventStore* events : {&empty, &typical, &far_tail, &open_below, &open_above}) {
      exercise(s, s.params, *events, s.range, 3);
      // One parameter is spoiled at a time while the others stay valid. The Gaussian, with two
      // parameters, thus gets 1 + 2 * 8 = 17 calls per store.
      for (std::size_t k = 0; k < s.params.size(); ++k) {
        for (double v : hostile) {
          std::vector<double> p = s.params;
          p[k] = v;
          exercise(s, p, *events, s.range, 3);
        }
      }
    }
    // The last range is an ordinary one far in a tail: for the Gaussian with mean 1 and width 2 it
    // starts (40 - 1) / 2 = 19.5 widths out.
    for (Bounds support : {Bounds{1e300, 1.1e300}, Bounds{-kRobustInf, 1.0}, Bounds{40.0, 41.0}}) {
      exercise(s, s.params, typical, support, 2);
    }
  }
}

TEST(PdfRobustness, ZeroEventsDrawNothing) {
  for (const Subject& s : subjects()) {
    core::rng::ChaCha12 rng(4);
    ChaChaGenerator gen(rng);
    const std::vector<Bounds> sup{s.range};
    auto drawn = s.pdf->sample(s.params, 0, sup, gen);
    ASSERT_TRUE(drawn.has_value()) << s.name << ": " << error_text(drawn);
    EXPECT_EQ(drawn->n_events(), 0u) << s.name;
    EXPECT_EQ(rng.word_pos(), 0u) << s.name;
  }
}

}  // namespace
}  // namespace qx::unbinned::pdf
