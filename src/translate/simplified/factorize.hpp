// Factorisation of a background covariance into a basis of named nuisance
// directions: each retained direction is an eigenvector of the symmetrised
// covariance scaled by the square root of its eigenvalue, applied to the
// nominal background as an up and a down template. The largest directions
// are kept, up to a share of the total variance and an optional count;
// eigenvalues a rounding tolerance below zero are clipped, lower ones
// refused. The factorisation diagnostics say how much of the covariance the
// basis keeps.
//
// The decomposition (Eigen's SelfAdjointEigenSolver) fixes the order of
// equal eigenvalues and the sign of each eigenvector, and so which template
// is `hi` and which `lo`. Pure functions; no state between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "translate/simplified/records.hpp"

namespace qx::translate::simplified {

struct CovarianceFactorization {
  SimplifiedFactorizationDiagnostics diagnostics;
  std::vector<SimplifiedBasisComponent> components;  // largest eigenvalue first
  // The covariance the components describe: entry (i, j) is the sum over
  // components of (hi(i) - nominal(i)) (hi(j) - nominal(j)).
  Rows reconstructed_covariance;
};

// `prefix` followed by `index` zero-padded to at least three digits
// ("sl_cov_000", ..., "sl_cov_999", "sl_cov_1000").
std::string component_name(std::string_view prefix, std::uint64_t index);

// Factorises `total_covariance` (n rows of n entries, n = nominal.size())
// around `nominal`. `stat_covariance`, when given, serves only the traces of
// the diagnostics. Fails with CoreError::Validation for a target outside
// (0, 1], a zero max_components, mismatched shapes, an eigenvalue below the
// semidefinite tolerance, and a template with a negative yield.
core::CoreResult<CovarianceFactorization> factorize_simplified_covariance(
    const std::vector<double>& nominal, const Rows& total_covariance, const std::optional<Rows>& stat_covariance,
    double explained_variance_target, std::optional<std::uint64_t> max_components, std::string_view prefix);

// Validates the document, then factorises its covariance model in full
// (target 1.0, no cap, prefix "sl_cov_"). A basis model fails with
// "covariance factorization requires uncertainty_model.kind = covariance".
core::CoreResult<CovarianceFactorization> factorize_workspace_covariance(const SimplifiedLikelihoodWorkspace& ws);

}  // namespace qx::translate::simplified
