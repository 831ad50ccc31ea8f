// NormSys interpolation (Code1, Code4, linear fallback, alpha of Gamma and
// LogNormal parameters) against hand-worked values and an independent solve
// of the Code4 polynomial conditions; and the NLL's clamps, the +infinity
// rule of the prepared paths and the constraint constants.
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <gtest/gtest.h>

#include "model/interpolation.hpp"
#include "model/model.hpp"
#include "model/nll.hpp"

namespace qx::model {
namespace {

// Gaussian elimination with partial pivoting on a 6x6 system.
std::array<double, 6> solve6(double A[6][6], double b[6]) {
  for (int c = 0; c < 6; ++c) {
    int piv = c;
    for (int r = c + 1; r < 6; ++r)
      if (std::abs(A[r][c]) > std::abs(A[piv][c])) piv = r;
    std::swap(A[c], A[piv]);
    std::swap(b[c], b[piv]);
    for (int r = c + 1; r < 6; ++r) {
      const double f = A[r][c] / A[c][c];
      for (int k = c; k < 6; ++k) A[r][k] -= f * A[c][k];
      b[r] -= f * b[c];
    }
  }
  std::array<double, 6> x{};
  for (int r = 5; r >= 0; --r) {
    double s = b[r];
    for (int k = r + 1; k < 6; ++k) s -= A[r][k] * x[k];
    x[r] = s / A[r][r];
  }
  return x;
}

TEST(NormSysInterp, Code1AndLinearFallbackHandWorked) {
  EXPECT_NEAR(normsys_factor(1.0, 1.3, 0.8, NormSysInterp::Code1), 1.3, 1e-15);
  EXPECT_NEAR(normsys_factor(-1.0, 1.3, 0.8, NormSysInterp::Code1), 0.8, 1e-15);
  EXPECT_EQ(normsys_factor(0.0, 1.3, 0.8, NormSysInterp::Code1), 1.0);
  for (auto code : {NormSysInterp::Code1, NormSysInterp::Code4}) {
    EXPECT_EQ(normsys_factor(-1.0, 1.3, 0.0, code), 0.0);
    EXPECT_EQ(normsys_factor(-0.5, 1.3, 0.0, code), 0.5);
    EXPECT_DOUBLE_EQ(normsys_factor(2.0, 1.3, 0.0, code), 2.0 * 0.3 + 1.0);
  }
}

TEST(NormSysInterp, Code4PolynomialMatchesIndependentSolve) {
  // Solve for a1..a6 from value, slope and curvature matching at +-1.
  for (auto [hi, lo] : {std::pair{1.3, 0.8}, std::pair{1.05, 0.97}, std::pair{2.0, 0.4}}) {
    double A[6][6], b[6];
    const double lh = std::log(hi), ll = std::log(lo);
    for (int k = 1; k <= 6; ++k) {
      A[0][k - 1] = 1.0;                                  // p(1) - 1
      A[1][k - 1] = std::pow(-1.0, k);                    // p(-1) - 1
      A[2][k - 1] = k;                                    // p'(1)
      A[3][k - 1] = k * std::pow(-1.0, k - 1);            // p'(-1)
      A[4][k - 1] = k * (k - 1);                          // p''(1)
      A[5][k - 1] = k * (k - 1) * std::pow(-1.0, k - 2);  // p''(-1)
    }
    const double rhs[6] = {hi - 1.0, lo - 1.0, hi * lh, -lo * ll, hi * lh * lh, lo * ll * ll};
    for (int r = 0; r < 6; ++r) b[r] = rhs[r];
    const auto a = solve6(A, b);
    const auto ours = normsys_code4_coefficients(hi, lo);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(ours[k], a[k], 1e-12) << "a" << k + 1 << " hi " << hi;
    // Value and slope agree across alpha = +-1.
    const double eps = 1e-7;
    for (double side : {1.0, -1.0}) {
      const double in = normsys_interp_code4(side * (1.0 - eps), hi, lo);
      const double out = normsys_interp_code4(side, hi, lo);
      EXPECT_NEAR(in, out, 1e-6);
    }
    EXPECT_EQ(normsys_interp_code4(1.0, hi, lo), std::exp(std::log(hi)));
  }
}

TEST(NormSysInterp, AlphaOfGammaAndLogNormalParameters) {
  EXPECT_NEAR(normsys_alpha(1.1, ConstraintKind::gamma(0.1)), 1.0, 1e-12);
  EXPECT_NEAR(normsys_alpha(1.0, ConstraintKind::log_normal(0.1)), 1.0, 1e-12);
  EXPECT_EQ(normsys_alpha(0.7, ConstraintKind::gamma(0.0)), 0.7);
  EXPECT_EQ(normsys_alpha(0.7, ConstraintKind::gaussian()), 0.7);
}

// One channel with one sample of the given yields, a normfactor mu.
HistFactoryModel one_channel(std::vector<double> nominal, std::vector<double> observed) {
  ModelSample s{"s", std::move(nominal), {ModelModifier{ModelModifier::NormFactor{0}}}};
  ModelChannel ch;
  ch.name = "c";
  ch.samples.push_back(std::move(s));
  ch.observed = std::move(observed);
  ModelParameter mu;
  mu.name = "mu";
  mu.init = 1.0;
  mu.bounds = {0.0, 10.0};
  return HistFactoryModel(0, {mu}, {ch});
}

TEST(ModelNll, ClampAndNonFiniteRules) {
  // Expected 0 clamped to 1e-10 with n = 3.
  auto m = one_channel({0.0}, {3.0});
  const double want = 1e-10 - 3.0 * std::log(1e-10) + std::log(6.0);
  EXPECT_NEAR(*m.nll(std::vector<double>{1.0}), want, 1e-9);
  EXPECT_NEAR(*HistFactoryNll(m).nll(std::vector<double>{1.0}), want, 1e-9);
  // NaN expected: +inf from the prepared paths, clamped by the direct one.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  HistFactoryNll prepared(m);
  NllScratch scratch = m.scratch_buffers();
  EXPECT_EQ(*prepared.nll(std::vector<double>{nan}), std::numeric_limits<double>::infinity());
  EXPECT_EQ(*m.nll_fused(prepared, std::vector<double>{nan}, scratch), std::numeric_limits<double>::infinity());
  EXPECT_NEAR(*m.nll(std::vector<double>{nan}), want, 1e-9);
  // Negative expected counts are returned unchanged by expected_data.
  EXPECT_EQ((*one_channel({-2.0}, {1.0}).expected_data(std::vector<double>{1.0}))[0], -2.0);
}

TEST(ModelNll, PreparedStateCountsEmptyBinsAndConstants) {
  auto m = one_channel({1, 2, 3, 4, 5, 6, 7, 8}, {0, 1, 0, 2, 0, 3, 0, 4});
  ModelParameter alpha;
  alpha.name = "alpha";
  alpha.constrained = true;
  alpha.constraint_center = 0.0;
  alpha.constraint_sigma = 1.0;
  m.mutable_parameters().push_back(alpha);
  ModelParameter g;
  g.name = "g";
  g.constrained = true;
  g.constraint_kind = ConstraintKind::gamma(0.1);
  g.constraint_center = 1.0;
  g.constraint_sigma = 0.1;
  m.mutable_parameters().push_back(g);
  HistFactoryNll st(m);
  EXPECT_EQ(st.n_bins(), 8u);
  EXPECT_EQ(st.zero_count(), 4u);
  EXPECT_TRUE(st.has_zero());
  EXPECT_FALSE(st.fit_mask());
  EXPECT_EQ(st.constant(), 0.9189385332046727);  // ln 1 + ln sqrt(2 pi); the Gamma adds none
  // NormSys-style parameter at 1 adds 0.5; Gamma at x = 1 with r = 0.1 (k = 100).
  const std::vector<double> at{1.0, 0.0, 1.0}, moved{1.0, 1.0, 1.0};
  EXPECT_NEAR(*st.nll(moved) - *st.nll(at), 0.5, 1e-12);
  const double k = 100.0, a = k + 1.0, theta = 1.0 / k;
  const double gamma_at_1 = (1.0 / theta) - 0.0 + (std::log(theta) * a + std::lgamma(a));
  auto no_gamma = m;
  no_gamma.mutable_parameters()[2].constrained = false;
  EXPECT_NEAR(*st.nll(at) - *HistFactoryNll(no_gamma).nll(at), gamma_at_1, 1e-9);
  EXPECT_NEAR(*m.nll(at), *st.nll(at), 1e-12 * std::abs(*st.nll(at)));
}

TEST(ModelNll, ChannelOutsideTheFitIsMaskedInEveryPath) {
  auto m = one_channel({5.0, 6.0}, {4.0, 7.0});
  auto ch2 = m.channels()[0];
  ch2.name = "d";
  ch2.observed = {100.0, 100.0};
  m.mutable_channels().push_back(ch2);
  auto sel = select_fit_channels(m, std::vector<std::string>{"c"}, std::nullopt);
  ASSERT_TRUE(sel);
  HistFactoryNll st(*sel);
  ASSERT_TRUE(st.fit_mask());
  EXPECT_EQ(*st.fit_mask(), (std::vector<double>{1.0, 1.0, 0.0, 0.0}));
  const std::vector<double> x{1.3};
  const double only_c = *one_channel({5.0, 6.0}, {4.0, 7.0}).nll(x);
  EXPECT_NEAR(*st.nll(x), only_c, 1e-12);
  EXPECT_NEAR(*sel->nll(x), only_c, 1e-12);
  EXPECT_NEAR(sel->nll_and_grad(x)->first, only_c, 1e-12);
}

TEST(ModelNll, ParityModeTravelsWithTheModelAndItsVariants) {
  // Yields over seven decades, so that plain and compensated sums differ.
  std::vector<double> nominal, observed;
  for (int i = 0; i < 64; ++i) {
    nominal.push_back(std::pow(10.0, (i * 3) % 9 - 3.0) * (1.0 + 0.37 * i));
    observed.push_back(std::floor(nominal.back() * 1.07 * 1.1) + (i % 3));
  }
  const auto plain = one_channel(nominal, observed);
  auto parity = plain;
  parity.set_parity_mode(true);
  const std::vector<double> x{1.07};
  const double v_plain = *HistFactoryNll(plain).nll(x);
  const double v_parity = *HistFactoryNll(parity).nll(x);
  ASSERT_NE(v_plain, v_parity) << "the fixture must tell the two sums apart";
  EXPECT_NEAR(v_plain, v_parity, 1e-9 * std::abs(v_plain));
  EXPECT_FALSE(plain.parity_mode());

  // The fused path follows the model it was prepared from.
  HistFactoryNll st(parity);
  NllScratch scratch = parity.scratch_buffers();
  EXPECT_EQ(*parity.nll_fused(st, x, scratch), v_parity);

  // Every variant keeps the setting.
  auto selected = select_fit_channels(parity, std::vector<std::string>{"c"}, std::nullopt);
  auto with_obs = parity.with_observed_data(observed);
  auto with_aux = parity.with_auxdata(x);
  auto asimov_aux = parity.with_asimov_shapesys_aux(x);
  for (const auto* v : {&selected, &with_obs, &with_aux, &asimov_aux}) {
    ASSERT_TRUE(*v);
    EXPECT_TRUE((*v)->parity_mode());
  }
  EXPECT_EQ(*HistFactoryNll(*with_obs).nll(x), v_parity);
}

}  // namespace
}  // namespace qx::model
