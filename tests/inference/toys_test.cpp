// Toy-based CLs: the Poisson toys, the order statistics, the fits of one toy
// and the full test, including its independence of the number of workers
// (checked in child processes, since the pool is sized once per process).
#include "inference/toys.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>

#include "binned_fixture.hpp"
#include "core/rng/chacha.hpp"
#include "core/rng/poisson.hpp"
#include "inference/histfactory.hpp"

// POSIX leaves this declaration to the program; it has to stand at global scope to name the C
// library's variable, which run_child copies.
extern char** environ;

namespace qx::inference {
namespace {

constexpr double kToysNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kToysInf = std::numeric_limits<double>::infinity();

TEST(PoissonToy, DegenerateRatesDrawNothingAndSeedsRepeat) {
  // Zero, negative, NaN and infinite rates each give a count of 0 instead of an error.
  const std::vector<double> rates{0.0, -1.0, kToysNaN, kToysInf};
  auto t = generate_poisson_toy(rates, 7);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (std::vector<double>{0, 0, 0, 0}));

  // The degenerate rates stand before and between the good ones, so a random number spent on them
  // would shift the counts that follow.
  const std::vector<double> mixed{0.0, 11.99, kToysNaN, 12.0, 300.0};
  auto a = generate_poisson_toy(mixed, 42);
  auto b = generate_poisson_toy(mixed, 42);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // The same draws as the stream's own sampler, rate by rate, skipping the degenerate ones.
  core::rng::ChaCha12 rng(42);
  // Each call advances rng, so these three must stay in the order of the rates.
  EXPECT_EQ((*a)[1], *core::rng::poisson_count(rng, 11.99));
  EXPECT_EQ((*a)[3], *core::rng::poisson_count(rng, 12.0));
  EXPECT_EQ((*a)[4], *core::rng::poisson_count(rng, 300.0));

  // Finite, but above the largest 64-bit unsigned integer (about 1.8e19): this rate is an error,
  // unlike the infinite one above.
  const std::vector<double> huge{2e19};
  EXPECT_FALSE(generate_poisson_toy(huge, 1));
}

TEST(OrderStatistics, TailFractionAndQuantile) {
  const std::vector<double> v{1, 2, 3};
  // The fraction is (values at or above x, plus 1) / (n + 1): for x = 2 that is (2 + 1) / 4. It
  // therefore stays above 0 even past the largest value, 1/4 for x = 4; the empty sample is a
  // separate case and gives 0.
  EXPECT_EQ(tail_fraction(v, 2.0), 0.75);
  EXPECT_EQ(tail_fraction(v, 0.0), 1.0);
  EXPECT_EQ(tail_fraction(v, 4.0), 0.25);
  EXPECT_EQ(tail_fraction(std::vector<double>{}, 1.0), 0.0);
  const std::vector<double> w{1, 2, 3, 4};
  // Linear interpolation at position p (n - 1): p = 0.5 gives 1.5, halfway between 2 and 3, and p
  // = 1/3 gives position 1, the value 2 itself.
  EXPECT_EQ(quantile_sorted(w, 0.5), 2.5);
  EXPECT_EQ(quantile_sorted(w, 0.0), 1.0);
  EXPECT_EQ(quantile_sorted(w, 1.0), 4.0);
  EXPECT_EQ(quantile_sorted(w, 1.0 / 3.0), 2.0);
  EXPECT_TRUE(std::isnan(quantile_sorted(std::vector<double>{}, 0.5)));
}

TEST(ToyFitTest, MuHatAboveTestValueNeedsOneFit) {
  const auto model = testing::small_model();
  const auto init = model.parameter_init();
  const auto bounds = model.parameter_bounds();
  auto fixed = bounds;
  // Equal lower and upper bounds hold the POI. They must be set to the same value as the mu passed
  // to toy_fit.
  fixed[0] = {0.1, 0.1};
  auto r = toy_fit(OptimizerConfig{}, model, 0, 0.1, init, bounds, fixed);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_GT(r->mu_hat, 0.1);
  EXPECT_EQ(r->q_mu, 0.0);
  // The flag is true although q_mu is 0 here, so a toy with mu_hat above the test value is not
  // counted as non-converged.
  EXPECT_TRUE(r->converged_fixed);

  // Now the held value lies above mu_hat, so the conditional minimum is higher than the free one
  // and q_mu is positive.
  fixed[0] = {3.0, 3.0};
  auto q = toy_fit(OptimizerConfig{}, model, 0, 3.0, init, bounds, fixed);
  ASSERT_TRUE(q);
  EXPECT_GT(q->q_mu, 0.0);
}

// Both fits of a toy, binned or unbinned, follow one retry rule: a search
// that does not converge is run again with smooth bounds from where it
// ended, and the better attempt is kept. Scripted searches: each fit's
// first attempt stops short; the smooth retry reaches a lower minimum.
TEST(ToyFitTest, BothFitsRetryWithSmoothBoundsWhenNotConverged) {
  // Stands in for a minimizer: it returns its start unchanged as the parameters and logs the
  // bounds mode of each call, so smooth_seen gives both the number and the order of the attempts.
  struct Script {
    std::vector<bool> smooth_seen;
    double low;  // the NLL the smooth retry reaches
    CoreResult<OptimizationResult> operator()(const OptimizerConfig& settings, std::span<const double> from) {
      smooth_seen.push_back(settings.smooth_bounds);
      OptimizationResult r;
      r.parameters.assign(from.begin(), from.end());
      r.converged = settings.smooth_bounds;
      r.fval = settings.smooth_bounds ? low : low + 1.0;
      return r;
    }
  };
  Script free_search{{}, 10.0}, fixed_search{{}, 12.0};
  const std::vector<double> start = {0.5, 1.0};
  // mu_hat stays at the start value 0.5, below mu = 1, so q_mu is not cut to 0. std::ref lets the
  // calls write to these two objects, whose logs are read below.
  auto r = detail::fit_toy_pair(OptimizerConfig{}, 0, 1.0, start, std::ref(free_search), std::ref(fixed_search));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(free_search.smooth_seen, (std::vector<bool>{false, true}));
  EXPECT_EQ(fixed_search.smooth_seen, (std::vector<bool>{false, true}));
  EXPECT_TRUE(r->converged_free);
  EXPECT_TRUE(r->converged_fixed);
  // This check is needed beside q_mu: the first attempts end at 11 and 13, which also give 2 (13 -
  // 11) = 4. If only one fit were retried, q_mu would be 6 or 2.
  EXPECT_EQ(r->nll_hat, 10.0);
  EXPECT_EQ(r->q_mu, 4.0);  // 2 (12 - 10)

  // A search that converges at once runs once.
  Script at_once{{}, 3.0};
  OptimizerConfig smooth;
  // The script converges only with smooth bounds, so switching them on from the outset makes its
  // first attempt succeed.
  smooth.smooth_bounds = true;
  auto once = minimum_with_retries(smooth, std::ref(at_once), start);
  ASSERT_TRUE(once);
  EXPECT_EQ(at_once.smooth_seen, (std::vector<bool>{true}));
}

TEST(HypotestToys, ArgumentErrors) {
  const auto model = testing::small_model();
  auto r = hypotest_toys(OptimizerConfig{}, model, 1.0, 0, 1, false);
  EXPECT_EQ(r.error().payload_text(), "n_toys must be > 0");
  auto no_poi = model;
  no_poi.set_poi_index(std::nullopt);
  EXPECT_EQ(hypotest_toys(OptimizerConfig{}, no_poi, 1.0, 10, 1, false).error().payload_text(), "No POI defined");
}

TEST(HypotestToys, AgreesWithAsymptoticsAndBandIsOrdered) {
  const auto model = testing::small_model();
  auto toys = hypotest_toys(OptimizerConfig{}, model, 2.0, 300, 11, true);
  ASSERT_TRUE(toys) << toys.error().to_string();
  auto ctx = HistFactoryCLsContext::create(OptimizerConfig{}, model);
  ASSERT_TRUE(ctx);
  auto asym = ctx->hypotest(OptimizerConfig{}, 2.0);
  ASSERT_TRUE(asym);
  // q_obs and mu_hat come from fits to the observed data, so they agree closely; CLs is estimated
  // from 300 toys and carries their statistical scatter, hence the wide tolerance.
  EXPECT_NEAR(toys->q_obs, asym->q_mu, 1e-6);
  EXPECT_NEAR(toys->mu_hat, asym->mu_hat, 1e-4);
  EXPECT_NEAR(toys->cls, asym->cls, 0.05);
  EXPECT_EQ(toys->n_toys.b, 300u);
  EXPECT_EQ(toys->n_toys.sb, 300u);
  ASSERT_TRUE(toys->expected_set);
  for (std::size_t k = 0; k + 1 < 5; ++k) EXPECT_LE((*toys->expected_set)[k], (*toys->expected_set)[k + 1]);

  // Count mode gives the same CLs as sample mode for the same toys.
  auto counts = hypotest_toys(OptimizerConfig{}, model, 2.0, 300, 11, false);
  ASSERT_TRUE(counts);
  EXPECT_FALSE(counts->expected_set);
  // Exact equality is right here: the same seed draws the same toys, and the two modes differ in
  // whether the statistics are kept or just counted.
  EXPECT_EQ(counts->cls, toys->cls);
  EXPECT_EQ(counts->clb, toys->clb);
}

// ---- worker-count independence ----

std::string run_child(int threads) {
  // Starts this same test binary with only ToyThreads.Child selected and returns the RESULT line
  // it prints. On failure the returned text does not begin with RESULT, which is how the caller
  // tells the two apart.
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions run in the child in the order they were added, before the new program starts:
  // its stdout becomes the pipe's write end.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=ToyThreads.Child";
  char* argv[] = {self.data(), filter.data(), nullptr};
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  // The variable goes into the copy only, so the parent's own environment stays without it and its
  // tests do not take themselves for the child.
  env_store.push_back("QX_TOY_CHILD_THREADS=" + std::to_string(threads));
  // Pointers are taken only after env_store is complete, since a later push_back could move the
  // strings. The list must end in a null pointer.
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write end before reading; otherwise read would never report end of
  // file and the loop would hang.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  if (rc != 0) return "spawn failed";
  int status = 0;
  // Waiting comes after the pipe is drained, because a child blocked on a full pipe would never
  // exit.
  waitpid(pid, &status, 0);
  const auto at = out.find("RESULT ");
  // A child whose assertion fails returns before it prints, and ends up here.
  if (at == std::string::npos) return "no result";
  return out.substr(at, out.find('\n', at) - at);
}

TEST(ToyThreads, Child) {
  const char* threads = std::getenv("QX_TOY_CHILD_THREADS");
  if (!threads) GTEST_SKIP() << "runs only as the child of ToyThreads.SameResultForOneTwoEightWorkers";
  // Must come before the first toy run, because the pool keeps the size it starts with.
  core::configure_thread_pool(static_cast<unsigned>(std::atoi(threads)), false);
  const auto model = testing::small_model();
  auto s = hypotest_toys(OptimizerConfig{}, model, 1.5, 100, 2024, true);
  auto c = hypotest_toys(OptimizerConfig{}, model, 1.5, 100, 2024, false);
  ASSERT_TRUE(s && c);
  // %a prints a double exactly in hexadecimal, so comparing the lines as text compares results to
  // the last bit. The line must start with "RESULT " and end in a newline, the marks run_child
  // cuts at.
  std::printf("RESULT %a %a %a %a %llu %llu %a %a %a %a %a\n", s->cls, s->clsb, s->clb, c->cls,
              static_cast<unsigned long long>(s->n_nonconverged.b + s->n_error.sb),
              static_cast<unsigned long long>(c->n_nonconverged.sb + c->n_error.b), (*s->expected_set)[0],
              (*s->expected_set)[1], (*s->expected_set)[2], (*s->expected_set)[3], (*s->expected_set)[4]);
  std::fflush(stdout);
}

TEST(ToyThreads, SameResultForOneTwoEightWorkers) {
  // Keeps a child process from starting children of its own.
  if (std::getenv("QX_TOY_CHILD_THREADS")) GTEST_SKIP();
  const std::string one = run_child(1);
  // Without this check, two children failing with the same message would compare equal and pass.
  ASSERT_EQ(one.rfind("RESULT ", 0), 0u) << one;
  EXPECT_EQ(run_child(2), one);
  EXPECT_EQ(run_child(8), one);
}

}  // namespace
}  // namespace qx::inference

// ---- the instance for models that draw their own toys ----
#include "counting_model.hpp"

namespace qx::inference {
namespace {

using testing::CountingModel;

TEST(HypotestToysGeneric, BoundsChecksAndEmptyEnsembles) {
  CountingModel m({5.0}, {10.0}, {15.0});
  auto out = hypotest_toys_generic(OptimizerConfig{}, m, 11.0, 10, 1, false);
  EXPECT_EQ(out.error().payload_text(), "mu_test out of POI bounds: mu_test=11 not in [0, 10]");
  CountingModel shifted = m;
  // The start moves inside the narrowed bounds and mu_test = 1 is valid too, which leaves the
  // excluded mu = 0 as the cause of the error.
  shifted.mutable_parameters()[0].bounds = {0.5, 10.0};
  shifted.mutable_parameters()[0].init = 1.0;
  EXPECT_EQ(hypotest_toys_generic(OptimizerConfig{}, shifted, 1.0, 10, 1, false).error().payload_text(),
            "toy-based CLs requires mu=0 within POI bounds, got POI bounds [0.5, 10]");
  // Unlike hypotest_toys, these entry points do not reject zero toys as an argument; they fail
  // afterwards on the empty ensembles, each with its own message.
  EXPECT_EQ(hypotest_toys_unbinned(OptimizerConfig{}, m, 1.0, 0, 1).error().payload_text(),
            "All toys failed: b_only_valid=0 sb_valid=0");
  EXPECT_EQ(hypotest_toys_unbinned_with_expected(OptimizerConfig{}, m, 1.0, 0, 1).error().payload_text(),
            "Toy ensembles are empty after filtering errors: b_only=0 sb=0");
}

TEST(HypotestToysGeneric, SeedsAndCountsForCountingExperiment) {
  const CountingModel m({5.0}, {10.0}, {15.0});
  auto r = hypotest_toys_unbinned_with_expected(OptimizerConfig{}, m, 3.0, 200, 7);
  ASSERT_TRUE(r) << r.error().to_string();
  const auto& [res, band] = *r;
  // The observed 15 equals 10 + 5 mu at mu = 1, well below the tested 3, so q_obs is positive.
  EXPECT_NEAR(res.mu_hat, 1.0, 1e-5);
  EXPECT_GT(res.q_obs, 0.0);
  EXPECT_EQ(res.n_toys.b, 200u);
  EXPECT_GT(res.cls, 0.0);
  EXPECT_LT(res.cls, 0.2);
  for (std::size_t k = 0; k + 1 < 5; ++k) EXPECT_LE(band[k], band[k + 1]);
  // Same seed, same answer; count mode agrees with sample mode.
  auto again = hypotest_toys_unbinned(OptimizerConfig{}, m, 3.0, 200, 7);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->cls, res.cls);
  EXPECT_FALSE(again->expected_set);
}

}  // namespace
}  // namespace qx::inference

namespace qx::inference {
namespace {

// A toy whose free or conditional fit did not converge is counted as such
// and kept out of the tail counts and the sample, like a failed toy; only
// finite statistics of converged fits are compared with q_obs.
TEST(ToyEnsembles, NonConvergedFitsStayOutOfTheDistribution) {
  // The first field is the statistic, the last two the flags of the free and the conditional fit.
  // Against q_obs = 2, only 3.0 and 0.5 are valid and only 3.0 is in the tail; 5.0 and 4.0 would
  // raise the tail count to 3 if their flags were ignored. The empty entry and the NaN both count
  // as errors.
  const std::vector<std::optional<ToyFit>> toys = {
      ToyFit{3.0, 0.0, 0.0, true, true},
      ToyFit{5.0, 0.0, 0.0, true, false},
      ToyFit{4.0, 0.0, 0.0, false, true},
      ToyFit{0.5, 0.0, 0.0, true, true},
      std::nullopt,
      ToyFit{std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0, true, true},
  };
  // Both collectors receive toys through this callback, one call per toy with its index, so they
  // can be fed the same fixed list.
  auto run = [&](auto&& emit) {
    for (std::size_t i = 0; i < toys.size(); ++i) emit(i, toys[i]);
  };
  const ToyEnsembleCounts c = detail::count_toys(run, 2.0);
  EXPECT_EQ(c.n_valid, 2u);
  EXPECT_EQ(c.n_at_or_above, 1u);
  EXPECT_EQ(c.n_nonconverged, 2u);
  EXPECT_EQ(c.n_error, 2u);
  const ToyEnsembleSample s = detail::sample_toys(run, toys.size());
  // The sample keeps the order of the toys and is not sorted.
  EXPECT_EQ(s.q_values, (std::vector<double>{3.0, 0.5}));
  EXPECT_EQ(s.n_nonconverged, 2u);
  EXPECT_EQ(s.n_error, 2u);
}

}  // namespace
}  // namespace qx::inference
