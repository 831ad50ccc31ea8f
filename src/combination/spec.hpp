// The input of a measurement combination: scalar measurements of one
// parameter of interest, their statistical covariance and a list of
// correlated systematic sources, some of whose sizes may themselves be
// uncertain (error on error). Also the solver choice and the rules every
// specification must meet before it is combined.
//
// Plain values: a copy is an independent deep copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qx::combination {

using core::CoreError;
using core::CoreResult;

using MatrixRows = std::vector<std::vector<double>>;

inline constexpr std::string_view kSpecSchemaVersion = "tarvelin_measurement_combination_v0";

struct MeasurementInput {
  std::string name;  // carried, never examined by the engine
  double value = 0.0;
};

// One systematic source. magnitudes[i] * corr[i][j] * magnitudes[j] is its
// contribution to the covariance of measurements i and j; an error_on_error
// above 0 makes the size of the source itself uncertain (gamma-variance
// treatment).
struct SystematicSource {
  std::string name;
  std::vector<double> magnitudes;  // one per measurement, measurement order
  MatrixRows corr;                 // n rows of n entries
  double error_on_error = 0.0;
  double aux_mean = 0.0;  // centre of the constraint of the source's nuisance parameters
};

struct MeasurementCombinationSpec {
  std::string schema_version;
  std::string poi;
  std::vector<MeasurementInput> measurements;
  MatrixRows stat_covariance;
  std::vector<SystematicSource> systematics;
};

// The solver of a combination with uncertain systematics, in this order.
enum class CombinationSolver : std::uint8_t {
  Numerical,
  NumericalPaper,
  AnalyticPerturbative,
  Auto,
};

// "numerical", "numerical-paper", "analytic-perturbative", "auto".
std::string_view solver_name(CombinationSolver solver);

// The first rule the spec breaks, as a Validation error: schema version,
// poi, at least one measurement, stat_covariance (order n, finite,
// symmetric within 1e-9 and no eigenvalue below -1e-10, both times its
// largest absolute entry), then per systematic in order its name,
// magnitudes count, error_on_error >= 0 and corr (order n, finite, symmetric
// within 1e-9, entries in [-1, 1] within 1e-9 ("{label}[i][j] must be a
// correlation in [-1, 1], got {x}"), unit diagonal within 1e-9, and no
// eigenvalue below -n 1e-9 ("{label}.corr must be positive semidefinite, as a
// correlation matrix is: systematic '{name}' has the smallest eigenvalue
// {x}"). Measurement values, magnitudes and aux_mean are not examined here.
CoreResult<void> validate_combination_spec(const MeasurementCombinationSpec& spec);

// The matrix rules above for one named matrix of expected order n.
CoreResult<void> validate_spec_matrix(std::string_view name, const MatrixRows& rows, std::size_t n, bool unit_diagonal,
                                      bool positive_semidefinite);

// The values the engine cannot combine although the rules above let them
// pass: non-finite measurement values, magnitudes and aux_mean. Names the
// first such field ("measurements[0].value must be finite").
CoreResult<void> check_finite_inputs(const MeasurementCombinationSpec& spec);

}  // namespace qx::combination
