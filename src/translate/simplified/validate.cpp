// The checks of a simplified-likelihood document; see validate.hpp.
#include "translate/simplified/validate.hpp"

#include <cmath>

#include <Eigen/Eigenvalues>

#include "core/number_text.hpp"
#include "core/unicode_space.hpp"
#include "translate/simplified/linalg.hpp"

namespace qx::translate::simplified {

namespace {

using core::CoreError;
using core::CoreResult;
using core::format_shortest;

// Absolute, not scaled by the size of the entries: 2.0 against 2.0000000005 passes, 2.0 against
// 2.000000002 does not.
constexpr double kSymmetryTolerance = 1e-9;
// Slightly above 1, so that a computed fraction which rounding has carried past 1 still passes:
// 1.0000000002 is accepted, 1.00000001 is refused.
constexpr double kExplainedFractionCeiling = 1.000000001;

using core::invalid;

// Calls can be nested to name a matrix entry: indexed(indexed("m", 1), 2) gives "m[1][2]".
std::string indexed(std::string_view label, std::size_t i) {
  return std::string(label) + "[" + std::to_string(i) + "]";
}

// One entry per bin, each finite and not below 0 (-0 passes).
CoreResult<void> check_simplified_vector(std::string_view label, const std::vector<double>& v, std::size_t n) {
  if (v.size() != n) {
    return invalid(std::string(label) + " length mismatch: got " + std::to_string(v.size()) + " expected " +
                   std::to_string(n));
  }
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Finiteness is tested before the sign because NaN < 0.0 is false; the sign test alone would
    // let a NaN through.
    if (!std::isfinite(v[i])) return invalid(indexed(label, i) + " must be finite");
    if (v[i] < 0.0) return invalid(indexed(label, i) + " must be >= 0, got " + format_shortest(v[i]));
  }
  return {};
}

// n rows of n finite entries, a non-negative diagonal, symmetric within 1e-9.
CoreResult<void> check_covariance_rows(std::string_view label, const Rows& m, std::size_t n) {
  if (m.size() != n) {
    return invalid(std::string(label) + " dimension mismatch: got " + std::to_string(m.size()) + " expected " +
                   std::to_string(n));
  }
  // This pass has to finish before the symmetry pass starts. That one reads m[j][i] from rows
  // further down, which is within bounds only once every row is known to have n entries, and a NaN
  // difference would compare as not above the tolerance.
  for (std::size_t i = 0; i < n; ++i) {
    const auto& row = m[i];
    if (row.size() != n) {
      return invalid(indexed(label, i) + " length mismatch: got " + std::to_string(row.size()) + " expected " +
                     std::to_string(n));
    }
    for (std::size_t j = 0; j < n; ++j) {
      if (!std::isfinite(row[j])) return invalid(indexed(indexed(label, i), j) + " must be finite");
      // The sign matters on the diagonal only, where the variances stand; covariances between
      // different bins may be negative.
      if (i == j && row[j] < 0.0) {
        return invalid(indexed(indexed(label, i), j) + " must have non-negative diagonal, got " +
                       format_shortest(row[j]));
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      // The scan runs row by row, so a mismatched pair is reported with its smaller index first:
      // entries (0, 2) and (2, 0) that disagree give "(0, 2)".
      if (std::fabs(m[i][j] - m[j][i]) > kSymmetryTolerance) {
        return invalid(std::string(label) + " must be symmetric within tolerance at (" + std::to_string(i) + ", " +
                       std::to_string(j) + ")");
      }
    }
  }
  return {};
}

// The smallest eigenvalue of the symmetric part may fall below zero by the
// rounding tolerance of semidefinite_tolerance, no further.
CoreResult<void> check_covariance_semidefinite(std::string_view label, const Rows& m) {
  auto matrix = matrix_from_rows(m);
  if (!matrix) return core::fail(matrix.error());
  // An empty matrix has no smallest eigenvalue, and minCoeff below needs at least one coefficient.
  if (matrix->rows() == 0) return {};
  // The self-adjoint solver reads only one triangle. Averaging with the transpose lets both count
  // where they differ within the symmetry tolerance: 1.0 and 1.0000000004 both become
  // 1.0000000002.
  const Eigen::MatrixXd s = (*matrix + matrix->transpose()) * 0.5;
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(s, Eigen::EigenvaluesOnly);
  const Eigen::VectorXd& values = solver.eigenvalues();
  const double smallest = values.minCoeff();
  // The rows 1 2 and 2 1 pass every check on single entries, yet have eigenvalues 3 and -1 and are
  // refused here. With a largest eigenvalue of 1e7 the tolerance is 1e-12 * 1e7 = 1e-5, so a
  // smallest one of -1e-6 passes; with a largest of 1 it is 1e-10, and -1e-6 fails.
  if (smallest < -semidefinite_tolerance(values)) {
    return invalid(std::string(label) +
                   " must be positive semidefinite within tolerance, min eigenvalue=" + format_shortest(smallest));
  }
  return {};
}

// Entrywise a - b over the part both matrices have; rows of `a` beyond the end of `b` come out
// empty. The caller has already checked both as n x n, so there nothing is cut off.
Rows subtract_covariance_rows(const Rows& a, const Rows& b) {
  Rows out(a.size());
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const std::size_t cols = std::min(a[i].size(), b[i].size());
    out[i].resize(cols);
    for (std::size_t k = 0; k < cols; ++k) out[i][k] = a[i][k] - b[i][k];
  }
  return out;
}

// The order matters: the row checks establish equal lengths and finite entries, which the matrix
// conversion and the eigenvalue solver rely on.
CoreResult<void> check_covariance(std::string_view label, const Rows& m, std::size_t n) {
  if (auto ok = check_covariance_rows(label, m, n); !ok) return ok;
  return check_covariance_semidefinite(label, m);
}

// Negative zero passes, since -0.0 < 0.0 is false; NaN and both infinities fail the first test.
CoreResult<void> check_finite_nonnegative(std::string_view label, double value) {
  if (!std::isfinite(value) || value < 0.0) {
    return invalid(std::string(label) + " must be finite and >= 0, got " + format_shortest(value));
  }
  return {};
}

// An absent value passes. check_required_fidelity_metric is the counterpart for documents derived
// from a workspace, where absence is itself an error.
CoreResult<void> check_optional_nonnegative(std::string_view label, const std::optional<double>& value) {
  if (!value) return {};
  return check_finite_nonnegative(label, *value);
}

CoreResult<void> check_required_fidelity_metric(std::string_view label, const std::optional<double>& value) {
  if (!value) return invalid("derived_from_workspace artifacts must include " + std::string(label));
  return check_finite_nonnegative(label, *value);
}

// Stricter than the other metrics: a ratio of exactly 0 is refused, where a residual or a delta of
// 0 is accepted.
CoreResult<void> check_upper_limit_ratio(double value) {
  if (!std::isfinite(value) || !(value > 0.0)) {
    return invalid("diagnostics.fidelity.upper_limit_ratio_smoke must be finite and > 0, got " +
                   format_shortest(value));
  }
  return {};
}

// Checks the provenance in field order and returns the first failure. The two schema versions may
// be absent, but one that is present must not be blank.
CoreResult<void> validate_simplified_derivation(const SimplifiedLikelihoodDerivation& d) {
  if (d.source_workspace_format != "pyhf" && d.source_workspace_format != "hs3") {
    return invalid("derivation.source_workspace_format must be 'pyhf' or 'hs3', got '" + d.source_workspace_format +
                   "'");
  }
  if (d.source_workspace_schema_version) {
    if (auto ok = require_non_blank("derivation.source_workspace_schema_version", *d.source_workspace_schema_version);
        !ok) {
      return ok;
    }
  }
  if (d.fit_result_schema_version) {
    if (auto ok = require_non_blank("derivation.fit_result_schema_version", *d.fit_result_schema_version); !ok) {
      return ok;
    }
  }
  if (auto ok = require_non_blank_list("derivation.selected_channels", d.selected_channels); !ok) return ok;
  // An absent list of bins is accepted, whereas a present but empty one is refused by
  // require_non_blank_list.
  if (d.selected_bins) {
    if (auto ok = require_non_blank_list("derivation.selected_bins", *d.selected_bins); !ok) return ok;
  }
  if (d.basis_method != "eigen")
    return invalid("derivation.basis_method must be 'eigen', got '" + d.basis_method + "'");
  const double t = d.explained_variance_target;
  // The upper end has no allowance for rounding, unlike the explained fraction in the diagnostics:
  // 1.0 passes and 1.0000000001 fails.
  if (!std::isfinite(t) || !(t > 0.0) || t > 1.0) {
    return invalid("derivation.explained_variance_target must be in (0, 1], got " + format_shortest(t));
  }
  if (d.jacobian_method != "finite_difference") {
    return invalid("derivation.jacobian_method must be 'finite_difference', got '" + d.jacobian_method + "'");
  }
  return {};
}

// Checks only the range of the metrics that are present, so a block with every field absent
// passes. The counts and the presence of each metric are the concern of validate_derived_fidelity.
CoreResult<void> validate_simplified_fidelity(const SimplifiedFidelityDiagnostics& f) {
  if (auto ok = check_optional_nonnegative("diagnostics.fidelity.relative_background_cov_residual",
                                           f.relative_background_cov_residual);
      !ok) {
    return ok;
  }
  if (auto ok = check_optional_nonnegative("diagnostics.fidelity.max_abs_expected_delta_at_nominal",
                                           f.max_abs_expected_delta_at_nominal);
      !ok) {
    return ok;
  }
  if (auto ok = check_optional_nonnegative("diagnostics.fidelity.max_abs_expected_delta_random_draws",
                                           f.max_abs_expected_delta_random_draws);
      !ok) {
    return ok;
  }
  if (auto ok = check_optional_nonnegative("diagnostics.fidelity.qmu_delta_smoke", f.qmu_delta_smoke); !ok) return ok;
  if (f.upper_limit_ratio_smoke) {
    if (auto ok = check_upper_limit_ratio(*f.upper_limit_ratio_smoke); !ok) return ok;
  }
  if (auto ok = check_optional_nonnegative("diagnostics.fidelity.max_abs_yield_delta", f.max_abs_yield_delta); !ok) {
    return ok;
  }
  return check_optional_nonnegative("diagnostics.fidelity.max_rel_yield_delta", f.max_rel_yield_delta);
}

// Applies to diagnostics in a document of any source format. Either block may be absent, and a
// record with neither passes.
CoreResult<void> validate_simplified_diagnostics(const SimplifiedDiagnostics& d) {
  if (d.factorization) {
    const SimplifiedFactorizationDiagnostics& f = *d.factorization;
    if (auto ok = require_non_blank("diagnostics.factorization.method", f.method); !ok) return ok;
    const double e = f.explained_variance_fraction;
    if (!std::isfinite(e) || e < 0.0 || e > kExplainedFractionCeiling) {
      return invalid("diagnostics.factorization.explained_variance_fraction must be finite and within [0, 1], got " +
                     format_shortest(e));
    }
    // The array order is the order of checking, so when several of these values are bad the error
    // names the first one listed.
    const std::pair<const char*, double> values[] = {
        {"diagnostics.factorization.frobenius_residual", f.frobenius_residual},
        {"diagnostics.factorization.max_clipped_negative_eigenvalue_magnitude",
         f.max_clipped_negative_eigenvalue_magnitude},
        {"diagnostics.factorization.input_trace", f.input_trace},
        {"diagnostics.factorization.retained_trace", f.retained_trace},
    };
    for (const auto& [label, value] : values) {
      if (auto ok = check_finite_nonnegative(label, value); !ok) return ok;
    }
    if (auto ok =
            check_optional_nonnegative("diagnostics.factorization.stat_covariance_trace", f.stat_covariance_trace);
        !ok) {
      return ok;
    }
    if (auto ok =
            check_optional_nonnegative("diagnostics.factorization.shared_systematic_trace", f.shared_systematic_trace);
        !ok) {
      return ok;
    }
  }
  if (d.fidelity) return validate_simplified_fidelity(*d.fidelity);
  return {};
}

// `n` is the number of bins in the document. The range checks run first, so a present but bad
// metric is reported ahead of a missing one; after them each field must be present.
CoreResult<void> validate_derived_fidelity(const SimplifiedFidelityDiagnostics& f, std::size_t n) {
  if (auto ok = validate_simplified_fidelity(f); !ok) return ok;
  // Ends in a dot because the bare field name is appended to it. check_required_fidelity_metric
  // builds the same wording from a full label.
  constexpr const char* kMissing = "derived_from_workspace artifacts must include diagnostics.fidelity.";
  if (!f.nuisance_count_full) return invalid(std::string(kMissing) + "nuisance_count_full");
  if (!f.nuisance_count_reduced) return invalid(std::string(kMissing) + "nuisance_count_reduced");
  if (!f.bins_count) return invalid(std::string(kMissing) + "bins_count");
  if (*f.bins_count != n) {
    return invalid("diagnostics.fidelity.bins_count mismatch: got " + std::to_string(*f.bins_count) + " expected " +
                   std::to_string(n));
  }
  // Both counts are known to be present by now. Equal counts pass, so a reduction that removes
  // nothing is accepted: 5 of 5 is fine, 6 of 5 is not.
  if (*f.nuisance_count_reduced > *f.nuisance_count_full) {
    return invalid("diagnostics.fidelity.nuisance_count_reduced must be <= nuisance_count_full, got " +
                   std::to_string(*f.nuisance_count_reduced) + " > " + std::to_string(*f.nuisance_count_full));
  }
  if (auto ok = check_required_fidelity_metric("diagnostics.fidelity.relative_background_cov_residual",
                                               f.relative_background_cov_residual);
      !ok) {
    return ok;
  }
  if (auto ok = check_required_fidelity_metric("diagnostics.fidelity.max_abs_expected_delta_at_nominal",
                                               f.max_abs_expected_delta_at_nominal);
      !ok) {
    return ok;
  }
  if (auto ok = check_required_fidelity_metric("diagnostics.fidelity.max_abs_expected_delta_random_draws",
                                               f.max_abs_expected_delta_random_draws);
      !ok) {
    return ok;
  }
  if (auto ok = check_required_fidelity_metric("diagnostics.fidelity.qmu_delta_smoke", f.qmu_delta_smoke); !ok) {
    return ok;
  }
  if (!f.upper_limit_ratio_smoke) return invalid(std::string(kMissing) + "upper_limit_ratio_smoke");
  return check_upper_limit_ratio(*f.upper_limit_ratio_smoke);
}

// `n` is the number of bins, which every vector and matrix of the model must match. A basis with
// no components passes, as the loop then has nothing to check.
CoreResult<void> validate_uncertainty_model(const SimplifiedUncertaintyModel& model, std::size_t n) {
  if (const auto* basis = model.basis()) {
    for (std::size_t j = 0; j < basis->components.size(); ++j) {
      const auto& c = basis->components[j];
      const std::string base = indexed("uncertainty_model.components", j);
      if (is_blank(c.name)) return invalid(base + ".name must not be empty");
      // `hi` and `lo` are whole yields and not shifts from the nominal, hence the same rule as for
      // the background: one entry per bin, none negative. No order between the two is required,
      // since a parameter may lower a yield as it rises.
      if (auto ok = check_simplified_vector(base + ".hi", c.hi, n); !ok) return ok;
      if (auto ok = check_simplified_vector(base + ".lo", c.lo, n); !ok) return ok;
    }
    return {};
  }
  const SimplifiedCovarianceModel& cov = *model.covariance();
  if (auto ok = check_covariance("uncertainty_model.total_covariance", cov.total_covariance, n); !ok) return ok;
  if (!cov.stat_covariance) return {};
  if (auto ok = check_covariance("uncertainty_model.stat_covariance", *cov.stat_covariance, n); !ok) return ok;
  // What remains after taking the statistical part from the total must itself be a covariance.
  // With one bin, a total of 4 and a statistical part of 5 each pass alone, but the difference of
  // -1 fails on its diagonal. The label names this computed matrix, which is not a key of the
  // document. Both inputs are checked first, so the subtraction works on two full n x n matrices.
  return check_covariance("uncertainty_model.shared_systematic_covariance",
                          subtract_covariance_rows(cov.total_covariance, *cov.stat_covariance), n);
}

}  // namespace

// Blank means empty or nothing but white space, with white space taken in the Unicode sense and
// not just as ASCII.
bool is_blank(std::string_view text) { return core::trim_unicode_lenient(text).empty(); }

CoreResult<void> require_non_blank(std::string_view label, std::string_view text) {
  if (is_blank(text)) return invalid(std::string(label) + " must not be empty");
  return {};
}

// An empty list is an error in itself. A blank entry is reported by position, for example
// "derivation.selected_channels[1] must not be empty".
CoreResult<void> require_non_blank_list(std::string_view label, const std::vector<std::string>& list) {
  if (list.empty()) return invalid(std::string(label) + " must contain at least one entry");
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (auto ok = require_non_blank(indexed(label, i), list[i]); !ok) return ok;
  }
  return {};
}

// Returns the first failure found, so the order of the checks decides which message a document
// with several faults gets. General checks come first, then the demands made only on documents
// derived from a workspace.
CoreResult<void> validate_simplified_workspace(const SimplifiedLikelihoodWorkspace& ws) {
  // Compared before anything else, so that a document of another schema is reported as such and
  // not through whichever field happens to differ.
  if (ws.schema_version != kSimplifiedSchemaVersion) {
    return invalid("expected schema_version '" + std::string(kSimplifiedSchemaVersion) + "' but got '" +
                   ws.schema_version + "'");
  }
  if (auto ok = require_non_blank("metadata.experiment", ws.metadata.experiment); !ok) return ok;
  if (auto ok = require_non_blank("metadata.analysis_id", ws.metadata.analysis_id); !ok) return ok;
  if (auto ok = require_non_blank("metadata.reference", ws.metadata.reference); !ok) return ok;
  const std::string& source = ws.metadata.source_format;
  if (source != "basis" && source != "covariance" && source != "derived_from_workspace") {
    return invalid("metadata.source_format must be one of 'basis', 'covariance', 'derived_from_workspace'; got '" +
                   source + "'");
  }
  if (is_blank(ws.poi.name)) return invalid("poi.name must not be empty");
  if (!std::isfinite(ws.poi.init)) return invalid("poi.init must be finite");
  const auto [lo, hi] = ws.poi.bounds;
  // Equal bounds are accepted: [1, 1] passes, [2, 1] does not. Both ends are tested for finiteness
  // because a comparison with NaN is false and would not catch it.
  if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) {
    return invalid("poi.bounds must be finite and ordered, got [" + format_shortest(lo) + ", " + format_shortest(hi) +
                   "]");
  }
  // From here on there is at least one bin, so an empty vector or matrix can no longer match the
  // expected length.
  if (ws.bins.empty()) return invalid("bins must contain at least one entry");
  for (std::size_t i = 0; i < ws.bins.size(); ++i) {
    if (is_blank(ws.bins[i].channel)) return invalid(indexed("bins", i) + ".channel must not be empty");
    if (is_blank(ws.bins[i].name)) return invalid(indexed("bins", i) + ".name must not be empty");
  }
  const std::size_t n = ws.bins.size();
  if (auto ok = check_simplified_vector("observed", ws.observed, n); !ok) return ok;
  if (auto ok = check_simplified_vector("background_nominal", ws.background_nominal, n); !ok) return ok;
  if (ws.signal_nominal) {
    if (auto ok = check_simplified_vector("signal_nominal", *ws.signal_nominal, n); !ok) return ok;
  }
  if (auto ok = validate_uncertainty_model(ws.uncertainty_model, n); !ok) return ok;
  if (ws.diagnostics) {
    if (auto ok = validate_simplified_diagnostics(*ws.diagnostics); !ok) return ok;
  }
  // The remaining checks bind only documents derived from a workspace. For the other two source
  // formats, derivation and diagnostics may both be absent, and the contents of a derivation
  // record are not examined.
  if (source != "derived_from_workspace") return {};

  if (!ws.derivation) return invalid("derived_from_workspace artifacts must include derivation provenance");
  if (auto ok = validate_simplified_derivation(*ws.derivation); !ok) return ok;
  if (!ws.diagnostics)
    return invalid("derived_from_workspace artifacts must include diagnostics with fidelity metadata");
  // Only the basis form needs the factorisation summary; a derived document that keeps the
  // covariance form may omit it. The diagnostics were found present just above, so they can be
  // dereferenced.
  if (ws.uncertainty_model.basis() && !ws.diagnostics->factorization) {
    return invalid("derived_from_workspace basis artifacts must include factorization diagnostics");
  }
  if (!ws.diagnostics->fidelity) return invalid("derived_from_workspace artifacts must include fidelity diagnostics");
  // The fidelity ranges were already covered with the diagnostics; this call adds the presence of
  // every metric, the bin count against `n` and the order of the nuisance counts.
  return validate_derived_fidelity(*ws.diagnostics->fidelity, n);
}

}  // namespace qx::translate::simplified
