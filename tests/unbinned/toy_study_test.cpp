// The toy-fit study over the unbinned model: results in toy order that do
// not depend on the workers, the seeds of each toy, the warm start, retries
// and the time sums.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/parallel.hpp"
#include "inference/toy_fit_study.hpp"
#include "inference/toybased.hpp"
#include "model_test_support.hpp"

namespace qx::unbinned {
namespace {

using inference::ToyFitBatch;
using inference::ToyFitConfig;
using testing::param;
using testing::process;
using testing::value_or_throw;

// A Gaussian over an exponential on [0, 10], 40 + 160 expected events.
UnbinnedModel study_model(std::optional<std::vector<double>> weights = std::nullopt) {
  std::vector<double> x;
  for (int i = 0; i < 200; ++i) x.push_back(0.05 * i);
  UnbinnedChannel ch;
  ch.name = "c";
  ch.data = testing::shared_store("x", 0.0, 10.0, x, weights);
  ch.processes = {process("s", testing::make_pdf("gaussian", "x"), {0, 1}, YieldExpr::parameter(3)),
                  process("b", testing::make_pdf("exponential", "x"), {2}, YieldExpr::parameter(4))};
  return value_or_throw(UnbinnedModel::create(
      {param("mu", 5.0, 2.0, 8.0), param("sigma", 1.0, 0.3, 3.0), param("lambda", -0.2, -1.0, 1.0),
       param("nu_s", 40.0, 0.0, 500.0), param("nu_b", 160.0, 0.0, 1000.0)},
      {ch}, 3));
}

void expect_same(const core::CoreResult<inference::FitResult>& a, const core::CoreResult<inference::FitResult>& b) {
  ASSERT_EQ(a.has_value(), b.has_value());
  if (!a) {
    EXPECT_EQ(a.error().to_string(), b.error().to_string());
    return;
  }
  EXPECT_EQ(a->parameters, b->parameters);
  EXPECT_EQ(a->nll, b->nll);
  EXPECT_EQ(a->converged, b->converged);
  // Bit for bit, so that an uncertainty a toy cannot have (NaN) compares too.
  ASSERT_EQ(a->uncertainties.size(), b->uncertainties.size());
  for (std::size_t i = 0; i < a->uncertainties.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a->uncertainties[i]), std::bit_cast<std::uint64_t>(b->uncertainties[i])) << i;
  }
}

// Twelve toys on the pool equal four runs of three toys, which take the
// calling thread (fewer toys than workers).
TEST(ToyFitStudy, SameResultsWithAnyNumberOfWorkers) {
  core::configure_thread_pool(4, false);
  ASSERT_EQ(core::pool_size(), 4u);
  const UnbinnedModel m = study_model();
  const std::vector<double> gen = m.parameter_init();
  ToyFitConfig config;
  config.max_retries = 2;
  config.jitter_scale = 0.1;
  config.with_uncertainties = true;
  const ToyFitBatch all = inference::collect_toy_fits_parallel(m, gen, {1000, 0, 12}, std::nullopt, config);
  ASSERT_EQ(all.results.size(), 12u);
  EXPECT_TRUE(all.nominal_converged);
  EXPECT_GT(all.sample_seconds, 0.0);
  EXPECT_GT(all.fit_seconds, 0.0);
  for (std::uint64_t part = 0; part < 4; ++part) {
    const ToyFitBatch three = inference::collect_toy_fits_parallel(m, gen, {1000, 3 * part, 3},
                                                                   std::span<const double>(all.warm_start), config);
    for (std::size_t i = 0; i < 3; ++i) expect_same(three.results[i], all.results[3 * part + i]);
  }
  for (const auto& r : all.results) {
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->converged);
    if (r->parameters[3] == 0.0) {
      // A toy whose signal yield ends on its bound 0 with the NLL falling
      // below it holds the yield there, and says so in its result; the
      // peak's position and width then change nothing and have no
      // uncertainty.
      const auto said = [&](const std::string& text) {
        return std::any_of(r->warnings.begin(), r->warnings.end(),
                           [&](const std::string& w) { return w.find(text) != std::string::npos; });
      };
      EXPECT_TRUE(said("parameter 'nu_s' ends on its lower bound 0"));
      for (const std::size_t i : {0u, 1u}) {
        EXPECT_TRUE(std::isnan(r->uncertainties[i])) << i;
        EXPECT_TRUE(said("parameter '" + std::string(i == 0 ? "mu" : "sigma") + "' does not change the likelihood"));
      }
    } else {
      EXPECT_GT(r->uncertainties[3], 0.0);
    }
  }
}

// Seed 5, toy 2: generated from the stream toy_seed(5, 2), fitted from the warm
// start.
TEST(ToyFitStudy, ToySeedsAndPlainFits) {
  const UnbinnedModel m = study_model();
  const std::vector<double> gen = m.parameter_init();
  const std::vector<double> warm = {5.1, 0.9, -0.25, 38.0, 150.0};
  const ToyFitConfig config;
  const ToyFitBatch b = inference::collect_toy_fits_parallel(m, gen, {5, 0, 3}, std::span<const double>(warm), config);
  EXPECT_EQ(b.warm_start, warm);
  EXPECT_TRUE(b.nominal_converged);
  const auto toy = value_or_throw(m.generate_toy(gen, qx::core::rng::toy_seed(5, 2)));
  const auto direct = inference::fit_minimum_from(config.optimizer, toy, warm);
  ASSERT_TRUE(direct);
  ASSERT_TRUE(b.results[2]);
  EXPECT_EQ(b.results[2]->parameters, direct->parameters);
  EXPECT_EQ(b.results[2]->nll, direct->fval);
  // A plain minimum search reports no uncertainties and NaN diagnostics.
  EXPECT_EQ(b.results[2]->uncertainties, std::vector<double>(5, 0.0));
  EXPECT_FALSE(b.results[2]->covariance);
  EXPECT_TRUE(std::isnan(b.results[2]->edm));
}

// Without retries a non-converged first fit is the result; retries can only
// lower the NLL of a toy that never converges.
TEST(ToyFitStudy, Retries) {
  const UnbinnedModel m = study_model();
  const std::vector<double> gen = m.parameter_init();
  const std::vector<double> warm = {3.0, 2.5, 0.5, 10.0, 400.0};
  ToyFitConfig stuck;
  stuck.optimizer.max_iter = 1;
  const ToyFitBatch once = inference::collect_toy_fits_parallel(m, gen, {11, 0, 3}, std::span<const double>(warm), stuck);
  stuck.max_retries = 3;
  stuck.jitter_scale = 0.3;
  const ToyFitBatch again = inference::collect_toy_fits_parallel(m, gen, {11, 0, 3}, std::span<const double>(warm), stuck);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(once.results[i]);
    ASSERT_TRUE(again.results[i]);
    EXPECT_FALSE(once.results[i]->converged);
    EXPECT_LE(again.results[i]->nll, once.results[i]->nll);
  }
}

struct CountingRng {
  std::uint64_t next_u64() {
    ++draws;
    return bits;
  }
  std::uint64_t bits = 0x8000000000000000ull;  // u = 0.5
  int draws = 0;
};

// Only parameters with a finite positive bound width draw; the jitter spans
// the given scale (an uncertainty), else a fraction of the value, else of the
// width, never more than the fraction of the width, and never leaves the box.
TEST(ToyFitStudy, RetryJitterFollowsTheParametersScale) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> v{1.0, 2.0, 3.0, 5000.0, 0.0, 0.9, 0.02};
  const std::vector<inference::Bound> b{{0.0, inf},  {2.0, 2.0}, {5.0, 1.0}, {0.0, 1e7},
                                        {-5.0, 5.0}, {0.0, 1.0}, {0.005, 0.1}};
  const std::vector<double> scales{1.0, 1.0, 1.0, 70.0, nan, 0.0, 0.003};
  const auto w = inference::retry_jitter_widths(v, b, scales, 0.1);
  const std::vector<double> want{0.0, 0.0, 0.0, 70.0, 1.0, 0.09, 0.003};
  ASSERT_EQ(w.size(), want.size());
  for (std::size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], want[i], 1e-15) << i;

  CountingRng mid;
  EXPECT_EQ(inference::jitter_start(v, b, w, mid), v);  // u = 0.5 leaves every value
  EXPECT_EQ(mid.draws, 4);
  CountingRng top;
  top.bits = ~0ull;  // u just below 1
  const auto hi = inference::jitter_start(v, b, w, top);
  EXPECT_NEAR(hi[3], 5070.0, 1e-9);  // a yield moves by its uncertainty, not by 1e6
  EXPECT_NEAR(hi[4], 1.0, 1e-12);
  EXPECT_NEAR(hi[5], 0.99, 1e-12);
  EXPECT_NEAR(hi[6], 0.023, 1e-12);
  const std::vector<double> edge{0.99, 1.0};
  const std::vector<inference::Bound> unit{{0.0, 1.0}, {0.0, 1.0}};
  const auto clamped = inference::jitter_start(edge, unit, std::vector<double>{0.1, 0.1}, top);
  EXPECT_EQ(clamped[0], 1.0);
  EXPECT_EQ(clamped[1], 1.0);
}

// A retry is kept only when it improves on the best attempt: a converged
// fit at a higher NLL is another minimum, a converged one at the same NLL
// within rounding replaces a non-converged best.
TEST(ToyFitStudy, RetryKeptOnlyWhenItImproves) {
  using inference::improves;
  EXPECT_TRUE(improves(-10.0, false, -9.0, false, 1e-6));
  EXPECT_FALSE(improves(-8.0, true, -9.0, false, 1e-6));   // a garbage minimum
  EXPECT_TRUE(improves(-9.0 + 5e-7, true, -9.0, false, 1e-6));
  EXPECT_FALSE(improves(-9.0 + 5e-7, true, -9.0, true, 1e-6));
  EXPECT_FALSE(improves(std::nan(""), true, -9.0, false, 1e-6));
  EXPECT_TRUE(improves(-9.0, false, std::nan(""), false, 1e-6));
}

// A failing fit to the observed data leaves the model's initial values as
// the start and nominal_converged false; failing generations are the toys'
// results and add no time.
TEST(ToyFitStudy, FailuresStayWithTheirToys) {
  std::vector<double> zero(200, 0.0);
  const UnbinnedModel broken = study_model(zero);
  const ToyFitBatch b =
      inference::collect_toy_fits_parallel(broken, broken.parameter_init(), {3, 0, 2}, std::nullopt, ToyFitConfig{});
  EXPECT_FALSE(b.nominal_converged);
  EXPECT_EQ(b.warm_start, broken.parameter_init());
  EXPECT_TRUE(b.results[0]);  // toys carry no weights

  const std::vector<double> short_point = {5.0, 1.0};
  const ToyFitBatch failed =
      inference::collect_toy_fits_parallel(broken, short_point, {3, 0, 5}, std::span<const double>(short_point), {});
  ASSERT_EQ(failed.results.size(), 5u);
  for (const auto& r : failed.results) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Validation error: parameter length mismatch: expected 5, got 2");
  }
  EXPECT_EQ(failed.sample_seconds, 0.0);
  EXPECT_EQ(failed.fit_seconds, 0.0);
}

// The engine's toy-based CLs test takes the unbinned model as it is: the
// same CLs on every run, within [0, 1], from ensembles drawn by the model.
TEST(ToyHypotest, UnbinnedModelThroughTheEngine) {
  const UnbinnedModel m = study_model();
  auto a = inference::hypotest_toys_unbinned(inference::OptimizerConfig{}, m, 30.0, 40, 9);
  ASSERT_TRUE(a) << a.error().to_string();
  auto b = inference::hypotest_toys_unbinned(inference::OptimizerConfig{}, m, 30.0, 40, 9);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->cls, b->cls);
  EXPECT_EQ(a->q_obs, b->q_obs);
  EXPECT_GE(a->cls, 0.0);
  EXPECT_LE(a->cls, 1.0);
  EXPECT_EQ(a->n_toys.b, 40u);
  EXPECT_EQ(a->n_error.b + a->n_error.sb, 0u);
}

}  // namespace
}  // namespace qx::unbinned
