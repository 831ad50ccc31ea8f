// One step of the compact limited-memory BFGS model in process, at the size
// of the 6x15x5 reference fit (161 variables and the automatic memory of 32
// pairs) and of the 10x20x6 one that `scan` steps through (333 variables,
// 50 pairs; Arg 1 of BM_CompactAddAndStep).
//
//   BM_CompactStep/0      the step from a point well inside the box: the
//                         Cauchy search meets no bound (as in the reference
//                         fits), then the subspace step over every variable
//   BM_CompactStep/1      the same with a box tight enough that the search
//                         passes many breakpoints and some variables end on
//                         their bounds
//   BM_CompactAddAndStep  an iteration's share of the model: a new pair into
//                         the full memory (the oldest dropped), then a step;
//                         set beside the cost of one NLL and gradient of the
//                         model of that size, the step should cost less
//   BM_SubspaceSolve      the system of twice the pair count that the step
//                         solves where many variables sit on their bounds:
//                         Eigen's PartialPivLU beside the pivoted solve
//
// The pairs come from a fixed quadratic whose curvatures span four decades,
// with a few couplings between neighbours, so the memory is well conditioned
// and every pair is accepted.
#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <Eigen/LU>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/rng/chacha.hpp"
#include "core/rng/uniform.hpp"
#include "inference/optimize/compact_lbfgs.hpp"
#include "inference/optimize/optimizer.hpp"
#include "inference/optimize/pivoted_solve.hpp"

namespace {

using qx::inference::detail::BoxBound;
using qx::inference::detail::CompactLbfgs;

constexpr std::size_t kVariables = 161;
constexpr std::size_t kScanVariables = 333;

struct Problem {
  std::vector<double> curvature;  // diagonal of the quadratic
  std::vector<std::vector<double>> s, y;
  std::vector<double> x, g;
  std::vector<BoxBound> wide, tight;
};

Problem make_problem(std::size_t pairs, std::size_t n = kVariables) {
  qx::core::rng::ChaCha12 rng(20261217);
  auto u = [&](double lo, double hi) { return lo + (hi - lo) * qx::core::rng::uniform01(rng); };
  Problem p;
  p.curvature.resize(n);
  for (auto& c : p.curvature) c = std::pow(10.0, u(0.0, 4.0));
  auto hessian_times = [&](const std::vector<double>& v) {
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = p.curvature[i] * v[i];
      // Couplings between neighbours, small enough to keep H positive definite.
      if (i > 0) out[i] += 0.1 * std::sqrt(p.curvature[i] * p.curvature[i - 1]) * v[i - 1];
      if (i + 1 < n) out[i] += 0.1 * std::sqrt(p.curvature[i] * p.curvature[i + 1]) * v[i + 1];
    }
    return out;
  };
  for (std::size_t k = 0; k < pairs; ++k) {
    std::vector<double> s(n);
    for (auto& v : s) v = u(-1.0, 1.0) * 1e-2;
    p.y.push_back(hessian_times(s));
    p.s.push_back(std::move(s));
  }
  p.x.resize(n);
  p.g.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    p.x[i] = u(-0.5, 0.5);
    p.g[i] = u(-1.0, 1.0) * std::sqrt(p.curvature[i]);
    p.wide.push_back({-5.0, 5.0});
    // A box the steepest-descent path leaves early in many coordinates.
    p.tight.push_back({p.x[i] - u(1e-4, 1e-2), p.x[i] + u(1e-4, 1e-2)});
  }
  return p;
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

void fill(CompactLbfgs& model, const Problem& p, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) model.add(p.s[k], p.y[k], -dot(p.s[k], p.y[k]));
}

void BM_CompactStep(benchmark::State& state) {
  const std::size_t memory = qx::inference::automatic_memory(kVariables);
  const Problem p = make_problem(memory);
  CompactLbfgs model(kVariables, memory);
  fill(model, p, memory);
  const auto& bounds = state.range(0) == 0 ? p.wide : p.tight;
  std::vector<double> target;
  for (auto _ : state) {
    const double q = model.step(p.x, p.g, bounds, target);
    benchmark::DoNotOptimize(q);
    benchmark::DoNotOptimize(target.data());
  }
  state.counters["pairs"] = static_cast<double>(model.size());
}
BENCHMARK(BM_CompactStep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CompactAddAndStep(benchmark::State& state) {
  const std::size_t n = state.range(0) == 0 ? kVariables : kScanVariables;
  const std::size_t memory = qx::inference::automatic_memory(n);
  const Problem p = make_problem(4 * memory, n);
  CompactLbfgs model(n, memory);
  fill(model, p, memory);
  std::vector<double> target;
  std::size_t next = memory;
  for (auto _ : state) {
    model.add(p.s[next], p.y[next], -dot(p.s[next], p.y[next]));
    next = next + 1 == p.s.size() ? 0 : next + 1;
    const double q = model.step(p.x, p.g, p.wide, target);
    benchmark::DoNotOptimize(q);
    benchmark::DoNotOptimize(target.data());
  }
  state.counters["pairs"] = static_cast<double>(model.size());
}
BENCHMARK(BM_CompactAddAndStep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The subspace system alone (twice 32 unknowns, symmetric indefinite):
// Eigen's PartialPivLU (Arg 0) beside the pivoted solve that gives the
// same bits (Arg 1).
void BM_SubspaceSolve(benchmark::State& state) {
  const Eigen::Index n = 2 * static_cast<Eigen::Index>(qx::inference::automatic_memory(kVariables));
  qx::core::rng::ChaCha12 rng(7);
  auto u = [&](double lo, double hi) { return lo + (hi - lo) * qx::core::rng::uniform01(rng); };
  Eigen::MatrixXd w(n / 2 + 1, n), k = Eigen::MatrixXd::Zero(n, n);
  Eigen::VectorXd b(n);
  for (Eigen::Index j = 0; j < n; ++j) {
    for (Eigen::Index i = 0; i < w.rows(); ++i) w(i, j) = u(-1.0, 1.0);
    k(j, j) = j % 2 == 0 ? -u(0.1, 10.0) : u(0.1, 10.0);
    b(j) = u(-1.0, 1.0);
  }
  const Eigen::MatrixXd a = k - w.transpose() * w / 0.37;
  Eigen::MatrixXd work(n, n);
  Eigen::VectorXd z(n);
  for (auto _ : state) {
    if (state.range(0) == 0) {
      z = a.partialPivLu().solve(b);
    } else {
      work = a;
      z = b;
      qx::inference::detail::pivoted_solve(work.data(), static_cast<std::size_t>(n), z.data());
    }
    benchmark::DoNotOptimize(z.data());
  }
}
BENCHMARK(BM_SubspaceSolve)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
