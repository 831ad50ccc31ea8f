// The covariance comparisons of the fidelity smoke test; see
// covariance_draws.hpp.
#include "fidelity/covariance_draws.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <Eigen/Eigenvalues>

#include "translate/simplified/linalg.hpp"

namespace qx::fidelity {

namespace {

namespace sl = translate::simplified;
using core::CoreError;
using core::CoreResult;

// Compares two covariance matrices directly, by a relative norm, and through the shifts they
// produce from the same random normal vectors. Both matrices are factored by sqrt_factor; the draw
// comparison multiplies each factor by one common vector, so that differences come from the
// factors and not from the randomness. The generator is keyed afresh in each call of
// max_random_draw_delta, which makes the result independent of earlier calls.
constexpr double kDrawFloor = 1e-12;
// An absolute cut, not scaled by the largest eigenvalue. It also removes negative eigenvalues, so
// the square root below takes positive numbers.
constexpr double kFactorCut = 1e-12;

using core::invalid;

// An f64 maximum that skips NaN terms.
double max_ignoring_nan(double acc, double x) { return std::isnan(x) ? acc : std::max(acc, x); }

// Eigen form of psd_sqrt_factor.
CoreResult<Eigen::MatrixXd> sqrt_factor(const Rows& rows) {
  auto m = sl::matrix_from_rows(rows);
  if (!m) return core::fail(m.error());
  const Eigen::Index n = m->rows();
  if (n == 0) return Eigen::MatrixXd(0, 0);
  if (m->cols() != n) return invalid("matrix must be square");
  // The solver reads just the lower triangle, so an asymmetric input is not noticed here.
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(*m, Eigen::ComputeEigenvectors);
  const Eigen::VectorXd& values = solver.eigenvalues();
  std::vector<Eigen::Index> kept;
  for (Eigen::Index k = 0; k < values.size(); ++k) {
    if (values[k] > kFactorCut) kept.push_back(k);
  }
  // Eigen returns eigenvalues in increasing order; this turns them round and keeps the order of
  // ties. For diag(4, 9) the columns are, up to sign, (0, 3) and then (2, 0).
  std::stable_sort(kept.begin(), kept.end(), [&](Eigen::Index a, Eigen::Index b) { return values[a] > values[b]; });
  Eigen::MatrixXd s(n, static_cast<Eigen::Index>(kept.size()));
  for (std::size_t j = 0; j < kept.size(); ++j) {
    s.col(static_cast<Eigen::Index>(j)) = std::sqrt(values[kept[j]]) * solver.eigenvectors().col(kept[j]);
  }
  return s;
}

}  // namespace

const std::array<std::uint8_t, 32> kFidelitySeed = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
                                                    0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                                    0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};

void fill_box_muller_normals(core::rng::ChaCha12& rng, std::span<double> z) {
  constexpr double kUnit = 0x1p-53;
  constexpr double kTiny = 0x1p-1022;
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  std::size_t filled = 0;
  while (filled < z.size()) {
    // Both words are drawn before use, and a leftover sine is not kept for the next call: three
    // values consume four words. Changing the order or number of words changes all later draws.
    const std::uint64_t u = rng.next_u64();
    const std::uint64_t v = rng.next_u64();
    // The top 53 bits give a number in [0, 1); subtracting it from 1 moves the range to (0, 1], so
    // the logarithm stays finite. The smallest u1 is 2^-53, which limits r to about 8.57.
    const double u1 = std::max(1.0 - static_cast<double>(u >> 11) * kUnit, kTiny);
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double theta = static_cast<double>(v >> 11) * kUnit * kTwoPi;
    z[filled++] = r * std::cos(theta);
    if (filled < z.size()) z[filled++] = r * std::sin(theta);
  }
}

CoreResult<Rows> psd_sqrt_factor(const Rows& m) {
  auto s = sqrt_factor(m);
  if (!s) return core::fail(s.error());
  return sl::matrix_to_rows(*s);
}

CoreResult<double> relative_frobenius_residual(const Rows& a, const Rows& b) {
  auto ma = sl::matrix_from_rows(a);
  if (!ma) return core::fail(ma.error());
  auto mb = sl::matrix_from_rows(b);
  if (!mb) return core::fail(mb.error());
  if (ma->rows() != mb->rows() || ma->cols() != mb->cols()) return invalid("matrix dimensions differ");
  const double residual = (*ma - *mb).norm();
  const double norm_a = ma->norm();
  // std::max with NaN as its first argument returns NaN, hence the separate test. The floor also
  // avoids division by zero when a is all zeros. A NaN residual still gives NaN.
  return residual / (std::isnan(norm_a) ? kDrawFloor : std::max(norm_a, kDrawFloor));
}

CoreResult<double> max_random_draw_delta(const Rows& a, const Rows& b, std::uint64_t draws) {
  if (draws == 0) return invalid("fidelity_smoke.random_draws must be >= 1");
  auto sa = sqrt_factor(a);
  if (!sa) return core::fail(sa.error());
  auto sb = sqrt_factor(b);
  if (!sb) return core::fail(sb.error());
  const Eigen::Index ka = sa->cols();
  const Eigen::Index kb = sb->cols();
  // The factors may keep different numbers of eigenpairs. With 3 and 2 columns, z has 3 entries
  // and the second factor leaves the last one unused.
  const Eigen::Index m = std::max(ka, kb);
  if (m == 0) return 0.0;
  // The loop below runs over the rows of a's factor and indexes yb with them, so b must have at
  // least as many.
  if (sb->rows() < sa->rows()) return invalid("matrix dimensions differ");
  auto rng = core::rng::ChaCha12::from_key_bytes(kFidelitySeed);
  Eigen::VectorXd z(m);
  double worst = 0.0;
  for (std::uint64_t d = 0; d < draws; ++d) {
    fill_box_muller_normals(rng, std::span<double>(z.data(), static_cast<std::size_t>(m)));
    const Eigen::VectorXd ya = *sa * z.head(ka);
    const Eigen::VectorXd yb = *sb * z.head(kb);
    for (Eigen::Index i = 0; i < ya.size(); ++i) worst = max_ignoring_nan(worst, std::fabs(ya[i] - yb[i]));
  }
  return worst;
}

}  // namespace qx::fidelity
