// Tests of the Poisson, HistoSys, scaling and yield-accumulation kernels: the AVX2 forms against
// the scalar references (forced scalar switch), the lane and reduction order
// of the four-lane sums, zero skipping and the dispatch rules.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "compute/cpu_features.hpp"
#include "compute/histosys.hpp"
#include "compute/poisson.hpp"
#include "compute/yields.hpp"

namespace qx::compute {
namespace {

// Holds the scalar switch for as long as it lives and releases it on leaving the scope, even when
// a failed ASSERT returns early. The destructor sets the switch to false and does not restore an
// earlier state, so guards must not be nested: the inner one would end the outer one's hold.
struct ForceScalar {
  explicit ForceScalar(bool on) { testing::force_scalar(on); }
  ~ForceScalar() { testing::force_scalar(false); }
};

// Bin i is spread over index i of four vectors of equal length. For a bin with counts lgam holds
// ln(n!) and w is 1; an empty bin has n, lgam and w all 0 but keeps its lam.
struct Bins4 {
  std::vector<double> lam, n, lgam, w;
};

// The same arguments give the same bins again, so a failure can be repeated. lam starts at 0.5,
// which keeps its logarithm finite. A bin takes two or three draws, depending on whether it comes
// out empty, so another zero_fraction also changes the bins after it.
Bins4 random_bins(std::size_t count, double zero_fraction, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Bins4 b;
  for (std::size_t i = 0; i < count; ++i) {
    double lam = 0.5 + 50.0 * u(rng);
    // A whole number from 1 to 60, or 0 for an empty bin: a draw of 0.99 gives floor(59.4) + 1 =
    // 60. With zero_fraction 0 the comparison cannot hold, so no bin is empty.
    double n = u(rng) < zero_fraction ? 0.0 : std::floor(60.0 * u(rng)) + 1.0;
    b.lam.push_back(lam);
    b.n.push_back(n);
    b.lgam.push_back(n != 0.0 ? std::lgamma(n + 1.0) : 0.0);
    b.w.push_back(n > 0.0 ? 1.0 : 0.0);
  }
  return b;
}

// The weight is multiplied in after the logarithm is taken, so a bin with lam 0, n 0 and weight 0
// gives NaN: log(0) is -inf, and -inf * 0 is NaN. The grouping has to stay as written, since
// results are compared bit for bit.
double plain(const Bins4& b, std::size_t i) { return ((b.lgam[i] - std::log(b.lam[i]) * b.n[i]) * b.w[i]) + b.lam[i]; }
// An empty bin returns lam without touching the logarithm. At weight 1 the value is bit-equal to
// plain, because multiplying by 1 and swapping the operands of a sum change nothing.
double skip(const Bins4& b, std::size_t i) {
  return b.w[i] == 0.0 ? b.lam[i] : b.lam[i] + (b.lgam[i] - std::log(b.lam[i]) * b.n[i]);
}

// The documented four-lane order, written out with scalars.
double four_lane(const Bins4& b, double (*term)(const Bins4&, std::size_t)) {
  // Nine bins give two blocks and a tail of one: lane 0 gathers bins 0 and 4, lane 1 bins 1 and 5,
  // and so on, while bin 8 is left for the tail.
  std::size_t n = b.lam.size(), blocks = n / 4;
  double acc[4] = {0, 0, 0, 0};
  for (std::size_t k = 0; k < blocks; ++k)
    for (int j = 0; j < 4; ++j) acc[j] = acc[j] + term(b, 4 * k + j);
  // The lanes are joined in pairs first and the tail is then added bin by bin; with fewer than
  // four bins the terms go straight onto 0.
  double s = (acc[0] + acc[1]) + (acc[2] + acc[3]);
  for (std::size_t i = 4 * blocks; i < n; ++i) s = s + term(b, i);
  return s;
}

// Expands to the four arguments in the order the kernels take them. The macro argument is
// evaluated four times, so pass a plain variable and not a call.
#define SPANS(b) b.lam, b.n, b.lgam, b.w

TEST(PoissonKernels, FourLaneOrderMatchesDocumentedReductionExactly) {
  if (!avx2_usable()) GTEST_SKIP() << "AVX2 not usable on this machine";
  for (std::size_t count : {0u, 1u, 3u, 4u, 5u, 9u, 37u, 1000u}) {
    Bins4 full = random_bins(count, 0.0, 7 + count);
    EXPECT_EQ(poisson_nll_simd(SPANS(full)), four_lane(full, plain)) << count;
    Bins4 some = random_bins(count, 0.3, 11 + count);
    // The expected sum keeps an empty bin's lam in the lane of its index, so a kernel that packed
    // the remaining bins together would differ.
    EXPECT_EQ(poisson_nll_zero_safe_simd(SPANS(some)), four_lane(some, skip)) << count;
  }
}

TEST(PoissonKernels, FiveAndNineBinsHandWorked) {
  if (!avx2_usable()) GTEST_SKIP() << "AVX2 not usable on this machine";
  Bins4 b = random_bins(9, 0.0, 3);
  double x[9];
  for (int i = 0; i < 9; ++i) x[i] = plain(b, i);
  EXPECT_EQ(poisson_nll_simd(SPANS(b)), (((x[0] + x[4]) + (x[1] + x[5])) + ((x[2] + x[6]) + (x[3] + x[7]))) + x[8]);
  Bins4 c = random_bins(5, 0.0, 4);
  for (int i = 0; i < 5; ++i) x[i] = plain(c, i);
  EXPECT_EQ(poisson_nll_simd(SPANS(c)), ((x[0] + x[1]) + (x[2] + x[3])) + x[4]);
}

TEST(PoissonKernels, SimdAndForcedScalarAgreeToRounding) {
  for (double zf : {0.0, 0.3, 0.8}) {
    Bins4 b = random_bins(2003, zf, 42);
    double v[4], s[4];
    auto run = [&](double* out) {
      out[0] = poisson_nll_simd(SPANS(b));
      out[1] = poisson_nll_zero_safe_simd(SPANS(b));
      out[2] = poisson_nll_kahan_simd(SPANS(b));
      out[3] = poisson_nll_kahan_zero_safe_simd(SPANS(b));
    };
    // The first run uses whatever the machine offers and the second the scalar forms; without AVX2
    // both take the same path and the last check holds trivially.
    run(v);
    {
      // The inner block ends the guard before the next fraction, whose first run would otherwise
      // be scalar too.
      ForceScalar f(true);
      run(s);
      // Without AVX2 each falls back to its sequential scalar form.
      EXPECT_EQ(s[0], poisson_nll_scalar(SPANS(b)));
      EXPECT_EQ(s[1], poisson_nll_zero_safe_scalar(SPANS(b)));
      EXPECT_EQ(s[2], poisson_nll_kahan_scalar(SPANS(b)));
      EXPECT_EQ(s[3], poisson_nll_kahan_zero_safe_scalar(SPANS(b)));
    }
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(v[k], s[k], 1e-12 * std::abs(s[k])) << "kernel " << k << " zf " << zf;
  }
}

TEST(PoissonKernels, ZeroSkippingStaysFiniteForMaskedZeroExpectation) {
  // Masked bins: lambda 0, n 0, weight 0 add exactly 0.
  Bins4 b = random_bins(10, 0.0, 5);
  // Bins 4 to 7 make the second block wholly masked, bin 1 leaves the first one mixed, and bins 8
  // and 9 form a tail that is not masked.
  for (int i : {1, 4, 5, 6, 7}) {
    b.lam[i] = 0.0;
    b.n[i] = 0.0;
    b.lgam[i] = 0.0;
    b.w[i] = 0.0;
  }
  double ref = 0.0;
  for (std::size_t i = 0; i < 10; ++i) ref += skip(b, i);
  for (bool forced : {false, true}) {
    ForceScalar f(forced);
    EXPECT_TRUE(std::isfinite(poisson_nll_zero_safe_simd(SPANS(b))));
    EXPECT_NEAR(poisson_nll_zero_safe_simd(SPANS(b)), ref, 1e-12 * ref);
    EXPECT_NEAR(poisson_nll_kahan_zero_safe_simd(SPANS(b)), ref, 1e-12 * ref);
    EXPECT_TRUE(std::isnan(poisson_nll_simd(SPANS(b))));  // 0 * ln(0) in the plain term
  }
}

TEST(PoissonKernels, ClampedBinHandWorkedValue) {
  std::vector<double> lam{1e-10}, n{3.0}, lg{std::log(6.0)}, w{1.0};
  // ln(1e-10) is about -23.0259, so the value is 69.0776 + ln(6) = 69.0776 + 1.7918, close to
  // 70.869; lam itself adds next to nothing.
  EXPECT_NEAR(poisson_nll_scalar(lam, n, lg, w), 1e-10 - 3.0 * std::log(1e-10) + std::log(6.0), 1e-12);
  EXPECT_NEAR(poisson_nll_scalar(lam, n, lg, w), 70.869, 1e-3);
}

TEST(PoissonKernels, EmptyInputGivesZeroEverywhere) {
  std::vector<double> e;
  EXPECT_EQ(poisson_nll_simd(e, e, e, e), 0.0);
  EXPECT_EQ(poisson_nll_kahan_zero_safe_simd(e, e, e, e), 0.0);
  // Zero empty bins out of zero: the fraction that picks the kernel has no value here, and the
  // result must still be 0.
  EXPECT_EQ(poisson_nll_dispatch(e, e, e, e, false, 0, 0, false), 0.0);
}

TEST(PoissonKernels, KahanCompensatesWhereThePlainSumLoses) {
  // Terms of very different size: lambda alone (weight 0).
  std::vector<double> lam(4001, 1e-3), n(4001, 0.0), lg(4001, 0.0), w(4001, 0.0);
  lam[0] = 1e12;
  ForceScalar f(true);
  // Bins 1 to 4000 add 0.001 each, 4.0 in all. Near 1e12 doubles are about 0.000122 apart, so a
  // plain sum turns each 0.001 into 8 steps, 0.0009765625, and ends about 0.094 short. The bound
  // of 1e-4 is less than one step, so the compensated sum has to hit the value exactly.
  double exact = 1e12 + 4.0;
  EXPECT_NEAR(poisson_nll_kahan_scalar(lam, n, lg, w), exact, 1e-4);
}

TEST(PoissonKernelsDeath, LengthMismatchAborts) {
  std::vector<double> a(3, 1.0), b(2, 1.0);
  // The call runs in a child process, whose error output must contain the word length. Only the
  // last list is shorter, so comparing the first three alone would not abort.
  EXPECT_DEATH(poisson_nll_scalar(a, a, a, b), "length");
}

TEST(HistoSysKernels, AvxMatchesScalarReferenceBitForBit) {
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> u(0.0, 100.0);
  const std::size_t n = 23;
  std::vector<double> lo(n), nom(n), hi(n), start(n);
  for (std::size_t i = 0; i < n; ++i) {
    nom[i] = u(rng);
    lo[i] = nom[i] - u(rng) / 10;
    hi[i] = nom[i] + u(rng) / 7;
    start[i] = u(rng) - 50;
  }
  using K =
      void (*)(std::span<double>, double, std::span<const double>, std::span<const double>, std::span<const double>);
  const K fast[] = {histosys_interp_code0, histosys_interp_code2, histosys_interp_code4p};
  const K slow[] = {histosys_interp_code0_scalar, histosys_interp_code2_scalar, histosys_interp_code4p_scalar};
  for (int code = 0; code < 3; ++code) {
    for (double alpha : {-2.0, -1.0, -0.37, 0.0, 0.5, 1.0, 1.5, 2.0}) {
      auto a = start, b = start;
      fast[code](a, alpha, lo, nom, hi);
      slow[code](b, alpha, lo, nom, hi);
      EXPECT_EQ(a, b) << "code " << code << " alpha " << alpha;
    }
  }
  auto a = start, b = start;
  scale_in_place(a, 1.37);
  scale_in_place_scalar(b, 1.37);
  EXPECT_EQ(a, b);
  // The derivative terms of the reverse pass against the written formulas
  // (start stands in for the adjoints).
  for (double sign : {1.0, -1.0}) {
    const auto& side = sign > 0 ? hi : lo;
    histosys_linear_dalpha_terms_scalar(a, start, side, nom, sign);
    // With nom 10, lo 8 and hi 13 the slope is 3 for sign 1 and (8 - 10) * -1 = 2 for sign -1. The
    // old content of a does not enter the formula, so the kernel must overwrite it.
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(a[i], start[i] * ((side[i] - nom[i]) * sign));
  }
  for (double dp : {-7.5, 0.0, 2.25}) {
    histosys_code4p_dalpha_terms_scalar(a, start, lo, nom, hi, dp);
    for (std::size_t i = 0; i < n; ++i) {
      const double up = hi[i] - nom[i], down = nom[i] - lo[i];
      // For up 3 and down 2 this is 2.5 + 0.0625 * dp: dp = 8 gives 3, the slope of the upper
      // side, and dp = -8 gives 2, that of the lower side.
      EXPECT_EQ(a[i], start[i] * ((up + down) * 0.5 + (up - down) * 0.0625 * dp));
    }
  }
  // Their sums without stored terms: the terms added one by one from 0.0 in
  // bin order, at every length (empty, tails of 1-3, whole blocks). Adjoints
  // spread over many magnitudes make any other order of additions show.
  std::vector<double> w(n);
  for (std::size_t i = 0; i < n; ++i) w[i] = start[i] * std::pow(10.0, static_cast<double>((i * 7) % 12));
  for (std::size_t len = 0; len <= n; ++len) {
    const std::span<const double> wl(w.data(), len), l(lo.data(), len), m(nom.data(), len), h(hi.data(), len);
    std::vector<double> terms(len);
    for (double sign : {1.0, -1.0}) {
      const std::span<const double> side = sign > 0 ? h : l;
      histosys_linear_dalpha_terms_scalar(terms, wl, side, m, sign);
      double expect = 0.0;
      for (double t : terms) expect = expect + t;
      // Unlike the Poisson sums, this one must not add in lanes: the fast form has to give the
      // bin-by-bin sum to the last bit.
      EXPECT_EQ(histosys_linear_dalpha_sum(wl, side, m, sign), expect) << "length " << len;
      EXPECT_EQ(histosys_linear_dalpha_sum_scalar(wl, side, m, sign), expect) << "length " << len;
    }
    for (double dp : {-7.5, 2.25}) {
      histosys_code4p_dalpha_terms_scalar(terms, wl, l, m, h, dp);
      double expect = 0.0;
      for (double t : terms) expect = expect + t;
      EXPECT_EQ(histosys_code4p_dalpha_sum(wl, l, m, h, dp), expect) << "length " << len;
      EXPECT_EQ(histosys_code4p_dalpha_sum_scalar(wl, l, m, h, dp), expect) << "length " << len;
    }
  }
}

TEST(HistoSysKernels, FromZeroFormsEqualTheKernelsOnZerosBitForBit) {
  // Bins with hi == nom == lo give increments of -0.0 at negative-zero and
  // negative alphas: 0.0 + -0.0 is +0.0, so an addition of the zero left out
  // would show in the sign bit. Lengths cover the vector blocks and tails.
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> u(0.0, 100.0);
  using K =
      void (*)(std::span<double>, double, std::span<const double>, std::span<const double>, std::span<const double>);
  const K on_zeros[] = {histosys_interp_code0, histosys_interp_code2, histosys_interp_code4p};
  const K from_zero[] = {histosys_interp_code0_from_zero, histosys_interp_code2_from_zero,
                         histosys_interp_code4p_from_zero};
  const K from_zero_scalar[] = {histosys_interp_code0_from_zero_scalar, histosys_interp_code2_from_zero_scalar,
                                histosys_interp_code4p_from_zero_scalar};
  // Comparing doubles with == takes 0.0 and -0.0 as equal, so the raw 64 bits are compared
  // instead.
  auto bits = [](const std::vector<double>& v) {
    std::vector<std::uint64_t> b(v.size());
    std::memcpy(b.data(), v.data(), v.size() * sizeof(double));
    return b;
  };
  for (std::size_t n : {0u, 1u, 3u, 4u, 7u, 20u, 23u}) {
    std::vector<double> lo(n), nom(n), hi(n);
    for (std::size_t i = 0; i < n; ++i) {
      nom[i] = u(rng);
      lo[i] = i % 3 == 0 ? nom[i] : nom[i] - u(rng) / 10;
      hi[i] = i % 3 == 0 ? nom[i] : nom[i] + u(rng) / 7;
    }
    for (int code = 0; code < 3; ++code) {
      for (double alpha : {-2.0, -1.0, -0.37, -0.0, 0.0, 0.5, 1.0, 1.5}) {
        // The odd fill values show that the from-zero forms overwrite: a bin left alone, or added
        // to, would keep a trace of 123 or -7.
        std::vector<double> zeros(n, 0.0), a(n, 123.0), b(n, -7.0);
        on_zeros[code](zeros, alpha, lo, nom, hi);
        from_zero[code](a, alpha, lo, nom, hi);
        from_zero_scalar[code](b, alpha, lo, nom, hi);
        EXPECT_EQ(bits(a), bits(zeros)) << "code " << code << " alpha " << alpha << " n " << n;
        EXPECT_EQ(bits(b), bits(zeros)) << "code " << code << " alpha " << alpha << " n " << n;
      }
    }
  }
}

TEST(HistoSysKernels, HandWorkedValuesAtTypicalAlphas) {
  // nom 10, lo 8, hi 13: u = 3, d = 2.
  std::vector<double> lo{8.0}, nom{10.0}, hi{13.0};
  // code is a row index and not the number in the kernel's name: 1 stands for code2 and 2 for
  // code4p. For code2 the two coefficients are (13 + 8) / 2 - 10 = 0.5 and (13 - 8) / 2 = 2.5, so
  // alpha 2 gives 0.5 * 3 + 2.5 * 2 = 6.5. From alpha 1 on code4p is linear, so 1.5 gives 4.5.
  struct Row {
    int code;
    double alpha, expect;
  } rows[] = {
      {0, 0.0, 0.0},
      {0, 1.0, 3.0},
      {0, -1.0, -2.0},
      {0, 2.0, 6.0},
      {0, -2.0, -4.0},
      {1, 2.0, (10.5 - 10.0) * 3.0 + 2.5 * 2.0},  // K = 3
      {1, 0.5, 0.5 * 0.25 + 2.5 * 0.5},
      {2, 0.0, 0.0},
      {2, 1.0, 3.0},
      {2, -1.0, -2.0},
      {2, 1.5, 4.5},
      {2, -2.0, -4.0},
  };
  for (const auto& r : rows) {
    std::vector<double> out{0.0};
    if (r.code == 0) histosys_interp_code0(out, r.alpha, lo, nom, hi);
    if (r.code == 1) histosys_interp_code2(out, r.alpha, lo, nom, hi);
    if (r.code == 2) histosys_interp_code4p(out, r.alpha, lo, nom, hi);
    EXPECT_NEAR(out[0], r.expect, 1e-12) << "code " << r.code << " alpha " << r.alpha;
  }
}

}  // namespace
}  // namespace qx::compute

namespace qx::compute {
namespace {

TEST(PoissonDispatch, PicksKernelByEmptyFraction) {
  // 8 bins, 4 empty: ratio exactly 0.5 -> scalar zero-skipping.
  Bins4 half = random_bins(8, 0.0, 21);
  for (int i : {0, 2, 4, 6}) half.n[i] = half.lgam[i] = half.w[i] = 0.0;
  // The last four arguments are whether there are empty bins, how many, the bin count and parity
  // mode. At exactly half the dispatch already leaves the vector form; the 3 of 7 below stay under
  // that limit.
  EXPECT_EQ(poisson_nll_dispatch(SPANS(half), true, 4, 8, false), poisson_nll_zero_safe_scalar(SPANS(half)));
  // 7 bins, 3 empty -> four-lane zero-skipping.
  Bins4 some = random_bins(7, 0.0, 22);
  for (int i : {1, 3, 5}) some.n[i] = some.lgam[i] = some.w[i] = 0.0;
  EXPECT_EQ(poisson_nll_dispatch(SPANS(some), true, 3, 7, false), poisson_nll_zero_safe_simd(SPANS(some)));
  Bins4 none = random_bins(9, 0.0, 23);
  EXPECT_EQ(poisson_nll_dispatch(SPANS(none), false, 0, 9, false), poisson_nll_simd(SPANS(none)));
}

TEST(ParityDispatch, CompensatedKernelsUnderParityMode) {
  Bins4 b = random_bins(13, 0.4, 31);
  std::size_t zeros = 0;
  for (double w : b.w) zeros += w == 0.0;
  ASSERT_GT(zeros, 0u);
  EXPECT_EQ(poisson_nll_dispatch(SPANS(b), true, zeros, 13, true), poisson_nll_kahan_zero_safe_simd(SPANS(b)));
  Bins4 full = random_bins(13, 0.0, 32);
  EXPECT_EQ(poisson_nll_dispatch(SPANS(full), false, 0, 13, true), poisson_nll_kahan_simd(SPANS(full)));
  // Without AVX2: masked bins still add exactly zero.
  ForceScalar f(true);
  for (int i : {0, 1, 2, 3}) b.lam[i] = b.n[i] = b.lgam[i] = b.w[i] = 0.0;
  EXPECT_TRUE(std::isfinite(poisson_nll_dispatch(SPANS(b), true, zeros + 4, 13, true)));
}

TEST(YieldKernels, AvxMatchesScalarReferenceAndTheWrittenOrder) {
  // 23 bins: five full lanes and a tail of three.
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> u(-5.0, 50.0);
  const std::size_t n = 23;
  std::vector<double> base(n), delta(n), factor(n), start(n);
  for (std::size_t i = 0; i < n; ++i) {
    base[i] = u(rng);
    delta[i] = u(rng) / 9;
    factor[i] = u(rng) / 13;
    start[i] = u(rng);
  }
  auto a = start, b = start, expect = start;
  accumulate_yields(a, base, delta, factor);
  accumulate_yields_scalar(b, base, delta, factor);
  for (std::size_t i = 0; i < n; ++i) expect[i] = (base[i] + delta[i]) * factor[i] + expect[i];
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, expect);
  a = start, b = start, expect = start;
  accumulate_yields(a, base, factor);
  accumulate_yields_scalar(b, base, factor);
  for (std::size_t i = 0; i < n; ++i) expect[i] = base[i] * factor[i] + expect[i];
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, expect);
  // Element-wise products, of two lists and of a list and one number.
  multiply(a, base, factor);
  multiply_scalar(b, base, factor);
  // No old content enters here: multiply and add overwrite their output, so the lists need no
  // reset between these checks, as they did for accumulate_yields.
  for (std::size_t i = 0; i < n; ++i) expect[i] = base[i] * factor[i];
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, expect);
  multiply(a, delta, -0.37);
  multiply_scalar(b, delta, -0.37);
  for (std::size_t i = 0; i < n; ++i) expect[i] = delta[i] * -0.37;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, expect);
  add(a, base, delta);
  add_scalar(b, base, delta);
  for (std::size_t i = 0; i < n; ++i) expect[i] = base[i] + delta[i];
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, expect);
}

TEST(YieldKernelsDeath, LengthMismatchAborts) {
  std::vector<double> a(3, 1.0), b(2, 1.0);
  // The short list takes a different place from call to call: the factors without and with delta,
  // the second operand, the output, and the first operand of add.
  EXPECT_DEATH(accumulate_yields(a, a, b), "length");
  EXPECT_DEATH(accumulate_yields(a, a, a, b), "length");
  EXPECT_DEATH(multiply(a, a, b), "length");
  EXPECT_DEATH(multiply(b, a, 2.0), "length");
  EXPECT_DEATH(add(a, b, a), "length");
}

}  // namespace
}  // namespace qx::compute
