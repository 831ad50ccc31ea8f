// Starting points of the numerical-paper solver: a full paper parameter
// vector near the estimate and, optionally, vectors near both interval ends,
// mapped from a fitted or perturbative state. Internal.
#pragma once

#include <optional>
#include <vector>

#include "combination/objectives.hpp"

namespace qx::combination {

// A parameter vector found near one end of the interval and its mu.
struct WarmEndpoint {
  std::vector<double> params;
  double mu = 0.0;
};

struct PaperWarmStart {
  std::vector<double> center;  // n_params entries
  std::optional<WarmEndpoint> lower;
  std::optional<WarmEndpoint> upper;
};

// The paper vector of (mu, state): mu clamped to the mu bounds, each theta
// clamped to [-50, 50], ln of each variance scale clamped to [1e-6, 1e6].
// Validation "paper warm-start state does not match the prepared systematics
// layout" (not one theta vector and one scale per uncertain systematic) and
// "paper warm-start theta length mismatch for systematic '{}': got={} expected={}".
CoreResult<std::vector<double>> map_paper_warm_start(const PaperGvmObjective& layout, double mu,
                                                     const GvmProfile& state);

// A warm start with only its centre: map_paper_warm_start on the paper layout
// of `handle`; none when the mapping fails.
std::optional<PaperWarmStart> paper_warm_start_from_fit(const CombinationHandle& handle, double mu,
                                                        const GvmProfile& state);

}  // namespace qx::combination
