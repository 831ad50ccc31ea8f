// Construction and validation of state-space models and the named structural
// forms (local level, local linear trend, dummy seasonals, AR(1)).
#include "timeseries/kalman_model.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/number_text.hpp"
#include "timeseries/dense_internal.hpp"
#include "timeseries/eigen_internal.hpp"
#include "timeseries/rules_internal.hpp"

namespace qx::timeseries {

namespace {

using core::CoreError;
using core::CoreResult;
using core::fail;

using detail::finite_non_negative;
using detail::finite_positive;

// NaN and both infinities fail; a count of 0 passes. Callers pass rows * cols of a matrix whose
// shape they have already checked.
bool all_finite(const double* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(p[i])) return false;
  }
  return true;
}

double scale_of(const Matrix& a) {
  double s = 1.0;
  for (std::size_t i = 0; i < a.rows() * a.cols(); ++i) s = std::max(s, std::abs(a.data()[i]));
  return s;
}

std::string name_text(std::string_view name, std::string_view rule) { return std::string(name) + std::string(rule); }

// The opening checks both matrix tests share: square, non-empty, finite.
CoreResult<void> check_square_finite(std::string_view name, const Matrix& a) {
  if (a.rows() == 0 || a.rows() != a.cols())
    return fail(CoreError::validation(name_text(name, " must be square with dim>0")));
  // This has to come before the row scan: a comparison with NaN is false, so a NaN pair would pass
  // the symmetry test and a NaN diagonal would pass the non-negative one.
  if (!all_finite(a.data(), a.rows() * a.cols())) {
    return fail(CoreError::validation(name_text(name, " must contain only finite values")));
  }
  return {};
}

// The row scan: row i's diagonal first, then its pairs (i, j > i).
// `diagonal_ok` decides the diagonal test.
template <class DiagonalOk>
CoreResult<void> scan_rows(std::string_view name, const Matrix& a, double sym_tol, DiagonalOk diagonal_ok,
                           std::string_view diagonal_rule) {
  const std::size_t n = a.rows();
  // The order decides which message the caller gets: an asymmetry between (0, 2) and (2, 0) is
  // reported before a bad diagonal entry in row 1.
  for (std::size_t i = 0; i < n; ++i) {
    if (!diagonal_ok(a(i, i))) return fail(CoreError::validation(name_text(name, diagonal_rule)));
    for (std::size_t j = i + 1; j < n; ++j) {
      // A difference of exactly `sym_tol` is accepted. Starting j at i + 1 visits each pair once.
      if (std::abs(a(i, j) - a(j, i)) > sym_tol) {
        return fail(CoreError::validation(name_text(name, " must be symmetric (|a_ij - a_ji| > ") +
                                          core::format_shortest(sym_tol) + ")"));
      }
    }
  }
  return {};
}

}  // namespace

CoreResult<void> check_symmetric_psd(const Matrix& q) { return check_symmetric_psd("Q", q); }

// After the cheap structural checks, the smallest eigenvalue of a symmetrised copy decides. The
// caller's matrix is only read, so a mismatch within tolerance stays in it.
CoreResult<void> check_symmetric_psd(std::string_view name, const Matrix& q) {
  if (auto ok = check_square_finite(name, q); !ok) return ok;
  const double scale = scale_of(q);
  // The diagonal has no tolerance: -1e-15 is rejected here although the eigenvalue test below
  // would let it through. Zero is accepted, which the noiseless seasonal lag states and r = 0
  // need.
  if (auto ok = scan_rows(
          name, q, 1e-10 * scale, [](double d) { return !(d < 0.0); }, " must have non-negative diagonal");
      !ok) {
    return ok;
  }
  const std::size_t n = q.rows();
  Matrix s(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    // Averaging removes the mismatch the scan tolerated, so the eigenvalues are those of an
    // exactly symmetric matrix.
    for (std::size_t j = 0; j < n; ++j) s(i, j) = (q(i, j) + q(j, i)) * 0.5;
  }
  // The eigenvalues of a diagonal matrix are its diagonal: the seasonal
  // forms' covariances of order up to 1000 need no decomposition.
  bool diagonal = true;
  // Reading s(0, 0) is valid because an empty matrix has already been refused.
  double smallest_diagonal = s(0, 0);
  for (std::size_t i = 0; i < n; ++i) {
    smallest_diagonal = std::min(smallest_diagonal, s(i, i));
    // The inner loop stops at the first non-zero off-diagonal entry and `diagonal` then stays
    // false; the outer loop still runs on, though its minimum is used only for a diagonal matrix.
    for (std::size_t j = 0; j < n && diagonal; ++j) diagonal = i == j || s(i, j) == 0.0;
  }
  // front() is taken as the minimum, so this relies on the eigenvalues arriving in ascending
  // order.
  const double lambda_min = diagonal ? smallest_diagonal : detail::symmetric_eigenvalues(s).front();
  const double eig_tol = 1e-12 * scale;
  // The margin absorbs rounding in the eigenvalues of a singular matrix, which may come out
  // slightly below 0. For rows (1, 2) and (2, 1) the scale is 2, the tolerance 2e-12 and the
  // eigenvalues 3 and -1, so the matrix is refused.
  if (lambda_min < -eig_tol) {
    return fail(CoreError::validation(std::string(name) + " must be symmetric positive semidefinite (min eigenvalue " +
                                      core::format_shortest(lambda_min) + " < -" + core::format_shortest(eig_tol) +
                                      ")"));
  }
  return {};
}

// Stricter than the semidefinite test: zero on the diagonal fails, and success of the
// factorisation replaces the eigenvalue margin. The matrix is factorised as given, without
// symmetrising.
CoreResult<void> check_spd(std::string_view name, const Matrix& a) {
  if (auto ok = check_square_finite(name, a); !ok) return ok;
  if (auto ok = scan_rows(
          name, a, 1e-10 * scale_of(a), [](double d) { return d > 0.0; }, " must have strictly positive diagonal");
      !ok) {
    return ok;
  }
  // Scratch space for the factor; only whether the factorisation succeeds matters here.
  std::vector<double> factor(a.rows() * a.cols());
  if (!dense::cholesky(a.data(), a.rows(), factor.data())) {
    return fail(CoreError::validation(name_text(name, " must be symmetric positive definite (Cholesky failed)")));
  }
  return {};
}

// The arguments are taken by value and moved into the model only after the last check has read
// them. The named forms come through here too, by way of `structural`.
CoreResult<KalmanModel> KalmanModel::create(Matrix F, Matrix Q, Matrix H, Matrix R, Vector m0, Matrix P0) {
  const std::size_t n = F.rows();
  // F fixes n_state and H, further down, fixes n_obs; the other shapes are compared with these
  // two.
  if (n == 0 || F.cols() != n) return fail(CoreError::validation("F must be square with n_state>0"));
  if (Q.rows() != n || Q.cols() != n) return fail(CoreError::validation("Q must be n_state x n_state"));
  if (P0.rows() != n || P0.cols() != n) return fail(CoreError::validation("P0 must be n_state x n_state"));
  if (m0.size() != n) return fail(CoreError::validation("m0 must have length n_state"));
  const std::size_t n_obs = H.rows();
  if (n_obs == 0 || H.cols() != n) return fail(CoreError::validation("H must be n_obs x n_state with n_obs>0"));
  if (R.rows() != n_obs || R.cols() != n_obs) return fail(CoreError::validation("R must be n_obs x n_obs"));
  // The entry counts passed here hold only because the shapes were checked above. One shared text
  // covers all six inputs, so the per-matrix finiteness messages of the later checks do not arise
  // from this function.
  if (!all_finite(F.data(), n * n) || !all_finite(Q.data(), n * n) || !all_finite(H.data(), n_obs * n) ||
      !all_finite(R.data(), n_obs * n_obs) || !all_finite(m0.data(), n) || !all_finite(P0.data(), n * n)) {
    return fail(CoreError::validation("model matrices/vectors must be finite"));
  }
  // The error is wrapped again because the checks return CoreResult<void> while this function
  // returns a model.
  if (auto ok = check_symmetric_psd(Q); !ok) return fail(ok.error());
  if (auto ok = check_symmetric_psd("R", R); !ok) return fail(ok.error());
  if (auto ok = check_spd("P0", P0); !ok) return fail(ok.error());
  // The final {} leaves `disturbed_states` empty, which marks Q as a free covariance; `structural`
  // fills the list afterwards for the named forms.
  return KalmanModel{std::move(F), std::move(Q), std::move(H), std::move(R), std::move(m0), std::move(P0), {}};
}

namespace {

// The first failing rule of a named form, or none.
struct Rule {
  // Computed while the list is being built, before any rule is looked at, so a condition cannot
  // count on an earlier rule having passed.
  bool ok;
  const char* text;
};

// The order of the list is the order of precedence: with several bad arguments, only the first one
// listed is reported.
std::optional<CoreError> first_failure(std::initializer_list<Rule> rules) {
  for (const Rule& r : rules) {
    if (!r.ok) return CoreError::validation(r.text);
  }
  return std::nullopt;
}

// At least 2, because the seasonal forms write to the gamma_1 state, which a period of 1 would not
// have. The upper bound is tested before the matrices are allocated.
std::optional<CoreError> check_period(std::uint64_t period) {
  if (period < 2) return CoreError::validation("period must be >= 2");
  if (period > kMaxSeasonalPeriod) {
    return CoreError::validation("period must be <= " + std::to_string(kMaxSeasonalPeriod));
  }
  return std::nullopt;
}

Matrix scalar(double x) { return Matrix(1, 1, x); }

// A named form's model: Q = diag(q) with the disturbed states those of q's
// non-zero entries.
CoreResult<KalmanModel> structural(Matrix F, const std::vector<double>& q, Matrix H, double r, Vector m0,
                                   const std::vector<double>& p0) {
  // `r` becomes a 1 x 1 R, so H must have exactly one row. Going through `create` puts the named
  // forms under the same shape and covariance checks as a free model.
  auto model = KalmanModel::create(std::move(F), Matrix::diagonal(q), std::move(H), scalar(r), std::move(m0),
                                   Matrix::diagonal(p0));
  if (!model) return model;
  for (std::size_t i = 0; i < q.size(); ++i) {
    // Indices come out ascending. For a level with a seasonal of period 4, q is (q_level,
    // q_season, 0, 0) and the list becomes 0, 1.
    if (q[i] != 0.0) model->disturbed_states.push_back(i);
  }
  return model;
}

}  // namespace

// The scalars are checked first so that an error names the caller's argument rather than a matrix.
// q must be strictly positive, tighter than the semidefinite rule of `create`, so state 0 always
// lands in `disturbed_states`.
CoreResult<KalmanModel> KalmanModel::local_level(double q, double r, double m0, double p0) {
  if (auto e = first_failure({{finite_positive(q), "q must be finite and > 0"},
                              {finite_non_negative(r), "r must be finite and >= 0"},
                              {std::isfinite(m0), "m0 must be finite"},
                              {finite_positive(p0), "p0 must be finite and > 0"}})) {
    return fail(*e);
  }
  return structural(scalar(1.0), {q}, scalar(1.0), r, Vector{m0}, {p0});
}

// Differs from `local_level` only in the transition: phi = 1 gives the same matrices.
CoreResult<KalmanModel> KalmanModel::ar1(double phi, double q, double r, double m0, double p0) {
  if (auto e = first_failure({{std::isfinite(phi), "phi must be finite"},
                              {finite_positive(q), "q must be finite and > 0"},
                              {finite_non_negative(r), "r must be finite and >= 0"},
                              {std::isfinite(m0), "m0 must be finite"},
                              {finite_positive(p0), "p0 must be finite and > 0"}})) {
    return fail(*e);
  }
  return structural(scalar(phi), {q}, scalar(1.0), r, Vector{m0}, {p0});
}

CoreResult<KalmanModel> KalmanModel::local_linear_trend(double q_level, double q_slope, double r, double level0,
                                                        double slope0, double p0_level, double p0_slope) {
  if (auto e = first_failure({{finite_positive(q_level), "q_level must be finite and > 0"},
                              {finite_positive(q_slope), "q_slope must be finite and > 0"},
                              {finite_non_negative(r), "r must be finite and >= 0"},
                              {std::isfinite(level0) && std::isfinite(slope0), "initial state must be finite"},
                              {finite_positive(p0_level), "p0_level must be finite and > 0"},
                              {finite_positive(p0_slope), "p0_slope must be finite and > 0"}})) {
    return fail(*e);
  }
  // F turns (level 10, slope 2) into (12, 2). H reads the level alone, so the slope shows in the
  // observations only through later levels.
  return structural(Matrix::from_rows({{1.0, 1.0}, {0.0, 1.0}}), {q_level, q_slope}, Matrix::from_rows({{1.0, 0.0}}), r,
                    Vector{level0, slope0}, {p0_level, p0_slope});
}

CoreResult<KalmanModel> KalmanModel::local_level_seasonal(std::uint64_t period, double q_level, double q_season,
                                                          double r, double level0, double p0_level, double p0_season) {
  // Checked before the other arguments because it sizes every array below.
  if (auto e = check_period(period)) return fail(*e);
  if (auto e = first_failure({{finite_positive(q_level), "q_level must be finite and > 0"},
                              {finite_positive(q_season), "q_season must be finite and > 0"},
                              {finite_non_negative(r), "r must be finite and >= 0"},
                              {std::isfinite(level0), "level0 must be finite"},
                              {finite_positive(p0_level), "p0_level must be finite and > 0"},
                              {finite_positive(p0_season), "p0_season must be finite and > 0"}})) {
    return fail(*e);
  }
  const std::size_t s = static_cast<std::size_t>(period);
  Matrix F(s, s);
  F(0, 0) = 1.0;
  // The new gamma_1 is minus the sum of the s - 1 seasonals held, so apart from noise any s
  // consecutive ones sum to 0. With period 4, seasonals (3, -1, 2) give -4.
  for (std::size_t j = 1; j < s; ++j) F(1, j) = -1.0;
  // Each remaining seasonal takes over its predecessor, so (3, -1, 2) becomes (-4, 3, -1). With
  // period 2 the loop does not run and the single seasonal just changes sign.
  for (std::size_t i = 1; i + 1 < s; ++i) F(i + 1, i) = 1.0;
  // Every seasonal state starts with variance `p0_season`; entry 0 is overwritten with the level's
  // below.
  std::vector<double> q_diag(s, 0.0), p_diag(s, p0_season);
  q_diag[0] = q_level;
  q_diag[1] = q_season;
  p_diag[0] = p0_level;
  Matrix H(1, s);
  H(0, 0) = 1.0;
  // An observation is the level plus gamma_1; the other seasonals are only carried as memory.
  H(0, 1) = 1.0;
  // The seasonals start from mean 0; only the level has a starting value from the caller.
  Vector m0(s, 0.0);
  m0[0] = level0;
  return structural(std::move(F), q_diag, std::move(H), r, std::move(m0), p_diag);
}

CoreResult<KalmanModel> KalmanModel::local_linear_trend_seasonal(std::uint64_t period, double q_level, double q_slope,
                                                                 double q_season, double r, double level0,
                                                                 double slope0, double p0_level, double p0_slope,
                                                                 double p0_season) {
  if (auto e = check_period(period)) return fail(*e);
  if (auto e = first_failure({{finite_positive(q_level), "q_level must be finite and > 0"},
                              {finite_positive(q_slope), "q_slope must be finite and > 0"},
                              {finite_positive(q_season), "q_season must be finite and > 0"},
                              {finite_non_negative(r), "r must be finite and >= 0"},
                              {std::isfinite(level0) && std::isfinite(slope0), "initial state must be finite"},
                              {finite_positive(p0_level), "p0_level must be finite and > 0"},
                              {finite_positive(p0_slope), "p0_slope must be finite and > 0"},
                              {finite_positive(p0_season), "p0_season must be finite and > 0"}})) {
    return fail(*e);
  }
  const std::size_t s = static_cast<std::size_t>(period);
  // Level, slope and s - 1 seasonals: period 4 gives 5 states, with the seasonals at indices 2 to
  // 4.
  const std::size_t n = s + 1;
  Matrix F(n, n);
  F(0, 0) = F(0, 1) = F(1, 1) = 1.0;
  // The same seasonal block as in `local_level_seasonal`, moved one index on to make room for the
  // slope; hence j runs up to and including s.
  for (std::size_t j = 2; j <= s; ++j) F(2, j) = -1.0;
  for (std::size_t i = 2; i + 1 <= s; ++i) F(i + 1, i) = 1.0;
  std::vector<double> q_diag(n, 0.0), p_diag(n, p0_season);
  q_diag[0] = q_level;
  q_diag[1] = q_slope;
  q_diag[2] = q_season;
  p_diag[0] = p0_level;
  p_diag[1] = p0_slope;
  Matrix H(1, n);
  H(0, 0) = 1.0;
  // Column 2 is gamma_1. Column 1, the slope, stays 0 because it reaches the observation through
  // the next level.
  H(0, 2) = 1.0;
  Vector m0(n, 0.0);
  m0[0] = level0;
  m0[1] = slope0;
  return structural(std::move(F), q_diag, std::move(H), r, std::move(m0), p_diag);
}

}  // namespace qx::timeseries
