// Rules of a combination specification; see spec.hpp.
#include "combination/spec.hpp"

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "combination/dense.hpp"
#include "core/number_text.hpp"
#include "core/text_utf8.hpp"

namespace qx::combination {

namespace {

using core::invalid;

std::string indexed(std::string_view prefix, std::size_t i) {
  return std::string(prefix) + "[" + std::to_string(i) + "]";
}

// The smallest eigenvalue of a square matrix, 0 when it has none below 0.
double smallest_eigenvalue(const MatrixRows& rows, std::size_t n) {
  auto m = rows_to_matrix(rows, n, n);
  if (!m) return 0.0;
  const SymmetricEigen eig = symmetric_eigen(*m);
  double smallest = 0.0;
  for (Eigen::Index k = 0; k < eig.values.size(); ++k) smallest = std::fmin(smallest, eig.values(k));
  return smallest;
}

}  // namespace

std::string_view solver_name(CombinationSolver solver) {
  switch (solver) {
    case CombinationSolver::Numerical:
      return "numerical";
    case CombinationSolver::NumericalPaper:
      return "numerical-paper";
    case CombinationSolver::AnalyticPerturbative:
      return "analytic-perturbative";
    case CombinationSolver::Auto:
      return "auto";
  }
  return "auto";
}

CoreResult<void> validate_spec_matrix(std::string_view name, const MatrixRows& rows, std::size_t n, bool unit_diagonal,
                                      bool positive_semidefinite) {
  const std::string label(name);
  if (rows.size() != n) {
    return invalid(label + " row count mismatch: got=" + std::to_string(rows.size()) +
                   " expected=" + std::to_string(n));
  }
  auto m = rows_to_matrix(rows, n, n);
  if (!m) return core::fail(m.error());
  const Matrix& a = *m;
  const auto idx = [](std::size_t i) { return static_cast<Eigen::Index>(i); };
  // A correlation has no unit; a covariance is judged on its own scale (its
  // largest entry), so that the same matrix in other units passes or fails
  // alike.
  double scale = 1.0;
  if (!unit_diagonal) {
    scale = 0.0;
    for (std::size_t r = 0; r < n; ++r) {
      for (std::size_t c = 0; c < n; ++c) scale = std::fmax(scale, std::fabs(a(idx(r), idx(c))));
    }
  }
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < n; ++c) {
      const double x = a(idx(r), idx(c));
      const double y = a(idx(c), idx(r));
      if (!std::isfinite(x) || !std::isfinite(y)) return invalid(label + " contains non-finite values");
      if (std::fabs(x - y) > 1e-9 * scale) return invalid(label + " must be symmetric");
      // A correlation beyond +-1 is a slip, not a matrix to regularise.
      if (unit_diagonal && r != c && std::fabs(x) > 1.0 + 1e-9) {
        return invalid(label + "[" + std::to_string(r) + "][" + std::to_string(c) +
                       "] must be a correlation in [-1, 1], got " + core::format_shortest(x));
      }
    }
    if (unit_diagonal && std::fabs(a(idx(r), idx(r)) - 1.0) > 1e-9) {
      return invalid(label + " diagonal must equal 1 within tolerance");
    }
  }
  if (positive_semidefinite) {
    const SymmetricEigen eig = symmetric_eigen(a);
    for (Eigen::Index k = 0; k < eig.values.size(); ++k) {
      if (eig.values(k) < -1e-10 * scale) return invalid(label + " must be positive semidefinite");
    }
  }
  return {};
}

CoreResult<void> validate_combination_spec(const MeasurementCombinationSpec& spec) {
  if (spec.schema_version != kSpecSchemaVersion) {
    return invalid("unsupported schema_version for measurement combination: got=" + spec.schema_version +
                   " expected=" + std::string(kSpecSchemaVersion));
  }
  if (core::trim_unicode(spec.poi).empty()) return invalid("poi must be non-empty");
  const std::size_t n = spec.measurements.size();
  if (n == 0) return invalid("measurement combination requires at least one measurement");
  // A name given twice would stand for two rows of one table, and a
  // scenario naming it would reach both.
  std::set<std::string_view> names;
  for (const auto& m : spec.measurements) {
    if (!names.insert(m.name).second) return invalid("duplicate measurement name '" + m.name + "'");
  }
  names.clear();
  for (const auto& s : spec.systematics) {
    if (!names.insert(s.name).second) return invalid("duplicate systematic name '" + s.name + "'");
  }
  if (auto ok = validate_spec_matrix("stat_covariance", spec.stat_covariance, n, false, true); !ok) return ok;
  for (std::size_t i = 0; i < spec.systematics.size(); ++i) {
    const SystematicSource& s = spec.systematics[i];
    const std::string label = indexed("systematics", i);
    if (core::trim_unicode(s.name).empty()) return invalid(label + ".name must be non-empty");
    if (s.magnitudes.size() != n) {
      return invalid(label + ".magnitudes length mismatch: got=" + std::to_string(s.magnitudes.size()) +
                     " expected=" + std::to_string(n));
    }
    if (!(s.error_on_error >= 0.0)) return invalid(label + ".error_on_error must be >= 0");
    if (auto ok = validate_spec_matrix(label + ".corr", s.corr, n, true, false); !ok) return ok;
    // A matrix with a negative eigenvalue is no correlation: used as written
    // it gives a combination of the measurements a negative variance, and
    // lifting its eigenvalues would grow the systematic's own variance. The
    // entries' tolerance of 1e-9 moves an eigenvalue by up to n times it.
    const double smallest = smallest_eigenvalue(s.corr, n);
    if (smallest < -1e-9 * static_cast<double>(n)) {
      char text[32];
      std::snprintf(text, sizeof text, "%.6g", smallest);
      return invalid(label + ".corr must be positive semidefinite, as a correlation matrix is: systematic " +
                     core::single_quoted(s.name) + " has the smallest eigenvalue " + text);
    }
  }
  return {};
}

CoreResult<void> check_finite_inputs(const MeasurementCombinationSpec& spec) {
  for (std::size_t i = 0; i < spec.measurements.size(); ++i) {
    if (!std::isfinite(spec.measurements[i].value)) {
      return invalid(indexed("measurements", i) + ".value must be finite");
    }
  }
  for (std::size_t i = 0; i < spec.systematics.size(); ++i) {
    const SystematicSource& s = spec.systematics[i];
    for (std::size_t j = 0; j < s.magnitudes.size(); ++j) {
      if (!std::isfinite(s.magnitudes[j])) {
        return invalid(indexed("systematics", i) + ".magnitudes[" + std::to_string(j) + "] must be finite");
      }
    }
    if (!std::isfinite(s.aux_mean)) return invalid(indexed("systematics", i) + ".aux_mean must be finite");
  }
  return {};
}

}  // namespace qx::combination
