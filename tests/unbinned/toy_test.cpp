// Toy generation of the unbinned model: reproducibility, the Poisson counts,
// zero and tiny yields, excluded channels, the constraints' drawn means,
// failures, and each process sampled on the ranges of its own observables.
#include <cmath>

#include <gtest/gtest.h>

#include "core/parallel.hpp"
#include "model_test_support.hpp"
#include "unbinned/pdf/product.hpp"

namespace qx::unbinned {
namespace {

using testing::param;
using testing::process;
using testing::shared_store;
using testing::value_or_throw;

std::vector<double> column(const UnbinnedModel& m, std::size_t channel, const std::string& name) {
  auto c = m.channels()[channel].data->column(name);
  if (!c) return {};
  return {c->begin(), c->end()};
}

// Two channels over x in [0, 10]: a Gaussian signal and a flat-ish
// exponential with yields nu_s and nu_b (parameters 2 and 3); the second
// channel is outside the fit.
UnbinnedModel two_channels(YieldExpr extra_yield = YieldExpr::fixed(0.0), bool with_extra = false) {
  std::vector<UnbinnedParameter> params = {param("mu", 5.0, 0.0, 10.0), param("sigma", 1.0, 0.1, 5.0),
                                           param("nu_s", 20.0, 0.0, 100.0), param("nu_b", 50.0, 0.0, 500.0),
                                           param("lambda", -0.1, -1.0, 1.0)};
  std::vector<UnbinnedChannel> channels;
  for (int c = 0; c < 2; ++c) {
    UnbinnedChannel ch;
    ch.name = c == 0 ? "sr" : "cr";
    ch.include_in_fit = c == 0;
    ch.data = shared_store("x", 0.0, 10.0, {1.0, 2.0, 3.0});
    ch.processes.push_back(process("sig", testing::make_pdf("gaussian", "x"), {0, 1}, YieldExpr::parameter(2)));
    if (with_extra) {
      ch.processes.push_back(process("extra", testing::make_pdf("gaussian", "x"), {0, 1}, extra_yield));
    }
    ch.processes.push_back(process("bkg", testing::make_pdf("exponential", "x"), {4}, YieldExpr::parameter(3)));
    channels.push_back(std::move(ch));
  }
  return value_or_throw(UnbinnedModel::create(std::move(params), std::move(channels), 2));
}

TEST(UnbinnedToys, SeedsAndThreads) {
  const UnbinnedModel m = two_channels();
  const std::vector<double> p = m.parameter_init();
  const auto a = value_or_throw(m.generate_toy(p, 11));
  const auto b = value_or_throw(m.generate_toy(p, 11));
  const auto c = value_or_throw(m.generate_toy(p, 12));
  EXPECT_EQ(column(a, 0, "x"), column(b, 0, "x"));
  EXPECT_EQ(column(a, 1, "x"), column(b, 1, "x"));
  EXPECT_NE(column(a, 0, "x"), column(c, 0, "x"));
  // The observed store of the model is untouched; the toy keeps its range.
  EXPECT_EQ(column(m, 0, "x"), (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(a.channels()[0].data->observable_bounds("x"), (std::pair{0.0, 10.0}));
  EXPECT_FALSE(a.channels()[0].data->weights());
  // The channel outside the fit is drawn too.
  EXPECT_GT(a.channels()[1].data->n_events(), 0u);

  // The same toys drawn on the pool, whatever the number of workers.
  core::configure_thread_pool(4, false);
  const std::size_t n = 64;
  std::vector<std::vector<double>> serial, parallel(n);
  for (std::size_t i = 0; i < n; ++i) serial.push_back(column(value_or_throw(m.generate_toy(p, 100 + i)), 0, "x"));
  core::parallel_for(n,
                     [&](std::size_t i) { parallel[i] = column(value_or_throw(m.generate_toy(p, 100 + i)), 0, "x"); });
  EXPECT_EQ(serial, parallel);
}

// The event count of a channel is Poisson with the summed yields: mean and
// variance over 2000 toys within four standard errors of 70.
TEST(UnbinnedToys, PoissonCounts) {
  const UnbinnedModel m = two_channels();
  const std::vector<double> p = m.parameter_init();
  const int n_toys = 2000;
  double sum = 0.0, sum2 = 0.0;
  for (int i = 0; i < n_toys; ++i) {
    const double k = static_cast<double>(value_or_throw(m.generate_toy(p, 5000 + i)).channels()[0].data->n_events());
    sum += k;
    sum2 += k * k;
  }
  const double mean = sum / n_toys;
  const double var = (sum2 - n_toys * mean * mean) / (n_toys - 1);
  const double nu = 70.0;
  EXPECT_NEAR(mean, nu, 4.0 * std::sqrt(nu / n_toys));
  EXPECT_NEAR(var, nu, 4.0 * nu * std::sqrt(2.0 / (n_toys - 1)));
}

// A process whose yield is 0 draws nothing: the toy is the one of the model
// without it. A yield of 1e-13 is drawn with the mean 1e-12 and gives 0
// events (almost always).
TEST(UnbinnedToys, ZeroAndTinyYields) {
  const std::vector<double> p = two_channels().parameter_init();
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    const auto plain = value_or_throw(two_channels().generate_toy(p, seed));
    const auto with_zero = value_or_throw(two_channels(YieldExpr::fixed(0.0), true).generate_toy(p, seed));
    EXPECT_EQ(column(plain, 0, "x"), column(with_zero, 0, "x"));
    EXPECT_EQ(column(plain, 1, "x"), column(with_zero, 1, "x"));
  }
  std::vector<double> zero = p;
  zero[2] = 0.0;
  zero[3] = 0.0;
  auto none = value_or_throw(two_channels(YieldExpr::fixed(1e-13), true).generate_toy(zero, 9));
  EXPECT_EQ(none.channels()[0].data->n_events(), 0u);
  EXPECT_EQ(none.channels()[0].data->observable_bounds("x"), (std::pair{0.0, 10.0}));
}

// A toy draws the auxiliary measurement of every Gaussian constraint after
// the events: the constraint mean becomes N(generating value, sigma), so the
// events are those of the model without constraints, and over 2000 toys the
// drawn means of "sigma" (generated at 1.3, width 0.2) have mean 1.3 and
// spread 0.2 within four standard errors. Unconstrained parameters stay so.
TEST(UnbinnedToys, GaussianConstraintMeansAreDrawnAroundTheGeneratingPoint) {
  const UnbinnedModel plain = two_channels();
  UnbinnedModel constrained = plain;
  constrained.mutable_parameters()[1].constraint = GaussianConstraint{1.0, 0.2};
  constrained.mutable_parameters()[4].constraint = GaussianConstraint{-0.1, 0.05};
  std::vector<double> p = plain.parameter_init();
  p[1] = 1.3;
  const int n_toys = 2000;
  double sum = 0.0, sum2 = 0.0;
  for (int i = 0; i < n_toys; ++i) {
    const auto toy = value_or_throw(constrained.generate_toy(p, 300 + i));
    if (i < 3) {
      const auto reference = value_or_throw(plain.generate_toy(p, 300 + i));
      EXPECT_EQ(column(toy, 0, "x"), column(reference, 0, "x"));
      EXPECT_EQ(column(toy, 1, "x"), column(reference, 1, "x"));
      EXPECT_FALSE(toy.parameters()[0].constraint);
      EXPECT_EQ(toy.parameters()[1].constraint->sigma, 0.2);
      EXPECT_NE(toy.parameters()[4].constraint->mean, -0.1);
    }
    const double m = toy.parameters()[1].constraint->mean;
    sum += m;
    sum2 += m * m;
  }
  const double mean = sum / n_toys;
  const double sd = std::sqrt((sum2 - n_toys * mean * mean) / (n_toys - 1));
  EXPECT_NEAR(mean, 1.3, 4.0 * 0.2 / std::sqrt(n_toys));
  EXPECT_NEAR(sd, 0.2, 4.0 * 0.2 / std::sqrt(2.0 * (n_toys - 1)));
  // The model itself keeps its constraint.
  EXPECT_EQ(constrained.parameters()[1].constraint->mean, 1.0);
}

TEST(UnbinnedToys, Failures) {
  const UnbinnedModel m = two_channels(YieldExpr::fixed(2e19), true);
  const std::vector<double> p = m.parameter_init();
  auto big = m.generate_toy(p, 1);
  ASSERT_FALSE(big);
  EXPECT_EQ(
      big.error().to_string().rfind("Validation error: invalid Poisson mean for yield nu=20000000000000000000: ", 0),
      0u)
      << big.error().to_string();
  const std::vector<double> short_p(p.begin(), p.end() - 1);
  EXPECT_EQ(m.generate_toy(short_p, 1).error().to_string(),
            "Validation error: parameter length mismatch: expected 5, got 4");
}

// A product density over (y, x) in a channel whose first process is over
// (x, y): each process is sampled on its own observables' ranges, so every
// drawn y lies in y's range and x in x's.
TEST(UnbinnedToys, EachProcessSamplesItsOwnObservableOrder) {
  auto gx = testing::make_pdf("gaussian", "x");
  auto gy = testing::make_pdf("gaussian", "y");
  auto xy = std::make_shared<pdf::ProductPdf>(value_or_throw(pdf::ProductPdf::create({gx, gy})));
  auto yx = std::make_shared<pdf::ProductPdf>(value_or_throw(pdf::ProductPdf::create({gy, gx})));
  std::vector<UnbinnedParameter> params = {param("mx", 0.5, 0.0, 1.0), param("sx", 0.2, 0.1, 1.0),
                                           param("my", 15.0, 10.0, 20.0), param("sy", 2.0, 0.1, 5.0)};
  std::vector<ObservableSpec> specs = {ObservableSpec::make("x", 0.0, 1.0), ObservableSpec::make("y", 10.0, 20.0)};
  std::vector<NamedColumn> cols = {{"x", {0.5}}, {"y", {15.0}}};
  UnbinnedChannel ch;
  ch.name = "c";
  ch.data = std::make_shared<const EventStore>(value_or_throw(EventStore::create(specs, cols, std::nullopt)));
  ch.processes = {process("a", xy, {0, 1, 2, 3}, YieldExpr::fixed(30.0)),
                  process("b", yx, {2, 3, 0, 1}, YieldExpr::fixed(30.0))};
  auto m = value_or_throw(UnbinnedModel::create(params, {ch}, std::nullopt));
  auto toy = m.generate_toy(m.parameter_init(), 4);
  ASSERT_TRUE(toy) << toy.error().to_string();
  const auto x = column(*toy, 0, "x");
  const auto y = column(*toy, 0, "y");
  ASSERT_GT(x.size(), 30u);
  for (double v : x) EXPECT_TRUE(v >= 0.0 && v <= 1.0) << v;
  for (double v : y) EXPECT_TRUE(v >= 10.0 && v <= 20.0) << v;
  // The second process's events sit in y around 15, not squeezed to [0, 1].
  double y_tail = 0.0;
  for (std::size_t i = x.size() / 2; i < y.size(); ++i) y_tail += y[i];
  EXPECT_NEAR(y_tail / static_cast<double>(y.size() - x.size() / 2), 15.0, 1.5);
}

}  // namespace
}  // namespace qx::unbinned
