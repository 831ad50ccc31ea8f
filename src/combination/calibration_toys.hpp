// The toy phase of a calibration run: the generating model built once from
// a generation fit, one toy drawn and refitted per index. Internal (Eigen).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "combination/bartlett.hpp"
#include "combination/warm_start.hpp"
#include "core/rng/chacha.hpp"

namespace qx::combination {

// Shared read-only by every toy of a run.
struct ToyGenerationModel {
  std::shared_ptr<const CombinationProblem> problem;
  Vector toy_mean;                           // mu_gen in every entry
  Matrix fixed_factor;                       // square-root factor of the fixed covariance
  std::vector<Matrix> gvm_factors;           // diag(m_k) F(s_k C_k), s_k the unbiased variance estimate
  std::optional<PaperWarmStart> warm_start;  // centre only; none for the solver numerical
};

// factor * (k standard normals from `rng`), k the factor's column count.
Vector sample_correlated_normal(core::rng::ChaCha12& rng, const Matrix& factor);

// Toy t: values drawn with the stream of core::rng::toy_seed(seed, t),
// refitted with `solver`.
CoreResult<ToyCalibrationStatistics> run_calibration_toy(const ToyGenerationModel& model, double ci_level,
                                                         CombinationSolver solver, std::uint64_t seed, std::uint64_t t);

// The numerical-paper refit of one toy.
CoreResult<ToyCalibrationStatistics> fit_toy_numerical_paper(const CombinationHandle& toy, double ci_level,
                                                             const std::optional<PaperWarmStart>& warm_start);

// q, q*, sigma and sigma* of a solver's result. Computation "missing q_star
// in toy calibration output" / "missing sigma_star in toy calibration output".
CoreResult<ToyCalibrationStatistics> toy_statistics_from_result(const MeasurementCombinationResult& result);

}  // namespace qx::combination
