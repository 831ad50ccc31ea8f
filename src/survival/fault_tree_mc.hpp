// Monte Carlo estimate of the probability of the top event of a fault tree.
// In each scenario every component fails or survives by its failure model,
// the nodes are evaluated children first, and the scenario counts when the
// top node is true.
//
// Random numbers are counter-based: every scenario's numbers are SplitMix64
// outputs of its state core::rng::fault_tree_scenario_seed(seed, i), a hash
// of the seed and the scenario's global index i, with no generator state
// between scenarios, so the counts do not depend on the chunk size or on the
// number of workers. Chunks of scenarios run on the worker pool.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/rng/seeds.hpp"

namespace qx::survival {

// ---- failure modes of a component
struct Bernoulli {
  double p = 0.0;  // fails when p > U
};
struct BernoulliUncertain {
  double mu = 0.0;  // the failure probability is logistic(mu + sigma z), z ~ N(0, 1)
  double sigma = 0.0;
};
struct WeibullMission {
  double k = 0.0;  // fails when mission_time >= lambda (-ln U)^(1/k)
  double lambda = 0.0;
  double mission_time = 0.0;
};
using FailureMode = std::variant<Bernoulli, BernoulliUncertain, WeibullMission>;

// ---- gates
struct GateAnd {};
struct GateOr {};
struct GateVoting {
  std::uint64_t k = 0;  // at least k children true
};
struct GateInhibit {};  // exactly two children, both true
using Gate = std::variant<GateAnd, GateOr, GateVoting, GateInhibit>;

// ---- nodes
struct ComponentNode {
  std::uint64_t component = 0;  // index into components
};
struct GateNode {
  Gate gate;
  std::vector<std::uint64_t> children;  // node indices
};
using FaultTreeNode = std::variant<ComponentNode, GateNode>;

struct FaultTreeSpec {
  std::vector<FailureMode> components;
  std::vector<FaultTreeNode> nodes;
  std::uint64_t top_event = 0;
};

struct FaultTreeMcResult {
  std::uint64_t n_scenarios = 0;
  std::uint64_t n_top_failures = 0;
  double p_failure = 0.0;  // n_top_failures / n_scenarios (NaN for none)
  double se = 0.0;         // sqrt((1 - p) p / n)
  double ci_lower = 0.0;   // the exact (Clopper-Pearson) 95% interval of p
  double ci_upper = 0.0;   // (binomial_interval.hpp); [0, 1] for no scenario
  double wall_time_s = 0.0;
  double scenarios_per_sec = 0.0;
  std::vector<double> component_importance;  // share of top-event scenarios with the component failed
};

// Per-component and total counts of a set of scenarios; tallies add up.
struct FaultTreeTally {
  std::vector<std::uint64_t> component_failures;  // in top-event scenarios
  std::uint64_t n_top = 0;
  std::uint64_t n_scenarios = 0;

  void add(const FaultTreeTally& other);
};

// Checks the tree and returns the first broken rule as a Validation error:
// "nodes must be non-empty", "top_event {} out of range (n_nodes={})", then
// per node "node {} references component {} but only {} components", "node
// {} is a gate with no children", "node {} references child {} but only {}
// nodes", "node {} is Inhibit gate but has {} children (must be exactly 2)",
// "node {} is Voting(k={}) but has {} children (k must be 1..=n)"; then per
// component "component {} ({mode}): {field} must be {rule}, got {value}" for
// a Bernoulli p outside [0, 1], a BernoulliUncertain mu not finite or sigma
// below 0, a WeibullMission k or lambda not above 0 or a mission_time below
// 0 (and any of them infinite or NaN); finally, for a cycle, the node whose
// child closes it: "node {} references child {} which depends on it
// (cycle)".
core::CoreResult<void> validate_fault_tree(const FaultTreeSpec& spec);

// What a valid tree holds that cannot be meant, one text per finding, in
// this order: a gate listing one child twice ("node {} lists child {}
// twice: ..."), a node the top event does not reach ("node {} is not
// reached from the top event {}: ..."), a component no node reached from
// the top event refers to ("component {} is used by no node ..."), and a
// component that two or more nodes name ("component {} is named by nodes
// ...": they are one event, failing together). Each counts in silence
// otherwise: a repeated child twice in a vote, an unreached part not at
// all. `spec` must have passed validate_fault_tree.
std::vector<std::string> fault_tree_warnings(const FaultTreeSpec& spec);

// The order in which the nodes are evaluated: every node after all of its
// children. For a tree whose gates follow their children this is index
// order. Fails like validate_fault_tree.
core::CoreResult<std::vector<std::size_t>> fault_tree_evaluation_order(const FaultTreeSpec& spec);

// Validates, then simulates n_scenarios scenarios in chunks of chunk_size
// (0 = 10,000,000) on the worker pool.
core::CoreResult<FaultTreeMcResult> fault_tree_monte_carlo(const FaultTreeSpec& spec, std::uint64_t n_scenarios,
                                                           std::uint64_t seed, std::uint64_t chunk_size);

// The counter-based source of the scenario numbers: the 53-bit uniform in
// [0, 1) of the SplitMix64 output of x (core/rng/seeds.hpp).
inline double splitmix_uniform(std::uint64_t x) {
  return static_cast<double>(core::rng::splitmix64(x) >> 11) * 0x1p-53;
}

}  // namespace qx::survival
