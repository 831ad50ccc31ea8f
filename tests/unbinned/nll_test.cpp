// The extended unbinned likelihood: values and gradients against the
// independent scipy reference (golden/nll_models.json, make_nll_golden.py),
// the fused kernels against the generic path, the pool against the calling
// thread, and the rules of weights, empty stores and constraints.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "compute/cpu_features.hpp"
#include "core/parallel.hpp"
#include "model_test_support.hpp"
#include "unbinned/fused_kernel.hpp"

namespace qx::unbinned {
namespace {

using testing::golden;
using testing::golden_model;
using testing::param;
using testing::peak_model;
using testing::process;
using testing::shared_store;
using testing::value_or_throw;

double rel_diff(double a, double b) { return std::fabs(a - b) / std::max(1.0, std::fabs(b)); }

NllAndGradient eval(const UnbinnedModel& m, std::span<const double> p, bool want_grad, bool fused) {
  return value_or_throw(m.nll_and_grad(p, want_grad, fused));
}

// Runs fn inside a parallel section of one piece, where the likelihood
// stays on the calling thread.
template <class Fn>
auto sequentially(Fn&& fn) {
  std::optional<decltype(fn())> out;
  core::parallel_for(1, [&](std::size_t) { out.emplace(fn()); });
  return std::move(*out);
}

// Reference: scipy.stats densities summed in Python (make_nll_golden.py);
// NLL to 1e-10 relative, gradient against a five-point central difference
// to 1e-6 of max(1, |g|).
TEST(UnbinnedNll, MatchesScipyReference) {
  const auto doc = golden("nll_models");
  for (const auto& c : doc["cases"]) {
    const UnbinnedModel model = golden_model(c);
    for (std::size_t k = 0; k < c["points"].size(); ++k) {
      const auto p = c["points"][k].get<std::vector<double>>();
      const auto& want = c["results"][k];
      for (bool fused : {false, true}) {
        SCOPED_TRACE(c["name"].get<std::string>() + " point " + std::to_string(k) + (fused ? " fused" : " generic"));
        const NllAndGradient value_only = eval(model, p, false, fused);
        EXPECT_FALSE(value_only.gradient);
        EXPECT_LT(rel_diff(value_only.nll, want["nll"].get<double>()), 1e-10);
        const NllAndGradient r = eval(model, p, true, fused);
        EXPECT_LT(rel_diff(r.nll, want["nll"].get<double>()), 1e-10);
        ASSERT_TRUE(r.gradient);
        ASSERT_EQ(r.gradient->size(), p.size());
        for (std::size_t j = 0; j < p.size(); ++j) {
          EXPECT_LT(rel_diff((*r.gradient)[j], want["gradient"][j].get<double>()), 1e-6) << "parameter " << j;
        }
      }
    }
  }
}

struct PeakCase {
  const char* peak;
  bool weighted;
  bool exponential_first;
};

class FusedAgainstGeneric : public ::testing::TestWithParam<PeakCase> {};

// The fused kernels agree with the generic path to 1e-12 relative, in value
// and gradient; each path gives the same sums bit for bit on the calling
// thread and on the pool (large channels are chunked by event count), and
// repeats them exactly from run to run.
TEST_P(FusedAgainstGeneric, AgreeToRounding) {
  const PeakCase pc = GetParam();
  core::configure_thread_pool(4, false);
  ASSERT_GE(core::pool_size(), 2u);
  auto [model, point] = peak_model(pc.peak, 20000, pc.weighted, pc.exponential_first);
  ASSERT_GE(model.channels()[0].data->n_events(), 8000u);
  ASSERT_TRUE(detect_fused_plan(model.channels()[0]));

  const NllAndGradient generic_seq = sequentially([&] { return eval(model, point, true, false); });
  const NllAndGradient fused_seq = sequentially([&] { return eval(model, point, true, true); });
  const NllAndGradient generic_pool = eval(model, point, true, false);
  const NllAndGradient fused_pool = eval(model, point, true, true);
  for (const NllAndGradient* r : {&fused_seq, &generic_pool, &fused_pool}) {
    EXPECT_LT(std::fabs(r->nll - generic_seq.nll) / std::fabs(generic_seq.nll), 1e-12);
    for (std::size_t j = 0; j < point.size(); ++j) {
      const double g = (*generic_seq.gradient)[j];
      EXPECT_LT(std::fabs((*r->gradient)[j] - g), 1e-12 * std::max(std::fabs(g), std::fabs(generic_seq.nll)))
          << "parameter " << j;
    }
  }
  EXPECT_EQ(generic_seq.nll, generic_pool.nll);
  EXPECT_EQ(generic_seq.gradient, generic_pool.gradient);
  EXPECT_EQ(fused_seq.nll, fused_pool.nll);
  EXPECT_EQ(fused_seq.gradient, fused_pool.gradient);
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(eval(model, point, true, true).nll, fused_pool.nll);
    EXPECT_EQ(eval(model, point, true, false).gradient, generic_pool.gradient);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, FusedAgainstGeneric,
                         ::testing::Values(PeakCase{"gaussian", false, false}, PeakCase{"gaussian", true, true},
                                           PeakCase{"crystal_ball", false, true},
                                           PeakCase{"crystal_ball", true, false}));

// The AVX2 lanes and the scalar lanes give the same sums bit for bit.
TEST(UnbinnedNll, Avx2LanesEqualScalarLanes) {
  if (!compute::avx2_usable()) GTEST_SKIP() << "no AVX2 on this machine";
  auto [model, point] = peak_model("gaussian", 3001, true, false);
  const NllAndGradient vec = sequentially([&] { return eval(model, point, true, true); });
  compute::testing::force_scalar(true);
  const NllAndGradient scalar = sequentially([&] { return eval(model, point, true, true); });
  compute::testing::force_scalar(false);
  EXPECT_EQ(vec.nll, scalar.nll);
  EXPECT_EQ(vec.gradient, scalar.gradient);
}

// A channel of 7999 events stays on the calling thread in one pass; at 8000
// it is summed in chunks, on the pool or not; either way the evaluation
// outside a parallel section equals the one inside it bit for bit.
TEST(UnbinnedNll, PoolThreshold) {
  core::configure_thread_pool(4, false);
  for (std::uint64_t n : {7999u, 8000u}) {
    auto [model, point] = peak_model("gaussian", 100, false, false);
    // Re-fill the channel with exactly n events.
    std::vector<double> x(n);
    for (std::uint64_t i = 0; i < n; ++i) x[i] = 100.0 + 60.0 * (static_cast<double>(i) + 0.5) / n;
    UnbinnedChannel ch = model.channels()[0];
    ch.data = shared_store("mass", 100.0, 160.0, x);
    auto m = value_or_throw(UnbinnedModel::create(model.parameters(), {ch}, 3));
    const double seq = sequentially([&] { return eval(m, point, false, false); }).nll;
    const double pool = eval(m, point, false, false).nll;
    EXPECT_EQ(pool, seq) << n;
  }
}

UnbinnedModel one_process(std::vector<double> x, std::optional<std::vector<double>> w,
                          std::vector<UnbinnedParameter> extra = {}, bool include = true) {
  std::vector<UnbinnedParameter> params = {param("mu", 0.0, -1.0, 1.0), param("sigma", 1.0, 0.5, 2.0),
                                           param("nu", 10.0, 0.0, 100.0)};
  for (auto& p : extra) params.push_back(std::move(p));
  UnbinnedChannel ch;
  ch.name = "c";
  ch.include_in_fit = include;
  ch.data = shared_store("x", -5.0, 5.0, std::move(x), std::move(w));
  ch.processes.push_back(process("p", testing::make_pdf("gaussian", "x"), {0, 1}, YieldExpr::parameter(2)));
  return value_or_throw(UnbinnedModel::create(std::move(params), {ch}, std::nullopt));
}

// One event at x: NLL = nu - ln nu - ln f(x), d/dnu = 1 - 1/nu; a parameter
// nothing uses has gradient 0; a constraint at its mean adds ln sigma +
// ln(2 pi)/2 and nothing to the gradient, one sigma away 0.5 more and
// 1/sigma.
TEST(UnbinnedNll, ClosedForms) {
  const double x = 0.3;
  // Truncated standard normal on [-5, 5]; the truncation mass is 1 - 5.733e-7.
  const double ln_f = -0.5 * x * x - 0.9189385332046727 - std::log(std::erf(5.0 / std::sqrt(2.0)));
  const std::vector<double> p = {0.0, 1.0, 4.0, 7.0};
  auto m = one_process({x}, std::nullopt, {param("free", 7.0, 0.0, 10.0, GaussianConstraint{7.0, 2.0})});
  const NllAndGradient r = eval(m, p, true, true);
  EXPECT_NEAR(r.nll, 4.0 - (std::log(4.0) + ln_f) + std::log(2.0) + 0.9189385332046727, 1e-14);
  EXPECT_NEAR((*r.gradient)[2], 1.0 - 1.0 / 4.0, 1e-15);
  EXPECT_EQ((*r.gradient)[3], 0.0);
  const std::vector<double> p2 = {0.0, 1.0, 4.0, 9.0};
  const NllAndGradient r2 = eval(m, p2, true, true);
  EXPECT_NEAR(r2.nll - r.nll, 0.5, 1e-14);
  EXPECT_NEAR((*r2.gradient)[3], 0.5, 1e-15);
}

// Weights: [1, -0.0] skips the second event; all-zero weights and a
// weighted empty store fail; an unweighted empty store gives nu_tot alone; a
// channel outside the fit is not looked at, weights included.
TEST(UnbinnedNll, WeightsAndEmptyStores) {
  const std::vector<double> p = {0.0, 1.0, 4.0};
  const double one = eval(one_process({0.3}, std::nullopt), p, false, true).nll;
  EXPECT_EQ(eval(one_process({0.3, 1.0}, std::vector<double>{1.0, -0.0}), p, false, true).nll, one);
  auto zero = one_process({0.3, 1.0}, std::vector<double>{0.0, 0.0}).nll_and_grad(p, false, true);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().to_string(),
            "Validation error: channel 'c' has all-zero event weights (sum(weights) must be > 0)");
  auto empty_weighted = one_process({}, std::vector<double>{}).nll_and_grad(p, false, true);
  ASSERT_FALSE(empty_weighted);
  EXPECT_NE(empty_weighted.error().to_string().find("all-zero"), std::string::npos);
  EXPECT_EQ(eval(one_process({}, std::nullopt), p, true, true).nll, 4.0);
  const NllAndGradient outside = eval(one_process({0.3}, std::vector<double>{0.0}, {}, false), p, true, true);
  EXPECT_EQ(outside.nll, 0.0);
  EXPECT_EQ(*outside.gradient, std::vector<double>(3, 0.0));
}

TEST(UnbinnedNll, Failures) {
  auto m = one_process({0.3}, std::nullopt);
  const std::vector<double> short_p = {0.0, 1.0};
  EXPECT_EQ(m.nll_and_grad(short_p, false, true).error().to_string(),
            "Validation error: parameter length mismatch: expected 3, got 2");
  const std::vector<double> negative_yield = {0.0, 1.0, -1.0};
  EXPECT_EQ(m.nll_and_grad(negative_yield, false, true).error().to_string(),
            "Validation error: yield parameter must be finite and >=0, got -1 at index 2");
  // A yield of 0 for the only process: every event's mixture is empty.
  const std::vector<double> zero_yield = {0.0, 1.0, 0.0};
  EXPECT_EQ(eval(m, zero_yield, false, true).nll, std::numeric_limits<double>::infinity());
}

// A zero yield beside a positive one: its process adds nothing to any event
// (its shape parameters get no derivative), but its yield's derivative is
// 1 - sum_i f(x_i) / sum_q nu_q f_q(x_i), the one-sided slope at the bound,
// on both routes.
TEST(UnbinnedNll, ZeroYieldProcess) {
  auto [model, point] = peak_model("gaussian", 500, false, false);
  std::vector<double> p = point;
  p[3] = 0.0;
  const double h = 1e-7;
  std::vector<double> p2 = p, p1 = p;
  p1[3] = h;
  p2[3] = 2.0 * h;
  const double f0 = eval(model, p, false, false).nll;
  // Second-order one-sided difference.
  const double slope = (-3.0 * f0 + 4.0 * eval(model, p1, false, false).nll - eval(model, p2, false, false).nll) / (2 * h);
  for (bool fused : {false, true}) {
    const NllAndGradient r = eval(model, p, true, fused);
    EXPECT_TRUE(std::isfinite(r.nll));
    EXPECT_NEAR((*r.gradient)[3], slope, 1e-5 * std::max(1.0, std::abs(slope))) << fused;
    EXPECT_LT((*r.gradient)[3], 1.0) << fused;
    EXPECT_EQ((*r.gradient)[0], 0.0);
  }
}

// Fused set-up failures and the flat exponential.
TEST(UnbinnedNll, FusedKernelChecks) {
  auto [model, point] = peak_model("crystal_ball", 200, false, false);
  std::vector<double> p = point;
  p[5] = 0.0;
  auto r = model.nll_and_grad(p, true, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Validation error: CrystalBall requires alpha > 0 and n > 1, got alpha=0, n=3.4");
  p = point;
  p[6] = 1.0;
  EXPECT_EQ(model.nll_and_grad(p, true, true).error().to_string(),
            "Validation error: CrystalBall requires alpha > 0 and n > 1, got alpha=1.25, n=1");

  // lambda = 0 and 1e-13 both take the flat normaliser; on [0, inf) it fails.
  std::vector<UnbinnedParameter> params = {param("mu", 1.0, 0.0, 5.0), param("sigma", 1.0, 0.1, 5.0),
                                           param("lambda", 0.0, -1.0, 1.0), param("a", 1.0, 0.0, 10.0),
                                           param("b", 1.0, 0.0, 10.0)};
  UnbinnedChannel ch;
  ch.name = "c";
  ch.data = shared_store("x", 0.0, std::numeric_limits<double>::infinity(), {0.5, 1.5});
  ch.processes = {process("s", testing::make_pdf("gaussian", "x"), {0, 1}, YieldExpr::parameter(3)),
                  process("b", testing::make_pdf("exponential", "x"), {2}, YieldExpr::parameter(4))};
  auto open = value_or_throw(UnbinnedModel::create(params, {ch}, std::nullopt));
  for (double lambda : {0.0, 1e-13}) {
    const std::vector<double> q = {1.0, 1.0, lambda, 1.0, 1.0};
    EXPECT_EQ(open.nll_and_grad(q, false, true).error().to_string(),
              "Validation error: invalid bounds for fused exp: (0, inf)");
  }
}

// Channels the fused kernels take, and those they leave to the generic path.
TEST(FusedPlanDetection, Table) {
  auto g = [](const char* o) { return testing::make_pdf("gaussian", o); };
  auto e = [](const char* o) { return testing::make_pdf("exponential", o); };
  auto cb = [](const char* o) { return testing::make_pdf("crystal_ball", o); };
  auto y = YieldExpr::fixed(1.0);
  struct Row {
    const char* name;
    std::vector<UnbinnedProcess> processes;
    bool planned;
  };
  const std::vector<Row> rows = {
      {"exponential then gaussian", {process("e", e("x"), {2}, y), process("g", g("x"), {0, 1}, y)}, true},
      {"crystal ball then exponential", {process("c", cb("x"), {0, 1, 3, 4}, y), process("e", e("x"), {2}, y)}, true},
      {"two gaussians", {process("a", g("x"), {0, 1}, y), process("b", g("x"), {0, 1}, y)}, false},
      {"gaussian and crystal ball", {process("a", g("x"), {0, 1}, y), process("b", cb("x"), {0, 1, 3, 4}, y)}, false},
      {"different observables", {process("a", g("x"), {0, 1}, y), process("b", e("y"), {2}, y)}, false},
      {"three processes",
       {process("a", g("x"), {0, 1}, y), process("b", e("x"), {2}, y), process("c", e("x"), {2}, y)},
       false},
  };
  for (const Row& row : rows) {
    UnbinnedChannel ch;
    ch.processes = row.processes;
    auto plan = detect_fused_plan(ch);
    EXPECT_EQ(plan.has_value(), row.planned) << row.name;
    if (plan && std::string(row.name) == "exponential then gaussian") {
      EXPECT_EQ(plan->peak_position, 1u);
      EXPECT_EQ(plan->lambda_index, 2u);
      EXPECT_EQ(plan->peak_indices, (std::vector<std::uint64_t>{0, 1}));
    }
  }
}

// The d_shape of a fused exponential-then-Gaussian channel is (lambda, mu,
// sigma), the generic path's order.
TEST(FusedPlanDetection, ShapeOrderFollowsProcesses) {
  auto [model, point] = peak_model("gaussian", 300, false, true);
  const auto& ch = model.channels()[0];
  auto plan = detect_fused_plan(ch);
  ASSERT_TRUE(plan);
  const std::vector<double> yields = {point[4], point[3]};
  auto sums = value_or_throw(eval_fused_channel(*plan, ch, point, yields, true));
  ASSERT_EQ(sums.d_shape.size(), 3u);
  // d lnL / d lambda is the exponential's entry, first in process order.
  const NllAndGradient r = eval(model, point, true, true);
  EXPECT_NEAR(-sums.d_shape[0], (*r.gradient)[2], 1e-9 * std::fabs((*r.gradient)[2]) + 1e-12);
  EXPECT_NEAR(-sums.d_shape[1], (*r.gradient)[0], 1e-9 * std::fabs((*r.gradient)[0]) + 1e-12);
}

}  // namespace
}  // namespace qx::unbinned
