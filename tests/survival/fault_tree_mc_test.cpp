// Fault-tree Monte Carlo: closed-form probabilities at 10^6 scenarios,
// counter-based streams (same counts for any chunk size and worker count),
// validation, and evaluation of gates listed before their children.
#include "survival/fault_tree_mc.hpp"

#include <gtest/gtest.h>

#include <oneapi/tbb/global_control.h>

#include <cmath>
#include <numbers>

#include "core/parallel.hpp"

namespace qx::survival {
namespace {

// The index counts entries of the spec's failure modes, not nodes: in a tree whose component nodes
// are listed out of order, comp(0) may well stand at node 3.
FaultTreeNode comp(std::uint64_t i) { return ComponentNode{i}; }
// Children are positions in the spec's node list, so reordering the nodes means renumbering every
// gate's children and the top event.
FaultTreeNode gate(Gate g, std::vector<std::uint64_t> children) { return GateNode{g, std::move(children)}; }

// The fixed default seed makes each run repeatable, so even the statistical checks give the same
// result every time. Gtest builds the streamed message only on failure, so r.error() is not
// touched when the run succeeded.
FaultTreeMcResult run(const FaultTreeSpec& spec, std::uint64_t n, std::uint64_t chunk = 0, std::uint64_t seed = 42) {
  auto r = fault_tree_monte_carlo(spec, n, seed, chunk);
  EXPECT_TRUE(r) << r.error().to_string();
  return *r;
}

TEST(FaultTreeMc, SplitMixConstants) {
  // Pins the mixer to an exact output. Tests below compare counts exactly, and a changed mixer
  // would move the draws behind them.
  EXPECT_EQ(qx::core::rng::splitmix64(0), 0xe220a8397b1dcdafull);
  EXPECT_GE(splitmix_uniform(0), 0.0);
  // The upper bound is strict because a component with probability 1 has to fail in every
  // scenario; under a test of the form q > u, a draw of exactly 1 would let it survive.
  EXPECT_LT(splitmix_uniform(~std::uint64_t{0}), 1.0);
}

// Each estimate within 4 standard errors of its closed form.
TEST(FaultTreeMc, ClosedFormsAtOneMillionScenarios) {
  const std::vector<FailureMode> three{Bernoulli{0.3}, Bernoulli{0.5}, Bernoulli{0.7}};
  const double p[] = {0.3, 0.5, 0.7};
  // With these inputs and3 is 0.105, or3 is 1 - 0.7 * 0.5 * 0.3 = 0.895, and two_of_three is 0.045
  // + 0.105 + 0.245 + 0.105 = 0.5. The last term, all three failing, also satisfies a 2-of-3 vote.
  const double and3 = p[0] * p[1] * p[2];
  const double or3 = 1 - (1 - p[0]) * (1 - p[1]) * (1 - p[2]);
  const double two_of_three = p[0] * p[1] * (1 - p[2]) + p[0] * (1 - p[1]) * p[2] + (1 - p[0]) * p[1] * p[2] + and3;
  const double weibull = 1 - std::exp(-std::pow(50.0 / 100.0, 1.5));
  // E[logistic(mu + sigma z)] by the trapezoid rule over the normal density.
  double uncertain = 0.0;
  // The points are cell midpoints from -7.9995 to 7.9995 in steps of 0.001. The normal mass beyond
  // 8 is about 1e-15, far below the sampling error this value is compared with.
  for (int i = -8000; i < 8000; ++i) {
    const double z = (i + 0.5) * 1e-3;
    uncertain += 1e-3 * std::exp(-z * z / 2) / std::sqrt(2 * std::numbers::pi) / (1 + std::exp(-(-1.0 + 0.8 * z)));
  }
  struct Case {
    const char* name;
    FaultTreeSpec spec;
    double expected;
  } cases[] = {
      {"and", {three, {comp(0), comp(1), comp(2), gate(GateAnd{}, {0, 1, 2})}, 3}, and3},
      {"inhibit", {three, {comp(0), comp(1), gate(GateInhibit{}, {0, 1})}, 2}, p[0] * p[1]},
      {"or", {three, {comp(0), comp(1), comp(2), gate(GateOr{}, {0, 1, 2})}, 3}, or3},
      {"2-of-3", {three, {comp(0), comp(1), comp(2), gate(GateVoting{2}, {0, 1, 2})}, 3}, two_of_three},
      {"weibull", {{WeibullMission{1.5, 100.0, 50.0}}, {comp(0)}, 0}, weibull},
      {"uncertain", {{BernoulliUncertain{-1.0, 0.8}}, {comp(0)}, 0}, uncertain},
  };
  for (const auto& c : cases) {
    const auto r = run(c.spec, 1000000, 100000);
    // Binomial standard error of a proportion: for the And case sqrt(0.105 * 0.895 / 1e6) is about
    // 3.1e-4, so the estimate may be off by about 1.2e-3.
    const double se = std::sqrt(c.expected * (1 - c.expected) / 1e6);
    EXPECT_NEAR(r.p_failure, c.expected, 4 * se) << c.name;
    EXPECT_EQ(r.n_scenarios, 1000000u);
  }
}

// The engine's counts equal the model's rule applied scenario by scenario:
// component j fails when its uniform U(s ^ (j + 2) * golden) meets its test.
TEST(FaultTreeMc, CountsFollowTheScenarioStreamExactly) {
  constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ull;
  // Shapes run from 0.5 to 5000, where pow(-log(u), 1/k) is squeezed towards 1 and rounding
  // decides close calls. The last two modes are equal on purpose: they share the scenario's normal
  // draw but use different uniforms.
  const std::vector<FailureMode> modes{WeibullMission{0.5, 30.0, 2.0},  WeibullMission{1.5, 100.0, 50.0},
                                       WeibullMission{20.0, 10.0, 9.9}, WeibullMission{5000.0, 1.0, 1.0},
                                       BernoulliUncertain{-1.0, 0.8},   BernoulliUncertain{-1.0, 0.8}};
  for (std::size_t j = 0; j < modes.size(); ++j) {
    // All modes stay in the spec although the tree holds one node, because the component's index j
    // selects its stream. Passing only modes[j] would make it component 0 and change the draws.
    const FaultTreeSpec spec{modes, {comp(j)}, 0};
    const std::uint64_t n = 200000;
    std::uint64_t expected = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      // The seed 9 must match the one given to run below. A scenario's seed comes from the run
      // seed and the scenario index alone, which is what makes the counts independent of chunking.
      const std::uint64_t s = qx::core::rng::fault_tree_scenario_seed(9, i);
      const double u = splitmix_uniform(s ^ ((j + 2) * kGolden));
      if (const auto* w = std::get_if<WeibullMission>(&modes[j])) {
        // Inverts the Weibull survival function to get a failure time. For mode 0, u = 0.8 gives
        // 30 * 0.2231^2 = 1.49, within the mission time 2, so it fails; u = 0.7 gives 3.82 and it
        // survives.
        expected += w->mission_time >= w->lambda * std::pow(-std::log(u), 1.0 / w->k);
      } else {
        const auto& b = std::get<BernoulliUncertain>(modes[j]);
        // Box-Muller on two uniforms that do not involve j, so all uncertain components of a
        // scenario see the same z. The floor 1e-300 keeps the logarithm finite when the first
        // uniform is 0.
        const double z = std::sqrt(-2.0 * std::log(std::max(splitmix_uniform(s), 1e-300))) *
                         std::cos(2.0 * std::numbers::pi * splitmix_uniform(s ^ kGolden));
        const double x = b.mu + b.sigma * z;
        // Both branches are the same logistic function; choosing by sign keeps exp from
        // overflowing for large |x|.
        const double q = x >= 0 ? 1.0 / (1.0 + std::exp(-x)) : std::exp(x) / (1.0 + std::exp(x));
        expected += q > u;
      }
    }
    EXPECT_EQ(run(spec, n, 0, 9).n_top_failures, expected) << j;
  }
}

TEST(FaultTreeMc, CountsDoNotDependOnChunksOrWorkers) {
  core::configure_thread_pool(4, false);
  // Component 0 feeds the Or gate and the vote directly, so its failure alone gives two votes and
  // fails the top event. Gates must therefore cope with shared children.
  const FaultTreeSpec spec{{Bernoulli{0.2}, BernoulliUncertain{0.0, 1.0}, WeibullMission{2.0, 10.0, 6.0}},
                           {comp(0), comp(1), comp(2), gate(GateOr{}, {0, 1}), gate(GateVoting{2}, {3, 2, 0})},
                           4};
  const auto base = run(spec, 100003, 0, 7);
  // 100003 leaves remainders 1, 3 and 12 for chunks of 7, 1000 and 99991, so a short last chunk is
  // covered too.
  for (std::uint64_t chunk : {1ull, 7ull, 1000ull, 99991ull}) {
    const auto r = run(spec, 100003, chunk, 7);
    EXPECT_EQ(r.n_top_failures, base.n_top_failures) << chunk;
    EXPECT_EQ(r.component_importance, base.component_importance) << chunk;
    EXPECT_EQ(r.n_scenarios, 100003u);
  }
  // Caps TBB at one thread until this object is destroyed at the end of the test.
  tbb::global_control serial(tbb::global_control::max_allowed_parallelism, 1);
  EXPECT_EQ(run(spec, 100003, 1000, 7).n_top_failures, base.n_top_failures);
}

// A gate listed before its children (or children after it) is evaluated
// after them: same counts as the tree in children-first order, for any chunk
// size. A cycle is refused.
TEST(FaultTreeMc, GatesBeforeChildrenAndCycles) {
  const std::vector<FailureMode> modes{Bernoulli{0.4}, Bernoulli{0.6}};
  const FaultTreeSpec ordered{modes, {comp(0), comp(1), gate(GateAnd{}, {0, 1}), gate(GateOr{}, {2, 0})}, 3};
  // The same tree with nodes renumbered: the Or gate at node 0 reads the And gate at 1 and
  // component 0 at 3. Counts can match exactly because draws follow component indexes, not node
  // positions.
  const FaultTreeSpec reversed{modes, {gate(GateOr{}, {1, 3}), gate(GateAnd{}, {3, 2}), comp(1), comp(0)}, 0};
  auto order = fault_tree_evaluation_order(ordered);
  EXPECT_EQ(*order, (std::vector<std::size_t>{0, 1, 2, 3}));
  const auto a = run(ordered, 50000, 1);
  for (std::uint64_t chunk : {1ull, 5000ull, 0ull}) {
    const auto b = run(reversed, 50000, chunk);
    EXPECT_EQ(b.n_top_failures, a.n_top_failures) << chunk;
  }
  // Nodes 1 and 2 refer to each other. The message names the edge from 2 back to 1, which closes
  // the loop when it is entered at node 1.
  const FaultTreeSpec cycle{modes, {comp(0), gate(GateOr{}, {0, 2}), gate(GateAnd{}, {1})}, 1};
  EXPECT_EQ(fault_tree_monte_carlo(cycle, 10, 1, 0).error().to_string(),
            "Validation error: node 2 references child 1 which depends on it (cycle)");
  const FaultTreeSpec self{modes, {gate(GateOr{}, {0})}, 0};
  EXPECT_EQ(validate_fault_tree(self).error().to_string(),
            "Validation error: node 0 references child 0 which depends on it (cycle)");
}

TEST(FaultTreeMc, ValidationMessages) {
  const std::vector<FailureMode> one{Bernoulli{0.5}};
  // Some rows break two rules and so fix the order of the checks: the third has both a bad top
  // event and a bad component, and the top event is reported.
  struct Case {
    FaultTreeSpec spec;
    const char* message;
  } cases[] = {
      {{one, {}, 0}, "nodes must be non-empty"},
      {{one, {comp(0)}, 1}, "top_event 1 out of range (n_nodes=1)"},
      {{one, {comp(3)}, 5}, "top_event 5 out of range (n_nodes=1)"},
      {{one, {comp(0), comp(1)}, 0}, "node 1 references component 1 but only 1 components"},
      {{one, {comp(0), gate(GateAnd{}, {})}, 0}, "node 1 is a gate with no children"},
      {{one, {comp(0), gate(GateOr{}, {0, 4})}, 0}, "node 1 references child 4 but only 2 nodes"},
      {{one, {comp(0), gate(GateInhibit{}, {0})}, 0}, "node 1 is Inhibit gate but has 1 children (must be exactly 2)"},
      {{one, {comp(0), gate(GateInhibit{}, {0, 0, 0})}, 0},
       "node 1 is Inhibit gate but has 3 children (must be exactly 2)"},
      {{one, {comp(0), gate(GateVoting{0}, {0})}, 0}, "node 1 is Voting(k=0) but has 1 children (k must be 1..=n)"},
      {{one, {comp(0), gate(GateVoting{3}, {0, 0})}, 0}, "node 1 is Voting(k=3) but has 2 children (k must be 1..=n)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_fault_tree(c.spec).error().to_string(), std::string("Validation error: ") + c.message);
  }
}

TEST(FaultTreeMc, DegenerateRuns) {
  const FaultTreeSpec sure{{Bernoulli{1.0}}, {comp(0)}, 0};
  const auto s = run(sure, 1000);
  EXPECT_EQ(s.p_failure, 1.0);
  EXPECT_EQ(s.se, 0.0);
  // The exact interval of 1000 events in 1000 scenarios, and of none: the
  // normal one collapsed to a point.
  const double edge = std::pow(0.025, 1.0 / 1000.0);
  // The lower bound solves p^1000 = 0.025, which gives about 0.99632; with no events the upper
  // bound mirrors it.
  EXPECT_NEAR(s.ci_lower, edge, 1e-12);
  EXPECT_EQ(s.ci_upper, 1.0);
  EXPECT_EQ(s.component_importance, std::vector<double>{1.0});
  const FaultTreeSpec never{{Bernoulli{0.0}, Bernoulli{0.5}}, {comp(0), comp(1)}, 0};
  const auto n = run(never, 1000);
  EXPECT_EQ(n.ci_lower, 0.0);
  EXPECT_NEAR(n.ci_upper, 1.0 - edge, 1e-12);
  // Component 1 fails in about half the scenarios, yet its importance is 0 and not NaN, as there
  // is no top failure to attribute.
  EXPECT_EQ(n.component_importance, (std::vector<double>{0.0, 0.0}));
  const auto zero = run(sure, 0);
  EXPECT_EQ(zero.n_scenarios, 0u);
  // Without scenarios the estimate is undefined, while the interval widens to all of [0, 1].
  EXPECT_TRUE(std::isnan(zero.p_failure));
  EXPECT_TRUE(std::isnan(zero.se));
  EXPECT_EQ(zero.ci_lower, 0.0);
  EXPECT_EQ(zero.ci_upper, 1.0);
  EXPECT_EQ(zero.scenarios_per_sec, 0.0);
  // Voting k = 1 is Or and k = n is And, scenario by scenario.
  const std::vector<FailureMode> m{Bernoulli{0.3}, Bernoulli{0.6}};
  for (auto [g, v] :
       {std::pair<Gate, Gate>{GateVoting{1}, GateOr{}}, std::pair<Gate, Gate>{GateVoting{2}, GateAnd{}}}) {
    // Both runs use the default seed and the same component indexes, so they see identical draws
    // and the counts must be equal, not merely close.
    EXPECT_EQ(run({m, {comp(0), comp(1), gate(g, {0, 1})}, 2}, 20000).n_top_failures,
              run({m, {comp(0), comp(1), gate(v, {0, 1})}, 2}, 20000).n_top_failures);
  }
}

}  // namespace
}  // namespace qx::survival
