// The gamma-variance negative log-likelihood profiled over the nuisance
// parameters at fixed mu, to order eps^2 (Canonero and Cowan, EPJC 85 (2025);
// Cowan, EPJC 79 (2019) 133): a closed-form Gaussian solve for the thetas
// followed by a fixed number of reweighting steps that scale each uncertain
// systematic's constraint by its profiled variance factor. No minimiser runs.
//
// Thread safety: evaluations read the shared problem only and allocate their
// own data, so any number may run at once. Internal (Eigen).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "combination/objectives.hpp"
#include "combination/problem.hpp"

namespace qx::combination {

// The profile at one mu.
struct PerturbativeProfilePoint {
  std::vector<std::vector<double>> thetas;  // per uncertain systematic, n entries
  std::vector<double> variance_scales;
  std::vector<double> theta_norms;
  double mu = 0.0;
  double value = 0.0;

  GvmProfile profile() const { return GvmProfile{thetas, variance_scales}; }
};

// Above this many nuisance entries (n times m) the thetas are solved in the
// n x n measurement space instead of the (n m) x (n m) nuisance space.
inline constexpr std::size_t kNuisanceSpaceLimit = 128;

// The profile at mu after `steps` reweighting steps (every caller passes 1).
// Validation "analytic perturbative solver requires at least one uncertain
// systematic"; Computation "analytic perturbative profile produced a
// non-finite variance term"; the failures of the symmetric solves.
CoreResult<PerturbativeProfilePoint> evaluate_perturbative_profile(const CombinationHandle& handle, unsigned steps,
                                                                   double mu);

// The way of the nuisance solve: by size (the rule above), or forced (both
// ways give the same minimiser; tests compare them).
enum class ThetaSolveSpace : std::uint8_t { BySize, Nuisance, Measurement };

// The thetas minimising the Gaussian profile for residual r (without current
// thetas), or their increments (with them), at variance scales `scales`
// (every scale 1 without them).
CoreResult<std::vector<Vector>> solve_profile_thetas(const CombinationHandle& handle, const Vector& residual,
                                                     const std::vector<Vector>* current,
                                                     const std::vector<double>* scales,
                                                     ThetaSolveSpace space = ThetaSolveSpace::BySize);

// The nuisance-space normal equations at unit variance scales, factorised
// once per problem (none when the rule by size takes the measurement space
// or there is no uncertain systematic). combine_covariance_blue stores them
// in the problem; the first theta solve of every evaluation uses them.
std::optional<SymmetricSystem> unit_scale_nuisance_system(const CombinationProblem& problem);

// Whether the rule by size takes the nuisance space for n measurements and m
// systematics (n m at most 128, without overflow).
bool uses_nuisance_space(std::size_t n, std::size_t m);

// lambda_s = (1 + 2 eps_s^2 d'A_s d) / (1 + 2 eps_s^2 k), d = theta_s - aux_mean_s,
// at least 1e-12 (NaN gives 1e-12); for the first min(thetas, m) systematics.
// k is the systematic's rank (its number of nuisance directions).
std::vector<double> perturbative_variance_scales(std::size_t n, const CombinationProblem& problem,
                                                 const std::vector<Vector>& thetas);

}  // namespace qx::combination
