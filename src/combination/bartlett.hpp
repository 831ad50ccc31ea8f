// Bartlett diagnostics of a gamma-variance combination: correction factors of
// order eps^2 after Lawley for the profile statistic of mu and for the
// goodness-of-fit statistic, the corrected statistics q* and sigma* with the
// corrected p-value, and per systematic its variance scale with the bias of
// the fit removed (Canonero, Brazzale, Cowan, EPJC 83 (2023) 1100). Internal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "combination/objectives.hpp"

namespace qx::combination {

// The theta covariance blocks of the profiled fit at its variance scales.
struct ProfileCovarianceBlocks {
  std::vector<Vector> theta_hats;
  std::vector<Matrix> free_mu_blocks;   // G_i: with mu free
  std::vector<Matrix> fixed_mu_blocks;  // H_i: with mu fixed
  std::size_t measurement_count = 0;
};

// Above n m = 128 the blocks come from one n x n Cholesky factorisation
// instead of the inverse of the information matrix of mu and the thetas.
inline constexpr std::size_t kDenseBlocksLimit = 128;

// The record of a combination without uncertain systematics.
BartlettDiagnostics unsupported_bartlett_diagnostics();

// The diagnostics of a fit (sigma its interval half-width, q its chi2, df its
// degrees of freedom). Never fails: a failure inside gives a record with
// supported false and the failure in unsupported_reason.
BartlettDiagnostics bartlett_diagnostics(std::size_t n, const CombinationProblem& problem, const GvmProfile& profile,
                                         double sigma, double q, std::uint64_t df);

// How the blocks are computed: by size (the rule above), or forced (both
// give the same blocks up to rounding; tests compare them). A forced
// structured computation that does not apply falls back to the dense one.
enum class BlockPath : std::uint8_t { BySize, Dense, Structured };

// Computation "invalid profiled variance scale for Bartlett diagnostics:
// systematic={} tau={}" for a scale that is not finite and positive; the
// failures of robust_symmetric_inverse on the dense path.
CoreResult<ProfileCovarianceBlocks> combination_profile_diagnostics(std::size_t n, const CombinationProblem& problem,
                                                                    const GvmProfile& profile,
                                                                    BlockPath path = BlockPath::BySize);

// (1 + 2 eps^2 (d' A d + tr(G A))) / (1 + 2 eps^2 k), d = theta - aux_mean, within
// [1e-12, 1e6 max(tau, 1e-12)]; k is n, or the rank of a rank-deficient
// correlation (whose thetas stay on its range, problem.hpp).
std::vector<double> unbiased_variance_estimates(const std::vector<GvmSystematic>& systematics,
                                                const std::vector<double>& taus, const ProfileCovarianceBlocks& blocks);

// The four numbers of one calibration toy.
struct ToyCalibrationStatistics {
  double q = 0.0;
  double q_star = 0.0;
  double sigma = 0.0;
  double sigma_star = 0.0;
};

// Computation "missing q_star in toy calibration output" / "missing
// sigma_star in toy calibration output" when the diagnostics lack them.
CoreResult<ToyCalibrationStatistics> toy_calibration_statistics(std::size_t n, const CombinationProblem& problem,
                                                                const GvmProfile& profile, double sigma, double q,
                                                                std::uint64_t df);

}  // namespace qx::combination
