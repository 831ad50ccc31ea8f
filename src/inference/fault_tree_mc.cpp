// Fault-tree validation, evaluation order and the parallel simulation.
#include "inference/fault_tree_mc.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <string>

#include "core/parallel.hpp"

namespace qx::inference {

using core::CoreError;
using core::CoreResult;

namespace {

// Validates a fault tree and estimates the probability of its top event by simulation. Validation
// yields an order with children before parents, which lets the sampler evaluate a scenario in one
// pass over the nodes. Random numbers are derived from the seed and the scenario index, with no
// generator state carried along, so the counts don't depend on how scenarios are split into
// chunks. Parallel pieces fill their own tallies, which are merged under a lock and then turned
// into the estimate, its interval and the component importances.
constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ull;
constexpr std::uint64_t kDefaultChunk = 10000000;

std::string num(std::uint64_t v) { return std::to_string(v); }

// Must pass before children_first_order or the sampler runs, since both index nodes by child
// without a bounds check. The first broken rule ends the check.
CoreResult<void> check_rules(const FaultTreeSpec& spec) {
  const std::size_t n_nodes = spec.nodes.size();
  if (n_nodes == 0) return core::fail(CoreError::validation("nodes must be non-empty"));
  if (spec.top_event >= n_nodes) {
    return core::fail(CoreError::validation("top_event " + num(spec.top_event) + " out of range (n_nodes=" +
                                            num(n_nodes) + ")"));
  }
  for (std::size_t i = 0; i < n_nodes; ++i) {
    if (const auto* c = std::get_if<ComponentNode>(&spec.nodes[i])) {
      if (c->component >= spec.components.size()) {
        return core::fail(CoreError::validation("node " + num(i) + " references component " + num(c->component) +
                                                " but only " + num(spec.components.size()) + " components"));
      }
      continue;
    }
    const auto& g = std::get<GateNode>(spec.nodes[i]);
    // Without children an And gate would evaluate to true and an Or gate to false, whatever the
    // components do.
    if (g.children.empty()) return core::fail(CoreError::validation("node " + num(i) + " is a gate with no children"));
    for (std::uint64_t child : g.children) {
      if (child >= n_nodes) {
        return core::fail(CoreError::validation("node " + num(i) + " references child " + num(child) + " but only " +
                                                num(n_nodes) + " nodes"));
      }
    }
    if (std::holds_alternative<GateInhibit>(g.gate) && g.children.size() != 2) {
      return core::fail(CoreError::validation("node " + num(i) + " is Inhibit gate but has " +
                                              num(g.children.size()) + " children (must be exactly 2)"));
    }
    if (const auto* v = std::get_if<GateVoting>(&g.gate)) {
      // k = 0 would make the gate fire in each scenario, and k above the child count would make it
      // impossible to fire; with 3 children k may be 1, 2 or 3.
      if (v->k == 0 || v->k > g.children.size()) {
        return core::fail(CoreError::validation("node " + num(i) + " is Voting(k=" + num(v->k) + ") but has " +
                                                num(g.children.size()) + " children (k must be 1..=n)"));
      }
    }
  }
  return {};
}

// Null marks a leaf. Otherwise the pointer refers into the spec, which must outlive its use.
const std::vector<std::uint64_t>* children_of(const FaultTreeNode& node) {
  if (const auto* g = std::get_if<GateNode>(&node)) return &g->children;
  return nullptr;
}

// Post-order of a depth-first walk from every node in index order, children
// in list order; iterative, so deep trees need no deep call stack.
CoreResult<std::vector<std::size_t>> children_first_order(const FaultTreeSpec& spec) {
  // kNew is not yet reached, kOpen is on the stack with children still pending, kDone is already
  // in the order.
  enum : std::uint8_t { kNew, kOpen, kDone };
  const std::size_t n = spec.nodes.size();
  std::vector<std::uint8_t> state(n, kNew);
  std::vector<std::size_t> order;
  order.reserve(n);
  struct Frame {
    std::size_t node;
    std::size_t next_child;
  };
  std::vector<Frame> stack;
  // Starting from each node, not just the top event, puts unreachable nodes in the order too and
  // rejects cycles among them.
  for (std::size_t root = 0; root < n; ++root) {
    if (state[root] != kNew) continue;
    stack.push_back({root, 0});
    state[root] = kOpen;
    while (!stack.empty()) {
      Frame& f = stack.back();
      const auto* children = children_of(spec.nodes[f.node]);
      if (children != nullptr && f.next_child < children->size()) {
        // next_child is advanced before the push below, because push_back may reallocate the stack
        // and leave f dangling.
        const auto child = static_cast<std::size_t>((*children)[f.next_child++]);
        // An open child is an ancestor of this node or the node itself, so the walk has closed a
        // loop. A child that is done is merely shared between gates and is skipped.
        if (state[child] == kOpen) {
          return core::fail(CoreError::validation("node " + num(f.node) + " references child " + num(child) +
                                                  " which depends on it (cycle)"));
        }
        if (state[child] == kNew) {
          state[child] = kOpen;
          stack.push_back({child, 0});
        }
        continue;
      }
      state[f.node] = kDone;
      // Reached only when no child is left, so children come first: a root gate 0 with leaf
      // children 1 and 2 gives 1, 2, 0.
      order.push_back(f.node);
      stack.pop_back();
    }
  }
  return order;
}

// Two equivalent forms keep the argument of exp at or below zero. At x = 800 the second form would
// compute inf / inf, a NaN.
inline double logistic(double x) {
  if (x >= 0.0) return 1.0 / (1.0 + std::exp(-x));
  const double e = std::exp(x);
  return e / (1.0 + e);
}

}  // namespace

// Grows the failure counts when needed, so an empty tally can serve as the accumulator. The
// integer sums give the same total in whatever order pieces are merged.
void FaultTreeTally::add(const FaultTreeTally& other) {
  if (component_failures.size() < other.component_failures.size()) {
    component_failures.resize(other.component_failures.size(), 0);
  }
  for (std::size_t j = 0; j < other.component_failures.size(); ++j) {
    component_failures[j] += other.component_failures[j];
  }
  n_top += other.n_top;
  n_scenarios += other.n_scenarios;
}

CoreResult<std::vector<std::size_t>> fault_tree_evaluation_order(const FaultTreeSpec& spec) {
  if (auto r = check_rules(spec); !r) return core::fail(r.error());
  return children_first_order(spec);
}

CoreResult<void> validate_fault_tree(const FaultTreeSpec& spec) {
  auto order = fault_tree_evaluation_order(spec);
  if (!order) return core::fail(order.error());
  return {};
}

// Simulates scenarios first to end - 1 and adds to what tally already holds. order must come from
// fault_tree_evaluation_order for the same spec, and tally.component_failures must already have an
// entry for each component.
void fault_tree_sample_chunk(const FaultTreeSpec& spec, const std::vector<std::size_t>& order, std::uint64_t seed,
                             std::uint64_t first, std::uint64_t end, FaultTreeTally& tally) {
  const std::size_t n_comp = spec.components.size();
  const std::size_t n_nodes = spec.nodes.size();
  std::vector<std::uint8_t> failed(n_comp, 0);
  std::vector<std::uint8_t> flag(n_nodes, 0);
  bool needs_normal = false;
  for (const auto& c : spec.components) {
    // The normal draw is skipped when no component uses it. This leaves the component draws
    // unchanged, as they are derived from s separately.
    if (std::holds_alternative<BernoulliUncertain>(c)) needs_normal = true;
  }
  const std::size_t top = static_cast<std::size_t>(spec.top_event);
  for (std::uint64_t i = first; i < end; ++i) {
    const std::uint64_t s = fault_tree_scenario_state(seed, i);
    double z = 0.0;
    if (needs_normal) {
      // Box-Muller transform of two uniforms. The lower clamp keeps log(u1) finite if u1 is 0. The
      // single z is shared by all BernoulliUncertain components of the scenario, so their failure
      // probabilities move together.
      const double u1 = std::max(splitmix_uniform(s), 1e-300);
      const double u2 = splitmix_uniform(s ^ kGolden);
      z = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    }
    for (std::size_t j = 0; j < n_comp; ++j) {
      // Multipliers 0 and 1 of kGolden belong to u1 and u2, so component 0 starts at 2; a smaller
      // offset would reuse a draw behind z.
      const double u = splitmix_uniform(s ^ ((static_cast<std::uint64_t>(j) + 2) * kGolden));
      const FailureMode& mode = spec.components[j];
      bool f = false;
      if (const auto* b = std::get_if<Bernoulli>(&mode)) {
        f = b->p > u;
      } else if (const auto* bu = std::get_if<BernoulliUncertain>(&mode)) {
        f = logistic(bu->mu + bu->sigma * z) > u;
      } else {
        const auto& w = std::get<WeibullMission>(mode);
        // Inverts the Weibull survival function u = exp(-(t / lambda)^k) to get a failure time.
        // With lambda = 1000, k = 1 and u = 0.5, t is about 693, so a mission time of 700 fails
        // and one of 600 survives.
        const double t = w.lambda * std::pow(-std::log(u), 1.0 / w.k);
        f = w.mission_time >= t;
      }
      failed[j] = f ? 1 : 0;
    }
    // flag is not cleared between scenarios. That works because order holds every node with
    // children first, so each flag is rewritten before a parent reads it.
    for (std::size_t idx : order) {
      const FaultTreeNode& node = spec.nodes[idx];
      bool value = false;
      if (const auto* c = std::get_if<ComponentNode>(&node)) {
        value = failed[static_cast<std::size_t>(c->component)] != 0;
      } else {
        const auto& g = std::get<GateNode>(node);
        if (std::holds_alternative<GateOr>(g.gate)) {
          for (std::uint64_t ch : g.children) {
            if (flag[static_cast<std::size_t>(ch)] != 0) {
              value = true;
              break;
            }
          }
        } else if (const auto* v = std::get_if<GateVoting>(&g.gate)) {
          std::uint64_t count = 0;
          // Flags are 0 or 1, so the sum is the number of failed children; a child listed twice
          // counts twice.
          for (std::uint64_t ch : g.children) count += flag[static_cast<std::size_t>(ch)];
          value = count >= v->k;
        } else {  // And, Inhibit
          value = true;
          for (std::uint64_t ch : g.children) {
            if (flag[static_cast<std::size_t>(ch)] == 0) {
              value = false;
              break;
            }
          }
        }
      }
      flag[idx] = value ? 1 : 0;
    }
    ++tally.n_scenarios;
    if (flag[top] != 0) {
      ++tally.n_top;
      // Component failures are counted only in scenarios where the top event occurs, which makes
      // the importances conditional on it.
      for (std::size_t j = 0; j < n_comp; ++j) tally.component_failures[j] += failed[j];
    }
  }
}

CoreResult<FaultTreeMcResult> fault_tree_monte_carlo(const FaultTreeSpec& spec, std::uint64_t n_scenarios,
                                                     std::uint64_t seed, std::uint64_t chunk_size) {
  auto order = fault_tree_evaluation_order(spec);
  if (!order) return core::fail(order.error());
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t chunk = chunk_size == 0 ? kDefaultChunk : chunk_size;
  // Rounds up without forming n_scenarios + chunk - 1, which could overflow. 25 scenarios in
  // chunks of 10 give 3 chunks, the last covering 20 to 24.
  const std::uint64_t n_chunks = n_scenarios / chunk + (n_scenarios % chunk != 0 ? 1 : 0);
  const std::size_t n_comp = spec.components.size();

  FaultTreeTally total;
  total.component_failures.assign(n_comp, 0);
  std::mutex mu;
  core::parallel_for_pieces(static_cast<std::size_t>(n_chunks), 1, [&](std::size_t b, std::size_t e) {
    FaultTreeTally local;
    local.component_failures.assign(n_comp, 0);
    for (std::size_t c = b; c < e; ++c) {
      const std::uint64_t first = static_cast<std::uint64_t>(c) * chunk;
      const std::uint64_t last = std::min(n_scenarios, first + chunk);
      fault_tree_sample_chunk(spec, *order, seed, first, last, local);
    }
    // The lock is held only for the merge, once per piece, so sampling itself runs without
    // contention.
    std::lock_guard<std::mutex> lock(mu);
    total.add(local);
  });
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();

  FaultTreeMcResult r;
  r.n_scenarios = total.n_scenarios;
  r.n_top_failures = total.n_top;
  const double n = static_cast<double>(r.n_scenarios);
  r.p_failure = static_cast<double>(r.n_top_failures) / n;
  // Binomial standard error: p = 0.01 from 10000 scenarios gives about 0.000995, hence an interval
  // of roughly 0.00805 to 0.01195.
  r.se = std::sqrt((1.0 - r.p_failure) * r.p_failure / n);
  const double lo = r.p_failure - 1.96 * r.se;
  const double hi = r.p_failure + 1.96 * r.se;
  // Clamps the interval to [0, 1]. With zero scenarios the estimate is NaN, both comparisons are
  // false and the bounds become 0 and 1.
  r.ci_lower = lo > 0.0 ? lo : 0.0;
  r.ci_upper = hi < 1.0 ? hi : 1.0;
  r.wall_time_s = static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
  r.scenarios_per_sec = r.n_scenarios == 0 ? 0.0 : n / r.wall_time_s;
  r.component_importance.assign(n_comp, 0.0);
  // Without a top event there is nothing to divide by, so the importances stay 0. Otherwise each
  // is a share: a component failed in 10 of 40 top events gets 0.25.
  if (r.n_top_failures >= 1) {
    for (std::size_t j = 0; j < n_comp; ++j) {
      r.component_importance[j] =
          static_cast<double>(total.component_failures[j]) / static_cast<double>(r.n_top_failures);
    }
  }
  return r;
}

}  // namespace qx::inference
