// Every density against the independent references of golden/*.json
// (make_pdf_golden.py: scipy.stats, scipy.integrate.quad, numpy.polynomial,
// scipy.interpolate, mpmath at 30 digits): log-densities, gradients, the
// first samples of seeded streams (the words of
// reference/rng/rng_vectors.json pushed through each sampler's mapping, with
// the words taken per event), and a Kolmogorov-Smirnov test of 1e5 samples.
#include <cmath>
#include <memory>
#include <string>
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
#include "unbinned/pdf/spline.hpp"
#include "unbinned/pdf/voigtian.hpp"

namespace qx::unbinned::pdf {
namespace {

using namespace testing;

// Any string other than "code4p" becomes Code0, so a misspelt code in a golden file would not stop
// the test here.
InterpCode code_of(const json& v) { return v.get<std::string>() == "code4p" ? InterpCode::Code4p : InterpCode::Code0; }

// Moves the built density out of its result into a shared handle. A failed create throws with its
// error text, so a bad golden case ends the test at once and does not pass on a null handle.
template <class T>
PdfHandle share(core::CoreResult<T> r) {
  if (!r) throw std::runtime_error(r.error().to_string());
  return std::make_shared<T>(std::move(*r));
}

// A density with its parameters and range, built from one golden case (and
// the file's shared "model" for the morphing densities).
struct Fixture {
  PdfHandle pdf;
  std::vector<double> params;
  double low = 0.0;
  double high = 0.0;
};

// Fills the parameters and range first, then picks the density by name. The case's own range is a
// starting value that the tabulated and morphing branches overwrite, because their range belongs
// to the knots, the edges or the shared model.
Fixture fixture(const std::string& name, const json& doc, const json& c) {
  Fixture f;
  // A case without "params" leaves the vector empty, which is what a density without parameters
  // expects.
  if (c.contains("params")) f.params = nums(c["params"]);
  if (c.contains("low")) {
    f.low = num(c["low"]);
    f.high = num(c["high"]);
  }
  if (name == "gaussian") {
    f.pdf = std::make_shared<GaussianPdf>("x");
  } else if (name == "exponential") {
    f.pdf = std::make_shared<ExponentialPdf>("x");
  } else if (name == "crystal_ball") {
    if (c["kind"] == "single") {
      f.pdf = std::make_shared<CrystalBallPdf>("x");
    } else {
      f.pdf = std::make_shared<DoubleCrystalBallPdf>("x");
    }
  } else if (name == "argus") {
    f.pdf = std::make_shared<ArgusPdf>("x");
  } else if (name == "voigtian") {
    f.pdf = std::make_shared<VoigtianPdf>("x");
  } else if (name == "chebyshev") {
    // The order is the number of coefficients, so the parameters must be read before this point:
    // two parameters build an order-2 series.
    f.pdf = share(ChebyshevPdf::create("x", f.params.size()));
  } else if (name == "spline") {
    auto kx = nums(c["knots_x"]);
    // The outermost knots give the range, so this branch needs no "low" or "high" in the case.
    f.low = kx.front();
    f.high = kx.back();
    f.pdf = share(SplinePdf::create("x", kx, nums(c["knots_y"])));
  } else if (name == "histogram") {
    auto edges = nums(c["edges"]);
    f.low = edges.front();
    f.high = edges.back();
    f.pdf = share(HistogramPdf::create("x", edges, nums(c["content"]), num(c["pseudo_count"])));
  } else if (name == "kde") {
    std::optional<std::vector<double>> w;
    // A JSON null leaves the optional unset, which is different from an empty list: KdePdf rejects
    // an empty list as a length mismatch.
    if (!c["weights"].is_null()) w = nums(c["weights"]);
    f.pdf = share(KdePdf::create("x", f.low, f.high, nums(c["centers"]), w, num(c["bandwidth"])));
  } else if (name == "morphing_histogram") {
    // The model is read from the document and not from the case, so the cases of a morphing
    // density differ in parameters and events while sharing one set of templates.
    const json& m = doc["model"];
    std::vector<HistogramSystematic> systs;
    for (const json& s : m["systematics"]) systs.push_back({nums(s["down"]), nums(s["up"]), code_of(s["interp"])});
    auto edges = nums(m["edges"]);
    f.low = edges.front();
    f.high = edges.back();
    f.pdf = share(MorphingHistogramPdf::create("x", edges, nums(m["nominal"]), systs, num(m["pseudo_count"])));
  } else if (name == "morphing_kde") {
    const json& m = doc["model"];
    std::vector<KdeWeightSystematic> systs;
    for (const json& s : m["systematics"]) systs.push_back({nums(s["down"]), nums(s["up"]), code_of(s["interp"])});
    f.low = num(m["low"]);
    f.high = num(m["high"]);
    f.pdf = share(MorphingKdePdf::create("x", f.low, f.high, nums(m["centers"]), nums(m["nominal_weights"]), systs,
                                         num(m["bandwidth"])));
  } else if (name == "horizontal_morphing_kde") {
    const json& m = doc["model"];
    std::vector<KdeWeightSystematic> ws;
    // Weight and centre systematics are separate types in separate lists, passed to create in this
    // order: weights, then centres.
    for (const json& s : m["weight_systematics"]) ws.push_back({nums(s["down"]), nums(s["up"]), code_of(s["interp"])});
    std::vector<KdeCenterSystematic> cs;
    for (const json& s : m["center_systematics"]) cs.push_back({nums(s["down"]), nums(s["up"]), code_of(s["interp"])});
    f.low = num(m["low"]);
    f.high = num(m["high"]);
    f.pdf = share(HorizontalMorphingKdePdf::create("x", f.low, f.high, nums(m["centers"]), nums(m["nominal_weights"]),
                                                   ws, cs, num(m["bandwidth"])));
  } else {
    // A name added to the instantiation list without a branch above fails here with its name.
    throw std::runtime_error("unknown density " + name);
  }
  return f;
}

// The parameter is the density's name. It picks the golden file, the branch in fixture and the
// suffix of the test name, so the three must agree.
class GoldenPdf : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenPdf, LogDensityMatchesReference) {
  const json doc = golden(GetParam());
  for (const json& c : doc["values"]) {
    Fixture f = fixture(GetParam(), doc, c);
    const std::vector<double> x = nums(c["x"]);
    const std::vector<double> want = nums(c["logp"]);
    // The events carry the fixture's range, which sets the interval of the normalisation and must
    // be the one the reference used.
    const EventStore events = store("x", f.low, f.high, x);
    const Evaluated got = evaluate(*f.pdf, events, f.params);
    const double atol = num(c["atol"]);
    for (std::size_t i = 0; i < x.size(); ++i) {
      // The tolerance comes from the case, so a density that is harder to compute can have a
      // looser one without touching the others.
      EXPECT_NEAR(got.logp[i], want[i], atol) << c.value("source", "") << " x=" << x[i] << " case " << c.dump();
      // The value returned along with the gradient must agree with the plain one to within 4 units
      // in the last place, so the two code paths cannot drift apart.
      EXPECT_DOUBLE_EQ(got.logp_from_grad[i], got.logp[i]) << "x=" << x[i];
    }
  }
}

TEST_P(GoldenPdf, GradientMatchesReference) {
  const json doc = golden(GetParam());
  if (!doc.contains("grad")) return;  // a density without parameters
  for (const json& c : doc["grad"]) {
    Fixture f = fixture(GetParam(), doc, c);
    const std::vector<double> x = nums(c["x"]);
    const EventStore events = store("x", f.low, f.high, x);
    const Evaluated got = evaluate(*f.pdf, events, f.params);
    const std::size_t p = f.pdf->n_params();
    for (std::size_t i = 0; i < x.size(); ++i) {
      const std::vector<double> want = nums(c["grad"][i]);
      for (std::size_t k = 0; k < p; ++k) {
        // Gradients lie event by event, parameters side by side: with p = 2, event 1 and parameter
        // 0 sit at index 2.
        EXPECT_NEAR(got.grad[i * p + k], want[k], num(c["atol"])) << "x=" << x[i] << " k=" << k << " " << c.dump();
        // Some cases carry a second reference from a forward-difference recipe. It has its own
        // tolerance, apart from the one used for the main reference.
        if (c.contains("recipe_grad")) {
          EXPECT_NEAR(got.grad[i * p + k], num(c["recipe_grad"][i][k]), num(c["recipe_atol"]))
              << "forward-difference recipe, x=" << x[i] << " k=" << k;
        }
      }
    }
  }
}

TEST_P(GoldenPdf, FirstSamplesFollowTheReferenceStream) {
  const json doc = golden(GetParam());
  for (const json& c : doc["samples"]) {
    Fixture f = fixture(GetParam(), doc, c);
    const std::vector<double> want = nums(c["values"]);
    const std::uint64_t n = c["n"].get<std::uint64_t>();
    std::uint64_t words = 0;
    // The file counts 64-bit draws while word_pos counts 32-bit words, hence the factor 2: an
    // event that takes 2 draws adds 4 words.
    for (const json& w : c["u64_per_event"]) words += 2 * w.get<std::uint64_t>();

    // The seed is stored as a string and parsed as an unsigned 64-bit integer, so large seeds keep
    // their last digits.
    core::rng::ChaCha12 rng(std::stoull(c["seed"].get<std::string>()));
    ChaChaGenerator gen(rng);
    const std::vector<Bounds> support{{f.low, f.high}};
    auto drawn = f.pdf->sample(f.params, n, support, gen);
    ASSERT_TRUE(drawn.has_value()) << error_text(drawn);
    // Equal values are not enough: a sampler that draws one word too many would shift whatever is
    // drawn next from the same generator.
    EXPECT_EQ(rng.word_pos(), words) << "32-bit words for " << n << " events";
    auto col = drawn->column("x");
    ASSERT_TRUE(col.has_value());
    ASSERT_EQ(col->size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      // The tolerance is relative above 1 and absolute below it: a sample near 50 may differ by
      // 5e-13, one near 0.01 by 1e-14.
      EXPECT_NEAR((*col)[i], want[i], 1e-14 * std::max(std::fabs(want[i]), 1.0)) << "event " << i;
    }
  }
}

TEST_P(GoldenPdf, SamplesPassKolmogorovSmirnov) {
  const json doc = golden(GetParam());
  for (const json& c : doc["ks"]) {
    Fixture f = fixture(GetParam(), doc, c);
    constexpr std::uint64_t kEvents = 100000;
    // The fixed seed makes the test repeatable, so a failure points to a change in the code and
    // not to an unlucky draw.
    core::rng::ChaCha12 rng(7);
    ChaChaGenerator gen(rng);
    const std::vector<Bounds> support{{f.low, f.high}};
    auto drawn = f.pdf->sample(f.params, kEvents, support, gen);
    ASSERT_TRUE(drawn.has_value()) << error_text(drawn);
    auto col = drawn->column("x");
    ASSERT_TRUE(col.has_value());
    ASSERT_EQ(col->size(), kEvents);
    // Both ends are allowed. A NaN fails this check too, since its comparisons are false.
    for (double v : *col) ASSERT_TRUE(v >= f.low && v <= f.high) << v;
    const double d = ks_distance({col->begin(), col->end()}, nums(c["cdf"]), f.low, f.high);
    // The 0.1% critical value of the one-sample test.
    EXPECT_LT(d, 1.95 / std::sqrt(static_cast<double>(kEvents))) << GetParam();
  }
}

// To add a density, list it here, give it a branch in fixture and supply its golden file. The
// lambda puts the name into the test name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Densities, GoldenPdf,
                         ::testing::Values("gaussian", "exponential", "crystal_ball", "argus", "voigtian", "chebyshev",
                                           "spline", "histogram", "kde", "morphing_histogram", "morphing_kde",
                                           "horizontal_morphing_kde"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qx::unbinned::pdf
