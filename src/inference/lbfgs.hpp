// The quasi-Newton component under the bounded minimiser: limited-memory BFGS
// with a More-Thuente line search over an unconstrained problem. It knows
// nothing about bounds, counters or the program's error type; the minimiser
// (inference/optimizer.hpp) wraps it with all of those.
//
// Thread safety: a run is a plain function call on the calling thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qx::inference::detail {

// The problem a run minimises. Failures carry a text.
class LbfgsProblem {
 public:
  virtual ~LbfgsProblem() = default;
  virtual std::expected<double, std::string> cost(std::span<const double> x) = 0;
  // Writes the gradient at x into `out` (resized to x's length by the caller).
  virtual std::expected<void, std::string> gradient(std::span<const double> x, std::vector<double>& out) = 0;
};

// Settings of one run. The line-search constants are those the minimiser
// uses everywhere; they are fields so tests can reach the search alone.
struct LbfgsSettings {
  std::size_t memory = 10;       // correction pairs kept
  double grad_tol = 1e-6;        // Euclidean norm of the gradient
  double cost_tol = 1e-7;        // |f_k - f_{k-1}|
  std::uint64_t max_iter = 1000;
  double c1 = 1e-4;              // sufficient decrease
  double c2 = 0.9;               // curvature
  double step_min = 1.4901161193847656e-8;  // 2^-26
  double step_max = 1.0 / 0.0;
  double extrapolation = 4.0;    // upper extrapolation factor of the bracket
  double width_tol = 1e-10;      // relative interval width that ends a search
  std::uint32_t max_line_evals = 50;
};

enum class LbfgsTermination : std::uint8_t {
  NotTerminated,
  SolverConverged,
  TargetCostReached,
  MaxItersReached,
};

struct LbfgsOutcome {
  std::optional<std::vector<double>> best_param;
  double best_cost = 0.0;
  std::optional<std::vector<double>> gradient;  // at the last iterate
  std::uint64_t iterations = 0;
  LbfgsTermination termination = LbfgsTermination::NotTerminated;
};

// Checks the settings: a negative or NaN gradient tolerance is refused with
// the component's text.
std::expected<void, std::string> check_lbfgs_settings(const LbfgsSettings& settings);

// Runs L-BFGS from x0. Fails with a text when the problem fails or when the
// line search cannot continue (no descent direction, non-finite values).
std::expected<LbfgsOutcome, std::string> run_lbfgs(LbfgsProblem& problem, std::span<const double> x0,
                                                  const LbfgsSettings& settings);

// One More-Thuente search along `direction` from x (value f0, gradient g0).
// On success x, f and g hold the accepted point (which may be the start point
// when no step could improve it). Exposed for tests.
struct LineSearchPoint {
  std::vector<double> x;
  double f = 0.0;
  std::vector<double> g;
  double step = 0.0;
};
std::expected<LineSearchPoint, std::string> more_thuente_search(LbfgsProblem& problem,
                                                              std::span<const double> x,
                                                              double f0, std::span<const double> g0,
                                                              std::span<const double> direction,
                                                              double initial_step,
                                                              const LbfgsSettings& settings);

}  // namespace qx::inference::detail
