// Covariance factorisation; see factorize.hpp.
#include "translate/simplified/factorize.hpp"

#include <algorithm>
#include <cmath>

#include <Eigen/Eigenvalues>

#include "core/number_text.hpp"
#include "translate/simplified/linalg.hpp"
#include "translate/simplified/validate.hpp"

namespace qx::translate::simplified {

namespace {

using core::CoreError;
using core::CoreResult;
using core::format_shortest;

// Absolute threshold: an eigenvalue of 5e-11 neither counts in the rank nor becomes a candidate,
// however small the largest one is.
constexpr double kRankTolerance = 1e-10;  // eigenvalues above it count in the rank
// Works beside the absolute threshold. With a largest eigenvalue of 1e4 the cut lies at 1e-8, so
// 5e-9 still counts in the original rank but gives no component.
constexpr double kRelativeCut = 1e-12;    // of the largest eigenvalue, for candidates
constexpr std::string_view kMethod = "symmetric_eigendecomposition";

using core::invalid;

// Pairs an eigenvalue with its column in the solver's eigenvector matrix, so that the column can
// still be found after sorting.
struct Candidate {
  Eigen::Index index;
  double value;
};

// The first negative yield, all of `hi` before `lo`.
CoreResult<void> check_templates(const std::vector<SimplifiedBasisComponent>& components) {
  for (const auto& c : components) {
    for (const auto* side : {&c.hi, &c.lo}) {
      for (std::size_t i = 0; i < side->size(); ++i) {
        if ((*side)[i] < 0.0) {
          return invalid(std::string("factorized covariance produced negative ") + (side == &c.hi ? "hi" : "lo") +
                         " template at bin " + std::to_string(i) + ": " + format_shortest((*side)[i]));
        }
      }
    }
  }
  return {};
}

// A row too short to reach the diagonal adds nothing. The sum therefore stays in bounds for a
// stat_covariance, whose shape the factorisation does not check.
double diagonal_sum(const Rows& m) {
  double sum = 0.0;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (i < m[i].size()) sum += m[i][i];
  }
  return sum;
}

}  // namespace

std::string component_name(std::string_view prefix, std::uint64_t index) {
  std::string digits = std::to_string(index);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return std::string(prefix) + digits;
}

CoreResult<CovarianceFactorization> factorize_simplified_covariance(
    const std::vector<double>& nominal, const Rows& total_covariance, const std::optional<Rows>& stat_covariance,
    double explained_variance_target, std::optional<std::uint64_t> max_components, std::string_view prefix) {
  const double target = explained_variance_target;
  if (!std::isfinite(target) || !(target > 0.0) || target > 1.0) {
    return invalid("explained_variance_target must be in (0, 1], got " + format_shortest(target));
  }
  if (max_components && *max_components == 0) return invalid("max_components must be >= 1 when provided");
  const std::size_t n = nominal.size();
  if (total_covariance.size() != n) {
    return invalid("nominal length mismatch: nominal=" + std::to_string(n) +
                   " covariance_dim=" + std::to_string(total_covariance.size()));
  }
  // Both shape checks must come before the matrix is filled, because the Map there reads n values
  // from each row whatever its length.
  for (const auto& row : total_covariance) {
    if (row.size() != total_covariance.front().size()) return invalid("matrix rows must have equal length");
  }
  if (n > 0 && total_covariance.front().size() != n) {
    return invalid("uncertainty_model.total_covariance must be square, got " + std::to_string(n) + " rows of " +
                   std::to_string(total_covariance.front().size()) + " entries");
  }

  // S = (C + C^T) * 0.5: the rows go in as columns (C^T), then the mirror.
  const auto dim = static_cast<Eigen::Index>(n);
  Eigen::MatrixXd s(dim, dim);
  for (std::size_t i = 0; i < n; ++i) {
    s.col(static_cast<Eigen::Index>(i)) = Eigen::Map<const Eigen::VectorXd>(total_covariance[i].data(), dim);
  }
  symmetrize(s);
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver;
  // For n = 0 the solver is never run. The value list is then empty, the loops over it do nothing
  // and no eigenvector is read.
  if (n > 0) solver.compute(s, Eigen::ComputeEigenvectors);
  const Eigen::VectorXd values = n > 0 ? solver.eigenvalues() : Eigen::VectorXd(0);
  double largest = 0.0;
  for (Eigen::Index k = 0; k < values.size(); ++k) largest = std::max(largest, values[k]);
  double input_trace = 0.0;
  for (Eigen::Index i = 0; i < s.rows(); ++i) input_trace += s(i, i);

  // Tiny negative eigenvalues can come from rounding, so only one below minus the tolerance is
  // refused; the others pass on to be counted as clipped.
  const double tolerance = semidefinite_tolerance(values);
  if (values.size() > 0) {
    const double smallest = values.minCoeff();
    if (smallest < -tolerance) {
      return invalid(
          "uncertainty_model.total_covariance must be positive semidefinite within tolerance, "
          "min eigenvalue=" +
          format_shortest(smallest));
    }
  }

  SimplifiedFactorizationDiagnostics d;
  std::vector<Candidate> candidates;
  // Clipping changes no number: a negative eigenvalue is only counted and its magnitude recorded,
  // and it fails the candidate test. The test on `largest` also keeps the division away from zero.
  for (Eigen::Index k = 0; k < values.size(); ++k) {
    const double l = values[k];
    if (l > kRankTolerance) ++d.original_rank;
    if (l < 0.0) {
      ++d.clipped_negative_eigenvalues;
      d.max_clipped_negative_eigenvalue_magnitude = std::max(d.max_clipped_negative_eigenvalue_magnitude, -l);
    }
    if (largest > 0.0 && l > kRankTolerance && l / largest > kRelativeCut) candidates.push_back({k, l});
  }
  // The stable sort leaves equal eigenvalues in the solver's order, so the numbering of the
  // components depends on the decomposition alone.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.value > b.value; });

  CovarianceFactorization out;
  std::vector<Eigen::Index> taken;
  double retained = 0.0;
  // Takes directions until their eigenvalues add up to the target share of the trace, which is the
  // sum of all eigenvalues. For 6, 3, 1 and target 0.8 the goal is 8: 6 is short of it, 3 brings
  // the sum to 9, and 1 is left out, for a fraction of 0.9. The first candidate is taken whatever
  // the target.
  for (const Candidate& cand : candidates) {
    if (max_components && taken.size() >= *max_components) break;
    if (!taken.empty() && !(target * input_trace > retained)) break;
    taken.push_back(cand.index);
    retained += cand.value;
  }
  Eigen::MatrixXd deltas(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(taken.size()));
  out.components.reserve(taken.size());
  for (std::size_t j = 0; j < taken.size(); ++j) {
    const Eigen::Index k = taken[j];
    // Real and positive, since a taken candidate has an eigenvalue above kRankTolerance.
    const double scale = std::sqrt(values[k]);
    SimplifiedBasisComponent comp;
    comp.name = component_name(prefix, j);
    comp.hi.reserve(n);
    comp.lo.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double shift = scale * solver.eigenvectors()(static_cast<Eigen::Index>(i), k);
      comp.hi.push_back(nominal[i] + shift);
      comp.lo.push_back(nominal[i] - shift);
      // Taken back from the stored template rather than from `shift`, so the reconstructed
      // covariance describes `hi` as rounded, not the ideal direction.
      deltas(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = comp.hi[i] - nominal[i];
    }
    out.components.push_back(std::move(comp));
  }
  // One negative yield refuses the whole factorisation instead of dropping the component: a
  // nominal of 4 with a shift of 5 gives a template value of -1.
  if (auto ok = check_templates(out.components); !ok) return core::fail(ok.error());

  // Q = deltas deltas^T on the lower triangle; the residual S - Q from the
  // same triangle, the strict part counted twice.
  Eigen::MatrixXd q(dim, dim);
  // The constructor leaves q uninitialised, so without components it has to be zeroed here.
  // Otherwise only the lower triangle is written, and nothing may read the upper one before
  // mirror_lower fills it.
  if (taken.empty()) {
    q.setZero();
  } else {
    q.triangularView<Eigen::Lower>() = deltas * deltas.transpose();
  }
  double residual2 = 0.0;
  for (Eigen::Index j = 0; j < dim; ++j) {
    const double diagonal = s(j, j) - q(j, j);
    residual2 += diagonal * diagonal;
    for (Eigen::Index i = j + 1; i < dim; ++i) {
      const double diff = s(i, j) - q(i, j);
      residual2 += 2.0 * diff * diff;
    }
  }
  mirror_lower(q);
  out.reconstructed_covariance = symmetric_to_rows(q);

  d.method = std::string(kMethod);
  d.retained_rank = out.components.size();
  // A zero trace leaves no variance to explain, so the fraction is given as 1.0 instead of
  // dividing by zero.
  d.explained_variance_fraction = input_trace > 0.0 ? retained / input_trace : 1.0;
  d.frobenius_residual = std::sqrt(residual2);
  d.input_trace = input_trace;
  d.retained_trace = retained;
  if (stat_covariance) {
    // The shared part is what remains of the total: a total trace of 10 with a statistical trace
    // of 4 leaves 6.
    const double stat_trace = diagonal_sum(*stat_covariance);
    d.stat_covariance_trace = stat_trace;
    d.shared_systematic_trace = diagonal_sum(total_covariance) - stat_trace;
  }
  out.diagnostics = std::move(d);
  return out;
}

CoreResult<CovarianceFactorization> factorize_workspace_covariance(const SimplifiedLikelihoodWorkspace& ws) {
  if (auto ok = validate_simplified_workspace(ws); !ok) return core::fail(ok.error());
  const SimplifiedCovarianceModel* cov = ws.uncertainty_model.covariance();
  if (cov == nullptr) return invalid("covariance factorization requires uncertainty_model.kind = covariance");
  // With target 1.0 and no cap, components are added until the retained sum reaches the trace or
  // the candidates run out.
  return factorize_simplified_covariance(ws.background_nominal, cov->total_covariance, cov->stat_covariance, 1.0,
                                         std::nullopt, "sl_cov_");
}

}  // namespace qx::translate::simplified
