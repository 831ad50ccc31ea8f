// Bartlett diagnostics; see bartlett.hpp.
#include "combination/bartlett.hpp"

#include <cmath>
#include <string>

#include "combination/statistics.hpp"
#include "core/distributions.hpp"

namespace qx::combination {

namespace {

Eigen::Index idx(std::size_t i) { return static_cast<Eigen::Index>(i); }

// The number of nuisance parameters of a systematic: its rank N, the rank of
// its covariance diag(m) C diag(m).
std::size_t nuisance_count(const GvmSystematic& g, std::size_t) { return g.rank(); }

BartlettDiagnostics unsupported(std::string reason) {
  BartlettDiagnostics d;
  d.supported = false;
  d.method = "lawley_order_eps2";
  d.unsupported_reason = std::move(reason);
  return d;
}

// The information matrix S of mu and the thetas at the profiled variance
// scales and its theta-theta part R, inverted. The thetas of a systematic
// are its n per-measurement entries (prior precision A_i / tau_i) or, for a
// rank-deficient correlation, its N coordinates w along the range, theta =
// a + B_i w (prior precision I / tau_i); such blocks are mapped back to the
// per-measurement basis as B_i G B_i^T.
ProfileCovarianceBlocks dense_blocks(const CombinationProblem& p, const std::vector<double>& tau,
                                     CoreResult<void>& status) {
  const std::size_t m = p.gvm_systematics.size();
  const Matrix& w = p.fixed_precision;
  const Vector wu = w * p.ones;
  std::vector<Matrix> designs;  // D_i, or D_i B_i on the range
  std::vector<Eigen::Index> offsets;
  Eigen::Index total = 0;
  for (const GvmSystematic& g : p.gvm_systematics) {
    designs.push_back(g.per_measurement() ? Matrix(g.magnitudes.asDiagonal()) : g.shift);
    offsets.push_back(total);
    total += designs.back().cols();
  }
  Matrix r(total, total);
  for (std::size_t i = 0; i < m; ++i) {
    const GvmSystematic& gi = p.gvm_systematics[i];
    const Eigen::Index ki = designs[i].cols();
    for (std::size_t k = 0; k < m; ++k) {
      const GvmSystematic& gk = p.gvm_systematics[k];
      r.block(offsets[i], offsets[k], ki, designs[k].cols()) =
          gi.per_measurement() && gk.per_measurement()
              ? Matrix(gi.magnitudes.asDiagonal() * w * gk.magnitudes.asDiagonal())
              : Matrix(designs[i].transpose() * w * designs[k]);
    }
    if (gi.per_measurement()) {
      r.block(offsets[i], offsets[i], ki, ki) += gi.corr_regularized_inverse / tau[i];
    } else {
      r.block(offsets[i], offsets[i], ki, ki).diagonal().array() += 1.0 / tau[i];
    }
  }
  // mu is measured in standard errors (sigma_total) here: in the unit of the
  // values its row and column would be 1/unit^2 and 1/unit against the
  // unit-free thetas, and the inverse's tolerances, relative to the largest
  // eigenvalue, would drop the thetas in small units and mu in large ones.
  // Only theta blocks of the inverse are read, and this scaling leaves them
  // as they are.
  const double unit = std::isfinite(p.sigma_total) && p.sigma_total > 0.0 ? p.sigma_total : 1.0;
  Matrix s(1 + total, 1 + total);
  s(0, 0) = unit * unit * p.ones.dot(wu);
  for (std::size_t i = 0; i < m; ++i) {
    const GvmSystematic& gi = p.gvm_systematics[i];
    const Vector cross =
        unit * (gi.per_measurement() ? Vector(gi.magnitudes.cwiseProduct(wu)) : Vector(gi.shift.transpose() * wu));
    s.block(1 + offsets[i], 0, cross.size(), 1) = cross;
    s.block(0, 1 + offsets[i], 1, cross.size()) = cross.transpose();
  }
  s.bottomRightCorner(total, total) = r;
  ProfileCovarianceBlocks out;
  auto s_inv = robust_symmetric_inverse(s);
  if (!s_inv) {
    status = core::fail(s_inv.error());
    return out;
  }
  auto r_inv = robust_symmetric_inverse(r);
  if (!r_inv) {
    status = core::fail(r_inv.error());
    return out;
  }
  for (std::size_t i = 0; i < m; ++i) {
    const GvmSystematic& gi = p.gvm_systematics[i];
    const Eigen::Index ki = designs[i].cols();
    Matrix g = s_inv->block(1 + offsets[i], 1 + offsets[i], ki, ki);
    Matrix h = r_inv->block(offsets[i], offsets[i], ki, ki);
    if (!gi.per_measurement()) {
      g = gi.loading * g * gi.loading.transpose();
      h = gi.loading * h * gi.loading.transpose();
    }
    out.free_mu_blocks.push_back(std::move(g));
    out.fixed_mu_blocks.push_back(std::move(h));
  }
  return out;
}

// Woodbury form of the same blocks: with V = Sigma + sum_i tau_i D_i C_i D_i
// and X_i = tau_i C_i, H_i = X_i - X_i D_i V^-1 D_i X_i and
// G_i = H_i + v_i v_i' / (u'V^-1 u), v_i = X_i D_i V^-1 u. With C_i = F_i F_i'
// a rank-deficient correlation moves theta along its range only, as the
// dense form above does. None when V has no Cholesky factor.
std::optional<ProfileCovarianceBlocks> structured_blocks(const CombinationProblem& p, const std::vector<double>& tau) {
  Matrix v = p.fixed_covariance;
  for (std::size_t i = 0; i < p.gvm_systematics.size(); ++i) {
    const GvmSystematic& g = p.gvm_systematics[i];
    const Matrix c = g.loading * g.loading.transpose();
    v += tau[i] * (g.magnitudes.asDiagonal() * c * g.magnitudes.asDiagonal());
  }
  v = symmetrize_matrix(v);
  const auto l = cholesky_factor(v);
  if (!l) return std::nullopt;
  const auto solve = [&](const Matrix& rhs) -> Matrix {
    const Matrix z = l->triangularView<Eigen::Lower>().solve(rhs);
    return l->transpose().triangularView<Eigen::Upper>().solve(z);
  };
  const Vector vinv_u = solve(p.ones);
  const double t = p.ones.dot(vinv_u);
  if (!(std::isfinite(t) && t > 0.0)) return std::nullopt;
  ProfileCovarianceBlocks out;
  for (std::size_t i = 0; i < p.gvm_systematics.size(); ++i) {
    const GvmSystematic& g = p.gvm_systematics[i];
    const Matrix x = tau[i] * (g.loading * g.loading.transpose());
    const Matrix dx = g.magnitudes.asDiagonal() * x;  // D_i X_i
    const Matrix h = symmetrize_matrix(x - dx.transpose() * solve(dx));
    const Vector vi = dx.transpose() * vinv_u;
    out.fixed_mu_blocks.push_back(h);
    out.free_mu_blocks.push_back(symmetrize_matrix(h + vi * vi.transpose() / t));
  }
  return out;
}

}  // namespace

BartlettDiagnostics unsupported_bartlett_diagnostics() {
  return unsupported("Bartlett diagnostics require at least one systematic with error_on_error > 0");
}

CoreResult<ProfileCovarianceBlocks> combination_profile_diagnostics(std::size_t n, const CombinationProblem& problem,
                                                                    const GvmProfile& profile, BlockPath path) {
  const std::size_t m = problem.gvm_systematics.size();
  for (std::size_t i = 0; i < m; ++i) {
    const double tau =
        i < profile.variance_scales.size() ? profile.variance_scales[i] : std::numeric_limits<double>::quiet_NaN();
    if (!(std::isfinite(tau) && tau > 0.0)) {
      return core::fail(CoreError::computation("invalid profiled variance scale for Bartlett diagnostics: systematic=" +
                                               problem.gvm_systematics[i].name + " tau=" + message_number(tau)));
    }
  }
  std::optional<ProfileCovarianceBlocks> blocks;
  std::size_t product = 0;
  const bool large = __builtin_mul_overflow(n, m, &product) || product > kDenseBlocksLimit;
  // The dense blocks are written with the precision of the fixed covariance,
  // which cannot hold a measurement without statistical error, and their
  // information matrix loses the direction along which a tiny statistical
  // error ties mu to the thetas (its pseudo-inverse drops it: at statistical
  // variances 1e-10 of the systematics' the factors jumped, b_mu_theta from
  // 0.435 to 5e-10). The structured blocks use the covariance itself.
  const bool structured_only = problem.thetas_in_closed_form;
  if (path == BlockPath::Structured || (path == BlockPath::BySize && large) || structured_only) {
    blocks = structured_blocks(problem, profile.variance_scales);
  }
  if (!blocks && structured_only) {
    return core::fail(CoreError::computation(
        "the covariance at the profiled variance scales has no Cholesky factor, which the Bartlett blocks of a "
        "statistical covariance this small against the systematics need"));
  }
  if (!blocks) {
    CoreResult<void> status;
    blocks = dense_blocks(problem, profile.variance_scales, status);
    if (!status) return core::fail(status.error());
  }
  for (const auto& theta : profile.thetas) {
    blocks->theta_hats.push_back(Eigen::Map<const Vector>(theta.data(), idx(theta.size())));
  }
  blocks->measurement_count = n;
  return std::move(*blocks);
}

std::vector<double> unbiased_variance_estimates(const std::vector<GvmSystematic>& systematics,
                                                const std::vector<double>& taus,
                                                const ProfileCovarianceBlocks& blocks) {
  std::vector<double> out;
  for (std::size_t i = 0; i < systematics.size(); ++i) {
    const GvmSystematic& g = systematics[i];
    const double n = static_cast<double>(nuisance_count(g, blocks.measurement_count));
    const Matrix& a = g.corr_regularized_inverse;
    // The nuisance parameters' distance from their centre, aux_mean.
    const Vector d = blocks.theta_hats[i].array() - g.aux_mean;
    const double two_eps2 = 2.0 * g.error_on_error * g.error_on_error;
    const double trace = (blocks.free_mu_blocks[i] * a).trace();
    double e = (1.0 + two_eps2 * (d.dot(a * d) + trace)) / (1.0 + two_eps2 * n);
    if (!(e >= 1e-12)) e = 1e-12;
    out.push_back(std::fmin(e, 1e6 * std::fmax(taus[i], 1e-12)));
  }
  return out;
}

BartlettDiagnostics bartlett_diagnostics(std::size_t n, const CombinationProblem& problem, const GvmProfile& profile,
                                         double sigma, double q, std::uint64_t df) {
  if (problem.gvm_systematics.empty()) return unsupported_bartlett_diagnostics();
  const auto failed = [](const CoreError& e) {
    return unsupported("Bartlett diagnostics failed for an otherwise supported case: " + e.to_string());
  };
  auto blocks = combination_profile_diagnostics(n, problem, profile);
  if (!blocks) return failed(blocks.error());
  const std::vector<double>& tau = profile.variance_scales;
  std::vector<double> estimates = unbiased_variance_estimates(problem.gvm_systematics, tau, *blocks);

  double b_mu_theta = 0.0;
  double b_tilde_theta = 0.0;
  double saturated_sum = 0.0;  // sum of (k_i^2 + 2 k_i) eps_i^2, k_i the nuisance count
  for (std::size_t i = 0; i < problem.gvm_systematics.size(); ++i) {
    const GvmSystematic& g = problem.gvm_systematics[i];
    const double eps2 = g.error_on_error * g.error_on_error;
    const Matrix& a = g.corr_regularized_inverse;
    const double ai = (blocks->free_mu_blocks[i] * a).trace();
    const double a2i = trace_of_squared_product(blocks->free_mu_blocks[i], a);
    const double ci = (blocks->fixed_mu_blocks[i] * a).trace();
    const double c2i = trace_of_squared_product(blocks->fixed_mu_blocks[i], a);
    b_mu_theta += eps2 * ((ai * ai - 2.0 * a2i) / (tau[i] * tau[i]) + 4.0 * ai / tau[i]);
    b_tilde_theta += eps2 * ((ci * ci - 2.0 * c2i) / (tau[i] * tau[i]) + 4.0 * ci / tau[i]);
    const double k = static_cast<double>(nuisance_count(g, n));
    saturated_sum += (k * k + 2.0 * k) * eps2;
  }
  const double b_mu = b_mu_theta - b_tilde_theta;
  const double w_mu_scale = 1.0 + b_mu;
  if (!(std::isfinite(w_mu_scale) && w_mu_scale > 0.0)) {
    return failed(CoreError::computation("non-positive Bartlett profile scale: " + message_number(w_mu_scale)));
  }
  const double b_q = saturated_sum - b_mu_theta;

  BartlettDiagnostics d;
  if (df > 0) {
    const double q_scale = 1.0 + b_q / static_cast<double>(df);
    if (!(std::isfinite(q_scale) && q_scale > 0.0)) {
      return failed(CoreError::computation("non-positive Bartlett GOF scale: " + message_number(q_scale)));
    }
    const double q_star = q / q_scale;
    d.q_scale = q_scale;
    d.q_star = q_star;
    d.p_value_star = q_star <= 0.0 ? 1.0 : core::chi_squared_upper_tail(q_star, static_cast<double>(df));
  }
  d.supported = true;
  d.method = "lawley_order_eps2_general";
  for (const GvmSystematic& g : problem.gvm_systematics) d.supported_systematics.push_back(g.name);
  d.b_mu_theta = b_mu_theta;
  d.b_tilde_theta = b_tilde_theta;
  d.b_mu = b_mu;
  d.b_q = b_q;
  d.w_mu_scale = w_mu_scale;
  d.sigma_scale = std::sqrt(w_mu_scale);
  d.sigma_star = sigma * std::sqrt(w_mu_scale);
  d.sigma2_unbiased_estimates = std::move(estimates);
  return d;
}

CoreResult<ToyCalibrationStatistics> toy_calibration_statistics(std::size_t n, const CombinationProblem& problem,
                                                                const GvmProfile& profile, double sigma, double q,
                                                                std::uint64_t df) {
  const BartlettDiagnostics d = bartlett_diagnostics(n, problem, profile, sigma, q, df);
  if (!d.q_star) return core::fail(CoreError::computation("missing q_star in toy calibration output"));
  if (!d.sigma_star) return core::fail(CoreError::computation("missing sigma_star in toy calibration output"));
  return ToyCalibrationStatistics{q, *d.q_star, sigma, *d.sigma_star};
}

}  // namespace qx::combination
