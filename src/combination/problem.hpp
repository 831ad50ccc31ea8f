// The prepared combination every solver takes: the measured values and a
// shared, read-only CombinationProblem holding every matrix the solvers need
// (fixed covariance and precision, the uncertain systematics with their
// factorised correlations, the parameter layout of the gamma-variance model,
// the mu bounds and the standard error of the covariance-weighted estimate).
// Also that estimate itself (BLUE: Lyons, Gibaut, Clifford, NIM A270 (1988)
// 110) and the closed-form result of a combination without uncertain
// systematics.
//
// Thread safety: a problem is never written after construction; any number
// of threads may read it at once. Internal header (Eigen).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "combination/dense.hpp"
#include "combination/result.hpp"
#include "combination/spec.hpp"

namespace qx::combination {

// A systematic with error_on_error > 0. Its nuisance directions are those of
// its covariance diag(m) C diag(m): the measurements it acts on (magnitude
// not 0) and, among them, the eigen-directions of the regularised
// correlation restricted to them with eigenvalues above 1e-10. N, their
// count, is the rank of that covariance (possibly 0), so that two
// correlations that differ only towards measurements the systematic does not
// act on give the same model.
//
// The loading holds one column per direction on the measurements it acts on
// and, on the others, the thetas those columns imply there through the
// correlation (its conditional mean), so that loading * z is the
// per-measurement theta of coordinates z. A correlation of rank below n
// (fully correlated measurements, or a matrix regularised to its smallest
// eigenvalue) lets the per-measurement thetas of the paper basis vary as
// aux_mean + range of the correlation.
struct GvmSystematic {
  std::string name;
  Vector magnitudes;                // n
  Matrix corr_raw;                  // n x n, as given
  Matrix corr_regularized;          // corr_raw + delta I
  Matrix loading;                   // n x N, see above
  Matrix corr_regularized_inverse;  // robust_symmetric_inverse(corr_regularized)
  Matrix shift;                     // n x N: diag(magnitudes) * loading
  Matrix range_projector;           // n x n projector onto the correlation's range; empty at full rank
  double delta = 0.0;
  double error_on_error = 0.0;
  double aux_mean = 0.0;

  std::size_t rank() const { return static_cast<std::size_t>(loading.cols()); }
  // The correlation has full rank (the paper basis needs no projection).
  bool full_rank() const { return range_projector.size() == 0; }
  // One nuisance direction per measurement: full rank and acting on every
  // measurement, so that the per-measurement thetas are the coordinates.
  bool per_measurement() const { return rank() == static_cast<std::size_t>(magnitudes.size()); }
  // aux_mean + P (theta - aux_mean): theta moved onto the correlation's range.
  Vector on_range(const Vector& theta) const;
  // The Euclidean norm of a per-measurement theta over the measurements the
  // systematic acts on (the others move nothing, and their entries depend on
  // how the correlation towards them is written).
  double theta_norm(const Vector& theta) const;
};

// Half-open index range [start, end) of a parameter vector.
struct IndexRange {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - start; }
};

// The ratio of curvatures above which the thetas are profiled in closed form.
inline constexpr double kClosedFormStiffness = 1e6;

struct CombinationProblem {
  std::string poi;
  Vector ones;  // n ones
  std::size_t n = 0;
  Matrix fixed_covariance;  // stat covariance + fixed systematics
  Matrix fixed_precision;   // robust_symmetric_inverse(fixed_covariance)
  Matrix fixed_factor;      // F with F F' = fixed_covariance (Cholesky, else eigen square root)
  std::vector<GvmSystematic> gvm_systematics;
  std::vector<double> corr_regularization_deltas;  // one per spec systematic
  // Layout of the gamma-variance parameter vector in the component basis:
  // mu at 0, then per uncertain systematic N thetas and one log-variance.
  std::vector<IndexRange> theta_ranges;
  std::vector<std::optional<std::size_t>> variance_indices;
  std::size_t n_params = 1;
  std::size_t n_systematics = 0;  // every systematic of the spec
  std::pair<double, double> mu_bounds{0.0, 0.0};
  double sigma_total = 0.0;  // BLUE sigma from the total covariance
  // Rank of the total covariance (eigenvalues above 1e-10 times the largest,
  // the directions its pseudo-inverse keeps): n unless measurements are
  // linearly dependent, as two copies of one measurement are. The
  // goodness of fit has rank - 1 degrees of freedom.
  std::size_t covariance_rank = 0;
  // The measurements with a share in a dropped direction (ascending); empty
  // at full rank.
  std::vector<std::size_t> dependent_measurements;
  // The fixed covariance is singular: some combination of the measurements
  // has no statistical (or fixed systematic) variance at all, as when the
  // whole error of a measurement is an uncertain systematic. Its
  // pseudo-inverse, the precision, would treat that combination as
  // unmeasured rather than as exactly measured, so nothing may be computed
  // through the precision: the fits profile the thetas in closed form and
  // the perturbative profile solves in the measurement space.
  bool singular_fixed_covariance = false;
  // The fits profile the thetas in closed form (profile_thetas_in_closed_form,
  // through the covariance V0 + sum_s v_s Gamma_s Gamma_s') instead of
  // fitting them with mu and the log-variances, and the Bartlett diagnostics
  // take the structured blocks: with a singular fixed covariance, or one
  // whose variance along some combination of the measurements is below
  // 1/kClosedFormStiffness of the uncertain systematics' there. A joint fit
  // across such a ratio of curvatures stops in the narrow valley of the
  // thetas, short of the minimum, and still reports convergence.
  bool thetas_in_closed_form = false;
  // The perturbative profile's nuisance-space system at unit variance
  // scales, factorised once (perturbative_profile.hpp); none otherwise.
  std::optional<SymmetricSystem> unit_scale_nuisance_system;
};

// The measured values with their shared problem; cheap to copy. The values
// are those of the spec less aux_mean times the magnitudes of every fixed
// systematic (whose nuisance parameters are centred there). A toy is the
// same record with other values.
struct CombinationHandle {
  Vector values;
  std::size_t n = 0;
  std::shared_ptr<const CombinationProblem> problem;
};

struct BlueEstimate {
  double mu_hat = 0.0;
  double sigma = 0.0;
  double chi2 = 0.0;
};

// Builds the handle of a validated spec. Refuses non-finite measurement
// values, magnitudes and aux_mean first (Validation naming the field), then
// fails with the messages of rows_to_matrix, correlation_regularization_delta
// and robust_symmetric_inverse, or Computation "invalid combination
// denominator from total covariance: {}", then Validation when some
// combination of the measurements has no variance at all and would fix mu
// exactly (a measurement without statistical error and without systematics).
CoreResult<CombinationHandle> combine_covariance_blue(const MeasurementCombinationSpec& spec);

// "the covariance of measurements `a`, `b` is singular (rank r of n): ..."
// for a problem whose total covariance lacks full rank; none otherwise.
std::optional<std::string> singular_covariance_warning(const MeasurementCombinationSpec& spec,
                                                       const CombinationProblem& problem);

// The covariance-weighted estimate with every uncertain systematic at its
// nominal size. Computation "invalid combination denominator: {}".
CoreResult<BlueEstimate> blue_estimate(const CombinationHandle& handle);

// The complete result of a combination without uncertain systematics
// (0 < ci_level < 1, checked by the caller).
CoreResult<MeasurementCombinationResult> combine_closed_form(const CombinationHandle& handle, double ci_level);

// A result with the fields every solver fills the same way: schema versions,
// poi, stability, measurement and systematic counts, regularisation deltas.
MeasurementCombinationResult base_result(const CombinationProblem& problem);

}  // namespace qx::combination
