// Bartlett diagnostics: the record of each outcome, the two ways of the
// covariance blocks, and the bounds of the variance estimates.
#include "combination/bartlett.hpp"

#include <gtest/gtest.h>

#include <Eigen/LU>
#include <cmath>

#include "combination/combine.hpp"
#include "fixtures.hpp"

namespace qx::combination {
namespace {

using testing::identity_rows;
using testing::make_spec;
using testing::prepare;
using testing::two_measurement_toy;

// Checks the Bartlett diagnostics on two levels: inside a whole combine_measurements result, and
// through direct calls that take a prepared problem and a hand-made GvmProfile. A profile carries
// one theta vector and one variance scale for each uncertain systematic, in the problem's order.
// The later tests go a step lower, to the covariance blocks of the thetas, and compare the two
// ways of computing them with each other and then with a formula written out in plain matrix
// algebra.
TEST(Bartlett, RecordOfASupportedFit) {
  auto r = combine_measurements(two_measurement_toy(0.3, 0.3), 0.68, CombinationSolver::NumericalPaper);
  ASSERT_TRUE(r);
  const BartlettDiagnostics& b = r->diagnostics.bartlett;
  ASSERT_TRUE(b.supported);
  EXPECT_EQ(b.method, "lawley_order_eps2_general");
  EXPECT_FALSE(b.unsupported_reason.has_value());
  EXPECT_EQ(b.supported_systematics, std::vector<std::string>{"syst"});
  // The scales form a chain: 1 + b_mu rescales a squared quantity, so sigma is stretched by its
  // square root. A b_mu of 0.21 would give a sigma_scale of 1.1.
  EXPECT_DOUBLE_EQ(*b.b_mu, *b.b_mu_theta - *b.b_tilde_theta);
  EXPECT_DOUBLE_EQ(*b.w_mu_scale, 1.0 + *b.b_mu);
  EXPECT_DOUBLE_EQ(*b.sigma_scale, std::sqrt(*b.w_mu_scale));
  EXPECT_DOUBLE_EQ(*b.sigma_star, r->confidence_interval.sigma * *b.sigma_scale);
  EXPECT_DOUBLE_EQ(*b.b_q, 8.0 * 0.09 - *b.b_mu_theta);  // (n^2 + 2n) eps^2 - b_mu_theta
  // Sigma is multiplied by its scale but q is divided, so a q_scale above 1 lowers q*.
  EXPECT_DOUBLE_EQ(*b.q_star, r->goodness_of_fit.chi2 / *b.q_scale);
  EXPECT_EQ(b.sigma2_unbiased_estimates.size(), 1u);
}

// With n = 1 there are n - 1 = 0 degrees of freedom, so nothing about q can be corrected. The
// record still counts as supported because the interval scales exist without q; callers have to
// test the q fields on their own.
TEST(Bartlett, OneMeasurementHasNoGoodnessOfFitScale) {
  const CombinationHandle h = prepare(make_spec({1.0}, {{1.0}}, {SystematicSource{"s", {0.5}, {{1.0}}, 0.3, 0.0}}));
  const GvmProfile profile{{{0.1}}, {1.0}};
  const BartlettDiagnostics d = bartlett_diagnostics(1, *h.problem, profile, 0.8, 0.0, 0);
  ASSERT_TRUE(d.supported);
  EXPECT_FALSE(d.q_scale || d.q_star || d.p_value_star);
  EXPECT_TRUE(d.w_mu_scale && d.sigma_scale && d.sigma_star);
  // The toy statistics need q*, so the same inputs that gave a supported record above become an
  // error here.
  auto stats = toy_calibration_statistics(1, *h.problem, profile, 0.8, 0.0, 0);
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error().to_string(), "Computation error: missing q_star in toy calibration output");
}

// Three outcomes of the direct call: a failure during the computation, a valid edge case, and a
// problem with nothing to correct. A failure does not come back as an error value: its text is
// wrapped into unsupported_reason, so callers must look at `supported` before reading the optional
// fields.
TEST(Bartlett, FailuresBecomeUnsupportedRecords) {
  const CombinationHandle h = prepare(two_measurement_toy(0.3, 0.3));
  const BartlettDiagnostics zero_tau =
      bartlett_diagnostics(2, *h.problem, GvmProfile{{{0.1, 0.2}}, {0.0}}, 1.0, 1.0, 1);
  EXPECT_FALSE(zero_tau.supported);
  EXPECT_EQ(zero_tau.method, "lawley_order_eps2");
  EXPECT_EQ(zero_tau.unsupported_reason,
            "Bartlett diagnostics failed for an otherwise supported case: Computation error: invalid profiled "
            "variance scale for Bartlett diagnostics: systematic=syst tau=0");
  EXPECT_FALSE(zero_tau.sigma_star || zero_tau.b_q);
  // The spec does have an uncertain systematic, yet the failed record lists none: the list is
  // filled for supported records.
  EXPECT_TRUE(zero_tau.supported_systematics.empty());

  // q = 0 with a degree of freedom: q* = 0 and p* = 1.
  const BartlettDiagnostics flat = bartlett_diagnostics(2, *h.problem, GvmProfile{{{0.0, 0.0}}, {1.0}}, 1.0, 0.0, 1);
  ASSERT_TRUE(flat.supported);
  EXPECT_EQ(*flat.q_star, 0.0);
  EXPECT_EQ(*flat.p_value_star, 1.0);

  // With error_on_error 0 no systematic carries thetas, so the empty profile has the right size.
  // The temporary handle lives until the call has returned.
  const BartlettDiagnostics none =
      bartlett_diagnostics(2, *prepare(two_measurement_toy(0.3, 0.0)).problem, GvmProfile{}, 1.0, 0.0, 1);
  EXPECT_EQ(none.unsupported_reason, "Bartlett diagnostics require at least one systematic with error_on_error > 0");
}

TEST(Bartlett, DenseAndStructuredBlocksAgree) {
  // 16 measurements and 9 systematics, the last of rank 2: n m = 144 takes
  // the structured way by size; forcing the dense one gives the same blocks.
  const std::size_t n = 16, m = 9;
  std::vector<double> values(n);
  MatrixRows stat = identity_rows(n);
  std::vector<SystematicSource> systematics;
  for (std::size_t i = 0; i < n; ++i) values[i] = 1.0 + 0.1 * std::cos(double(i));
  for (std::size_t s = 0; s < m; ++s) {
    MatrixRows corr(n, std::vector<double>(n));
    for (std::size_t i = 0; i < n; ++i) {
      // In the last matrix all even rows are equal and all odd rows are equal, which leaves rank
      // 2. The others are powers rho^|i-j| with rho from 0.2 to 0.69 and have full rank.
      for (std::size_t j = 0; j < n; ++j)
        corr[i][j] = s + 1 == m ? (i % 2 == j % 2 ? 1.0 : 0.5)
                                : std::pow(0.2 + 0.07 * double(s), std::fabs(double(i) - double(j)));
    }
    systematics.push_back(
        SystematicSource{"s" + std::to_string(s), std::vector<double>(n, 0.1 + 0.02 * double(s)), corr, 0.2, 0.0});
  }
  const CombinationHandle h = prepare(make_spec(values, stat, systematics));
  // Guards the premise of the test: without the rank-deficient source the comparison would cover
  // full-rank blocks alone.
  ASSERT_EQ(h.problem->gvm_systematics.back().rank(), 2u);
  GvmProfile profile;
  // The profile is not the result of a fit. The blocks are compared at a chosen point, with scales
  // from 0.7 to 1.1, and even the rank-2 source gets n theta values.
  for (std::size_t s = 0; s < m; ++s) {
    profile.thetas.push_back(std::vector<double>(n, 0.01 * double(s)));
    profile.variance_scales.push_back(0.7 + 0.05 * double(s));
  }
  auto structured = combination_profile_diagnostics(n, *h.problem, profile, BlockPath::Structured);
  auto dense = combination_profile_diagnostics(n, *h.problem, profile, BlockPath::Dense);
  ASSERT_TRUE(structured && dense);
  for (std::size_t s = 0; s < m; ++s) {
    EXPECT_TRUE(structured->free_mu_blocks[s].isApprox(dense->free_mu_blocks[s], 1e-9)) << s;
    EXPECT_TRUE(structured->fixed_mu_blocks[s].isApprox(dense->fixed_mu_blocks[s], 1e-9)) << s;
  }
  // Estimates stay within [1e-12, 1e6 tau].
  std::vector<double> tiny(m, 1e-9);
  // With tau = 1e-9 the upper bound is 1e6 * 1e-9 = 1e-3, so the estimates have to land between
  // 1e-12 and 1e-3.
  const auto estimates = unbiased_variance_estimates(h.problem->gvm_systematics, tiny, *dense);
  for (double e : estimates) {
    EXPECT_GE(e, 1e-12);
    EXPECT_LE(e, 1e6 * 1e-9);
  }
}

// A fully correlated systematic moves the measurements along one direction
// only: its blocks are those of its single nuisance parameter (the Woodbury
// form with X = tau C, written out here), not those of n free thetas.
TEST(Bartlett, RankDeficientBlocksStayOnTheRange) {
  const std::size_t n = 3;
  const MatrixRows ones(n, std::vector<double>(n, 1.0));
  MatrixRows banded = identity_rows(n);
  // The eigenvalues are 1 and 1 +- 0.4 sqrt(2), the smallest about 0.43, so this source keeps full
  // rank beside the rank-one source of ones.
  banded[0][1] = banded[1][0] = banded[1][2] = banded[2][1] = 0.4;
  const CombinationHandle h = prepare(make_spec({1.0, 1.3, 0.8}, {{1.0, 0.2, 0.0}, {0.2, 1.5, 0.1}, {0.0, 0.1, 0.7}},
                                                {SystematicSource{"full", {0.5, 0.8, 0.3}, ones, 0.3, 0.0},
                                                 SystematicSource{"banded", {0.2, 0.4, 0.6}, banded, 0.2, 0.0}}));
  const CombinationProblem& p = *h.problem;
  ASSERT_FALSE(p.gvm_systematics[0].full_rank());
  ASSERT_TRUE(p.gvm_systematics[1].full_rank());
  const std::vector<double> tau = {1.3, 0.8};
  GvmProfile profile{{std::vector<double>(n, 0.1), std::vector<double>(n, -0.2)}, tau};
  auto blocks = combination_profile_diagnostics(n, p, profile);
  ASSERT_TRUE(blocks) << blocks.error().to_string();

  Matrix v = p.fixed_covariance;
  std::vector<Matrix> x;
  for (std::size_t i = 0; i < 2; ++i) {
    const GvmSystematic& g = p.gvm_systematics[i];
    // X is used as it stands and never inverted, which is why the same formula serves the rank-one
    // source, whose X has no inverse.
    x.push_back(tau[i] * g.corr_regularized);
    v += g.magnitudes.asDiagonal() * x.back() * g.magnitudes.asDiagonal();
  }
  const Matrix vinv = v.inverse();
  // t is the information on mu in the total covariance, so 1 / t is the variance of the fitted
  // mean.
  const double t = Vector::Ones(n).dot(vinv * Vector::Ones(n));
  for (std::size_t i = 0; i < 2; ++i) {
    const Matrix dx = p.gvm_systematics[i].magnitudes.asDiagonal() * x[i];
    // Covariance of the thetas at a known mu: the prior X less what the measurements tell about
    // it.
    const Matrix fixed_mu = x[i] - dx.transpose() * vinv * dx;
    const Vector vi = dx.transpose() * vinv * Vector::Ones(n);
    EXPECT_TRUE(blocks->fixed_mu_blocks[i].isApprox(fixed_mu, 1e-10)) << i;
    // Fitting mu as well adds the rank-one term vi vi^T / t, so the free-mu block is never smaller
    // than the fixed-mu block.
    EXPECT_TRUE(blocks->free_mu_blocks[i].isApprox(fixed_mu + vi * vi.transpose() / t, 1e-10)) << i;
  }
}

}  // namespace
}  // namespace qx::combination
