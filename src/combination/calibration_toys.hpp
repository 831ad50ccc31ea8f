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
//
// A toy is a new set of measurements and a new quoted size of every
// uncertain systematic: in the gamma-variance model the quoted variance of
// systematic k is itself an estimate, gamma distributed with mean its true
// variance and relative standard deviation 2 eps_k (G. Cowan, EPJC 79
// (2019) 133). The true variance is s_k times the quoted one, so a toy
// quotes g_k times it, g_k ~ Gamma(shape 1 / (4 eps_k^2), mean s_k), and is
// refitted with the magnitudes sqrt(g_k) m_k, its measurements moved by
// aux_mean_k sqrt(g_k) m_k (the centre of the systematic's nuisance
// parameters in that unit).
struct ToyGenerationModel {
  std::shared_ptr<const CombinationProblem> problem;
  std::shared_ptr<const MeasurementCombinationSpec> spec;  // the spec the toys requote
  Vector toy_mean;                           // mu_gen in every entry
  Vector fixed_shift;                        // sum of aux_mean m over the fixed systematics
  Matrix fixed_factor;                       // square-root factor of the fixed covariance
  std::vector<Matrix> gvm_factors;           // diag(m_k) F(s_k C_k), s_k the unbiased variance estimate
  std::vector<std::size_t> gvm_spec_indices;  // where each uncertain systematic is in the spec
  std::vector<double> variance_truths;        // s_k
  std::vector<double> gamma_shapes;           // 1 / (4 eps_k^2)
  std::optional<PaperWarmStart> warm_start;  // centre only; none for the solver numerical
};

// factor * (k standard normals from `rng`), k the factor's column count.
Vector sample_correlated_normal(core::rng::ChaCha12& rng, const Matrix& factor);

// Toy t: values, then the quoted variances, drawn with the stream of
// core::rng::toy_seed(seed, t), refitted with `solver`.
CoreResult<ToyCalibrationStatistics> run_calibration_toy(const ToyGenerationModel& model, double ci_level,
                                                         CombinationSolver solver, std::uint64_t seed, std::uint64_t t);

// The numerical-paper refit of one toy.
CoreResult<ToyCalibrationStatistics> fit_toy_numerical_paper(const CombinationHandle& toy, double ci_level,
                                                             const std::optional<PaperWarmStart>& warm_start);

// q, q*, sigma and sigma* of a solver's result. Computation "missing q_star
// in toy calibration output" / "missing sigma_star in toy calibration output".
CoreResult<ToyCalibrationStatistics> toy_statistics_from_result(const MeasurementCombinationResult& result);

}  // namespace qx::combination
