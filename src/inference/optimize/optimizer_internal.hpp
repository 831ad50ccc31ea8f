// The parts of the bounded minimiser that its sources share and its callers
// never see: the quasi-Newton run and the two paths built on it
// (quasi_newton_run.cpp, smooth_bounds.cpp), the one-parameter search
// (golden_section.cpp), the sweep of the joints (joint_sweep.cpp) and the
// texts of a run's end. The entry (optimizer.cpp) puts them together.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "inference/optimize/lbfgs.hpp"
#include "inference/optimize/optimizer.hpp"

namespace qx::inference::detail {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// The message of a result for the way the run ended.
std::string termination_text(const LbfgsOutcome& outcome);
// Whether a run that ended so counts as converged.
bool termination_converged(LbfgsTermination t);

// Solver settings shared by both quasi-Newton paths; fails on a negative tol.
CoreResult<LbfgsSettings> lbfgs_settings(const OptimizerConfig& config, std::size_t n);

struct QuasiNewtonRun {
  LbfgsOutcome outcome;
  std::uint64_t n_fev = 0;
  std::uint64_t n_gev = 0;
};

// One run of the L-BFGS component from `start`, every point clamped into
// `bounds`, with its evaluation counts. Fails when the run fails or finds no
// best point.
CoreResult<QuasiNewtonRun> run_quasi_newton(ObjectiveFunction& objective, std::span<const Bound> bounds,
                                            std::span<const double> start, const LbfgsSettings& s);

// The rerun of a stalled run in scaled variables (see quasi_newton_run.cpp);
// `run` keeps the better outcome and the summed counts.
void restart_scaled(ObjectiveFunction& objective, std::span<const Bound> bounds, const LbfgsSettings& settings,
                    QuasiNewtonRun& run);

// What the sweep of the joints hands to the searches it starts near its
// best point (joint_sweep.cpp): each starts with the kinks that parameters
// sit on held, and takes the variables' curvature from one cache.
struct SweepAids {
  ScaleCache scales;
};

// One quasi-Newton search of `objective` from x0 within `bounds`: by
// clamping with a projected gradient, or by the smooth change of variables.
// `sweep` is given for a search of the sweep of the joints (the smooth path,
// whose variables are others, does without it).
CoreResult<OptimizationResult> clamped_path(const OptimizerConfig& config, ObjectiveFunction& objective,
                                            const std::vector<double>& x0, std::span<const Bound> bounds,
                                            SweepAids* sweep);
CoreResult<OptimizationResult> smooth_path(const OptimizerConfig& config, ObjectiveFunction& objective,
                                           const std::vector<double>& x0, std::span<const Bound> bounds,
                                           SweepAids* sweep);
// Either of the two, as the sweep of the joints runs it.
using SearchPath = CoreResult<OptimizationResult>(const OptimizerConfig& config, ObjectiveFunction& objective,
                                                  const std::vector<double>& x0, std::span<const Bound> bounds,
                                                  SweepAids* sweep);

// The golden-section search of a one-parameter objective over finite bounds
// lo <= hi, searched again on the far side of a joint where the objective
// falls beyond it.
CoreResult<OptimizationResult> golden_section_across_kink(const OptimizerConfig& config, ObjectiveFunction& objective,
                                                          double x0, double lo, double hi);

// A search by `path`, followed by the sweeps of the objective's joints
// (see joint_sweep.cpp): the lowest minimum found, with the counts of every
// search.
CoreResult<OptimizationResult> search_across_joints(const OptimizerConfig& config, ObjectiveFunction& objective,
                                                    const std::vector<double>& x0, std::span<const Bound> bounds,
                                                    SearchPath& path);

}  // namespace qx::inference::detail
