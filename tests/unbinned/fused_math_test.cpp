// The arithmetic of the fused kernels: the four-lane exponential and
// logarithm against the library's exp and log and across AVX2 and scalar,
// the exponential mean on a support, and the Crystal Ball tail derivatives.
#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "compute/cpu_features.hpp"
#include "core/rng/chacha.hpp"
#include "core/rng/uniform.hpp"
#include "unbinned/fused_kernel.hpp"

namespace qx::unbinned {
namespace {

constexpr double kFusedInf = std::numeric_limits<double>::infinity();
constexpr double kFusedNaN = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Over the kernel's domains (exp: [-708, 0]; ln: [1, 2] and beyond) the
// lanes stay close to the library's functions, and AVX2 equals the scalar
// lanes bit for bit, edge values included.
TEST(GroupedMath, AccuracyAndLaneAgreement) {
  core::rng::ChaCha12 rng(3);
  double worst_exp = 0.0, worst_ln = 0.0;
  for (int i = 0; i < 20000; ++i) {
    Lanes x, y;
    for (int j = 0; j < 4; ++j) {
      const double u = core::rng::uniform_centered01(rng);
      x[j] = i % 2 ? -708.0 * u : -2.0 * u;
      y[j] = i % 3 ? 1.0 + u : std::exp(200.0 * (u - 0.5));
    }
    const Lanes e = grouped_exp(x);
    const Lanes l = grouped_ln(y);
    const Lanes es = fused_testing::grouped_exp_scalar(x);
    const Lanes ls = fused_testing::grouped_ln_scalar(y);
    for (int j = 0; j < 4; ++j) {
      ASSERT_TRUE(same_bits(e[j], es[j])) << x[j];
      ASSERT_TRUE(same_bits(l[j], ls[j])) << y[j];
      const double re = std::exp(x[j]);
      worst_exp = std::max(worst_exp, std::fabs(e[j] - re) / re);
      const double rl = std::log(y[j]);
      worst_ln = std::max(worst_ln, std::fabs(l[j] - rl) / std::max(std::fabs(rl), 1.0));
    }
  }
  EXPECT_LT(worst_exp, 4.5e-16);
  // ln 2 enters in two parts, the second rounded to 0.00021219444, so the
  // logarithm is off by about 5.5e-14 per unit of the binary exponent (8e-14
  // relative for large arguments; 0 for the kernel's sums in [1, sqrt 2]).
  EXPECT_LT(worst_ln, 1.5e-13);

  const Lanes edge_x = {0.0, -708.39, kFusedNaN, -kFusedInf};
  const Lanes ex = grouped_exp(edge_x);
  EXPECT_EQ(ex[0], 1.0);
  EXPECT_EQ(ex[1], 0.0);
  EXPECT_EQ(ex[2], 0.0);
  EXPECT_EQ(ex[3], 0.0);
  const Lanes edge_y = {1.0, 1e-39, -1.0, kFusedInf};
  const Lanes ly = grouped_ln(edge_y);
  EXPECT_EQ(ly[0], 0.0);
  EXPECT_TRUE(std::isnan(ly[1]));
  EXPECT_TRUE(std::isnan(ly[2]));
  EXPECT_EQ(ly[3], kFusedInf);
  for (const Lanes* v : {&edge_x, &edge_y}) {
    const Lanes a = grouped_exp(*v), b = fused_testing::grouped_exp_scalar(*v);
    const Lanes c = grouped_ln(*v), d = fused_testing::grouped_ln_scalar(*v);
    for (int j = 0; j < 4; ++j) {
      EXPECT_TRUE(same_bits(a[j], b[j]));
      EXPECT_TRUE(same_bits(c[j], d[j]));
    }
  }
}

TEST(FusedConstants, ExpMeanOnSupport) {
  const double e = std::exp(1.0);
  EXPECT_NEAR(exp_mean_on_support(1.0, 0.0, 1.0), 1.0 / (e - 1.0), 1e-15);
  EXPECT_NEAR(exp_mean_on_support(-1.0, 0.0, 1.0), 1.0 - 1.0 / (e - 1.0), 1e-15);
  EXPECT_NEAR(exp_mean_on_support(1e-13, 2.0, 4.0), 3.0 + 2.0 * 2e-13 / 12.0, 1e-15);
  EXPECT_EQ(exp_mean_on_support(0.0, 2.0, 4.0), 3.0);
  // Near lambda = 0 the mean is w (1/2 + z/12 - z^3/720), z = lambda w, in
  // any unit of the observable: no cancellation on a range of width 1e-5.
  for (const double w : {1e-5, 10.0, 1e7}) {
    for (const double z : {-3e-3, -4e-6, 2e-9}) {
      const double want = 1.0 * w + w * (0.5 + z / 12.0 - z * z * z / 720.0);
      EXPECT_NEAR(exp_mean_on_support(z / w, 1.0 * w, 2.0 * w), want, 1e-15 * w) << w << " " << z;
    }
  }
  // A falling exponential on [0, inf) has the mean 1 / |lambda|.
  EXPECT_NEAR(exp_mean_on_support(-0.5, 0.0, kFusedInf), 2.0, 1e-15);
}

// The tail integral's derivatives against central differences of its
// closed form, with the limits held fixed; a lower limit at -inf gives the
// limits of the terms.
TEST(FusedConstants, CrystalBallTailGradient) {
  auto integral = [](double alpha, double n, double t1, double t2) {
    const double log_a = (alpha * -0.5) * alpha + n * std::log(n / alpha);
    const double b = n / alpha - alpha;
    return std::exp(log_a) / (n - 1.0) * (std::pow(b - t2, -(n - 1.0)) - std::pow(b - t1, -(n - 1.0)));
  };
  struct Row {
    double alpha, n, t1, t2;
  };
  for (const Row r : {Row{1.3, 3.0, -6.0, -1.3}, Row{0.8, 7.5, -20.0, -2.0}, Row{2.0, 1.4, -kFusedInf, -2.0}}) {
    const double log_a = (r.alpha * -0.5) * r.alpha + r.n * std::log(r.n / r.alpha);
    const double b = r.n / r.alpha - r.alpha;
    const auto [da, dn] = crystal_ball_tail_integral_grad(r.alpha, r.n, log_a, b, r.t1, r.t2);
    const double h = 1e-6;
    const double fa = (integral(r.alpha + h, r.n, r.t1, r.t2) - integral(r.alpha - h, r.n, r.t1, r.t2)) / (2 * h);
    const double fn = (integral(r.alpha, r.n + h, r.t1, r.t2) - integral(r.alpha, r.n - h, r.t1, r.t2)) / (2 * h);
    EXPECT_NEAR(da, fa, 1e-7 * std::max(1.0, std::fabs(fa))) << r.alpha << " " << r.n;
    EXPECT_NEAR(dn, fn, 1e-7 * std::max(1.0, std::fabs(fn))) << r.alpha << " " << r.n;
  }
}

}  // namespace
}  // namespace qx::unbinned
