// The columns of densities whose shape cannot move in a fit (a kernel
// density and a histogram without parameters, a Gaussian whose parameters
// are held by equal bounds) are computed once and reused, but never for
// other data or other held values: a toy, a copy over another store and a
// copy with another held value give, bit for bit, the likelihood of a model
// built afresh over the same data, and the original model is unchanged
// after them.
#include <gtest/gtest.h>

#include "inference/binned_model.hpp"
#include "model_test_support.hpp"
#include "unbinned/pdf/histogram.hpp"
#include "unbinned/pdf/kde.hpp"

namespace qx::unbinned::testing {
namespace {

// Channel "sr" over `data`: a KDE (no parameters) with yield mu * 50, a
// Gaussian (m0, sigma held) with yield 30 and an exponential (lam floating)
// with yield n_b; or over two histograms beside the KDE when `histogram`.
UnbinnedModel cached_model(std::shared_ptr<const EventStore> data, double m0 = 2.0) {
  auto kde = std::make_shared<pdf::KdePdf>(
      value_or_throw(pdf::KdePdf::create("x", 0.0, 4.0, {1.0, 1.5, 2.0, 2.2, 3.1}, std::nullopt, 0.4)));
  auto hist = std::make_shared<pdf::HistogramPdf>(
      value_or_throw(pdf::HistogramPdf::create("x", {0.0, 1.0, 2.0, 3.0, 4.0}, {4.0, 3.0, 2.0, 1.0}, 0.5)));
  std::vector<UnbinnedParameter> params = {param("mu", 1.0, 0.0, 10.0), param("m0", m0, m0, m0),
                                           param("sigma", 0.3, 0.3, 0.3), param("lam", -0.5, -3.0, 1.0),
                                           param("n_b", 80.0, 0.0, 1000.0)};
  UnbinnedChannel ch;
  ch.name = "sr";
  ch.data = std::move(data);
  ch.processes = {process("kde", kde, {}, YieldExpr::scaled(50.0, 0)),
                  process("peak", std::make_shared<pdf::GaussianPdf>("x"), {1, 2}, YieldExpr::fixed(30.0)),
                  process("bkg", std::make_shared<pdf::ExponentialPdf>("x"), {3}, YieldExpr::parameter(4)),
                  process("hist", hist, {}, YieldExpr::fixed(10.0))};
  return value_or_throw(UnbinnedModel::create(std::move(params), {std::move(ch)}, 0));
}

std::vector<double> grid_events(std::size_t n) {
  std::vector<double> x;
  for (std::size_t i = 0; i < n; ++i) x.push_back(4.0 * (static_cast<double>(i) + 0.5) / static_cast<double>(n));
  return x;
}

NllAndGradient eval(const UnbinnedModel& m, const std::vector<double>& p) {
  return value_or_throw(m.nll_and_grad(p, true, true));
}

void expect_same(const NllAndGradient& a, const NllAndGradient& b, const char* what) {
  EXPECT_EQ(a.nll, b.nll) << what;
  ASSERT_TRUE(a.gradient && b.gradient) << what;
  EXPECT_EQ(*a.gradient, *b.gradient) << what;
}

TEST(FixedShapeCache, ColumnsAreNeverReusedForOtherDataOrHeldValues) {
  const auto observed = shared_store("x", 0.0, 4.0, grid_events(200));
  const UnbinnedModel model = cached_model(observed);
  const std::vector<double> p = {1.3, 2.0, 0.3, -0.4, 90.0};
  const NllAndGradient first = eval(model, p);
  expect_same(eval(model, p), first, "second evaluation");
  expect_same(first, eval(cached_model(observed), p), "fresh model");

  // A toy draws other events (and another count) into every channel.
  const UnbinnedModel toy = value_or_throw(model.generate_toy(p, 7));
  ASSERT_NE(toy.channels()[0].data->n_events(), observed->n_events());
  expect_same(eval(toy, p), eval(cached_model(toy.channels()[0].data), p), "toy");

  // A copy that shares the processes (and their caches) over other data.
  UnbinnedModel copy = model;
  const auto other = shared_store("x", 0.0, 4.0, grid_events(333));
  auto channels = copy.channels();
  channels[0].data = other;
  const UnbinnedModel over_other =
      value_or_throw(UnbinnedModel::create(copy.parameters(), std::move(channels), 0));
  expect_same(eval(over_other, p), eval(cached_model(other), p), "copy over other data");

  // A copy that holds the Gaussian's mean at another value.
  const UnbinnedModel moved = inference::with_parameter_fixed(model, 1, 2.5);
  std::vector<double> q = p;
  q[1] = 2.5;
  expect_same(eval(moved, q), eval(cached_model(observed, 2.5), q), "other held value");

  expect_same(eval(model, p), first, "original after the others");
}

}  // namespace
}  // namespace qx::unbinned::testing
