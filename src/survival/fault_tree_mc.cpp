// Fault-tree validation, evaluation order and the parallel simulation.
#include "survival/fault_tree_mc.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <string>
#include <tuple>

#include "core/number_text.hpp"
#include "core/parallel.hpp"
#include "core/progress.hpp"
#include "survival/binomial_interval.hpp"

namespace qx::survival {

using core::CoreError;
using core::CoreResult;

namespace {

using core::rng::kGoldenGamma;
// Used when the caller passes a chunk size of 0. Chunking only divides the work: each scenario
// draws from the seed and its own index, so the counts do not depend on this value.
constexpr std::uint64_t kDefaultChunk = 10000000;

std::string num(std::uint64_t v) { return std::to_string(v); }

CoreResult<void> bad_field(std::size_t j, const char* mode, const char* field, const char* rule, double value) {
  return core::fail(CoreError::validation("component " + num(j) + " (" + mode + "): " + field + " must be " + rule +
                                          ", got " + core::format_shortest(value)));
}

// The parameters of one failure mode: a probability, a spread, a shape, a
// scale and a duration, each in its own range. NaN fails every test.
CoreResult<void> check_failure_mode(std::size_t j, const FailureMode& mode) {
  if (const auto* b = std::get_if<Bernoulli>(&mode)) {
    if (!(b->p >= 0.0 && b->p <= 1.0)) return bad_field(j, "Bernoulli", "p", "a probability in [0, 1]", b->p);
    return {};
  }
  if (const auto* u = std::get_if<BernoulliUncertain>(&mode)) {
    // mu is on the logit scale, not a probability, so any finite value is allowed. Sampling passes
    // mu + sigma * z through logistic; mu = 0 with sigma = 0 means a probability of 0.5.
    if (!std::isfinite(u->mu)) return bad_field(j, "BernoulliUncertain", "mu", "finite", u->mu);
    if (!(u->sigma >= 0.0 && std::isfinite(u->sigma))) {
      return bad_field(j, "BernoulliUncertain", "sigma", "finite and >= 0", u->sigma);
    }
    return {};
  }
  // The last alternative is fetched without a test. A mode added to the variant without its own
  // branch above would make std::get throw here.
  const auto& w = std::get<WeibullMission>(mode);
  if (!(w.k > 0.0 && std::isfinite(w.k))) return bad_field(j, "WeibullMission", "k", "finite and > 0", w.k);
  if (!(w.lambda > 0.0 && std::isfinite(w.lambda))) {
    return bad_field(j, "WeibullMission", "lambda", "finite and > 0", w.lambda);
  }
  if (!(w.mission_time >= 0.0 && std::isfinite(w.mission_time))) {
    return bad_field(j, "WeibullMission", "mission_time", "finite and >= 0", w.mission_time);
  }
  return {};
}

// Checks everything that can be judged node by node; cycles are left to children_first_order. It
// has to run first, because that walk indexes its state array with child numbers without testing
// their range.
CoreResult<void> check_rules(const FaultTreeSpec& spec) {
  const std::size_t n_nodes = spec.nodes.size();
  if (n_nodes == 0) return core::fail(CoreError::validation("nodes must be non-empty"));
  if (spec.top_event >= n_nodes) {
    return core::fail(
        CoreError::validation("top_event " + num(spec.top_event) + " out of range (n_nodes=" + num(n_nodes) + ")"));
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
    if (g.children.empty()) return core::fail(CoreError::validation("node " + num(i) + " is a gate with no children"));
    for (std::uint64_t child : g.children) {
      if (child >= n_nodes) {
        return core::fail(CoreError::validation("node " + num(i) + " references child " + num(child) + " but only " +
                                                num(n_nodes) + " nodes"));
      }
    }
    if (std::holds_alternative<GateInhibit>(g.gate) && g.children.size() != 2) {
      return core::fail(CoreError::validation("node " + num(i) + " is Inhibit gate but has " + num(g.children.size()) +
                                              " children (must be exactly 2)"));
    }
    if (const auto* v = std::get_if<GateVoting>(&g.gate)) {
      // k = 0 would make the gate fire in every scenario, and k above the number of children would
      // keep it from ever firing.
      if (v->k == 0 || v->k > g.children.size()) {
        return core::fail(CoreError::validation("node " + num(i) + " is Voting(k=" + num(v->k) + ") but has " +
                                                num(g.children.size()) + " children (k must be 1..=n)"));
      }
    }
  }
  for (std::size_t j = 0; j < spec.components.size(); ++j) {
    if (auto r = check_failure_mode(j, spec.components[j]); !r) return r;
  }
  return {};
}

// Null marks a component node, which is a leaf. The pointer refers into the node itself, so it is
// valid only while the node's child list is unchanged.
const std::vector<std::uint64_t>* children_of(const FaultTreeNode& node) {
  if (const auto* g = std::get_if<GateNode>(&node)) return &g->children;
  return nullptr;
}

// Post-order of a depth-first walk from every node in index order, children
// in list order; iterative, so deep trees need no deep call stack.
CoreResult<std::vector<std::size_t>> children_first_order(const FaultTreeSpec& spec) {
  // kNew is not yet visited, kOpen is on the stack with children still pending, and kDone is
  // already placed in the order.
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
  // Starting from each node, not just the top event, gives unreachable nodes a place in the order
  // too and finds cycles among them.
  for (std::size_t root = 0; root < n; ++root) {
    if (state[root] != kNew) continue;
    stack.push_back({root, 0});
    state[root] = kOpen;
    while (!stack.empty()) {
      // The push_back below may reallocate the stack and invalidate this reference. That is why
      // next_child is advanced before the push and f is not used after it in the same pass.
      Frame& f = stack.back();
      const auto* children = children_of(spec.nodes[f.node]);
      if (children != nullptr && f.next_child < children->size()) {
        const auto child = static_cast<std::size_t>((*children)[f.next_child++]);
        // An open child is an ancestor of this node or the node itself, so no order could put it
        // first. Nodes 0 and 1 that list each other fail when node 1 reaches node 0. A finished
        // child is a shared subtree and is simply passed over.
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
      // Reached only when all children are done, so a gate follows everything it reads. Gate 0
      // over components 1 and 2 yields the order 1, 2, 0.
      state[f.node] = kDone;
      order.push_back(f.node);
      stack.pop_back();
    }
  }
  return order;
}

// The two branches keep the argument of exp at or below 0, so it cannot overflow. The second form
// alone would give infinity over infinity for a large positive x.
inline double logistic(double x) {
  if (x >= 0.0) return 1.0 / (1.0 + std::exp(-x));
  const double e = std::exp(x);
  return e / (1.0 + e);
}

}  // namespace

// Merges by plain addition, so the order of merging does not matter. The resize lets a tally with
// fewer components, even an empty one, take in a larger one.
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

// Works on an unvalidated spec as well: child and component indices out of range are passed over
// here, and a cycle cannot trap the walk. The warnings concern trees that are legal but may not
// mean what the user intended.
std::vector<std::string> fault_tree_warnings(const FaultTreeSpec& spec) {
  std::vector<std::string> out;
  const std::size_t n = spec.nodes.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto* children = children_of(spec.nodes[i]);
    if (children == nullptr) continue;
    for (std::size_t k = 0; k < children->size(); ++k) {
      const auto child = (*children)[k];
      if (std::find(children->begin(), children->begin() + static_cast<std::ptrdiff_t>(k), child) !=
          children->begin() + static_cast<std::ptrdiff_t>(k)) {
        continue;  // named at its first repeat
      }
      // Repeats matter most for voting: a gate with k = 2 over the list 3, 3 fires as soon as node
      // 3 alone fails.
      const auto times = std::count(children->begin(), children->end(), child);
      if (times < 2) continue;
      out.push_back("node " + num(i) + " lists child " + num(child) + " " +
                    (times == 2 ? std::string("twice") : num(static_cast<std::uint64_t>(times)) + " times") +
                    ": the gate counts it as often as it is listed");
    }
  }
  // The nodes below the top event, by a walk over the children.
  std::vector<bool> reached(n, false);
  std::vector<std::size_t> stack;
  if (spec.top_event < n) {
    // Nodes are marked when pushed, not when popped, so each enters the stack at most once, even
    // in a shared subtree or a cycle.
    reached[spec.top_event] = true;
    stack.push_back(spec.top_event);
  }
  while (!stack.empty()) {
    const std::size_t node = stack.back();
    stack.pop_back();
    const auto* children = children_of(spec.nodes[node]);
    if (children == nullptr) continue;
    for (const auto child : *children) {
      if (child >= n || reached[child]) continue;
      reached[child] = true;
      stack.push_back(child);
    }
  }
  std::vector<bool> used(spec.components.size(), false);
  for (std::size_t i = 0; i < n; ++i) {
    if (!reached[i]) {
      out.push_back("node " + num(i) + " is not reached from the top event " + num(spec.top_event) +
                    ": no gate under it lists it, so it never counts");
      continue;
    }
    // Only reached nodes mark their component as used; a component named solely by unreachable
    // nodes is therefore reported below as well.
    if (const auto* c = std::get_if<ComponentNode>(&spec.nodes[i]); c != nullptr && c->component < used.size()) {
      used[c->component] = true;
    }
  }
  for (std::size_t j = 0; j < used.size(); ++j) {
    if (used[j]) continue;
    out.push_back("component " + num(j) + " is used by no node reached from the top event " + num(spec.top_event) +
                  ": its failures never count");
  }
  // Two nodes of one component are one event twice, not two components.
  std::vector<std::vector<std::size_t>> naming(spec.components.size());
  // This pass covers every node, reached or not.
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto* c = std::get_if<ComponentNode>(&spec.nodes[i]); c != nullptr && c->component < naming.size()) {
      naming[c->component].push_back(i);
    }
  }
  for (std::size_t j = 0; j < naming.size(); ++j) {
    const std::vector<std::size_t>& nodes = naming[j];
    if (nodes.size() < 2) continue;
    std::string list;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      // Joins the numbers as a phrase: nodes 1, 4 and 6 become "1, 4 and 6".
      list += (k == 0 ? "" : k + 1 == nodes.size() ? " and " : ", ") + num(nodes[k]);
    }
    out.push_back("component " + num(j) + " is named by nodes " + list +
                  ": they fail together in every scenario, as one event (give each node a component of its own to "
                  "model components alike that fail apart)");
  }
  return out;
}

// Computes the full evaluation order and discards it, so this accepts exactly the trees that the
// simulation accepts.
CoreResult<void> validate_fault_tree(const FaultTreeSpec& spec) {
  auto order = fault_tree_evaluation_order(spec);
  if (!order) return core::fail(order.error());
  return {};
}

namespace {

// The tree prepared for simulation: components with their decision rules
// and the nodes in evaluation order as flat operations.
struct PreparedTree {
  // Components by failure mode; `mask` is (index + 2) * golden, the key of
  // the component's uniform.
  struct BernoulliComponent {
    std::size_t index;
    std::uint64_t mask;
    double p;
  };
  struct UncertainComponent {
    std::size_t index;
    std::uint64_t mask;
    std::size_t group;  // into groups
  };
  struct WeibullComponent {
    std::size_t index;
    std::uint64_t mask;
    double k, lambda, mission;
    // The computed failure time is monotone in U, so U above `hi` always
    // fails and U below `lo` never does; only U in between needs the time
    // itself. Off when `fast` is false.
    bool fast;
    double lo, hi;
  };
  std::vector<BernoulliComponent> bernoulli;
  std::vector<UncertainComponent> uncertain;
  std::vector<WeibullComponent> weibull;
  std::size_t n_components = 0;
  enum class Op : std::uint8_t { Component, And, Or, Vote };
  struct Node {
    Op op;
    // Holds the component index for Component and the threshold k for Vote; the other operations
    // leave it at 0.
    std::uint64_t arg;         // component index, or k
    // A slice of the shared child array: the children are the count entries from first onwards.
    std::size_t first, count;  // children in `children`
    // The node's number in the spec. Child lists use these numbers, so results are stored under
    // them and not under the position in evaluation order.
    std::size_t index;
  };
  // Components with equal mu and sigma share one entry, so their common probability is computed
  // once per scenario.
  std::vector<std::pair<double, double>> groups;  // distinct (mu, sigma)
  std::vector<Node> nodes;                        // evaluation order
  std::vector<std::size_t> children;
  std::size_t top = 0;
};

// The failure test of a Weibull mission component, as the model defines it.
inline bool weibull_fails(double u, double k, double lambda, double mission) {
  // Inverts the Weibull survival function: the failure time is lambda * (-ln u)^(1/k), so a larger
  // u means an earlier failure. With lambda = 100, k = 1 and a mission of 50, the component fails
  // for u of about 0.6065 or more.
  return mission >= lambda * std::pow(-std::log(u), 1.0 / k);
}

// Expects a validated spec and the order from children_first_order, and copies what the sampling
// loop needs, so that loop reads no variants.
PreparedTree prepare(const FaultTreeSpec& spec, const std::vector<std::size_t>& order) {
  PreparedTree t;
  t.n_components = spec.components.size();
  for (std::size_t j = 0; j < spec.components.size(); ++j) {
    const FailureMode& mode = spec.components[j];
    // The + 2 leaves the multiples 0 and 1 of the constant to the two uniforms behind the shared
    // normal draw, so component 0 starts at multiple 2.
    const std::uint64_t mask = (static_cast<std::uint64_t>(j) + 2) * kGoldenGamma;
    if (const auto* b = std::get_if<Bernoulli>(&mode)) {
      t.bernoulli.push_back({j, mask, b->p});
    } else if (const auto* u = std::get_if<BernoulliUncertain>(&mode)) {
      // Linear search for an exactly equal pair; g ends at groups.size() when there is none, which
      // is then the index of the new entry.
      std::size_t g = 0;
      while (g < t.groups.size() && !(t.groups[g].first == u->mu && t.groups[g].second == u->sigma)) ++g;
      if (g == t.groups.size()) t.groups.emplace_back(u->mu, u->sigma);
      t.uncertain.push_back({j, mask, g});
    } else {
      const auto& w = std::get<WeibullMission>(mode);
      PreparedTree::WeibullComponent c{j, mask, w.k, w.lambda, w.mission_time, false, 0.0, 0.0};
      // Outside these ranges, including a mission time of 0, the component keeps the direct
      // formula for every draw.
      const bool sane = w.k >= 1e-3 && w.k <= 1e3 && w.lambda > 0.0 && std::isfinite(w.lambda) &&
                        w.mission_time > 0.0 && std::isfinite(w.mission_time);
      // The value of u at which the failure time equals the mission time. For lambda = 100, k = 1
      // and a mission of 50 it is exp(-0.5), about 0.6065. Comparing u with it replaces a log and
      // a pow in nearly every scenario.
      const double threshold = sane ? std::exp(-std::pow(w.mission_time / w.lambda, w.k)) : 0.0;
      // A relative margin of 1e-7 lies far beyond the rounding of either
      // side (below 1e-10 relative for these k and any U >= 2^-53).
      c.fast = sane && threshold >= 1e-290 && threshold < 1.0;
      c.lo = threshold * (1.0 - 1e-7);
      c.hi = threshold * (1.0 + 1e-7);
      t.weibull.push_back(c);
    }
  }
  for (std::size_t idx : order) {
    PreparedTree::Node n{};
    n.index = idx;
    if (const auto* c = std::get_if<ComponentNode>(&spec.nodes[idx])) {
      n.op = PreparedTree::Op::Component;
      n.arg = c->component;
    } else {
      const auto& g = std::get<GateNode>(spec.nodes[idx]);
      // Must be read before the children are appended, since it marks where they start. Gates with
      // 2 and then 3 children get the slices (0, 2) and (2, 3).
      n.first = t.children.size();
      n.count = g.children.size();
      for (std::uint64_t ch : g.children) t.children.push_back(static_cast<std::size_t>(ch));
      if (std::holds_alternative<GateOr>(g.gate)) {
        n.op = PreparedTree::Op::Or;
      } else if (const auto* v = std::get_if<GateVoting>(&g.gate)) {
        n.op = PreparedTree::Op::Vote;
        n.arg = v->k;
      } else {
        n.op = PreparedTree::Op::And;  // And and Inhibit
      }
    }
    t.nodes.push_back(n);
  }
  t.top = static_cast<std::size_t>(spec.top_event);
  return t;
}

// Simulates scenarios first to end - 1 and adds them to tally, whose component_failures must
// already have one entry per component. It only reads the prepared tree, so several threads can
// share it.
void sample_prepared(const PreparedTree& t, std::uint64_t seed, std::uint64_t first, std::uint64_t end,
                     FaultTreeTally& tally) {
  const std::size_t n_comp = t.n_components;
  // These buffers are reused without clearing. Each component sits in exactly one of the three
  // lists and each node occurs once in the order, so every entry is rewritten before it is read.
  std::vector<std::uint8_t> failed(n_comp, 0);
  std::vector<std::uint8_t> flag(t.nodes.size(), 0);
  std::vector<double> q(t.groups.size(), 0.0);
  for (std::uint64_t i = first; i < end; ++i) {
    // The seed depends on the scenario index alone, not on the previous scenario, which makes any
    // split into ranges give the same draws.
    const std::uint64_t s = core::rng::fault_tree_scenario_seed(seed, i);
    if (!t.groups.empty()) {
      // Box-Muller needs the logarithm of u1, and the floor keeps a draw of 0 from giving an
      // infinite z. At 1e-300 the size of z is limited to about 37.
      const double u1 = std::max(splitmix_uniform(s), 1e-300);
      const double u2 = splitmix_uniform(s ^ kGoldenGamma);
      const double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
      // All groups share the one z, so uncertain components rise and fall together within a
      // scenario; their failures are independent only once z is given.
      for (std::size_t g = 0; g < q.size(); ++g) q[g] = logistic(t.groups[g].first + t.groups[g].second * z);
    }
    // The comparison is strict, so p = 0 never fails, even on a draw of exactly 0.
    for (const auto& b : t.bernoulli) failed[b.index] = b.p > splitmix_uniform(s ^ b.mask);
    for (const auto& b : t.uncertain) failed[b.index] = q[b.group] > splitmix_uniform(s ^ b.mask);
    for (const auto& w : t.weibull) {
      const double u = splitmix_uniform(s ^ w.mask);
      // With a threshold of 0.6065, a draw of 0.7 fails and one of 0.5 survives without further
      // work. Only draws within a relative 1e-7 of the threshold, or components without the fast
      // path, reach the full formula.
      if (w.fast && u > w.hi)
        failed[w.index] = 1;
      else if (w.fast && u < w.lo)
        failed[w.index] = 0;
      else
        failed[w.index] = weibull_fails(u, w.k, w.lambda, w.mission) ? 1 : 0;
    }
    // Gates combine all their children without early exits: the outcome is
    // the same, and the loops stay free of unpredictable branches.
    for (const auto& n : t.nodes) {
      // The flags read here are already set for this scenario, because children come first in
      // t.nodes.
      const std::size_t* ch = t.children.data() + n.first;
      std::uint8_t value = 0;
      switch (n.op) {
        case PreparedTree::Op::Component:
          value = failed[static_cast<std::size_t>(n.arg)];
          break;
        case PreparedTree::Op::And: {
          std::uint8_t all = 1;
          // Flags hold only 0 or 1, so the bitwise operators act as logical ones and the vote
          // below can simply add them up.
          for (std::size_t c = 0; c < n.count; ++c) all &= flag[ch[c]];
          value = all;
          break;
        }
        case PreparedTree::Op::Or: {
          std::uint8_t any = 0;
          for (std::size_t c = 0; c < n.count; ++c) any |= flag[ch[c]];
          value = any;
          break;
        }
        case PreparedTree::Op::Vote: {
          std::uint64_t count = 0;
          for (std::size_t c = 0; c < n.count; ++c) count += flag[ch[c]];
          // With k = 2, child flags 1, 0, 1 add up to 2 and the gate fires; 1, 0, 0 leaves it at
          // 0.
          value = count >= n.arg ? 1 : 0;
          break;
        }
      }
      flag[n.index] = value;
    }
    ++tally.n_scenarios;
    if (flag[t.top] != 0) {
      ++tally.n_top;
      // Component failures are counted only in scenarios where the top event occurs, because the
      // importance is a share of those scenarios.
      for (std::size_t j = 0; j < n_comp; ++j) tally.component_failures[j] += failed[j];
    }
  }
}

}  // namespace

CoreResult<FaultTreeMcResult> fault_tree_monte_carlo(const FaultTreeSpec& spec, std::uint64_t n_scenarios,
                                                     std::uint64_t seed, std::uint64_t chunk_size) {
  auto order = fault_tree_evaluation_order(spec);
  if (!order) return core::fail(order.error());
  // The clock starts after validation, so the reported time covers preparation, simulation and
  // merging.
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t chunk = chunk_size == 0 ? kDefaultChunk : chunk_size;
  // Rounds up without adding chunk - 1 first, which could overflow. 25,000,000 scenarios in chunks
  // of 10,000,000 make 2 full chunks and a third for the rest.
  const std::uint64_t n_chunks = n_scenarios / chunk + (n_scenarios % chunk != 0 ? 1 : 0);
  const std::size_t n_comp = spec.components.size();

  const PreparedTree prepared = prepare(spec, *order);
  FaultTreeTally total;
  total.component_failures.assign(n_comp, 0);
  std::mutex mu;
  core::parallel_for_pieces(static_cast<std::size_t>(n_chunks), 1, [&](std::size_t b, std::size_t e) {
    // Each piece counts into its own tally, so the threads share nothing while they sample.
    FaultTreeTally local;
    local.component_failures.assign(n_comp, 0);
    for (std::size_t c = b; c < e; ++c) {
      const std::uint64_t first = static_cast<std::uint64_t>(c) * chunk;
      // Comparing the remainder avoids computing first + chunk where it could overflow. In the
      // example above, chunk 2 starts at 20,000,000 with 5,000,000 left, so it ends at
      // n_scenarios.
      const std::uint64_t last = n_scenarios - first > chunk ? first + chunk : n_scenarios;
      sample_prepared(prepared, seed, first, last, local);
      core::progress::step(core::progress::Unit::trial, last - first);
    }
    // The lock is taken once per piece, only for the merge. The tallies are integers, so the
    // totals are the same whichever thread finishes first.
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
  // The binomial standard error; 40 top failures in 1,000 scenarios give p = 0.04 and about
  // 0.0062.
  r.se = std::sqrt((1.0 - r.p_failure) * r.p_failure / n);
  // The interval is computed from the counts, not from p and se, so it does not rest on a normal
  // approximation.
  std::tie(r.ci_lower, r.ci_upper) = clopper_pearson_interval(r.n_top_failures, r.n_scenarios, 0.95);
  r.wall_time_s = static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
  r.scenarios_per_sec = r.n_scenarios == 0 ? 0.0 : n / r.wall_time_s;
  r.component_importance.assign(n_comp, 0.0);
  // Without a top failure the shares would be 0 / 0, so they stay 0. Otherwise a component that
  // failed in 30 of 40 top failures gets 0.75.
  if (r.n_top_failures >= 1) {
    for (std::size_t j = 0; j < n_comp; ++j) {
      r.component_importance[j] =
          static_cast<double>(total.component_failures[j]) / static_cast<double>(r.n_top_failures);
    }
  }
  return r;
}

}  // namespace qx::survival
